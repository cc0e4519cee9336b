/*
 * Tests the message box layer. ScopedMessageBoxes installs a ScriptedMessageBoxes for its scope so
 * that ShowMessage and Boxes() reach it; the scripted boxes record each request and answer from
 * queued replies, giving the cautious choice when none is queued. StreamMessageBoxes writes the
 * message to a stream instead.
 */
#include "platform/MessageBox.h"

#include <gtest/gtest.h>
#include <sstream>
#include <thread>

using namespace platform;

TEST(MessageBoxes, ScriptedBoxesRecordAndAnswerFromTheQueue)
{
    ScriptedMessageBoxes boxes;
    ScopedMessageBoxes scope(boxes);
    boxes.QueueAnswer(MsgResult::Retry);
    EXPECT_EQ(ShowMessage("disk full", "T", MsgIcon::Error, MsgButtons::RetryCancel), MsgResult::Retry);
    // Nothing queued: the cautious answer.
    EXPECT_EQ(ShowMessage("again", "T", MsgIcon::Error, MsgButtons::RetryCancel), MsgResult::Cancel);
    // With Yes/No the cautious answer is No; a box with a single OK button answers Ok.
    EXPECT_EQ(ShowMessage("sure?", "T", MsgIcon::Question, MsgButtons::YesNo), MsgResult::No);
    EXPECT_EQ(ShowMessage("fyi", "T", MsgIcon::Information), MsgResult::Ok);
    ASSERT_EQ(boxes.Count(), 4u);
    EXPECT_EQ(boxes.Shown()[0].text, "disk full");
    EXPECT_EQ(boxes.Shown()[0].icon, MsgIcon::Error);
    // Boxes are expected to be shown topmost.
    EXPECT_TRUE(boxes.Shown()[0].topmost);
    EXPECT_EQ(boxes.LastText(), "fyi");
}

TEST(MessageBoxes, CredentialPromptsAnswerOrCancel)
{
    ScriptedMessageBoxes boxes;
    ScopedMessageBoxes scope(boxes);
    boxes.QueueCredentials({true, "alice", "secret"});
    std::string user, password;
    CredentialsRequest request;
    request.proxy = true;
    EXPECT_TRUE(Boxes().AskCredentials(request, user, password));
    EXPECT_EQ(user, "alice");
    EXPECT_EQ(password, "secret");
    // With the queue empty the prompt counts as cancelled and returns false, yet it is still
    // recorded, which makes two prompts.
    EXPECT_FALSE(Boxes().AskCredentials(request, user, password));
    EXPECT_EQ(boxes.CredentialPrompts().size(), 2u);
}

TEST(MessageBoxes, UsableFromWorkerThreads)
{
    ScriptedMessageBoxes boxes;
    ScopedMessageBoxes scope(boxes);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([] {
            for (int k = 0; k < 50; ++k)
                ShowMessage("x", "T", MsgIcon::None);
        });
    for (auto& t : threads)
        t.join();
    // 8 threads times 50 calls is 400, so no call may be lost when calls run at once.
    EXPECT_EQ(boxes.Count(), 400u);
}

TEST(MessageBoxes, StreamBoxesWriteTheMessageAndTakeTheCautiousChoice)
{
    std::ostringstream out;
    StreamMessageBoxes boxes(out);
    MessageRequest request;
    request.text = "No documents upgraded.";
    request.caption = "Orvanta Reelward Writer";
    request.buttons = MsgButtons::YesNo;
    EXPECT_EQ(boxes.Show(request), MsgResult::No);
    // The output is the caption, a colon, a space, the text and a newline.
    EXPECT_EQ(out.str(), "Orvanta Reelward Writer: No documents upgraded.\n");
}
