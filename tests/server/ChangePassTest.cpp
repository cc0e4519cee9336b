// The password-change thread against the reference server: the request it
// sends, its result, and the busy window it closes in every outcome.

#include "server/ThreadChangePass.h"

#include "RefServer.h"
#include "TestSupport.h"

#include "common/Md5.h"
#include "platform/Application.h"
#include "platform/MessageBox.h"
#include "server/OrvanServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

using testsupport::RefServer;

// A publication request's list, when only the request's success matters.
struct IgnoredList : server::PublicationListView {
    void Clear() override {}
    void AddRow(const std::string&, const std::string&) override {}
};

class ChangePassTest : public ::testing::Test {
protected:
    void SetUp() override { platform::InstallMessageBoxes(&m_boxes); }
    void TearDown() override { platform::InstallMessageBoxes(nullptr); }

    // A server client reading the account file the reference server wrote.
    static std::unique_ptr<server::OrvanServer> Client()
    {
        auto client = std::make_unique<server::OrvanServer>();
        platform::ClearTerminate();
        return client;
    }

    struct Outcome {
        bool result = false;
        int closes = 0;
        bool requestSentBeforeClose = false;
    };

    // Runs one thread to its end, the way the password-change flow does.
    Outcome Run(server::OrvanServer& client, const std::string& digest, const RefServer& refServer)
    {
        Outcome outcome;
        std::atomic<int> closes{0};
        std::atomic<bool> sent{false};
        {
            server::ChangePassThread thread(
                [&] {
                    sent = refServer.Log().find("/ChangeWriterPassword") != std::string::npos;
                    ++closes;
                },
                digest, client, 0);
            platform::WaitProcessingMessages([&] { return closes.load() > 0; });
            outcome.result = thread.Result();
        }
        outcome.closes = closes.load();
        outcome.requestSentBeforeClose = sent.load();
        return outcome;
    }

    platform::ScriptedMessageBoxes m_boxes;
};

TEST_F(ChangePassTest, AcceptedChangeLetsTheNextRequestUseTheNewDigest)
{
    RefServer refServer;
    auto client = Client();
    const std::string oldDigest = client->Account().password;
    const std::string newDigest = common::Md5HexUpper("a new password ");

    const Outcome outcome = Run(*client, newDigest, refServer);
    EXPECT_TRUE(outcome.result);
    EXPECT_EQ(outcome.closes, 1);
    EXPECT_TRUE(outcome.requestSentBeforeClose);
    EXPECT_EQ(m_boxes.Count(), 0u);
    EXPECT_EQ(client->Account().password, oldDigest) << "the thread leaves the account record alone";

    IgnoredList list;
    client->Account().password = newDigest;
    EXPECT_TRUE(client->GetGroups2(list)) << "the server knows the new digest";
    client->Account().password = oldDigest;
    EXPECT_FALSE(client->GetGroups2(list)) << "and no longer the old one";
}

TEST_F(ChangePassTest, RefusalOrAbsentServerStillClosesTheBusyWindow)
{
    struct Case {
        const char* name;
        RefServer::Options options;
        bool stopServer;
        const char* caption;
    };
    const Case cases[] = {
        {"refused", {.answers = {"/ChangeWriterPassword=200:Invalid password"}}, false, "Error"},
        {"server down", {}, true, "Register error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefServer refServer(c.options);
        auto client = Client();
        if (c.stopServer)
            refServer.Stop();
        m_boxes.Clear();
        const Outcome outcome = Run(*client, common::Md5HexUpper("other"), refServer);
        EXPECT_FALSE(outcome.result);
        EXPECT_EQ(outcome.closes, 1);
        ASSERT_GE(m_boxes.Count(), 1u);
        EXPECT_EQ(m_boxes.Shown().back().caption, c.caption) << m_boxes.LastText();
    }
}

TEST_F(ChangePassTest, DestroyingTheThreadWaitsForIt)
{
    RefServer refServer;
    auto client = Client();
    std::atomic<int> closes{0};
    {
        server::ChangePassThread thread([&] { ++closes; }, common::Md5HexUpper("later"), *client, 300);
        EXPECT_TRUE(thread.Running());
    }
    EXPECT_EQ(closes.load(), 1);
}

}  // namespace
