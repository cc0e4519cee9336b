// The password-change thread against the reference server: the request it
// sends, its result, and the busy window it closes in every outcome.

#include "core/server/ChangePassThread.h"

#include "ClientTestSupport.h"
#include "RefServer.h"

#include "common/Md5.h"
#include "platform/Application.h"

#include <atomic>

namespace {

using clienttest::RecordingList;
using testsupport::RefServer;

// Runs ChangePassThread against a reference server and reports what its close callback saw.
class ChangePassTest : public clienttest::ClientTest {
protected:
    // result is what the thread reported; closes counts how often the close callback ran;
    // requestSentBeforeClose tells whether the server had logged the password request by the time
    // of that call.
    struct Outcome {
        bool result = false;
        int closes = 0;
        bool requestSentBeforeClose = false;
    };

    // Runs one thread to its end, the way the password-change flow does.
    Outcome Run(server::OrvanServer& client, const std::string& digest, const RefServer& refServer)
    {
        Outcome outcome;
        // Atomic because the callback and this waiting code share them, whatever thread the
        // callback runs on.
        std::atomic<int> closes{0};
        std::atomic<bool> sent{false};
        {
            // The callback stands for closing the busy window. The digest goes to the client's
            // password-change request.
            server::ChangePassThread thread(
                [&] {
                    // Looking at the server log at the moment of closing proves that the request
                    // went out before the window closed, not after.
                    sent = refServer.Log().find("/ChangeWriterPassword") != std::string::npos;
                    ++closes;
                },
                digest, client, 0);
            // Pumps messages until the callback has run at least once, so a callback that arrives
            // through the message loop can still be delivered.
            platform::WaitProcessingMessages([&] { return closes.load() > 0; });
            // Read while the thread object still lives. Leaving the scope destroys it and waits
            // for it, so the count read below also includes any late second close.
            outcome.result = thread.Result();
        }
        outcome.closes = closes.load();
        outcome.requestSentBeforeClose = sent.load();
        return outcome;
    }
};

TEST_F(ChangePassTest, AcceptedChangeLetsTheNextRequestUseTheNewDigest)
{
    RefServer refServer;
    auto client = MakeClient();
    const std::string oldDigest = client->Account().password;
    const std::string newDigest = common::Md5HexUpper("a new password ");

    const Outcome outcome = Run(*client, newDigest, refServer);
    EXPECT_TRUE(outcome.result);
    EXPECT_EQ(outcome.closes, 1);
    EXPECT_TRUE(outcome.requestSentBeforeClose);
    EXPECT_EQ(boxes.Count(), 0u);
    // The account record still holds the old digest, so the server's change is proved only by the
    // swap below.
    EXPECT_EQ(client->Account().password, oldDigest) << "the thread leaves the account record alone";

    RecordingList list;
    // Swapping the digest in by hand shows that the server now accepts the new one and refuses the
    // old one.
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
    // A 200 answer with a refusal text must show an "Error" box. A stopped server is a transport
    // failure and must end in "Register error". Both must close the window exactly once.
    const Case cases[] = {
        {"refused", {.answers = {"/ChangeWriterPassword=200:Invalid password"}}, false, "Error"},
        {"server down", {}, true, "Register error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefServer refServer(c.options);
        auto client = MakeClient();
        // Stopped before the thread starts, so its request cannot connect.
        if (c.stopServer)
            refServer.Stop();
        boxes.Clear();
        const Outcome outcome = Run(*client, common::Md5HexUpper("other"), refServer);
        EXPECT_FALSE(outcome.result);
        EXPECT_EQ(outcome.closes, 1);
        ASSERT_GE(boxes.Count(), 1u);
        EXPECT_EQ(boxes.Shown().back().caption, c.caption) << boxes.LastText();
    }
}

TEST_F(ChangePassTest, DestroyingTheThreadWaitsForIt)
{
    RefServer refServer;
    auto client = MakeClient();
    std::atomic<int> closes{0};
    {
        // Destroyed at once while still running. The destructor has to wait for the thread, or the
        // callback would not have run exactly once by the check below.
        server::ChangePassThread thread([&] { ++closes; }, common::Md5HexUpper("later"), *client, 300);
        EXPECT_TRUE(thread.Running());
    }
    EXPECT_EQ(closes.load(), 1);
}

}  // namespace
