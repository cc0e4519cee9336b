/*
 * Finds the proxy an automatic configuration script names. LoadProxyScript downloads the script
 * with libcurl into a fresh temporary file made by mkstemp, then evaluates it with pacparser under
 * a process-wide mutex, then splits the answer into host and port. The download is capped by a
 * counting write callback. The temporary file is removed whether the download fails or the
 * evaluation ends.
 */
#include "core/server/ProxyScript.h"

#include "common/Text.h"
#include "platform/FileDescriptor.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "core/server/TransferOptions.h"

#include <pacparser.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace server {
namespace {

// A configuration script is a few kilobytes; anything far larger is refused
// rather than written to the temporary folder.
constexpr curl_off_t kMaxScriptBytes = 4 * 1024 * 1024;

// The descriptor belongs to the FileDescriptor in DownloadProxyScript. written counts every byte
// offered, including a refused chunk.
struct ScriptSink {
    int fd = -1;
    curl_off_t written = 0;
};

std::size_t WriteScript(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* sink = static_cast<ScriptSink*>(user);
    const std::size_t bytes = size * count;
    sink->written += static_cast<curl_off_t>(bytes);
    // Handing back fewer bytes than offered makes libcurl abort with a write error, so the
    // download fails and the file is removed. For example, a chunk that lifts the total to 4 MiB
    // plus one byte is refused.
    if (sink->written > kMaxScriptBytes)
        return 0;
    return platform::WriteAll(sink->fd, data, bytes) ? bytes : 0;
}

// The script evaluator keeps its JavaScript engine in process-wide state: one
// evaluation at a time.
std::mutex g_evaluatorLock;

int DiscardEvaluatorMessage(const char*, va_list)
{
    return 0;
}

std::string LocalHostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    // One byte is held back so the name stays zero-terminated even when gethostname truncates it.
    // On failure the script gets an empty host name.
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

}  // namespace

std::string DownloadProxyScript(const std::string& address, const std::string& certificateFile)
{
    // mkstemp replaces the six X's in place, so path ends up naming the created file.
    std::string path = platform::TempFolder() + "jxdpac-XXXXXX";
    platform::FileDescriptor file(::mkstemp(path.data()));
    if (!file.IsOpen())
        return {};
    bool fetched = false;
    if (const CurlHandle curl = NewCurlHandle()) {
        ScriptSink sink{file.get()};
        CURL* c = curl.get();
        SetDownloadOptions(c, address, "http,https,file", "http,https", certificateFile);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteScript);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
        fetched = curl_easy_perform(c) == CURLE_OK;
    }
    // A failed close also discards the file, even after a complete download.
    const bool stored = file.Close();
    if (!fetched || !stored) {
        platform::RemoveFile(path);
        return {};
    }
    return path;
}

std::string FindProxyInScript(const std::string& scriptFile)
{
    const std::string host = LocalHostName();
    std::string answer;
    {
        std::lock_guard<std::mutex> guard(g_evaluatorLock);
        pacparser_set_error_printer(DiscardEvaluatorMessage);
        if (!pacparser_init())
            return {};
        if (pacparser_parse_pac_file(scriptFile.c_str())) {
            // The answer belongs to the engine and lives until the clean-up.
            if (const char* found = pacparser_find_proxy(kProxyTestAddress, host.c_str()))
                answer = found;
        }
        // This runs whether or not parsing worked, and only after the answer has been copied,
        // since found dies here.
        pacparser_cleanup();
    }
    constexpr std::string_view kProxyPrefix = "PROXY ";
    // "DIRECT" gives an empty text. "PROXY a:1; DIRECT" gives "a:1; DIRECT".
    if (!common::StartsWith(answer, kProxyPrefix))
        return {};
    return answer.substr(kProxyPrefix.size());
}

ScriptProxy SplitProxyAnswer(const std::string& answer)
{
    ScriptProxy proxy;
    if (answer.empty())
        return proxy;
    const std::size_t colon = answer.find(':');
    // With no colon the port is 0, which the range check rejects. "a:3128; DIRECT" gives host "a"
    // and port 3128.
    const std::int64_t port = colon == std::string::npos ? 0 : common::Atol(answer.substr(colon + 1));
    if (port < 1 || port > 65535)
        return proxy;
    proxy.host = answer.substr(0, colon);
    proxy.port = static_cast<std::uint32_t>(port);
    return proxy;
}

ScriptProxy LoadProxyScript(const std::string& address, const std::string& certificateFile)
{
    const std::string file = DownloadProxyScript(address, certificateFile);
    if (file.empty())
        return {};
    ScriptProxy proxy = SplitProxyAnswer(FindProxyInScript(file));
    // This is set even when no proxy was found, so a fetched script that names no proxy differs
    // from a failed download.
    proxy.downloaded = true;
    platform::RemoveFile(file);
    return proxy;
}

}  // namespace server
