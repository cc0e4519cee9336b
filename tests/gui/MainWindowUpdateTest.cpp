// The main window's part in the automatic update: the weekly question when it
// is first shown, the About button's check, publishing and "About..." blocked
// while a check runs, closing during a download, and the installed update
// closing the window.

#include "ChildProcess.h"
#include "ExtrasTestSupport.h"
#include "GuiTestSupport.h"
#include "RefServer.h"
#include "TestSupport.h"
#include "UpdateTestSupport.h"

#include "platform/Application.h"
#include "platform/FileSystem.h"
#include "platform/Ini.h"
#include "platform/Paths.h"
#include "gui/widgets/PublishButton.h"
#include "core/update/Updater.h"
#include "gui/update/AboutWindow.h"

#include <httplib.h>

#include <QApplication>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <thread>

namespace {

using guitest::Control;
using platform::MsgIcon;
using platform::MsgResult;
using testsupport::RefServer;
using updatetest::WaitFor;

// The text of the question asked when the update information names a newer version; tests compare
// it with the last box shown.
constexpr const char* kNewVersion =
    "There is a new version of Orvanta Reelward Writer available.\n"
    " Whould you like to download and install the new version now?";

// An HTTPS server with the test authority's certificate that serves texts
// from memory. A held path sends its first part and then waits until the test
// releases it, so its download stays in progress as long as the test needs.
class HeldServer {
public:
    // 16 KiB = 16384 bytes. The held file must be longer than this for the hold to happen, which
    // is why the test update information is padded with 16384 newlines.
    static constexpr std::size_t kFirstPart = 16 * 1024;

    HeldServer() : m_server(RefServer::ServerCertificateFile().c_str(), RefServer::ServerKeyFile().c_str())
    {
        // Every path matches; a path that was never served gets 404. The provider captures body by
        // reference, which stays valid only while m_files is left unchanged, hence Serve before
        // the first request.
        m_server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            const auto file = m_files.find(request.path);
            if (file == m_files.end()) {
                response.status = 404;
                return;
            }
            const std::string& body = file->second;
            const bool held = request.path == m_heldPath;
            response.set_content_provider(
                body.size(), "application/octet-stream",
                [this, &body, held](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    // For a 1 MiB held file: the call at offset 0 writes bytes 0–16383 and
                    // returns; the next call, at offset 16384, marks Waiting and spins until
                    // Release, then writes the remaining 1032192 bytes.
                    if (held && offset >= kFirstPart) {
                        m_waiting = true;
                        while (!m_released)
                            platform::SleepMs(5);
                    }
                    const std::size_t end = held && offset < kFirstPart ? kFirstPart : body.size();
                    return sink.write(body.data() + offset, end - offset);
                });
        });
        // Binds a free port on loopback; Address reports that port, and listening runs on its own
        // thread.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }

    ~HeldServer()
    {
        // Release comes first, so a request still spinning in the held provider can finish before
        // the server stops and its thread is joined.
        Release();
        m_server.stop();
        m_thread.join();
    }

    // Set up before the first request.
    void Serve(const std::string& path, std::string body) { m_files[path] = std::move(body); }
    // Only one path can be held; a later call replaces the earlier one.
    void Hold(const std::string& path) { m_heldPath = path; }

    std::string Address(const std::string& path) const
    {
        return "https://127.0.0.1:" + std::to_string(m_port) + path;
    }
    // The held download has received its first part and waits.
    bool Waiting() const { return m_waiting.load(); }
    // Cannot be undone: after it, requests for the held path are served straight through.
    void Release() { m_released = true; }

private:
    httplib::SSLServer m_server;
    std::map<std::string, std::string> m_files;
    std::string m_heldPath;
    // Atomic because the server thread sets m_waiting and reads m_released, while the test thread
    // does the opposite.
    std::atomic<bool> m_waiting{false};
    std::atomic<bool> m_released{false};
    int m_port = 0;
    std::thread m_thread;
};

class MainWindowUpdateTest : public guitest::GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        RefServer::CertificateAuthorityFile();  // made before this test's temporary folder
        // TMPDIR points into m_tmp, so the updater's temporary files land where UpdateFiles counts
        // them; TearDown removes the variable before the base fixture tears down.
        m_useTmp.emplace("TMPDIR", m_tmp.Path());
    }

    void TearDown() override
    {
        m_useTmp.reset();
        GuiTest::TearDown();
    }

    // The update information address and the authority of its server; the
    // last check `daysAgo` days back (none: never checked).
    static void WriteUpdater(const std::string& address, std::optional<double> daysAgo, bool autoCheck = true)
    {
        platform::IniFile settings(SettingsFile());
        settings.WriteString(update::kUpdaterSection, update::kUpdateUrlKey, address);
        settings.WriteString(update::kUpdaterSection, update::kCertificateFileKey,
                             RefServer::CertificateAuthorityFile());
        // The last check goes `daysAgo` days back from now: 8 stores the current day number minus
        // 8, and fractions are allowed. Existing keys are overwritten, not removed, so callers
        // delete the file first.
        if (daysAgo)
            settings.WriteString(update::kUpdaterSection, update::kLastCheckKey,
                                 update::DayNumberText(update::CurrentDayNumber() - *daysAgo));
        if (!autoCheck)
            settings.WriteString(update::kUpdaterSection, update::kAutoCheckKey, "0");
    }

    static std::string LastCheck()
    {
        return platform::IniFile(SettingsFile()).ReadString(update::kUpdaterSection, update::kLastCheckKey, "");
    }

    // Update information that names `version` and, for a newer one, its setup.
    static std::string UpdateInfo(const std::string& version, const std::string& setupAddress = "",
                                  const std::string& sha256 = "")
    {
        return "[" + platform::ProgramFileName() + "]\nVers=" + version + "\nUrl=" + setupAddress +
               "\nSha256=" + sha256 + "\n";
    }

    // "Publish", "Publish All" and "About...", enabled or not.
    static std::vector<bool> CheckButtons(MainWindow& window)
    {
        // The order matches the expected vectors: Publish, Publish All, About.
        return {Control<PublishButton>(window, "ButtOK")->isEnabled(),
                Control<PublishButton>(window, "ButtOKAll")->isEnabled(),
                Control<QPushButton>(window, "ButtAbout")->isEnabled()};
    }

    static std::string StatusLine(MainWindow& window)
    {
        return Control<QStatusBar>(window, "StatusBar")->currentMessage().toStdString();
    }

    // "About..." and then "Check for updates..." in the box.
    static void CheckFromAboutButton(MainWindow& window)
    {
        // The handler is set before the click, because the click runs the About box modally and
        // does not return until the box closes.
        extrastest::OnNextModal<update::AboutWindow>([](update::AboutWindow* box) {
            QTest::mouseClick(Control<QPushButton>(*box, "ButtUpdate"), Qt::LeftButton);
        });
        QTest::mouseClick(Control<QPushButton>(window, "ButtAbout"), Qt::LeftButton);
    }

    // Counts the entries in the redirected temporary folder whose names start with "upw_".
    std::size_t UpdateFiles() const { return testsupport::CountEntries(m_tmp.Path(), "upw_"); }

    testsupport::TempDir m_tmp;
    std::optional<testsupport::ScopedVariable> m_useTmp;
};

TEST_F(MainWindowUpdateTest, QuestionAtFirstShowingFollowsTheWeeklyRule)
{
    struct Case {
        const char* name;
        std::optional<double> daysAgo;
        bool autoCheck;
        bool asked;
        bool recorded;  // LastCheck becomes now
    };
    // Rows: never checked; eight days back with autoCheck on; three days back; thirty days back
    // with AutoCheck 0. Only the eight-day row shows the question, answered No from the queue.
    const Case cases[] = {
        {"never checked: recorded, not asked", std::nullopt, true, false, true},
        {"a week and a day ago, declined: recorded all the same", 8, true, true, true},
        {"three days ago", 3, true, false, false},
        {"AutoCheck 0", 30, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::RemoveFile(SettingsFile());
        // Never asked: every question here is declined or not put.
        WriteUpdater("https://127.0.0.1:1/sealwright/Update.inf", c.daysAgo, c.autoCheck);
        const std::string before = LastCheck();
        boxes.Clear();
        boxes.QueueAnswer(MsgResult::No);
        // start and end bracket the window's start-up, so a recorded check must fall between them,
        // with 1e-6 days of slack.
        const double start = update::CurrentDayNumber();
        auto window = StartWithDocuments({Document("film")});
        const double end = update::CurrentDayNumber();

        if (c.asked) {
            const platform::MessageRequest shown =
                updatetest::ExpectOnlyBox(boxes, "Would you like to check for new Orvanta Reelward Writer updates?",
                                          "Orvanta Reelward Writer", platform::MsgIcon::Question);
            EXPECT_EQ(shown.buttons, platform::MsgButtons::YesNo);
            // The question is owned by the main window itself.
            EXPECT_EQ(shown.owner, static_cast<void*>(static_cast<QWidget*>(window.get())));
        } else {
            EXPECT_EQ(boxes.Count(), 0u) << boxes.LastText();
        }
        if (c.recorded) {
            const double stored = update::ParseDayNumber(LastCheck());
            EXPECT_GE(stored, start - 1e-6);
            EXPECT_LE(stored, end + 1e-6);
        } else {
            EXPECT_EQ(LastCheck(), before);
        }
        EXPECT_FALSE(window->Updater().CheckRunning());
        EXPECT_EQ(StatusLine(*window), "");
        // With one document, Publish All stays disabled.
        EXPECT_EQ(CheckButtons(*window), (std::vector<bool>{true, false, true})) << "one document";
    }
}

TEST_F(MainWindowUpdateTest, CheckBlocksPublishingAndAboutAndShowsInTheStatusLineUntilItEnds)
{
    struct Case {
        const char* name;
        bool fromQuestion;  // else from the About button
    };
    for (const Case& c : {Case{"question answered Yes", true}, Case{"About button", false}}) {
        SCOPED_TRACE(c.name);
        HeldServer server;
        // The information is padded past kFirstPart so the held check stays running until Release.
        server.Serve("/sealwright/Update.inf", UpdateInfo("1.1.4.424") + std::string(HeldServer::kFirstPart, '\n'));
        server.Hold("/sealwright/Update.inf");
        platform::RemoveFile(SettingsFile());
        // Eight days back makes the question due at start-up and answered Yes; zero days leaves it
        // not due, so the check comes from the About button instead.
        WriteUpdater(server.Address("/sealwright/Update.inf"), c.fromQuestion ? 8 : 0);
        boxes.Clear();
        if (c.fromQuestion)
            boxes.QueueAnswer(MsgResult::Yes);
        auto window = StartWithDocuments({Document("film"), Document("clip")});
        if (!c.fromQuestion) {
            EXPECT_EQ(boxes.Count(), 0u) << "not due";
            const double clicked = update::CurrentDayNumber();
            CheckFromAboutButton(*window);
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the box closed at once";
            EXPECT_GE(update::ParseDayNumber(LastCheck()), clicked - 1e-6) << "the check time is recorded";
        }

        // Events are processed after the server waits, so the window has shown the running check
        // before its state is read.
        ASSERT_TRUE(WaitFor([&] { return server.Waiting(); }));
        guitest::ProcessEvents();
        EXPECT_TRUE(window->Updater().CheckRunning());
        // The first part of the update information may already have posted its
        // progress by now; either way the line tells of the running check.
        const std::string held = StatusLine(*window);
        EXPECT_TRUE(held == "Checking for updates..." || held.starts_with("Downloading updates please wait... ("))
            << held;
        // While the check runs, Publish, Publish All and About are all disabled.
        EXPECT_EQ(CheckButtons(*window), (std::vector<bool>{false, false, false}));

        server.Release();
        ASSERT_TRUE(WaitFor([&] { return !window->Updater().CheckRunning(); }));
        guitest::ProcessEvents();
        // The information names no setup address, and the finished check reports the
        // current-version message.
        EXPECT_EQ(boxes.LastText(), "Update check complete.  You are on the current version - no update is required.");
        EXPECT_EQ(StatusLine(*window), "");
        // Two documents, so Publish All comes back enabled along with the other two.
        EXPECT_EQ(CheckButtons(*window), (std::vector<bool>{true, true, true}));
        EXPECT_TRUE(window->isVisible());
    }
}

TEST_F(MainWindowUpdateTest, CheckForUpdatesWithTheServerUnreachableSaysSo)
{
    // Nothing listens at the update address.
    WriteUpdater("https://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/sealwright/Update.inf", 0);
    auto window = StartWithDocuments({Document("film")});
    boxes.Clear();
    CheckFromAboutButton(*window);
    ASSERT_TRUE(WaitFor([&] { return !window->Updater().CheckRunning(); }));
    guitest::ProcessEvents();
    // Exactly one box appears: the unreachable-server warning under the "Auto Updater" caption.
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, update::kUnreachableText);
    EXPECT_EQ(boxes.Shown()[0].caption, "Auto Updater");
    EXPECT_EQ(boxes.Shown()[0].icon, MsgIcon::Warning);
    EXPECT_EQ(StatusLine(*window), "");
    EXPECT_EQ(CheckButtons(*window), (std::vector<bool>{true, false, true})) << "Publish All: one document";
}

TEST_F(MainWindowUpdateTest, ClosingDuringTheSetupDownloadAsksAndNoKeepsTheWindowOpen)
{
    HeldServer server;
    const std::string setup = folder.File("setup.bin");
    // A 1 MiB setup file with its SHA-256 in the information; holding "/setup" keeps the download
    // paused after its first 16 KiB.
    testsupport::WriteFile(setup, std::string(1024 * 1024, 's'));
    server.Serve("/setup", testsupport::ReadFile(setup));
    server.Serve("/sealwright/Update.inf",
                 UpdateInfo("9.0.0.0", server.Address("/setup"), updatetest::Sha256Hex(setup)));
    server.Hold("/setup");
    WriteUpdater(server.Address("/sealwright/Update.inf"), 0);
    auto window = StartWithDocuments({Document("film")});
    // This Yes answers the new-version question; the No and Yes queued later answer the two abort
    // questions in turn.
    boxes.QueueAnswer(MsgResult::Yes);  // download and install the new version
    CheckFromAboutButton(*window);
    ASSERT_TRUE(WaitFor([&] { return server.Waiting(); }));
    ASSERT_TRUE(WaitFor([&] { return StatusLine(*window).starts_with("Downloading updates please wait... ("); }))
        << StatusLine(*window);
    EXPECT_EQ(boxes.LastText(), kNewVersion);

    boxes.QueueAnswer(MsgResult::No);
    QTest::mouseClick(Control<QPushButton>(*window, "ButtCancel"), Qt::LeftButton);
    EXPECT_EQ(boxes.LastText(), "Are you sure you wan't to abort?");
    const platform::MessageRequest asked = boxes.Shown().back();
    EXPECT_EQ(asked.caption, "Update in progress");
    EXPECT_EQ(asked.icon, platform::MsgIcon::Information);
    EXPECT_EQ(asked.buttons, platform::MsgButtons::YesNo);
    EXPECT_TRUE(window->isVisible()) << "No keeps the window open";
    EXPECT_NE(window->Server(), nullptr);
    EXPECT_TRUE(window->Updater().Busy());
    // The window still reports progress after No, so a direct call turns 50 into "(50%)" on the
    // status line.
    window->UpdateProgressMessage(50);
    EXPECT_EQ(StatusLine(*window), "Downloading updates please wait... (50%)") << "the progress still shows";

    boxes.QueueAnswer(MsgResult::Yes);
    QTest::mouseClick(Control<QPushButton>(*window, "ButtCancel"), Qt::LeftButton);
    EXPECT_FALSE(window->isVisible()) << "Yes aborts and closes";
    EXPECT_EQ(window->Server(), nullptr);
    EXPECT_FALSE(window->Updater().CheckRunning());
    EXPECT_EQ(window->Updater().Result(), "Aborted.");
    EXPECT_EQ(StatusLine(*window), "Aborting...");
    // After aborting, the temporary folder holds no "upw_" entries from the partial download.
    EXPECT_EQ(UpdateFiles(), 0u) << "the partial setup is deleted";
}

TEST_F(MainWindowUpdateTest, InstalledUpdateClosesTheMainWindow)
{
    testsupport::TempDir files;
    const std::string marker = folder.File("installed.txt");
    const std::string installer = files.File("install.sh");
    // The installer is a shell script that writes the marker file when it runs, so the marker
    // proves it was executed.
    testsupport::WriteFile(installer, "#!/bin/sh\necho installed > '" + marker + "'\n");
    RefServer server({.https = true, .staticFolder = files.Path()});
    testsupport::WriteFile(files.File("Update.inf"), UpdateInfo("1.2.0.0", server.Address() + "/install.sh",
                                                                updatetest::Sha256Hex(installer)));
    // Eight days back makes the question due at start-up; the two Yes answers are used in queue
    // order.
    WriteUpdater(server.Address() + "/Update.inf", 8);
    boxes.QueueAnswer(MsgResult::Yes);  // check now
    boxes.QueueAnswer(MsgResult::Yes);  // install the new version
    auto window = StartWithDocuments({Document("film")});
    // Nothing is clicked: answering the queued questions is enough to download, run the setup and
    // close the window.
    ASSERT_TRUE(WaitFor([&] { return !window->isVisible(); }));
    EXPECT_EQ(window->Server(), nullptr) << "closed the ordinary way";
    EXPECT_FALSE(window->Updater().CheckRunning());
    EXPECT_TRUE(WaitFor([&] { return testsupport::Exists(marker); })) << "the setup program ran";
    EXPECT_EQ(boxes.LastText(), kNewVersion);
}

}  // namespace
