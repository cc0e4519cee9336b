#pragma once
// The settings every transfer of the program shares: the administration
// requests, the proxy script and the update files all go through libcurl the
// same careful way.

#include <curl/curl.h>

#include <memory>
#include <string>

namespace server {

struct CurlCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
// A curl handle that is cleaned up with its owner.
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

// A new handle (null when libcurl cannot make one); libcurl's global set-up
// runs once, before the first.
CurlHandle NewCurlHandle();

// Sets up `curl` to reach `address`: only `protocols` ("https", "http,https"
// or "http,https,file"), certificates verified (against `certificateFile` when
// it names a private authority), `userAgent`, no signals, and time limits: at
// most `connectSeconds` to connect, and at most `stallSeconds` below one byte
// per second before the transfer fails.
void SetTransferOptions(CURL* curl, const std::string& address, const char* protocols, const std::string& userAgent,
                        const std::string& certificateFile, long connectSeconds, long stallSeconds);

// A download: the transfer options with this program's user agent, redirects
// followed only to `redirectProtocols`, and HTTP error answers as failures.
// Proxies come from the system's settings.
void SetDownloadOptions(CURL* curl, const std::string& address, const char* protocols, const char* redirectProtocols,
                        const std::string& certificateFile);

}  // namespace server
