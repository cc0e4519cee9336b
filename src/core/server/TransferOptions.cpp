/*
 * Creates libcurl easy handles and applies the options that the program's transfers share.
 * NewCurlHandle runs libcurl's global initialisation once per process before it makes the first
 * handle. SetDownloadOptions builds on SetTransferOptions and adds redirects and HTTP error
 * handling.
 */
#include "core/server/TransferOptions.h"

#include "core/server/ServerConfig.h"

#include <mutex>

namespace server {

CurlHandle NewCurlHandle()
{
    static std::once_flag once;
    // call_once keeps the global set-up from running twice, even when threads ask for handles at
    // the same time.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return CurlHandle(curl_easy_init());
}

void SetTransferOptions(CURL* curl, const std::string& address, const char* protocols, const std::string& userAgent,
                        const std::string& certificateFile, long connectSeconds, long stallSeconds)
{
    // libcurl keeps its own copies of these texts.
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str());
    // libcurl uses no signals, as is needed when handles are used from several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, connectSeconds);
    // Together with LOW_SPEED_TIME: a transfer that stays under 1 byte per second for stallSeconds
    // is aborted.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stallSeconds);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 makes libcurl check that the certificate names the host.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!certificateFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, certificateFile.c_str());
}

void SetDownloadOptions(CURL* curl, const std::string& address, const char* protocols, const char* redirectProtocols,
                        const std::string& certificateFile)
{
    // Downloads allow 30 seconds to connect and 60 seconds of stall.
    SetTransferOptions(curl, address, protocols, UserAgentText(ProgramVersionText()), certificateFile, 30, 60);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, redirectProtocols);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // HTTP answers of 400 or above count as failures instead of delivering the error page as data.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
}

}  // namespace server
