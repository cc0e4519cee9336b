// The administration page: the page that posts the account's fields, the
// hand-over on the loopback address (what the opener is given, what each
// request gets, that the credential is answered once and only to this user),
// and the owner look-up in the kernel's socket tables. The program itself
// runs "/adminpage" with a real browser in tests/publish/VerbsTest.cpp.

#include "core/server/AdminPage.h"

#include "TestSupport.h"

#include "platform/Shell.h"
#include "core/server/OrvanServer.h"
#include "core/server/ServerConfig.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <functional>
#include <netinet/in.h>
#include <optional>
#include <regex>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// The account's stored password value, saved by SetUp; the tests search each answer for it to tell
// whether the credential was handed out.
constexpr const char* kDigest = "5EBE2294ECD0E0F08EAB7690D2A6EE69";

// A connection to 127.0.0.1:port; -1 when nothing answers there.
int Connect(int port)
{
    // When socket() fails, fd is -1 and the connect is skipped, so the caller sees the same -1 as
    // for a port where nothing answers.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// Sends `request` on `fd` and reads the answer until the server closes.
std::string Exchange(int fd, const std::string& request)
{
    // An empty answer means the request could not be written in full.
    std::string answer;
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
        return answer;
    // The loop stops only at end of stream, so this relies on the server closing the connection,
    // as the "Connection: close" header from Fetch asks.
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return answer;
}

// One request to 127.0.0.1:port, as a browser sends it; "<refused>" when
// nothing answers on the port.
std::string Fetch(int port, const std::string& method, const std::string& path)
{
    const int fd = Connect(port);
    if (fd < 0)
        return "<refused>";
    // The Host header names the same loopback port the connection goes to.
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    // A zero Content-Length tells the server that a POST has no body, so it does not wait for one.
    if (method == "POST")
        request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 0\r\n";
    return Exchange(fd, request + "Connection: close\r\n\r\n");
}

// With no CRLF, find returns npos and substr keeps the whole text, so "<refused>" comes back
// unchanged as its own status line.
std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// What the opener was given.
struct Given {
    // The address exactly as the opener received it.
    std::string address;
    std::string workingFolder;
    // Stays 0, and path stays empty, when the address does not match the loopback form parsed in
    // SetUp.
    int port = 0;
    std::string path;
};

class AdminPageTest : public ::testing::Test {
protected:
    // The saved account is what OpenAdminPage serves; its serverAddress becomes the form's action
    // in the credential answer checked further down.
    void SetUp() override
    {
        server::AccountRecord account;
        account.userName = "ann";
        account.password = kDigest;
        account.serverAddress = "https://admin.example/writer/";
        ASSERT_TRUE(server::SaveAccount(account));
        // The opener hands the address to `browser`, which runs beside the
        // program as a real browser does.
        platform::SetShellOpener([this](const std::string& address, const std::string& workingFolder) {
            Given g{address, workingFolder, 0, {}};
            std::smatch parts;
            const std::regex form("http://127\\.0\\.0\\.1:([0-9]+)(/.*)");
            if (std::regex_match(address, parts, form)) {
                g.port = std::stoi(parts[1]);
                g.path = parts[2];
            }
            given.push_back(g);
            // The browser thread is started from inside the opener, so it runs while OpenAdminPage
            // is still serving; Open joins it only after the call returns.
            if (browser)
                m_browser = std::thread(browser, g);
            // The value returned tells OpenAdminPage whether the opener started; the
            // opener-failure test sets it to false.
            return opens;
        });
    }

    void TearDown() override
    {
        // Joined here too, because a failed ASSERT can leave a test before Open has joined the
        // thread.
        if (m_browser.joinable())
            m_browser.join();
        platform::SetShellOpener({});
    }

    // A 60-second longest wait and a 10-second request limit, long enough that the browser thread
    // finishes well before either runs out.
    bool Open(const server::AdminPageTimes& times = {.longestMs = 60000, .requestMs = 10000})
    {
        const server::OrvanServer client;
        const bool result = server::OpenAdminPage(client, times);
        if (m_browser.joinable())
            m_browser.join();
        return result;
    }

    // One entry per call to the opener, in call order.
    std::vector<Given> given;
    // Left empty, no thread is started and the page waits with nobody asking.
    std::function<void(const Given&)> browser;
    bool opens = true;

private:
    std::thread m_browser;
};

TEST_F(AdminPageTest, FormPostsTheFieldsToTheAdminPageWithEveryValueEscaped)
{
    // The arguments go in the order address, user name, password, as the credential test below
    // also calls it. The address and user name hold every character that must be escaped.
    const std::string page = server::AdminPageForm("https://h.example/a?x=1&y=\"2\"", "a&b \"c\" <d> 'e'", kDigest);
    for (const char* expected : {
             "<form id=\"account\" method=\"post\" enctype=\"application/x-www-form-urlencoded\"",
             "action=\"https://h.example/a?x=1&amp;y=&quot;2&quot;\">",
             "<input type=\"hidden\" name=\"un\" value=\"a&amp;b &quot;c&quot; &lt;d&gt; &#39;e&#39;\">",
             "<input type=\"hidden\" name=\"pw\" value=\"5EBE2294ECD0E0F08EAB7690D2A6EE69\">",
             "<body onload=\"document.getElementById('account').submit()\">",  // sent when shown
             "<input type=\"submit\"",                                          // or by hand without script
         })
        EXPECT_NE(page.find(expected), std::string::npos) << expected << "\n" << page;
    // Within the escaped value, the raw "<d>" must never appear; only the "&lt;d&gt;" form may.
    EXPECT_EQ(page.find("<d>"), std::string::npos);
}

TEST_F(AdminPageTest, ReadersOfTheAddressGetAPageWithoutTheCredentialAndTheBrowsersPostGetsItOnce)
{
    std::vector<std::pair<std::string, std::string>> answers;  // what was asked, what came back
    browser = [&answers](const Given& g) {
        // Each request records its method and path together with the answer, so a failure shows
        // what was asked.
        const auto ask = [&](const std::string& method, const std::string& path) {
            answers.emplace_back(method + " " + path, Fetch(g.port, method, path));
        };
        ask("GET", g.path);  // the opener reads it first, to learn its type
        ask("HEAD", g.path);
        ask("GET", "/favicon.ico");
        // A path one character short of the right one must get a 404 and must not leak the
        // credential.
        ask("POST", g.path.substr(0, g.path.size() - 1));  // one character short
        ask("GET", g.path);  // the browser, after the opener
        ask("POST", g.path);  // the browser's form
        ask("POST", g.path);  // again: nobody answers any more
        ask("GET", g.path);
    };
    ASSERT_TRUE(Open());
    ASSERT_EQ(given.size(), 1u);
    const Given& g = given[0];
    EXPECT_EQ(g.workingFolder, "/");
    ASSERT_NE(g.port, 0) << g.address;
    // The path is 64 lowercase hexadecimal characters, and the credential does not appear in the
    // address handed to the opener.
    EXPECT_TRUE(std::regex_match(g.path, std::regex("/[0-9a-f]{64}"))) << "an unguessable path: " << g.path;
    EXPECT_EQ(g.address.find(kDigest), std::string::npos);

    ASSERT_EQ(answers.size(), 8u);
    const std::string loader = "action=\"" + g.path + "\"";
    // Answers 0 and 4 are the two GETs of the right path made before any POST. Each must get a
    // loader page whose form posts back to that same path, without the user name or password.
    for (std::size_t i : {0u, 4u}) {
        SCOPED_TRACE(i);
        const std::string& answer = answers[i].second;
        EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK");
        EXPECT_NE(answer.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos) << answer;
        EXPECT_NE(answer.find("Cache-Control: no-store\r\n"), std::string::npos) << answer;
        EXPECT_NE(answer.find("<form id=\"account\" method=\"post\" " + loader), std::string::npos) << answer;
        EXPECT_NE(answer.find("<body onload=\"document.getElementById('account').submit()\">"), std::string::npos);
        EXPECT_EQ(answer.find(kDigest), std::string::npos) << "a reader of the address gets no credential";
        EXPECT_EQ(answer.find("name=\"un\""), std::string::npos);
    }
    // Answer 1 is the HEAD request: its status is 200, and its text ends right after the headers.
    EXPECT_EQ(StatusLine(answers[1].second), "HTTP/1.1 200 OK");
    EXPECT_TRUE(answers[1].second.ends_with("\r\n\r\n")) << "a HEAD answer has no body";
    EXPECT_EQ(StatusLine(answers[2].second), "HTTP/1.1 404 Not Found");
    // Answer 3 is the POST to the short path. Answer 2 is the favicon request, and both must get a
    // 404.
    EXPECT_EQ(StatusLine(answers[3].second), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(answers[3].second.find(kDigest), std::string::npos);

    // Answer 5, the first POST to the right path, is the only one that carries the credential.
    const std::string& credential = answers[5].second;
    EXPECT_EQ(StatusLine(credential), "HTTP/1.1 200 OK");
    EXPECT_NE(credential.find("Cache-Control: no-store\r\n"), std::string::npos) << credential;
    const std::string html = credential.substr(credential.find("\r\n\r\n") + 4);
    EXPECT_EQ(html, server::AdminPageForm("https://admin.example/writer/writer_admin.jsp", "ann", kDigest));
    // Once the credential has been answered, the listener is closed, so both later requests are
    // refused.
    EXPECT_EQ(answers[6].second, "<refused>") << "answered once";
    EXPECT_EQ(answers[7].second, "<refused>");
}

TEST_F(AdminPageTest, IdleAndPiecemealConnectionsDoNotHoldUpTheBrowser)
{
    std::string answer;
    browser = [&answer](const Given& g) {
        // A browser opens spare connections it may never use.
        const int idle = Connect(g.port);
        const int piecemeal = Connect(g.port);
        // The body "x=1&y" is 5 bytes long, matching Content-Length. The request is sent in two
        // halves with 100 ms between them.
        const std::string request = "POST " + g.path + " HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nx=1&y";
        const std::size_t half = request.size() / 2;
        if (::write(piecemeal, request.data(), half) != static_cast<ssize_t>(half))
            return;
        ::usleep(100000);
        answer = Exchange(piecemeal, request.substr(half));
        ::close(idle);
    };
    // The request limit is raised to ten minutes, so the outcome cannot depend on that limit
    // running out.
    ASSERT_TRUE(Open({.longestMs = 60000, .requestMs = 600000}));
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK");
    // A POST that arrives in pieces still gets the credential.
    EXPECT_NE(answer.find(kDigest), std::string::npos) << answer;
}

TEST_F(AdminPageTest, AnotherUsersConnectionIsRefusedAndTakesNothingAway)
{
    // Switching user ids with setuid needs root, so without root this test is skipped.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    std::string strangersGet;
    std::string strangersPost;
    std::string ours;
    browser = [&](const Given& g) {
        // Another user's program on this machine, knowing the address.
        for (std::string* answer : {&strangersGet, &strangersPost}) {
            int pipe[2];
            if (::pipe(pipe) != 0)
                return;
            // The stranger's GET is sent first and its POST second.
            const std::string method = answer == &strangersGet ? "GET" : "POST";
            const pid_t child = ::fork();
            if (child == 0) {
                ::close(pipe[0]);
                // The group is set first, because once the user id is no longer root, setgid would
                // fail. Exit status 3 marks a child that could not switch.
                if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                    ::_exit(3);
                const std::string got = Fetch(g.port, method, g.path);
                (void)!::write(pipe[1], got.data(), got.size());
                ::_exit(0);
            }
            ::close(pipe[1]);
            char buffer[4096];
            // The parent reads until end of stream, which comes when the child exits and its write
            // end closes; only then does it reap the child.
            for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
                answer->append(buffer, static_cast<std::size_t>(n));
            ::close(pipe[0]);
            int status = 0;
            ::waitpid(child, &status, 0);
        }
        // Our own POST comes after both strangers, so it shows that their requests did not use up
        // the once-only answer.
        ours = Fetch(g.port, "POST", g.path);
    };
    ASSERT_TRUE(Open());
    for (const std::string* answer : {&strangersGet, &strangersPost}) {
        EXPECT_EQ(StatusLine(*answer), "HTTP/1.1 403 Forbidden") << *answer;
        EXPECT_EQ(answer->find(kDigest), std::string::npos);
    }
    EXPECT_NE(ours.find("name=\"pw\" value=\"" + std::string(kDigest) + "\""), std::string::npos) << ours;
}

TEST_F(AdminPageTest, WithoutABrowserTheWaitEndsOnAStopSignalOrAfterTheLongestWait)
{
    struct Case {
        // 0 means no signal is raised.
        int signal;  // raised by the opener; 0: none
        int longestMs;
    };
    // With each signal, the longest wait is ten minutes, so only the signal can end the wait in
    // time. The last case raises no signal and relies on the 300 ms longest wait.
    for (const Case c : {Case{SIGTERM, 600000}, Case{SIGINT, 600000}, Case{SIGHUP, 600000}, Case{0, 300}}) {
        SCOPED_TRACE(c.signal);
        given.clear();
        browser = [&c](const Given&) {
            if (c.signal)
                ::kill(::getpid(), c.signal);
        };
        // Open is still expected to return true, even though the wait ended without a browser.
        ASSERT_TRUE(Open({.longestMs = c.longestMs, .requestMs = 10000}));
        ASSERT_EQ(given.size(), 1u);
        EXPECT_EQ(Fetch(given[0].port, "GET", given[0].path), "<refused>") << "nobody answers afterwards";
    }
}

TEST_F(AdminPageTest, OpenerThatCannotStartLeavesNothingAnswering)
{
    // The opener reports that it could not start, so Open must return false.
    opens = false;
    EXPECT_FALSE(Open());
    ASSERT_EQ(given.size(), 1u);
    // The opener was still called once with an address, but by the time Open returns, that port no
    // longer answers.
    EXPECT_EQ(Fetch(given[0].port, "GET", given[0].path), "<refused>");
}

// A row of /proc/net/tcp (or tcp6 with `six`) as the kernel writes it: each
// 32-bit word of an address as the machine holds it, in hexadecimal.
std::string Row(const char* local, int localPort, const char* remote, int remotePort, const char* state, int uid,
                bool six = false)
{
    const auto end = [six](const char* address, int port) {
        in_addr a{};
        ::inet_pton(AF_INET, address, &a);
        char text[64];
        if (six)
            std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", 0u, 0u, htonl(0xFFFF), a.s_addr, port);
        else
            std::snprintf(text, sizeof text, "%08X:%04X", a.s_addr, port);
        return std::string(text);
    };
    // The uid sits in the eighth field, after the fields that come before it.
    return "   3: " + end(local, localPort) + " " + end(remote, remotePort) + " " + state +
           " 00000000:00000000 00:00000000 00000000 " + std::to_string(uid) + "        0 4242 1 0000000000000000 20 4 "
           "30 10 -1\n";
}

TEST(TcpSocketOwner, FindsTheLiveSocketWithTheseEndsInEitherTable)
{
    const std::string heading = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
                                "timeout inode\n";
    in_addr loopback{};
    ::inet_pton(AF_INET, "127.0.0.1", &loopback);
    // The peer is the client end on port 40001 and ours is the server end on port 8080; the table
    // is searched for the socket whose local end is the peer.
    const server::TcpEnd peer{loopback.s_addr, 40001};
    const server::TcpEnd ours{loopback.s_addr, 8080};
    struct Case {
        const char* name;
        std::string rows;
        std::optional<uid_t> owner;
    };
    const Case cases[] = {
        {"the peer's socket", Row("127.0.0.1", 8080, "0.0.0.0", 0, "0A", 1000) +
                                  Row("127.0.0.1", 8080, "127.0.0.1", 40001, "01", 1000) +
                                  Row("127.0.0.1", 40001, "127.0.0.1", 8080, "01", 1001),
         1001},
        {"IPv4-mapped in tcp6", Row("127.0.0.1", 40001, "127.0.0.1", 8080, "01", 0, true), 0},
        {"half closed", Row("127.0.0.1", 40001, "127.0.0.1", 8080, "05", 65534), 65534},
        {"only our own end", Row("127.0.0.1", 8080, "127.0.0.1", 40001, "01", 1000), std::nullopt},
        {"time-wait rows own nothing", Row("127.0.0.1", 40001, "127.0.0.1", 8080, "06", 0), std::nullopt},
        {"another source address", Row("127.0.0.2", 40001, "127.0.0.1", 8080, "01", 1001), std::nullopt},
        {"another port", Row("127.0.0.1", 40002, "127.0.0.1", 8080, "01", 1001), std::nullopt},
        {"garbled rows", "   1: 0100007F 0100007F:1F90 01 0 0 0 1001\n   2: zz:zz yy:yy 01 0 0 0 1001\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(server::TcpSocketOwner(heading + c.rows, peer, ours), c.owner);
    }
    // The first line is treated as a heading and skipped, so a lone matching row with no heading
    // is never read.
    EXPECT_EQ(server::TcpSocketOwner(Row("127.0.0.1", 40001, "127.0.0.1", 8080, "01", 5), peer, ours), std::nullopt)
        << "the first line is the heading";
    // An empty table finds no owner.
    EXPECT_EQ(server::TcpSocketOwner("", peer, ours), std::nullopt);
}

TEST(TcpSocketOwner, KnowsThisProgramsOwnConnection)
{
    // A real loopback connection of this program: its client end is ours.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port makes bind pick a free port, which getsockname then reads back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const int client = Connect(ntohs(address.sin_port));
    ASSERT_GE(client, 0);
    sockaddr_in peer{};
    size = sizeof peer;
    const int accepted = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &size);
    ASSERT_GE(accepted, 0);
    // `here` is the listening end and `there` is the client's end as accept reports it; both
    // sockets belong to this process.
    const server::TcpEnd here{address.sin_addr.s_addr, ntohs(address.sin_port)};
    const server::TcpEnd there{peer.sin_addr.s_addr, ntohs(peer.sin_port)};
    EXPECT_TRUE(server::PeerIsThisUser(here, there));
    // Flipping the lowest bit of the port, for example 40001 to 40000, names an end that has no
    // socket.
    EXPECT_FALSE(server::PeerIsThisUser(here, {there.address, static_cast<std::uint16_t>(there.port ^ 1)}))
        << "no such socket";
    for (int fd : {accepted, client, listener})
        ::close(fd);
}

}  // namespace
