/*
 * Drives BuildThread to its end against one shared OrvanServer, with scripted message boxes whose
 * text, caption, icon and buttons are checked and whose answers the test chooses. Unreadable
 * sources and a full disk must give result 0, the expected boxes and no output file. Making room
 * during the box lets Retry build the output and fill the key. HasFreeSpace is checked against a
 * small tmpfs, and the debug log for its stamps, its 0600 mode, rotation and its box.
 */
#include "core/publish/BuildThread.h"

#include "CoreTestSupport.h"
#include "TestSupport.h"
#include "platform/Application.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "core/server/OrvanServer.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace core;
using platform::MsgResult;

namespace {

// Boxes that run an action when a box is shown (the user doing something
// before answering), then answer from the queue.
class ActingMessageBoxes : public platform::ScriptedMessageBoxes {
public:
    // Runs before each answer is taken, so a test can change the disk while the thread waits on
    // the box; when empty, Show only answers from the queue.
    std::function<void()> onShow;
    MsgResult Show(const platform::MessageRequest& request) override
    {
        if (onShow)
            onShow();
        return ScriptedMessageBoxes::Show(request);
    }
};

// Members are built in declaration order, so m_boxes exists before m_scope installs it, and the
// boxes stay installed for the whole test.
class ProtectThread : public ::testing::Test {
protected:
    // The server is built once per suite under a throwaway box scope, so a box shown while it
    // loads goes to quiet and not to any test's queue.
    static void SetUpTestSuite()
    {
        // The server client loads the builder library from the program's
        // folder (the build's bin folder); a missing library is told in a
        // box that these tests do not look at.
        platform::ScriptedMessageBoxes quiet;
        platform::ScopedMessageBoxes scope(quiet);
        s_server = new server::OrvanServer();
        platform::ClearTerminate();
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }

    // Runs one thread to its end.
    std::uint8_t Run(const std::string& source, const std::string& output, KeyBuffer* key = nullptr)
    {
        // When the caller passes no key, the local ownKey receives it and is then dropped.
        BuildParams params{};
        KeyBuffer ownKey{};
        BuildThread thread(*s_server, source, output, BuildFlags{}, nullptr, "Stop", "", params,
                             key ? key : &ownKey, kSummary);
        // WaitFor blocks until the thread ends, so Result is read only after the build or its
        // refusal has finished.
        thread.WaitFor();
        EXPECT_FALSE(thread.Running());
        return thread.Result();
    }

    std::string Log() const { return m_log.Texts(); }

    static constexpr const char* kSummary = "Document ID:              ;";
    static server::OrvanServer* s_server;
    testsupport::TempDir m_dir;
    coretest::ScopedLog m_log;
    ActingMessageBoxes m_boxes;
    platform::ScopedMessageBoxes m_scope{m_boxes};
};

server::OrvanServer* ProtectThread::s_server = nullptr;

// ftruncate sets the size without writing data, so even the 5 GiB source costs almost no disk; a
// failing ASSERT here returns from this helper only.
void MakeSparseFile(const std::string& path, off_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

}  // namespace

TEST_F(ProtectThread, UnreadableSourcesAreToldAndNothingIsBuilt)
{
    // A named pipe is a source that exists but, as the expected text shows, fails at reading its
    // size, unlike the missing file and the folder.
    const std::string fifo = m_dir.File("pipe.swf");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const struct {
        std::string source;
        std::string text;
    } cases[] = {
        {m_dir.File("missing.swf"), "Error reading file " + m_dir.File("missing.swf") + "\nError 2"},
        {m_dir.Path(), "Error reading file " + m_dir.Path() + "\nError 21"},
        {fifo, "Error reading file size " + fifo + "\nError 29"},
    };
    for (const auto& c : cases) {
        m_boxes.Clear();
        EXPECT_EQ(Run(c.source, m_dir.File("out.jxd")), 0) << c.source;
        const auto shown = m_boxes.Shown();
        ASSERT_EQ(shown.size(), 1u) << c.source;
        EXPECT_EQ(shown[0].text, c.text);
        EXPECT_EQ(shown[0].caption, platform::ApplicationTitle());
        EXPECT_EQ(shown[0].icon, platform::MsgIcon::Error);
        EXPECT_EQ(shown[0].buttons, platform::MsgButtons::Ok);
        EXPECT_TRUE(shown[0].topmost);
    }
    EXPECT_FALSE(testsupport::Exists(m_dir.File("out.jxd")));
    EXPECT_EQ(Log(), "");  // the build never started
}

TEST_F(ProtectThread, FullDiskAsksUntilCancelled)
{
    const coretest::ScopedTmpfs disk(m_dir.File("small"), 64 * 1024);  // less than the 100000-byte margin
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Why();
    // The count in the message grows with the source: 0 bytes gives 1, 1 MiB gives 2 and 5 GiB
    // gives 5121, one more than the source's whole megabytes each time.
    const struct {
        std::uint64_t sourceSize;
        const char* megabytes;
    } cases[] = {
        {0, "1"},
        {1048576, "2"},
        {5ull << 30, "5121"},  // a source over 4 GiB is measured whole
    };
    for (const auto& c : cases) {
        const std::string source = m_dir.File("source.swf");
        MakeSparseFile(source, static_cast<off_t>(c.sourceSize));
        m_boxes.Clear();
        // Retry must lead to a second check and a second box; Cancel then ends the thread without
        // a build.
        m_boxes.QueueAnswer(MsgResult::Retry);
        m_boxes.QueueAnswer(MsgResult::Cancel);
        EXPECT_EQ(Run(source, m_dir.File("small/out.jxd")), 0);
        const auto shown = m_boxes.Shown();
        ASSERT_EQ(shown.size(), 2u) << c.megabytes;  // asked again after Retry
        const std::string text = "Insufficient Disk space to protect " + source + "\nYou need at least " +
                                 c.megabytes + " MB of free space to protect this document.";
        for (const auto& box : shown) {
            EXPECT_EQ(box.text, text);
            EXPECT_EQ(box.caption, platform::ApplicationTitle());
            EXPECT_EQ(box.icon, platform::MsgIcon::Error);
            EXPECT_EQ(box.buttons, platform::MsgButtons::RetryCancel);
            EXPECT_TRUE(box.topmost);
        }
    }
    EXPECT_FALSE(testsupport::Exists(m_dir.File("small/out.jxd")));
    EXPECT_EQ(Log(), "");
}

TEST_F(ProtectThread, RetryBuildsOnceTheUserMadeRoom)
{
    if (!s_server->BuilderLoaded())
        GTEST_SKIP() << "the builder library is not built";
    // 1 MiB less the 900 KiB filler leaves too little for the 200000-byte source; onShow removes
    // the filler, so the Retry answer finds room and no second box is shown.
    const coretest::ScopedTmpfs disk(m_dir.File("small"), 1024 * 1024);
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Why();
    const std::string filler = m_dir.File("small/filler");
    testsupport::WriteFile(filler, std::string(900 * 1024, 'x'));
    const std::string source = m_dir.File("source.swf");
    testsupport::WriteFile(source, std::string(200000, 's'));
    m_boxes.onShow = [&] { std::remove(filler.c_str()); };
    m_boxes.QueueAnswer(MsgResult::Retry);
    KeyBuffer key{};
    // A nonzero result, the output file and a filled key together show the build ran; the log
    // holds the thread's start and end lines, each naming the output.
    EXPECT_NE(Run(source, m_dir.File("small/out.jxd"), &key), 0);
    EXPECT_EQ(m_boxes.Count(), 1u);
    EXPECT_TRUE(testsupport::Exists(m_dir.File("small/out.jxd")));
    EXPECT_NE(key.keyText[0], 0);
    const std::string output = m_dir.File("small/out.jxd");
    EXPECT_EQ(Log(), "115 thread\t" + output + "\n128 thread end\t" + output + "\n");
}

// With 512 KiB written to a 1 MiB tmpfs, about 512 KiB stay free: 500 KiB fits, while 512 KiB and
// 20 GiB do not.
TEST(HasFreeSpace, ComparesWithTheFreeBytesOfTheFileSystem)
{
    testsupport::TempDir dir;
    const coretest::ScopedTmpfs disk(dir.File("disk"), 1024 * 1024);
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Why();
    testsupport::WriteFile(dir.File("disk/half"), std::string(512 * 1024, 'h'));
    EXPECT_TRUE(HasFreeSpace(dir.File("disk"), 0));
    EXPECT_TRUE(HasFreeSpace(dir.File("disk"), 500 * 1024));
    EXPECT_FALSE(HasFreeSpace(dir.File("disk"), 512 * 1024));  // more than, not as much as
    EXPECT_FALSE(HasFreeSpace(dir.File("disk"), 5ull << 32));
    // A folder that cannot be asked lets the build go ahead.
    EXPECT_TRUE(HasFreeSpace(dir.File("disk/missing/deeper"), 5ull << 32));
}

TEST(DebugLog, LinesBeginWithTheLocalTimeAndItsOffset)
{
    const std::time_t when = 1709647629;  // 2024-03-05 14:07:09 UTC
    const struct {
        const char* zone;
        const char* stamp;
    } cases[] = {
        {"UTC0", "2024-03-05T14:07:09+00:00"},
        {"<+0530>-5:30", "2024-03-05T19:37:09+05:30"},
        {"<-03>3", "2024-03-05T11:07:09-03:00"},
    };
    for (const auto& c : cases) {
        {
            // tzset makes the C library reread TZ while it is set; the second tzset, run after the
            // scope puts TZ back, keeps later cases and tests off this zone.
            const testsupport::ScopedVariable zone("TZ", c.zone);
            ::tzset();
            EXPECT_EQ(DebugLogLine(when, "115 thread", "/docs/Annual report.jxd"),
                      std::string(c.stamp) + "\t115 thread\t/docs/Annual report.jxd");
            EXPECT_EQ(DebugLogLine(when, "first", ""), std::string(c.stamp) + "\tfirst");
        }
        ::tzset();
    }
}

// ScopedLog points the state folder at a fresh temporary folder; DebugLogPath must name its file.
TEST(DebugLog, AppendsLinesToTheStateFolderAndRotatesAtTwoMillionBytes)
{
    const coretest::ScopedLog logged;
    const std::string log = logged.Path();
    const std::string folder = platform::FolderOf(log) + "/";
    EXPECT_EQ(DebugLogPath(), log);
    EXPECT_FALSE(testsupport::Exists(folder));  // made by the first line
    AppendDebugLog("first", false);
    AppendDebugLog("second", false, "/docs/a.jxd");
    EXPECT_EQ(logged.Texts(), "first\nsecond\t/docs/a.jxd\n");
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // it names the publisher's documents

    // Just below the limit: appended.
    const std::string below = std::string(kLogRotateBytes - 3, 'b') + "\r\n";
    // kLogRotateBytes - 3 bytes plus the two-byte line end is one byte short of the limit, so
    // "more" is appended; Texts keeps the unstamped filler line whole.
    testsupport::WriteFile(log, below);
    AppendDebugLog("more", false);
    EXPECT_EQ(logged.Texts(), std::string(kLogRotateBytes - 3, 'b') + "\nmore\n");

    // At the limit: moved aside under the smallest free number.
    const std::string full(kLogRotateBytes, 'f');
    // Exactly kLogRotateBytes bytes triggers rotation: jxdwriter0.log is taken, so the full log
    // becomes jxdwriter1.log, the older file is left alone and "fresh" starts a new log.
    testsupport::WriteFile(log, full);
    testsupport::WriteFile(folder + "jxdwriter0.log", "older");
    AppendDebugLog("fresh", false);
    EXPECT_EQ(logged.Texts(), "fresh\n");
    EXPECT_EQ(testsupport::ReadFile(folder + "jxdwriter0.log"), "older");
    EXPECT_EQ(testsupport::ReadFile(folder + "jxdwriter1.log"), full);
    EXPECT_FALSE(testsupport::Exists(folder + "jxdwriter2.log"));
}

TEST(DebugLog, ShowsTheBoxWhenAskedAndSurvivesAnUnwritableLog)
{
    platform::ScriptedMessageBoxes boxes;
    platform::ScopedMessageBoxes scope(boxes);
    const coretest::ScopedLog logged;
    AppendDebugLog("quiet", false);
    EXPECT_EQ(boxes.Count(), 0u);
    // With the flag set, the text is also shown in a warning box captioned Debug mode.
    AppendDebugLog("shown", true, "/docs/a.jxd");
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, "shown");
    EXPECT_EQ(boxes.Shown()[0].caption, "Debug mode");
    EXPECT_EQ(boxes.Shown()[0].icon, platform::MsgIcon::Warning);

    // A file where the state folder should be (which root cannot get round
    // either): the line is lost, nothing else.
    const std::string blocked = logged.StateHome() + "/blocked";
    testsupport::WriteFile(blocked, "not a folder");
    const testsupport::ScopedVariable state("XDG_STATE_HOME", blocked);
    // The log's folder cannot be made under a plain file; the box still appears, the file is
    // untouched and the earlier log gains nothing.
    AppendDebugLog("lost", true);
    EXPECT_EQ(testsupport::ReadFile(blocked), "not a folder");
    EXPECT_EQ(boxes.Count(), 2u);
    EXPECT_EQ(logged.Texts(), "quiet\nshown\t/docs/a.jxd\n");
}
