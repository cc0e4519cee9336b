/*
 * Sets up a libcurl easy handle for one download. It sets the address, the protocols allowed for
 * the first request and for redirects, and up to ten followed redirects. HTTP error responses
 * count as failures, and connection and stall time limits apply. The handle also gets a user agent
 * carrying the program version and full certificate checking, with an optional CA bundle.
 */
#include "update/DownloadOptions.h"

#include "server/ServerConfig.h"

namespace update {

void SetDownloadOptions(CURL* curl, const std::string& address, const char* protocols, const char* redirectProtocols,
                        const std::string& certificateFile)
{
    // libcurl keeps its own copies of these texts.
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, redirectProtocols);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // Together with the next line, this aborts a transfer that stays below one byte per second for
    // 60 seconds.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, ("JXDWriter v" + server::ProgramVersionText()).c_str());
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!certificateFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, certificateFile.c_str());
}

}  // namespace update
