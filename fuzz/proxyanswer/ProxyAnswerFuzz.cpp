// The answer of a proxy configuration script: "PROXY host:port" and anything
// else a script may return.
//
// Input: byte 0 odd: the rest is returned by a real script, evaluated by
// FindProxyInScript (printable text only, as a script's string literal holds
// it); even: the rest is the answer itself. Either way the answer is split by
// SplitProxyAnswer.
//
// Properties: the evaluator gives the text after a leading "PROXY " and
// nothing for any other answer; a split gives a port in 1..65535 with the
// host before the first ":" and the port read after it as atol reads it, or
// no host and no port at all.

#include "FuzzSupport.h"

#include "common/Text.h"
#include "core/server/ProxyScript.h"

#include <cstdint>
#include <string>

using fuzzsupport::Check;

namespace {

bool ScriptLiteralText(const std::string& text)
{
    if (text.size() > 256)
        return false;
    for (char c : text)
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\\')
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string folder = fuzzsupport::ScratchFolder("proxyanswer");
    if (size < 1)
        return 0;
    std::string answer(reinterpret_cast<const char*>(data + 1), size - 1);
    if ((data[0] & 1) != 0 && ScriptLiteralText(answer)) {
        const std::string script = folder + "proxy.pac";
        fuzzsupport::WriteFile(script, "function FindProxyForURL(url, host) { return \"" + answer + "\"; }\n");
        const std::string found = server::FindProxyInScript(script);
        const std::string expected = common::StartsWith(answer, "PROXY ") ? answer.substr(6) : std::string();
        Check(found == expected, "the evaluator gives the text after \"PROXY \"");
        answer = found;
    }
    const server::ScriptProxy proxy = server::SplitProxyAnswer(answer);
    Check(!proxy.downloaded, "a split downloads nothing");
    if (proxy.port == 0) {
        Check(proxy.host.empty(), "no port, no host");
        return 0;
    }
    const std::size_t colon = answer.find(':');
    Check(colon != std::string::npos, "a port follows a colon");
    Check(proxy.port <= 65535, "a port fits 16 bits");
    Check(proxy.host == answer.substr(0, colon), "the host is the text before the first colon");
    Check(static_cast<std::int64_t>(proxy.port) == common::Atol(answer.substr(colon + 1)), "the port is read as atol");
    return 0;
}
