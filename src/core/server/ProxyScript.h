#pragma once
// Proxy discovery from an automatic proxy configuration script: the script is
// downloaded into a temporary file and asked which proxy serves the test
// address, with this machine's host name in place of the address's host.

#include <cstdint>
#include <string>

namespace server {

// The address the script is asked about.
inline constexpr const char* kProxyTestAddress = "http://www.orvanta.example/";

// The outcome of loading a script.
struct ScriptProxy {
    bool downloaded = false;  // the script could be fetched
    std::string host;         // proxy host; empty when the script names none
    std::uint32_t port = 0;   // proxy port; 0 when the script names none
};

// Downloads the script at `address` (http, https or file) into a fresh
// temporary file; `certificateFile` names a private authority for https (may
// be empty). Gives the file's path, or an empty text when the download failed.
std::string DownloadProxyScript(const std::string& address, const std::string& certificateFile);

// Evaluates the script file for the test address and this machine's host name.
// Gives the text after a leading "PROXY " (exact case) of the script's answer,
// or an empty text when the answer is anything else, the script has an error
// or cannot be evaluated.
std::string FindProxyInScript(const std::string& scriptFile);

// Splits an answer "host:port..." at its first ":"; the port is read with C
// atol rules ("3128; PROXY b:80" gives 3128). A port outside 1..65535 gives 0.
ScriptProxy SplitProxyAnswer(const std::string& answer);

// The whole load: download, evaluate, split, and remove the temporary file.
ScriptProxy LoadProxyScript(const std::string& address, const std::string& certificateFile);

}  // namespace server
