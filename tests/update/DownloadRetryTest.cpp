// Downloads whose reads break off: a server over HTTPS that announces a
// length and closes the connection part-way, for a number of requests.

#include "core/update/Updater.h"

#include "RefServer.h"
#include "TestSupport.h"
#include "UpdateTestSupport.h"

#include "platform/Ini.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using testsupport::ReadFile;
using testsupport::RefServer;

constexpr std::size_t kBodySize = 200000;

// Serves "/file": the first `m_breaks` requests send part of the body and
// close the connection; later ones send all of it.
class BreakingServer {
public:
    explicit BreakingServer(int breaks)
        : m_server(RefServer::ServerCertificateFile().c_str(), RefServer::ServerKeyFile().c_str()), m_breaks(breaks)
    {
        m_server.Get("/file", [this](const httplib::Request&, httplib::Response& res) {
            const bool breakOff = m_requests.fetch_add(1) < m_breaks;
            res.set_content_provider(kBodySize, "application/octet-stream",
                                     [breakOff](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         if (breakOff && offset >= kBodySize / 4)
                                             return false;
                                         const std::string piece(std::min<std::size_t>(length, 4096), 'z');
                                         return sink.write(piece.data(), piece.size());
                                     });
        });
        // Bound and listening: connections wait in the backlog until the loop runs.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }

    ~BreakingServer()
    {
        m_server.stop();
        m_thread.join();
    }

    std::string Address() const { return "https://127.0.0.1:" + std::to_string(m_port) + "/file"; }
    int Requests() const { return m_requests.load(); }

private:
    httplib::SSLServer m_server;
    int m_breaks;
    std::atomic<int> m_requests{0};
    int m_port = 0;
    std::thread m_thread;
};

class DownloadRetryTest : public updatetest::UpdateFixture {
protected:
    void Download(const BreakingServer& server)
    {
        platform::IniFile(m_settings).WriteString(update::kUpdaterSection, update::kCertificateFileKey,
                                                  RefServer::CertificateAuthorityFile());
        m_updater->SetAddress(server.Address());
        m_updater->SetTargetFile(m_work.File("download.bin"));
        m_updater->DownloadToFile();
    }
};

TEST_F(DownloadRetryTest, BrokenReadIsTriedAgainFromTheStart)
{
    BreakingServer server(2);
    Download(server);
    EXPECT_EQ(m_updater->Result(), "");
    EXPECT_EQ(server.Requests(), 3);
    EXPECT_EQ(ReadFile(m_work.File("download.bin")), std::string(kBodySize, 'z'));
}

TEST_F(DownloadRetryTest, ReadsThatKeepFailingEndTheDownload)
{
    BreakingServer server(1000);
    Download(server);
    EXPECT_EQ(m_updater->Result(), "Can't get update data ...");
    EXPECT_EQ(server.Requests(), 4) << "the first try and three more";
    EXPECT_FALSE(m_updater->Busy());
}

}  // namespace
