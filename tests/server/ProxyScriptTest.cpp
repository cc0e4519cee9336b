// Proxy discovery from real configuration scripts, evaluated by the script
// engine, fetched from file addresses.

#include "core/server/ProxyScript.h"

#include "RefServer.h"
#include "TestSupport.h"
#include "Tinyproxy.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

// The buffer is one byte longer than the size passed in, so even a truncated name stays
// zero-terminated.
std::string HostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

// Puts answer inside a string literal unescaped, so it must hold no double quote or backslash.
std::string ScriptReturning(const std::string& answer)
{
    return "function FindProxyForURL(url, host) { return \"" + answer + "\"; }\n";
}

// Every test downloads into a temporary folder of its own, so leftovers show.
class ProxyScriptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Made once per program: it must not live in this test's folder.
        testsupport::RefServer::CertificateAuthorityFile();
        // Points TMPDIR at this test's own folder, so TempFiles counts only what this test
        // downloaded.
        m_useTemp.emplace("TMPDIR", m_temp.Path());
    }
    void TearDown() override { m_useTemp.reset(); }

    std::string ScriptAddress(const std::string& script)
    {
        const std::string path = m_scripts.File("proxy" + std::to_string(++m_count) + ".pac");
        WriteFile(path, script);
        return "file://" + path;
    }

    // Downloaded scripts left in the temporary folder.
    std::size_t TempFiles() const { return testsupport::CountEntries(m_temp.Path(), "jxdpac-"); }

    // m_temp receives downloads; the source scripts live apart in m_scripts so they are never
    // counted as leftovers.
    TempDir m_temp;
    std::optional<testsupport::ScopedVariable> m_useTemp;
    TempDir m_scripts;
    int m_count = 0;
};

// An expected empty host and port 0 mean that the script yields no proxy.
struct ScriptCase {
    const char* name;
    std::string script;
    std::string host;
    std::uint32_t port;
};

TEST_F(ProxyScriptTest, ScriptAnswersBecomeHostAndPort)
{
    const std::string self = HostName();
    // Only the first PROXY entry is used. A lower-case keyword, a SOCKS entry, a missing, zero or
    // over-65535 port, a syntax error or a missing function all yield no proxy, yet still count as
    // downloaded.
    const std::vector<ScriptCase> cases = {
        {"first of several proxies", ScriptReturning("PROXY proxy1:3128; PROXY proxy2:3128; DIRECT"), "proxy1", 3128},
        {"direct", ScriptReturning("DIRECT"), "", 0},
        {"keyword in lower case", ScriptReturning("proxy x:80"), "", 0},
        {"no port", ScriptReturning("PROXY lonely"), "", 0},
        {"port zero", ScriptReturning("PROXY zero:0"), "", 0},
        {"port out of range", ScriptReturning("PROXY big:70000"), "", 0},
        {"socks only", ScriptReturning("SOCKS socks1:1080"), "", 0},
        {"syntax error", "function FindProxyForURL(url, host) { return \"PROXY a:1\"; \n", "", 0},
        {"no FindProxyForURL", "var x = 1;\n", "", 0},
        // The test address goes in as the URL, this machine's name as the host.
        {"shExpMatch and dnsDomainIs",
         "function FindProxyForURL(url, host) {\n"
         "  if (shExpMatch(url, \"http://www.orvanta.example/*\") && dnsDomainIs(host, \"" + self + "\"))\n"
         "    return \"PROXY pac.example:8080; DIRECT\";\n"
         "  return \"DIRECT\";\n"
         "}\n",
         "pac.example", 8080},
        {"host is not the address's host",
         "function FindProxyForURL(url, host) {\n"
         "  if (dnsDomainIs(host, \".orvanta.example\")) return \"PROXY wrong:1\";\n"
         "  return \"PROXY right:2\";\n"
         "}\n",
         "right", 2},
    };
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty second argument is the certificate-authority file, which is unused for file
        // addresses.
        const server::ScriptProxy proxy = server::LoadProxyScript(ScriptAddress(c.script), "");
        EXPECT_TRUE(proxy.downloaded);
        EXPECT_EQ(proxy.host, c.host);
        EXPECT_EQ(proxy.port, c.port);
        // Checked after every case, so each evaluation has to delete its own download.
        EXPECT_EQ(TempFiles(), 0u) << "the downloaded script must be deleted";
    }
}

TEST_F(ProxyScriptTest, MissingScriptIsNotDownloadedAndLeavesNoFile)
{
    // A missing file, a closed port, an unsupported scheme and an empty address each fail before
    // anything is written to the temporary folder.
    for (const std::string& address : {"file://" + m_scripts.File("absent.pac"), std::string("http://127.0.0.1:1/x.pac"),
                                      std::string("gopher://127.0.0.1/x.pac"), std::string()}) {
        SCOPED_TRACE(address);
        const server::ScriptProxy proxy = server::LoadProxyScript(address, "");
        EXPECT_FALSE(proxy.downloaded);
        EXPECT_EQ(proxy.port, 0u);
        EXPECT_EQ(TempFiles(), 0u);
    }
}

TEST_F(ProxyScriptTest, OnlyAProxyAnswerCounts)
{
    const std::string path = m_scripts.File("direct.pac");
    // Exactly "PROXY " plus one space is stripped, so a second space stays in the result. Text
    // that does not start with the keyword gives an empty result, and so does a missing file.
    WriteFile(path, ScriptReturning("PROXY  spaced:81"));
    EXPECT_EQ(server::FindProxyInScript(path), " spaced:81");
    WriteFile(path, ScriptReturning(" PROXY a:1"));
    EXPECT_EQ(server::FindProxyInScript(path), "");
    EXPECT_EQ(server::FindProxyInScript(m_scripts.File("absent.pac")), "");
}

// A script on a web server is fetched through the system's proxy, and over
// HTTPS only from a server whose certificate is trusted.
TEST_F(ProxyScriptTest, ScriptFromAWebServer)
{
    testsupport::TempDir site;
    WriteFile(site.File("proxy.pac"), ScriptReturning("PROXY proxy1:3128; DIRECT"));
    // Serves site's folder over HTTP. The system proxy below runs without authentication.
    testsupport::RefServer web({.staticFolder = site.Path()});
    testsupport::Tinyproxy systemProxy({.authentication = false});
    {
        // Makes the proxy the system proxy for http, so the script fetch must go through it, as
        // its log then shows.
        const testsupport::SystemProxyScope useProxy(systemProxy, "http");
        const server::ScriptProxy viaProxy = server::LoadProxyScript(web.Address() + "/proxy.pac", "");
        EXPECT_TRUE(viaProxy.downloaded);
        EXPECT_EQ(viaProxy.host, "proxy1");
        EXPECT_EQ(viaProxy.port, 3128u);
        EXPECT_NE(systemProxy.Log().find(web.Address() + "/proxy.pac"), std::string::npos) << systemProxy.Log();
        EXPECT_FALSE(server::LoadProxyScript(web.Address() + "/absent.pac", "").downloaded)
            << "an error page is no script";
    }

    // Over HTTPS the fetch succeeds only when the reference server's own authority file is passed.
    // An empty authority refuses the certificate.
    testsupport::RefServer secure({.https = true, .staticFolder = site.Path()});
    const std::string authority = testsupport::RefServer::CertificateAuthorityFile();
    EXPECT_EQ(server::LoadProxyScript(secure.Address() + "/proxy.pac", authority).port, 3128u);
    EXPECT_FALSE(server::LoadProxyScript(secure.Address() + "/proxy.pac", "").downloaded)
        << "an untrusted certificate is refused";
    EXPECT_EQ(TempFiles(), 0u);
}

// The host is the text before the first colon. The port is read like atol after it: leading spaces
// are skipped and reading stops at the first non-digit, so "80:90" gives 80. A port of 0, a
// negative port, one over 65535 or a missing colon empties both.
TEST(ProxyAnswer, SplitsAtTheFirstColonWithAtolPort)
{
    struct Case {
        const char* answer;
        const char* host;
        std::uint32_t port;
    };
    const Case cases[] = {
        {"proxy1:3128; PROXY proxy2:3128; DIRECT", "proxy1", 3128},
        {"h:8080; DIRECT", "h", 8080},
        {"h: 80", "h", 80},
        {"h:80:90", "h", 80},
        {"h:65535", "h", 65535},
        {"h:65536", "", 0},
        {"h:-5", "", 0},
        {"h:abc", "", 0},
        {"h", "", 0},
        {"", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        const server::ScriptProxy proxy = server::SplitProxyAnswer(c.answer);
        EXPECT_EQ(proxy.host, c.host);
        EXPECT_EQ(proxy.port, c.port);
    }
}

// The script engine is process-wide; evaluations from several threads at once
// must not disturb each other.
TEST_F(ProxyScriptTest, EvaluationsFromSeveralThreadsKeepTheirOwnAnswers)
{
    // Four scripts, each with its own answer: p0:1000 up to p3:1003.
    std::vector<std::string> files;
    for (int i = 0; i < 4; ++i) {
        files.push_back(m_scripts.File("t" + std::to_string(i) + ".pac"));
        WriteFile(files.back(), ScriptReturning("PROXY p" + std::to_string(i) + ":" + std::to_string(1000 + i)));
    }
    // Each thread writes only its own slot, so the counters need no lock.
    std::vector<int> wrong(files.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // i is captured by value. Each thread evaluates its script 20 times and counts every
        // answer that is not its own.
        threads.emplace_back([&, i] {
            for (int round = 0; round < 20; ++round)
                if (server::FindProxyInScript(files[i]) != "p" + std::to_string(i) + ":" + std::to_string(1000 + i))
                    ++wrong[i];
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (int w : wrong)
        EXPECT_EQ(w, 0);
}

}  // namespace
