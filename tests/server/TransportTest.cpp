// SendCommand against the real reference server, a bare HTTP server, a real
// tinyproxy and closed or silent ports.

#include "ClientTestSupport.h"

#include "RefServer.h"
#include "TestSupport.h"
#include "Tinyproxy.h"
#include "common/Md5.h"
#include "platform/FileSystem.h"
#include "platform/Ini.h"
#include "platform/Paths.h"
#include "platform/Waiting.h"

using clienttest::ClientTest;
using clienttest::HttpResponse;
using clienttest::kCannotConnect;
using clienttest::RawHttpServer;
using testsupport::RefServer;
using testsupport::Tinyproxy;

namespace {

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Points the client at the proxy: connection type, and the proxy password
// with authentication on, or no authentication for an empty password.
void UseProxy(server::OrvanServer& client, const Tinyproxy& proxy, std::int32_t type, const std::string& password)
{
    server::ConnectionSettings& c = client.Connection();
    c.connectionType = type;
    c.proxyAddress = proxy.Host();
    c.proxyPort = proxy.Port();
    c.proxyAuthentication = password.empty() ? 0 : 1;
    c.proxyUserName = proxy.User();
    c.proxyPassword = password;
}

// A wait view that records what the transport tells it and asks to cancel
// at its `cancelAtStep`th step (never with 0).
class RecordingWaitView : public platform::WaitView {
public:
    explicit RecordingWaitView(int cancelAtStep = 0)
        : m_cancelAtStep(cancelAtStep), m_previous(platform::InstallWaitView(this))
    {
    }
    ~RecordingWaitView() override { platform::InstallWaitView(m_previous); }

    void Begin(const std::string& what) override { events.push_back("begin " + what); }
    bool Step() override
    {
        ++steps;
        return steps == m_cancelAtStep;
    }
    void End() override { events.push_back("end"); }

    std::vector<std::string> events;
    int steps = 0;

private:
    const int m_cancelAtStep;
    platform::WaitView* m_previous;
};

// The reference server reached through tinyproxy, which asks for Basic
// authentication.
class ProxyTest : public ClientTest {
protected:
    // A client set to the proxy with UseProxy.
    std::unique_ptr<server::OrvanServer> MakeProxiedClient(std::int32_t type, const std::string& password)
    {
        auto client = MakeClient();
        UseProxy(*client, proxy, type, password);
        return client;
    }

    Tinyproxy proxy;
    RefServer server;
};

}  // namespace

TEST_F(ClientTest, RequestLineHeadersAndBodyAsTheServerReceivesThem)
{
    RawHttpServer raw(HttpResponse("200 OK", "OK\n0\n"));
    // User and password parts of the address are not used.
    WriteAccount("http://someone:secret@127.0.0.1:" + std::to_string(raw.Port()) + "/base");
    // The test program itself carries the version block (the program file is
    // not needed here: no builder library either).
    platform::SetProgramPath("");
    auto client = MakeClient();
    platform::SetProgramPath(testsupport::BinFolder() + "/jxdwriter");

    client->SendCommand("/GetGroups2", "un=a&pw=b");
    client->SendCommand("/GetPublicationKey", "un=a&pw=b&pubId=1");
    EXPECT_FALSE(client->Failed());
    EXPECT_EQ(client->ResponseText(), "OK\n0\n");
    EXPECT_EQ(client->CommandPath(), "/GetPublicationKey");

    const std::vector<std::string> requests = raw.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].starts_with("POST /base/GetGroups2 HTTP/1.1\r\n")) << requests[0];
    EXPECT_TRUE(Contains(requests[0], "\r\nUser-Agent: JXDWriter v1.1.4.424\r\n")) << requests[0];
    EXPECT_TRUE(Contains(requests[0], "\r\nContent-Type: application/x-www-form-urlencoded\r\n"));
    EXPECT_TRUE(requests[0].ends_with("\r\n\r\nun=a&pw=b"));
    EXPECT_FALSE(Contains(requests[0], "Authorization"));
    EXPECT_TRUE(requests[1].starts_with("POST /base/GetPublicationKey HTTP/1.1\r\n"));
    // Both requests went over one kept connection.
    EXPECT_EQ(raw.Connections(), 1);
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(ClientTest, AnswerTextEndsAtAZeroByte)
{
    RawHttpServer raw(HttpResponse("200 OK", std::string("OK\n1\0hidden\n", 12)));
    WriteAccount(raw.Address());
    auto client = MakeClient();
    client->SendCommand("/GetGroups2", "");
    EXPECT_FALSE(client->Failed());
    EXPECT_EQ(client->ResponseText(), "OK\n1");
}

TEST_F(ClientTest, OversizedAnswerIsRefusedAsFailureB)
{
    RawHttpServer raw(HttpResponse("200 OK", std::string(17 * 1024 * 1024, 'x')));
    WriteAccount(raw.Address());
    auto client = MakeClient();
    client->SendCommand("/GetGroups2", "");
    EXPECT_TRUE(client->Failed());
    EXPECT_EQ(client->ResponseText(),
              std::string(kCannotConnect) + "\nThe server's answer is larger than 16777216 bytes.");
    EXPECT_EQ(Captions(), std::vector<std::string>{"Error 1284:68"});
}

TEST_F(ClientTest, CommandPathFollowsTheAddressPath)
{
    const struct {
        const char* suffix;  // after "http://127.0.0.1:<port>"
        const char* requestLine;
    } cases[] = {
        {"", "POST /GetGroups2 HTTP/1.1"},
        {"/", "POST /GetGroups2 HTTP/1.1"},
        {"/admin", "POST /admin/GetGroups2 HTTP/1.1"},
        {"/admin/", "POST /admin/GetGroups2 HTTP/1.1"},
        {"/admin?x=1#top", "POST /admin/GetGroups2 HTTP/1.1"},
    };
    for (const auto& c : cases) {
        RawHttpServer raw(HttpResponse("200 OK", "OK\n"));
        WriteAccount(raw.Address() + c.suffix);
        auto client = MakeClient();
        client->SendCommand("/GetGroups2", "");
        ASSERT_EQ(raw.Requests().size(), 1u) << c.suffix;
        EXPECT_TRUE(raw.Requests()[0].starts_with(std::string(c.requestLine) + "\r\n")) << raw.Requests()[0];
    }
}

TEST_F(ClientTest, ServerWithBasePathAnswersUnderIt)
{
    RefServer::Options options;
    options.basePath = "/writer/admin";
    RefServer server(options);
    auto client = MakeClient();
    clienttest::RecordingList list;
    EXPECT_TRUE(client->GetGroups2(list));
    EXPECT_TRUE(Contains(server.Log(), "POST /writer/admin/GetGroups2 user=publisher status=200"));

    // The same server without the base path in the address: no such command.
    client->Account().serverAddress = "http://127.0.0.1:" + std::to_string(server.Port());
    client->SendCommand("/GetGroups2", "");
    EXPECT_TRUE(client->Failed());
    EXPECT_TRUE(client->ResponseText().starts_with(
        "Error 404 - File not found - The server has not found anything matching the request."));
}

TEST_F(ClientTest, ErrorStatusIsFailureCWithTheTableText)
{
    const struct {
        const char* answer;
        const char* message;
    } cases[] = {
        {"/GetGroups2=404:no such page", "Error 404 - File not found - The server has not found anything matching "
                                         "the request."},
        {"/GetGroups2=500:boom", "Error 500 - Internal Server Error."},
        {"/GetGroups2=503:busy", "Error 503 - The service is temporarily overloaded."},
        {"/GetGroups2=403:no", "Error 403 - The server understood the request, but is refusing to fulfill it."},
        {"/GetGroups2=302:moved", "Server not available."},
        {"/GetGroups2=418:teapot", "Server error 418"},
    };
    RefServer server;
    for (const auto& c : cases) {
        server.SetAnswers({c.answer});
        auto client = MakeClient();
        boxes.Clear();
        client->SendCommand("/GetGroups2", "un=x");
        const std::string body = std::string(c.answer).substr(std::string(c.answer).find(':') + 1);
        EXPECT_TRUE(client->Failed()) << c.answer;
        EXPECT_EQ(client->ResponseText(), c.message + body) << c.answer;
        ASSERT_EQ(boxes.Count(), 1u) << c.answer;
        const platform::MessageRequest shown = boxes.Shown()[0];
        EXPECT_EQ(shown.caption, "Error 1354:75");
        EXPECT_EQ(shown.text, std::string("Can't connect to server 127.0.0.1 \n ") + c.message);
        EXPECT_EQ(shown.icon, platform::MsgIcon::Error);
        EXPECT_TRUE(shown.topmost);
    }
}

TEST_F(ClientTest, EmptyAnswerFailsWithoutAMessage)
{
    RefServer server({.answers = {"/GetGroups2=200:", "/PublishDocument=206:"}});
    auto client = MakeClient();
    client->SendCommand("/GetGroups2", "un=x");
    EXPECT_TRUE(client->Failed());
    EXPECT_EQ(client->ResponseText(), "");
    client->docHash = "abc";
    EXPECT_FALSE(client->PublishDocument());
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(ClientTest, ClosedPortIsFailureB)
{
    RefServer server;
    auto client = MakeClient();
    server.Stop();
    client->SendCommand("/GetGroups2", "un=x");
    EXPECT_TRUE(client->Failed());
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Shown()[0].caption, "Error 1284:68");
    EXPECT_EQ(boxes.Shown()[0].text, client->ResponseText());
    // The transport's own reason follows the fixed message.
    EXPECT_TRUE(client->ResponseText().starts_with(std::string(kCannotConnect) + "\n"));
    EXPECT_GT(client->ResponseText().size(), std::string(kCannotConnect).size() + 1);
}

TEST_F(ClientTest, SilentServerEndsInFailureBInsteadOfHanging)
{
    RawHttpServer silent("", false);
    WriteAccount(silent.Address());
    auto client = MakeClient();
    client->SetLimits({.connectSeconds = 5, .stallSeconds = 1});
    client->SendCommand("/GetGroups2", "un=x");
    EXPECT_TRUE(client->Failed());
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Shown()[0].caption, "Error 1284:68");
    EXPECT_TRUE(client->ResponseText().starts_with(kCannotConnect));
}

TEST_F(ClientTest, EachSendIsOneWaitNamedAfterItsCommand)
{
    RawHttpServer raw(HttpResponse("200 OK", "OK\n0\n"));
    WriteAccount(raw.Address());
    auto client = MakeClient();
    RecordingWaitView view;
    client->SendCommand("/GetGroups2", "un=a");
    client->SendCommand("/AnyOtherCommand", "un=a");
    EXPECT_FALSE(client->Failed());
    EXPECT_EQ(client->ResponseText(), "OK\n0\n");
    EXPECT_EQ(view.events, std::vector<std::string>({"begin Getting publications…", "end",
                                                     "begin Contacting the server…", "end"}));
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(ClientTest, CancelledWaitFailsWithoutABox)
{
    // The server never answers and the stall limit is far away: only the
    // cancel can end the request.
    RawHttpServer silent("", false);
    WriteAccount(silent.Address());
    auto client = MakeClient();
    client->SetLimits({.connectSeconds = 60, .stallSeconds = 60});
    client->SetDocumentId(17);
    RecordingWaitView view(3);
    client->SendCommand("/PublishDocument", "un=x");

    EXPECT_TRUE(client->Failed());
    EXPECT_TRUE(client->Cancelled());
    EXPECT_FALSE(client->Unreachable()) << "the server was not found away: the user stopped waiting";
    EXPECT_EQ(client->ResponseText(), "Cancelled.");
    EXPECT_EQ(view.steps, 3);
    EXPECT_EQ(view.events, std::vector<std::string>({"begin Registering the document…", "end"}));
    EXPECT_EQ(boxes.Count(), 0u) << "the user knows: " << boxes.LastText();
    EXPECT_EQ(client->DocumentId(), 17) << "nothing else changes";

    // The next request starts afresh.
    RawHttpServer answering(HttpResponse("200 OK", "OK\n0\n"));
    client->Account().serverAddress = answering.Address();
    client->SendCommand("/GetGroups2", "un=x");
    EXPECT_FALSE(client->Failed());
    EXPECT_FALSE(client->Cancelled());
}

TEST_F(ClientTest, AddressThatCannotBeUsedIsFailureA)
{
    for (const char* address : {"ftp://127.0.0.1/files", "file:///etc/passwd", "no address at all"}) {
        WriteAccount(address);
        auto client = MakeClient();
        boxes.Clear();
        client->SendCommand("/GetGroups2", "un=x");
        EXPECT_TRUE(client->Failed()) << address;
        EXPECT_EQ(client->ResponseText(), "") << address;
        ASSERT_EQ(boxes.Count(), 1u) << address;
        EXPECT_EQ(boxes.Shown()[0].caption, "Error 1028:62");
        EXPECT_TRUE(boxes.Shown()[0].text.starts_with(std::string(kCannotConnect) + "\n"));
    }
}

TEST_F(ClientTest, NoRequestWithoutAnAccount)
{
    RefServer server({.writeAccountFile = false});
    platform::RemoveFile(server::AccountFilePath());
    auto client = MakeClient();
    ASSERT_FALSE(client->HasAccount());
    clienttest::RecordingList list;
    std::uint8_t key[16];
    std::int32_t id = 0;
    const std::vector<std::function<bool()>> requests = {
        [&] { return client->GetGroups2(list); },
        [&] { return client->GetPublicationKey("1"); },
        [&] { return client->SetPublicationKey("1", "k"); },
        [&] { return client->PublishDocument(); },
        [&] { return client->GetDocumentKey("h", key, id); },
        [&] { return client->ChangeWriterPassword(common::Md5HexUpper("x")); },
    };
    for (const auto& request : requests) {
        boxes.Clear();
        EXPECT_FALSE(request());
        EXPECT_TRUE(client->Failed());
        EXPECT_EQ(client->ResponseText(), server::NoAccountMessage());
        // Told once, and by no other box.
        EXPECT_EQ(Texts(), std::vector<std::string>{server::NoAccountMessage()});
    }
    EXPECT_FALSE(Contains(server.Log(), "POST"));
}

TEST_F(ClientTest, HttpsWithTheTestAuthorityTrustedThroughCaFile)
{
    RefServer server({.https = true});
    // The authority is named in the "Connection" section of the settings file.
    {
        auto probe = MakeClient();
        platform::IniFile(probe->SettingsFile()).WriteString("Connection", "CAFile",
                                                             RefServer::CertificateAuthorityFile());
    }
    auto client = MakeClient();
    ASSERT_EQ(client->Connection().certificateFile, RefServer::CertificateAuthorityFile());
    clienttest::RecordingList list;
    EXPECT_TRUE(client->GetGroups2(list));
    EXPECT_EQ(boxes.Count(), 0u);

    // The scheme is recognised in any letter case.
    client->Account().serverAddress = "HTTPS://localhost:" + std::to_string(server.Port());
    EXPECT_TRUE(client->GetGroups2(list));
}

TEST_F(ClientTest, HttpsWithAnUnknownAuthorityIsRefused)
{
    RefServer server({.https = true});
    auto client = MakeClient();
    client->Connection().certificateFile.clear();  // the system's authorities only
    client->SendCommand("/GetGroups2", "un=publisher");
    EXPECT_TRUE(client->Failed());
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Shown()[0].caption, "Error 1284:68");
    EXPECT_TRUE(Contains(client->ResponseText(), "certificate")) << client->ResponseText();
    // Nothing was sent: no retry that ignores the authority.
    EXPECT_FALSE(Contains(server.Log(), "POST"));
}

TEST_F(ProxyTest, NamedProxyWithBasicAuthentication)
{
    auto client = MakeProxiedClient(1, proxy.Password());

    clienttest::RecordingList list;
    EXPECT_TRUE(client->GetGroups2(list));
    EXPECT_EQ(boxes.Count(), 0u);
    EXPECT_TRUE(boxes.CredentialPrompts().empty());
    EXPECT_TRUE(Contains(proxy.Log(), "/GetGroups2")) << proxy.Log();
    EXPECT_EQ(Count(server.Log(), "POST /GetGroups2"), 1u);
}

TEST_F(ClientTest, HttpsThroughTheProxyTunnel)
{
    Tinyproxy proxy;
    RefServer server({.https = true});
    auto client = MakeClient();
    client->Connection().certificateFile = RefServer::CertificateAuthorityFile();
    UseProxy(*client, proxy, 1, "");
    // No credentials configured: the proxy refuses the tunnel, the user is asked.
    boxes.QueueCredentials({true, proxy.User(), proxy.Password()});

    clienttest::RecordingList list;
    EXPECT_TRUE(client->GetGroups2(list));
    ASSERT_EQ(boxes.CredentialPrompts().size(), 1u);
    EXPECT_TRUE(boxes.CredentialPrompts()[0].proxy);
    EXPECT_TRUE(Contains(proxy.Log(), "CONNECT 127.0.0.1:" + std::to_string(server.Port()))) << proxy.Log();
    EXPECT_EQ(Count(server.Log(), "POST /GetGroups2"), 1u);
}

TEST_F(ProxyTest, ProxyRefusingWrongCredentialsIsFailureC)
{
    auto client = MakeProxiedClient(1, "wrong");

    client->SendCommand("/GetGroups2", "un=publisher");
    EXPECT_TRUE(client->Failed());
    // tinyproxy answers wrong credentials with 401 (missing ones with 407);
    // either way the user is asked, cancels, and the status is failure C.
    EXPECT_EQ(boxes.CredentialPrompts().size(), 1u);
    ASSERT_EQ(Captions(), std::vector<std::string>{"Error 1354:75"});
    EXPECT_TRUE(client->ResponseText().starts_with("Error 401 - ") ||
                client->ResponseText().starts_with("Error 407 - "))
        << client->ResponseText();
    EXPECT_FALSE(Contains(server.Log(), "POST"));
}

TEST_F(ProxyTest, ProxyAuthenticationAnsweredThroughThePrompt)
{
    // Credentials are only sent for connection type 1: type 2 names the same
    // proxy without them, so the proxy asks.
    auto client = MakeProxiedClient(2, proxy.Password());
    boxes.QueueCredentials({true, proxy.User(), proxy.Password()});

    clienttest::RecordingList list;
    EXPECT_TRUE(client->GetGroups2(list));
    ASSERT_EQ(boxes.CredentialPrompts().size(), 1u);
    const platform::CredentialsRequest prompt = boxes.CredentialPrompts()[0];
    EXPECT_TRUE(prompt.proxy);
    EXPECT_TRUE(prompt.text.starts_with("Error 407 - Proxy authentication required.")) << prompt.text;
    EXPECT_EQ(boxes.Count(), 0u);

    // The credentials hold for the rest of the run.
    EXPECT_TRUE(client->GetGroups2(list));
    EXPECT_EQ(boxes.CredentialPrompts().size(), 1u);
}

TEST_F(ProxyTest, ProxyPromptCancelledIsFailureC)
{
    auto client = MakeProxiedClient(1, "");  // credentials missing
    boxes.QueueCredentials({false, "", ""});

    client->SendCommand("/GetGroups2", "un=publisher");
    EXPECT_TRUE(client->Failed());
    EXPECT_TRUE(client->ResponseText().starts_with("Error 407 - Proxy authentication required."));
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Shown()[0].caption, "Error 1354:75");
    EXPECT_EQ(boxes.Shown()[0].text, "Can't connect to server 127.0.0.1 \n Error 407 - Proxy authentication required.");
}

TEST_F(ClientTest, SystemProxyFromTheEnvironmentForConnectionTypeZero)
{
    Tinyproxy proxy({.authentication = false});
    RefServer server;
    const testsupport::SystemProxyScope systemProxy(proxy, "http");
    auto client = MakeClient();
    client->Connection().connectionType = 0;
    clienttest::RecordingList list;
    EXPECT_TRUE(client->GetGroups2(list));
    EXPECT_TRUE(Contains(proxy.Log(), "/GetGroups2")) << proxy.Log();
}

TEST_F(ClientTest, ServerAuthenticationAnsweredThroughThePrompt)
{
    RefServer server({.basicAuth = "gate:keeper"});
    auto client = MakeClient();
    boxes.QueueCredentials({true, "gate", "wrong"});
    boxes.QueueCredentials({true, "gate", "keeper"});
    clienttest::RecordingList list;
    EXPECT_TRUE(client->GetGroups2(list));
    ASSERT_EQ(boxes.CredentialPrompts().size(), 2u);
    EXPECT_FALSE(boxes.CredentialPrompts()[0].proxy);
    EXPECT_TRUE(boxes.CredentialPrompts()[0].text.starts_with("Error 401 - "));
    EXPECT_EQ(boxes.Count(), 0u);

    // Cancelled: failure C with the 401 text.
    auto other = MakeClient();
    other->SendCommand("/GetGroups2", "un=publisher");
    EXPECT_TRUE(other->Failed());
    EXPECT_TRUE(other->ResponseText().starts_with(
        "Error 401 - The requested resource requires user authentication."));
    EXPECT_EQ(Captions(), std::vector<std::string>{"Error 1354:75"});
}

TEST_F(ClientTest, PasswordDigestNeverInTheLogOrAMessage)
{
    RefServer server({.answers = {"/SetPublicationKey=500:failed"}});
    auto client = MakeClient();
    const std::string digest = server.PasswordDigest();
    ASSERT_EQ(client->Account().password, digest);
    clienttest::RecordingList list;
    EXPECT_TRUE(client->GetGroups2(list));
    EXPECT_FALSE(client->SetPublicationKey("1", "key"));
    client->Account().password = common::Md5HexUpper("wrong password");
    EXPECT_FALSE(client->GetGroups2(list));

    const std::string log = server.Log();
    EXPECT_TRUE(Contains(log, "POST /GetGroups2 user=publisher status=200")) << log;
    EXPECT_FALSE(Contains(log, digest));
    EXPECT_FALSE(Contains(log, client->Account().password));
    for (const std::string& text : Texts())
        EXPECT_FALSE(Contains(text, digest)) << text;
}
