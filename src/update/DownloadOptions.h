#pragma once
// The settings every download of the program shares: the proxy script and
// the update files are fetched with libcurl the same careful way.

#include <curl/curl.h>

#include <string>

namespace update {

// Sets up `curl` to fetch `address`: only `protocols` ("https", or
// "http,https,file"), redirects only to `redirectProtocols`, certificates
// verified (against `certificateFile` when it names a private authority),
// HTTP error answers as failures, this program's user agent, and time limits
// for a server that does not answer or stops sending. Proxies come from the
// system's settings.
void SetDownloadOptions(CURL* curl, const std::string& address, const char* protocols, const char* redirectProtocols,
                        const std::string& certificateFile);

}  // namespace update
