// The server client's transport: one HTTP(S) POST per administration request,
// over libcurl, synchronous on the caller's thread. While a request is on the
// wire the windows repaint and the user may cancel it (platform/Waiting.h).

#include "core/server/OrvanServer.h"

#include "common/Text.h"
#include "platform/Application.h"
#include "platform/MessageBox.h"
#include "platform/Waiting.h"
#include "core/server/TransferOptions.h"

#include <cstdio>
#include <cstring>

namespace server {
namespace {

const char* const kCannotConnect = "Can't connect to server. Please check your Internet connection and try again.";
// The reason of a request the user cancelled.
const char* const kCancelled = "Cancelled.";

// What the windows say a request is waiting for.
std::string WaitingText(const std::string& commandPath)
{
    static const struct {
        const char* command;
        const char* text;
    } kTexts[] = {
        {"/GetGroups2", "Getting publications…"},
        {"/GetPublicationKey", "Getting the publication key…"},
        {"/SetPublicationKey", "Storing the publication key…"},
        {"/PublishDocument", "Registering the document…"},
        {"/GetDocumentKey", "Getting the document key…"},
        {"/ChangeWriterPassword", "Changing the password…"},
    };
    for (const auto& entry : kTexts)
        if (commandPath == entry.command)
            return entry.text;
    return "Contacting the server…";
}

// Answers are small texts; anything beyond this is not an answer of the
// administration server and is refused rather than held in memory.
constexpr std::size_t kMaxResponseBytes = 16 * 1024 * 1024;

// Where a command goes: the server address with its path followed by the
// command path. Query, fragment, user and password of the address are not used.
struct Target {
    std::string url;
    std::string hostName;
};

bool MakeTarget(const std::string& serverAddress, const std::string& commandPath, Target& target, std::string& problem)
{
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url) {
        problem = curl_url_strerror(CURLUE_OUT_OF_MEMORY);
        return false;
    }
    const auto part = [&](CURLUPart which, std::string& out) {
        char* text = nullptr;
        const CURLUcode rc = curl_url_get(url.get(), which, &text, 0);
        out = text ? text : "";
        curl_free(text);
        return rc;
    };
    std::string scheme;
    std::string path;
    CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, serverAddress.c_str(), 0);
    if (rc == CURLUE_OK)
        rc = part(CURLUPART_SCHEME, scheme);
    if (rc == CURLUE_OK)
        rc = part(CURLUPART_HOST, target.hostName);
    if (rc == CURLUE_OK)
        rc = part(CURLUPART_PATH, path);
    if (rc != CURLUE_OK) {
        problem = "The server address \"" + serverAddress + "\" is not valid: " + curl_url_strerror(rc);
        return false;
    }
    scheme = common::LowerAscii(scheme);
    if (scheme != "http" && scheme != "https") {
        problem = "The server address \"" + serverAddress + "\" is neither an http nor an https address.";
        return false;
    }
    // "http://host/" and "http://host" both put the command right after the host.
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    path += commandPath;
    curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), 0);
    for (const CURLUPart unused : {CURLUPART_QUERY, CURLUPART_FRAGMENT, CURLUPART_USER, CURLUPART_PASSWORD,
                                   CURLUPART_OPTIONS})
        curl_url_set(url.get(), unused, nullptr, 0);
    if (part(CURLUPART_URL, target.url) != CURLUE_OK) {
        problem = "The server address \"" + serverAddress + "\" is not valid.";
        return false;
    }
    return true;
}

std::string StatusMessage(long status)
{
    switch (status) {
    case 302: return "Server not available.";
    case 401: return "Error 401 - The requested resource requires user authentication.";
    case 403: return "Error 403 - The server understood the request, but is refusing to fulfill it.";
    case 404: return "Error 404 - File not found - The server has not found anything matching the request.";
    case 406: return "Error 406 - No responses acceptable to the client were found.";
    case 407: return "Error 407 - Proxy authentication required.";
    case 408: return "Error 408 - The server timed out waiting for the request.";
    case 410:
        return "Error 410 - The requested resource is no longer available at the server, and no forwarding address "
               "is known.";
    case 411:
        return "Error 411 - The server encountered an unexpected condition that prevented it from fulfilling the "
               "request.";
    case 500: return "Error 500 - Internal Server Error.";
    case 503: return "Error 503 - The service is temporarily overloaded.";
    case 504: return "Error 504 - The request was timed out waiting for a gateway.";
    default: return "Server error " + std::to_string(status);
    }
}

void ShowError(const std::string& text, const std::string& caption, void* owner)
{
    platform::ShowMessage(text, caption, platform::MsgIcon::Error, platform::MsgButtons::Ok, true, owner);
}

}  // namespace

// One curl handle for the life of the server client, so the connection to the
// server is kept between requests, and the credentials the user gave at a
// prompt during this run (kept in memory only).
struct OrvanServer::Transport {
    CurlHandle curl = NewCurlHandle();
    // The transfer runs in steps, between which the windows are looked after;
    // the multi handle keeps the open connections.
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi{curl_multi_init(), &curl_multi_cleanup};
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers{nullptr, &curl_slist_free_all};
    std::string received;  // the body of the answer being read
    bool tooLarge = false;
    std::string user;
    std::string password;
    std::string proxyUser;
    std::string proxyPassword;
    char error[CURL_ERROR_SIZE] = {};

    // Sets every option of one request; the body must outlive the request.
    void Prepare(const Target& target, const std::string& body, const std::string& userAgent,
                 const TransportLimits& limits, const ConnectionSettings& connection, void* owner);
    // Sends the request once, waiting for `waitingFor`. Gives the HTTP
    // status, or 0 with the transport's reason in `failure`.
    long Send(const std::string& waitingFor, std::string& failure);
    // Runs the transfer to its end, or until the user cancels it (false).
    bool Perform(platform::Waiting& waiting, CURLcode& result);
    // After a 401 or a 407: asks for the server's or the proxy's credentials;
    // true when the user gave them and the request goes again.
    bool AskCredentials(long status, const std::string& statusMessage, const std::string& hostName,
                        const std::string& configuredProxyUser, void* owner);

    // Each piece of the answer counts up to its first zero byte.
    static std::size_t Receive(char* data, std::size_t size, std::size_t count, void* self)
    {
        auto* t = static_cast<Transport*>(self);
        const std::size_t bytes = size * count;
        const std::size_t text = ::strnlen(data, bytes);
        if (t->received.size() + text > kMaxResponseBytes) {
            t->tooLarge = true;
            return 0;
        }
        t->received.append(data, text);
        return bytes;
    }
};

void OrvanServer::Transport::Prepare(const Target& target, const std::string& body, const std::string& userAgent,
                                     const TransportLimits& limits, const ConnectionSettings& connection, void* owner)
{
    CURL* const c = curl.get();
    // A reset keeps the open connections, so every request sets all its options.
    curl_easy_reset(c);
    headers.reset(curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"));
    headers.reset(curl_slist_append(headers.release(), "Expect:"));  // no 100-continue round trip

    SetTransferOptions(c, target.url, "http,https", userAgent, connection.certificateFile, limits.connectSeconds,
                       limits.stallSeconds);
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transport::Receive);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

    // Connection type 0 leaves the proxy to the system's configuration (the
    // proxy environment variables); any other type names the proxy, which then
    // serves every host.
    if (connection.connectionType != 0) {
        const std::string proxy = connection.proxyAddress + ":" + std::to_string(connection.proxyPort);
        curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
        curl_easy_setopt(c, CURLOPT_NOPROXY, "");
    }
    curl_easy_setopt(c, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
    if (connection.connectionType == 1 && connection.proxyAuthentication) {
        CURLcode rc = curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, connection.proxyUserName.c_str());
        if (rc != CURLE_OK)
            ShowError("Error setting proxy username. " + std::to_string(rc), "Error 1126:157", owner);
        rc = curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, connection.proxyPassword.c_str());
        if (rc != CURLE_OK)
            ShowError("Error setting proxy password. " + std::to_string(rc), "Error 1129:157", owner);
    }
}

bool OrvanServer::Transport::Perform(platform::Waiting& waiting, CURLcode& result)
{
    CURLM* const m = multi.get();
    CURLMcode rc = curl_multi_add_handle(m, curl.get());
    bool cancelled = false;
    int running = 1;
    while (rc == CURLM_OK && running > 0) {
        rc = curl_multi_perform(m, &running);
        if (rc != CURLM_OK || running == 0)
            break;
        if (waiting.Cancelled()) {
            cancelled = true;
            break;
        }
        rc = curl_multi_poll(m, nullptr, 0, platform::kWaitStepMs, nullptr);
    }
    result = CURLE_OK;
    if (rc != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        std::snprintf(error, sizeof error, "%s", curl_multi_strerror(rc));
    }
    int left = 0;
    while (const CURLMsg* message = curl_multi_info_read(m, &left))
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl.get())
            result = message->data.result;
    curl_multi_remove_handle(m, curl.get());
    return !cancelled;
}

long OrvanServer::Transport::Send(const std::string& waitingFor, std::string& failure)
{
    CURL* const c = curl.get();
    // Credentials given at a prompt stand over the configured ones.
    if (!proxyUser.empty() || !proxyPassword.empty()) {
        curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, proxyUser.c_str());
        curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, proxyPassword.c_str());
    }
    if (!user.empty() || !password.empty()) {
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
        curl_easy_setopt(c, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str());
    }
    received.clear();
    tooLarge = false;
    error[0] = '\0';

    CURLcode sent = CURLE_OK;
    {
        platform::Waiting waiting(waitingFor);
        if (!Perform(waiting, sent)) {
            failure = kCancelled;
            return 0;
        }
    }
    long status = 0;
    if (sent == CURLE_OK) {
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        return status;
    }
    // A refusal still counts as the answer when the connection broke after
    // its status arrived (a proxy that closes without reading the body), or
    // when a proxy refused the tunnel to an https server.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status < 400)
        curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &status);
    if (status >= 400)
        return status;
    if (tooLarge)
        failure = "The server's answer is larger than " + std::to_string(kMaxResponseBytes) + " bytes.";
    else
        failure = error[0] ? error : curl_easy_strerror(sent);
    return 0;
}

bool OrvanServer::Transport::AskCredentials(long status, const std::string& statusMessage,
                                            const std::string& hostName, const std::string& configuredProxyUser,
                                            void* owner)
{
    const bool proxy = status == 407;
    platform::CredentialsRequest request;
    request.caption = platform::ApplicationTitle();
    request.proxy = proxy;
    request.owner = owner;
    request.text = statusMessage + "\n" +
                   (proxy ? std::string("Please enter your user name and password for the proxy server.")
                          : "Please enter your user name and password for " + hostName + ".");
    request.user = proxy ? (proxyUser.empty() ? configuredProxyUser : proxyUser) : user;
    std::string givenUser;
    std::string givenPassword;
    if (!platform::Boxes().AskCredentials(request, givenUser, givenPassword))
        return false;
    (proxy ? proxyUser : user) = givenUser;
    (proxy ? proxyPassword : password) = givenPassword;
    return true;
}

void OrvanServer::TransportDeleter::operator()(Transport* transport) const
{
    delete transport;
}

bool OrvanServer::CheckAccount()
{
    if (HasAccount())
        return true;
    m_failed = true;
    m_responseText = NoAccountMessage();
    ShowError(m_responseText, platform::ApplicationTitle(), m_ownerWindow);
    return false;
}

void OrvanServer::FailConnection(const std::string& caption, const std::string& reason)
{
    m_failed = true;
    m_responseText.clear();
    ShowError(std::string(kCannotConnect) + "\n" + reason, caption, m_ownerWindow);
}

void OrvanServer::FailSend(const std::string& reason)
{
    m_failed = true;
    m_unreachable = true;
    m_responseText = std::string(kCannotConnect) + "\n" + reason;
    ShowError(m_responseText, "Error 1284:68", m_ownerWindow);
}

void OrvanServer::FailStatus(const std::string& statusMessage, const std::string& hostName)
{
    m_failed = true;
    m_responseText = statusMessage;
    std::string text = common::ReplaceAllNoCase("Can't connect to server %HostName% \n %ServerResponse%", "%HostName%",
                                                hostName);
    text = common::ReplaceAllNoCase(text, "%ServerResponse%", statusMessage);
    ShowError(text, "Error 1354:75", m_ownerWindow);
}

void OrvanServer::SendCommand(const std::string& commandPath, const std::string& body)
{
    m_responseText.clear();
    m_failed = false;
    m_unreachable = false;
    m_cancelled = false;
    m_commandPath = commandPath;
    m_requestBody = body;
    if (!CheckAccount())
        return;
    if (m_answerSource) {
        std::string answer;
        if (!m_answerSource->Answer(commandPath, m_requestBody, answer))
            return FailSend(answer);
        m_responseText = std::move(answer);
        m_failed = m_responseText.empty();
        return;
    }

    Target target;
    std::string problem;
    if (!MakeTarget(m_account.serverAddress, commandPath, target, problem))
        return FailConnection("Error 1028:62", problem);

    if (!m_transport) {
        std::unique_ptr<Transport, TransportDeleter> transport(new Transport);
        if (!transport->curl || !transport->multi)
            return FailConnection("Error 1016:62", "The HTTP transport cannot be set up.");
        m_transport = std::move(transport);
    }
    Transport& transport = *m_transport;
    transport.Prepare(target, m_requestBody, UserAgent(), m_limits, m_connection, m_ownerWindow);

    for (;;) {
        std::string failure;
        const long status = transport.Send(WaitingText(commandPath), failure);
        if (status == 0 && failure == kCancelled) {
            // The user knows: no box.
            m_failed = true;
            m_cancelled = true;
            m_responseText = kCancelled;
            break;
        }
        if (status == 0) {
            FailSend(failure);
            break;
        }
        if (status == 200 || status == 206) {
            m_responseText = transport.received;
            break;
        }
        const std::string message = StatusMessage(status);
        // A gateway that cannot reach the server, or a server that is
        // overloaded: it may answer again soon.
        m_unreachable = status == 502 || status == 503 || status == 504;
        if ((status == 401 || status == 407) &&
            transport.AskCredentials(status, message, target.hostName, m_connection.proxyUserName, m_ownerWindow))
            continue;
        FailStatus(message, target.hostName);
        m_responseText += transport.received;
        break;
    }
    transport.received.clear();
    if (m_responseText.empty())
        m_failed = true;
}

}  // namespace server
