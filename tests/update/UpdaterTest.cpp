// The automatic update against the reference server's static files over
// HTTPS: update information, setup download with progress and abort, the
// checksum, the installer, the temporary names and the weekly rule.

#include "core/update/Updater.h"

#include "RefServer.h"
#include "TestSupport.h"
#include "Tinyproxy.h"
#include "UpdateTestSupport.h"

#include "platform/Application.h"
#include "platform/Ini.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "core/update/FileVersionInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <numeric>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using platform::MsgResult;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::RefServer;
using testsupport::TempDir;
using testsupport::WriteFile;
using updatetest::RecordingWindow;
using updatetest::Sha256Hex;
using updatetest::WaitFor;

// The informational text shown when the published version is not newer.
constexpr const char* kCurrentVersion =
    "Update check complete.  You are on the current version - no update is required.";
// The Yes/No question asked when the published version is newer.
constexpr const char* kNewVersionQuestion =
    "There is a new version of Orvanta Reelward Writer available.\n"
    " Whould you like to download and install the new version now?";

// Serves the files of `folder` over HTTPS; with `chunked` the server sends the answers without a
// length.
RefServer::Options StaticServer(const std::string& folder, bool chunked = false)
{
    RefServer::Options options;
    options.https = true;
    options.staticFolder = folder;
    options.chunked = chunked;
    return options;
}

// Each test gets its own reference server over the fixture's static folder, with the settings
// pointing at its update information.
class UpdaterTest : public updatetest::UpdateFixture {
protected:
    // Publishes the update information; `setup` names a file of the static
    // folder, `sha` the checksum it announces.
    void PublishInfo(const std::string& version, const std::string& setup = "setup/install.sh",
                     const std::string& sha = "")
    {
        // An INI section named after the program's file name, with CRLF line ends. The Sha256 line
        // is left out when `sha` is empty, so a setup can be announced without a checksum.
        std::string text = "[" + platform::ProgramFileName() + "]\r\nVers=" + version + "\r\n";
        text += "Url=" + m_server->Address() + "/" + setup + "\r\n";
        if (!sha.empty())
            text += "Sha256=" + sha + "\r\n";
        WriteStatic("sealwright/Update.inf", text);
    }

    void StartServer(bool chunked = false)
    {
        // The settings are rewritten to match, so a restarted server's address is the one that is
        // checked.
        m_server = std::make_unique<RefServer>(StaticServer(m_static.Path(), chunked));
        UseUpdateAddress(m_server->Address() + "/sealwright/Update.inf");
    }

    void SetUp() override
    {
        UpdateFixture::SetUp();
        StartServer();
    }

    // Called on the worker: the download under way is the setup program's.
    bool IsSetupDownload() const { return m_updater->TargetFile().ends_with(".exe"); }

    std::unique_ptr<RefServer> m_server;
};

TEST_F(UpdaterTest, CurrentOrOlderVersionIsNotNewer)
{
    for (const char* version : {"1.1.4.424", "1.1.3.999", "1.0.99.999", "0.9.9.9"}) {
        SCOPED_TRACE(version);
        PublishInfo(version);
        m_boxes.Clear();
        m_main.Clear();
        RunCheck();
        EXPECT_EQ(m_updater->Result(), "");
        updatetest::ExpectOnlyBox(m_boxes, kCurrentVersion, "Auto Updater", platform::MsgIcon::Information);
        // The empty text at the end shows the window's text is restored once the check is done.
        EXPECT_EQ(m_main.Texts(), (std::vector<std::string>{"Checking for updates...", ""}));
        EXPECT_EQ(m_main.Buttons(), (std::vector<bool>{false, true}));
        // The downloaded update information must be gone after a check that ends without an
        // update.
        EXPECT_EQ(TempFiles(), 0u) << "the update information is deleted";
    }
}

TEST_F(UpdaterTest, NewerVersionDeclinedAsksAndDownloadsNothing)
{
    PublishInfo("1.2.0.0", "setup/install.sh", Sha256Hex(WriteInstaller("setup/install.sh")));
    // Answers the new-version question with No.
    m_boxes.QueueAnswer(MsgResult::No);
    RunCheck();
    ASSERT_EQ(m_boxes.Count(), 1u);
    EXPECT_EQ(m_boxes.Shown()[0].text, kNewVersionQuestion);
    EXPECT_EQ(m_boxes.Shown()[0].caption, "Auto Updater");
    EXPECT_EQ(m_boxes.Shown()[0].buttons, platform::MsgButtons::YesNo);
    EXPECT_EQ(m_main.Texts(),
              (std::vector<std::string>{"Checking for updates...", "There is a new version available. Please update."}));
    EXPECT_EQ(m_main.Buttons(), (std::vector<bool>{false, true}));
    EXPECT_EQ(m_main.Closed(), 0);
    EXPECT_EQ(TempFiles(), 0u);
    EXPECT_FALSE(Exists(m_marker));
}

TEST_F(UpdaterTest, NewerVersionAcceptedDownloadsVerifiesAndRunsTheInstaller)
{
    // Newer only by its last part (425 against 424), which is still enough to offer the update.
    PublishInfo("1.1.4.425", "setup/install.sh", Sha256Hex(WriteInstaller("setup/install.sh")));
    m_boxes.QueueAnswer(MsgResult::Yes);
    m_updater->SetProgressWindow(&m_main);
    RunCheck();
    EXPECT_EQ(m_updater->Result(), "");
    // The installer writes the marker once it runs, which may be after the check has ended, hence
    // the wait.
    ASSERT_TRUE(WaitFor([&] { return Exists(m_marker); })) << "the installer ran";
    EXPECT_EQ(ReadFile(m_marker), "installed\n");
    // It is deleted once it has ended.
    EXPECT_TRUE(WaitFor([&] { return TempFiles() == 0; }));
    EXPECT_EQ(m_main.Texts(), (std::vector<std::string>{"Checking for updates...", "Downloading updates please wait...",
                                                        "Done. Installing application..."}));
    EXPECT_EQ(m_main.Closed(), 1) << "the main window closes for the installer";
    // Only the disable is recorded: once the installer has started, the buttons are not enabled
    // again.
    EXPECT_EQ(m_main.Buttons(), std::vector<bool>{false}) << "no end step after the installer started";
    const std::vector<int> progress = m_main.Progress();
    ASSERT_FALSE(progress.empty());
    // The last progress post for the setup download is 100, and every value stays within 0 to 100.
    EXPECT_EQ(progress.back(), 100);
    for (int percent : progress)
        EXPECT_TRUE(percent >= 0 && percent <= 100) << percent;
}

TEST_F(UpdaterTest, SetupThatDoesNotMatchItsChecksumNeverRuns)
{
    const std::string realSha = Sha256Hex(WriteInstaller("setup/install.sh"));
    // Sixty-four zero characters: a well-formed checksum that does not match the file.
    const std::string wrongSha = std::string(64, '0');
    // Both a wrong checksum and a missing one must stop the installer.
    for (const std::string& announced : {wrongSha, std::string()}) {
        SCOPED_TRACE(announced.empty() ? "no checksum" : "wrong checksum");
        PublishInfo("2.0.0.0", "setup/install.sh", announced);
        m_boxes.Clear();
        m_main.Clear();
        m_boxes.QueueAnswer(MsgResult::Yes);
        RunCheck();
        // The first box is the new-version question answered Yes; the second is the warning.
        ASSERT_EQ(m_boxes.Count(), 2u);
        const platform::MessageRequest warning = m_boxes.Shown()[1];
        EXPECT_NE(warning.text.find("could not be verified"), std::string::npos) << warning.text;
        EXPECT_EQ(warning.caption, "Auto Updater");
        EXPECT_EQ(warning.icon, platform::MsgIcon::Warning);
        EXPECT_EQ(m_main.Texts().back(), "");
        EXPECT_EQ(m_main.Buttons(), (std::vector<bool>{false, true}));
        EXPECT_EQ(m_main.Closed(), 0);
        EXPECT_EQ(TempFiles(), 0u) << "the unverified setup is deleted";
    }
    // Leaves time for a wrongly started installer to write its marker before checking that it is
    // absent.
    platform::SleepMs(200);
    EXPECT_FALSE(Exists(m_marker));
    // Confirms that the wrong checksum really differs from the file's true checksum.
    EXPECT_NE(realSha, wrongSha);
}

TEST_F(UpdaterTest, AbortDuringTheSetupDownloadEndsWithoutTouchingAWindow)
{
    // Large enough to arrive in many chunks.
    WriteStatic("setup/big.bin", std::string(4 * 1024 * 1024, 'x'));
    // The checksum matches, so the abort is the only thing that can stop this download.
    PublishInfo("9.0.0.0", "setup/big.bin", Sha256Hex(m_static.File("setup/big.bin")));
    m_boxes.QueueAnswer(MsgResult::Yes);
    m_updater->SetProgressWindow(&m_main);
    int setupPosts = 0;
    // Runs on the worker thread. Posts for the update information are skipped; the first post for
    // the setup asks for the abort, and later setup posts would raise the count.
    m_main.onProgress = [&](int) {
        if (IsSetupDownload()) {
            ++setupPosts;
            m_updater->RequestAbort();
        }
    };
    RunCheck();
    // The abort shows in the result, while no box or window step follows it.
    EXPECT_EQ(m_updater->Result(), "Aborted.");
    EXPECT_EQ(setupPosts, 1) << "no chunk after the abort";
    EXPECT_EQ(m_main.Texts().back(), "Downloading updates please wait...");
    // The buttons stay disabled and the window stays open after an abort.
    EXPECT_EQ(m_main.Buttons(), std::vector<bool>{false});
    EXPECT_EQ(m_main.Closed(), 0);
    EXPECT_EQ(TempFiles(), 0u) << "the partial setup is deleted";
}

TEST_F(UpdaterTest, CloseDuringADownloadAsksBeforeItAborts)
{
    WriteStatic("setup/big.bin", std::string(4 * 1024 * 1024, 'x'));
    PublishInfo("9.0.0.0", "setup/big.bin", Sha256Hex(m_static.File("setup/big.bin")));
    m_boxes.QueueAnswer(MsgResult::Yes);  // install the new version
    m_updater->SetProgressWindow(&m_main);
    // The download stays busy on its first chunk until it is told to abort.
    std::atomic<bool> downloading{false};
    // Holds the worker inside its first setup progress post until an abort is requested, so the
    // download is reliably busy while the test thread calls StopForClose.
    m_main.onProgress = [&](int) {
        if (IsSetupDownload()) {
            downloading = true;
            WaitFor([&] { return m_updater->AbortRequested(); });
        }
    };
    // Started without RunCheck, so the test thread stays free to close during the download.
    ASSERT_TRUE(m_updater->StartCheck());
    ASSERT_TRUE(WaitFor([&] { return downloading.load(); }));

    // No to the abort question: StopForClose returns false and the download goes on.
    m_boxes.QueueAnswer(MsgResult::No);
    EXPECT_FALSE(m_updater->StopForClose()) << "the publisher keeps the update";
    EXPECT_TRUE(m_updater->Busy());
    EXPECT_EQ(m_boxes.LastText(), "Are you sure you wan't to abort?");
    EXPECT_EQ(m_boxes.Shown().back().caption, "Update in progress");

    // Yes to the abort question: StopForClose returns only after the check has stopped, so
    // CheckRunning is already false.
    m_boxes.QueueAnswer(MsgResult::Yes);
    EXPECT_TRUE(m_updater->StopForClose());
    EXPECT_FALSE(m_updater->CheckRunning());
    EXPECT_EQ(m_updater->Result(), "Aborted.");
    // The window shows that the check is aborting, with nothing set after that.
    EXPECT_EQ(m_main.Texts().back(), "Aborting...");
}

TEST_F(UpdaterTest, EveryPercentageIsPostedOnce)
{
    WriteStatic("setup/big.bin", std::string(4 * 1024 * 1024, 'x'));
    m_updater->SetProgressWindow(&m_main);
    // Calls the download directly, without update information or a question.
    m_updater->SetAddress(m_server->Address() + "/setup/big.bin");
    m_updater->SetTargetFile(m_work.File("big.bin"));
    m_updater->DownloadToFile();
    EXPECT_EQ(m_updater->Result(), "");
    // Expects 0 through 100, 101 values in order: every percentage once, with no repeats and no
    // gaps, even though 4 MiB arrives in many chunks.
    std::vector<int> expected(101);
    std::iota(expected.begin(), expected.end(), 0);
    // The posted values must match the expected list exactly.
    EXPECT_EQ(m_main.Progress(), expected);
    EXPECT_EQ(m_updater->Progress(), 100);
    EXPECT_EQ(ReadFile(m_work.File("big.bin")).size(), 4u * 1024 * 1024);
}

TEST_F(UpdaterTest, ServerWithoutLengthPostsNoProgress)
{
    // The first server is dropped before a replacement that sends no lengths starts and rewrites
    // the settings.
    m_server.reset();
    StartServer(true);
    PublishInfo("1.2.0.0", "setup/install.sh", Sha256Hex(WriteInstaller("setup/install.sh")));
    m_boxes.QueueAnswer(MsgResult::Yes);
    m_updater->SetProgressWindow(&m_main);
    RunCheck();
    EXPECT_EQ(m_updater->Result(), "");
    EXPECT_TRUE(m_main.Progress().empty());
    // With no length known, no percentage can be derived, and Progress reports -1.
    EXPECT_EQ(m_updater->Progress(), -1);
    EXPECT_TRUE(WaitFor([&] { return Exists(m_marker); }));
    EXPECT_EQ(m_main.Texts()[1], "Downloading updates please wait...");
}

TEST_F(UpdaterTest, FilesOfTheSharedTemporaryFolderNeitherBlockNorServeAnUpdate)
{
    // What another user, or an earlier run, may hold in the shared folder
    // under the old fixed names: a file, and a folder that nobody but its
    // owner could remove (a non-empty one cannot be removed by unlink).
    WriteFile(m_tmp.File("upw_1.tmp"), "earlier");
    // A non-empty folder under the name the setup is given, which an unlink cannot remove.
    std::filesystem::create_directory(m_tmp.File("upw_.exe"));
    WriteFile(m_tmp.File("upw_.exe/held"), "another user's");
    std::filesystem::create_directory(m_tmp.File("upw_1.exe"));
    WriteFile(m_tmp.File("upw_1.exe/held"), "another user's");
    // A link under the update information's name to a file that does not yet exist; writing
    // through it would create that file, which is checked for at the end.
    std::filesystem::create_symlink(m_work.File("elsewhere"), m_tmp.File("upw_.tmp"));

    // A setup larger than the update information may be.
    const std::string installer = WriteInstaller("setup/install.sh");
    // A 200 KiB shell comment line makes the setup larger than the 64 KiB cap on update
    // information while it still runs, and the checksum is taken after it is added.
    WriteFile(installer, ReadFile(installer) + "#" + std::string(200 * 1024, 'p') + "\n");
    PublishInfo("1.2.0.0", "setup/install.sh", Sha256Hex(installer));
    m_boxes.QueueAnswer(MsgResult::Yes);
    m_updater->SetProgressWindow(&m_main);
    std::vector<std::string> targets;
    m_main.onProgress = [&](int) {
        const std::string target = m_updater->TargetFile();
        // Progress is posted many times per file; each target is recorded only once.
        if (!targets.empty() && targets.back() == target)
            return;
        targets.push_back(target);
        // A folder of its own in the temporary folder, closed to everyone else.
        const std::filesystem::path folder = std::filesystem::path(target).parent_path();
        EXPECT_EQ(folder.parent_path(), std::filesystem::path(m_tmp.Path()));
        EXPECT_TRUE(folder.filename().string().starts_with(update::kUpdateFolderPrefix)) << target;
        struct stat st {};
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << target;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // Only the owner may read, write or enter the folder, and the owner is the effective user
        // of this test.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(st.st_uid, ::geteuid());
    };
    RunCheck();
    EXPECT_EQ(m_updater->Result(), "");
    ASSERT_TRUE(WaitFor([&] { return Exists(m_marker); })) << "the installer ran";
    ASSERT_EQ(targets.size(), 2u) << "the update information, then the setup";
    // Inside the private folder, the files keep the old fixed names without meeting what lies
    // beside them.
    EXPECT_EQ(std::filesystem::path(targets[0]).filename(), "upw_.tmp");
    EXPECT_EQ(std::filesystem::path(targets[1]).filename(), "upw_.exe");

    // The setup and its folder go once it has ended; what was there stays.
    EXPECT_TRUE(WaitFor([&] { return testsupport::CountEntries(m_tmp.Path(), update::kUpdateFolderPrefix) == 0; }));
    EXPECT_EQ(ReadFile(m_tmp.File("upw_1.tmp")), "earlier");
    EXPECT_EQ(ReadFile(m_tmp.File("upw_.exe/held")), "another user's");
    EXPECT_EQ(ReadFile(m_tmp.File("upw_1.exe/held")), "another user's");
    EXPECT_TRUE(std::filesystem::is_symlink(m_tmp.File("upw_.tmp")));
    // The link's target was never created, so nothing was written through the link.
    EXPECT_FALSE(Exists(m_work.File("elsewhere"))) << "a link is never followed";
}

// The update information is a few lines: an answer past 64 KiB is refused,
// whether the server announces its length (curl refuses it before the body)
// or not (the download stops at the limit).
TEST_F(UpdaterTest, UpdateInformationIsCappedAt64KiB)
{
    // The cap must be 64 KiB exactly, or the compile fails.
    constexpr std::size_t kLimit = 64 * 1024;
    static_assert(update::kMaxUpdateInfoBytes == kLimit);
    struct Case {
        std::size_t size;
        bool chunked;  // sent without a length
        bool refused;
    };
    // Exactly the limit is accepted and one byte more is refused, each with and without a length;
    // 16 MiB is refused both ways.
    const Case cases[] = {
        {kLimit, false, false},         {kLimit, true, false},
        {kLimit + 1, false, true},      {kLimit + 1, true, true},
        {16 * 1024 * 1024, true, true}, {16 * 1024 * 1024, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.chunked ? " without a length" : " with a length"));
        WriteStatic("info/Update.inf", std::string(c.size, 'i'));
        const std::string target = m_work.File("Update.inf");
        // The chunked query makes the server leave out the length, matching the case's flag.
        m_updater->SetAddress(m_server->Address() + "/info/Update.inf" + (c.chunked ? "?chunked=1" : ""));
        m_updater->SetTargetFile(target);
        m_updater->SetSizeLimit(update::kMaxUpdateInfoBytes);
        m_updater->DownloadToFile();
        EXPECT_EQ(m_updater->Result(), c.refused ? "Update data too large ..." : "");
        const std::uintmax_t stored = std::filesystem::file_size(target);
        // A refused download may leave a partial file, but never one larger than the limit.
        if (c.refused)
            EXPECT_LE(stored, kLimit) << "never more than the limit is written";
        else
            EXPECT_EQ(stored, c.size);
    }

    // Through a check: a failure told like any other, nothing left behind,
    // and the setup download after a check has no such limit (see above).
    std::string info = "[" + platform::ProgramFileName() + "]\r\nVers=9.0.0.0\r\nUrl=x\r\n";
    // An INI comment line of 64 Ki spaces pushes the otherwise valid information past the limit,
    // since the header lines already add bytes to the 65536.
    info += ";" + std::string(kLimit, ' ') + "\r\n";
    WriteStatic("sealwright/Update.inf", info);
    for (bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "without a length" : "with a length");
        UseUpdateAddress(m_server->Address() + "/sealwright/Update.inf" + (chunked ? "?chunked=1" : ""));
        m_main.Clear();
        m_boxes.Clear();
        RunCheck();
        EXPECT_EQ(m_updater->Result(), "Update data too large ...");
        EXPECT_EQ(m_boxes.Count(), 1u);
        EXPECT_EQ(m_boxes.LastText(), "The update check failed: Update data too large ...");
        EXPECT_EQ(m_main.Texts(), (std::vector<std::string>{"Checking for updates...", ""}));
        EXPECT_EQ(m_main.Buttons(), (std::vector<bool>{false, true}));
        EXPECT_EQ(TempFiles(), 0u);
        // The limit is back at 0 after the check, so a later setup download is not capped.
        EXPECT_EQ(m_updater->SizeLimit(), 0);
    }
}

TEST_F(UpdaterTest, FailedDownloadsAreToldAndLeaveNothing)
{
    struct Case {
        const char* name;
        std::string address;
    };
    // Each case must end in the same failure text and the same box for the user.
    const Case cases[] = {
        {"missing information file", m_server->Address() + "/sealwright/Update.inf"},
        {"plain http", "http://127.0.0.1:" + std::to_string(m_server->Port()) + "/sealwright/Update.inf"},
        {"nothing listening", "https://127.0.0.1:1/sealwright/Update.inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseUpdateAddress(c.address);
        m_main.Clear();
        m_boxes.Clear();
        RunCheck();
        EXPECT_EQ(m_updater->Result(), "Can't get update data ...");
        EXPECT_EQ(m_boxes.Count(), 1u);
        EXPECT_EQ(m_boxes.LastText(), update::kUnreachableText) << "the user is told";
        EXPECT_EQ(m_main.Texts(), (std::vector<std::string>{"Checking for updates...", ""}));
        EXPECT_EQ(m_main.Buttons(), (std::vector<bool>{false, true}));
        EXPECT_EQ(TempFiles(), 0u);
    }
}

TEST_F(UpdaterTest, DownloadsGoThroughTheSystemProxy)
{
    PublishInfo("1.1.4.424");
    // A proxy without authentication, set as the system's HTTPS proxy for the scope of this test.
    testsupport::Tinyproxy systemProxy({.authentication = false});
    const testsupport::SystemProxyScope useProxy(systemProxy, "https");
    RunCheck();
    EXPECT_EQ(m_boxes.LastText(), kCurrentVersion);
    // A CONNECT for the server's port in the proxy log proves that the check tunnelled through it.
    EXPECT_NE(systemProxy.Log().find("CONNECT 127.0.0.1:" + std::to_string(m_server->Port())), std::string::npos)
        << systemProxy.Log();
}

TEST_F(UpdaterTest, UntrustedCertificateIsRefused)
{
    PublishInfo("1.1.4.424");
    // Without the certificate file entry, the test server's certificate cannot be verified, and
    // the check fails as if the server were unreachable.
    platform::IniFile(m_settings).DeleteKey("Updater", "CAFile");
    RunCheck();
    EXPECT_EQ(m_updater->Result(), "Can't get update data ...");
    EXPECT_EQ(m_boxes.LastText(), update::kUnreachableText);
}

TEST_F(UpdaterTest, AboutBoxShowsTheCheckAndGetsItsTextBack)
{
    RecordingWindow about;
    // After Clear, the current text is "Version 1.1.4" with an empty history, so the test can see
    // it come back.
    about.SetCheckText("Version 1.1.4");
    about.Clear();
    PublishInfo("1.1.4.424");
    m_updater->SetAboutBox(&about);
    m_updater->SetProgressWindow(&about);
    RunCheck();
    // The about box shows the check's text and then gets its own text back.
    EXPECT_EQ(about.Texts(), (std::vector<std::string>{"Checking for updates...", "Version 1.1.4"}));
    EXPECT_EQ(about.CheckText(), "Version 1.1.4");
    // The about box only gets its buttons enabled at the end; the disable and enable pair goes to
    // the main window.
    EXPECT_EQ(about.Buttons(), std::vector<bool>{true});
    EXPECT_EQ(m_main.Buttons(), (std::vector<bool>{false, true}));
}

TEST_F(UpdaterTest, InstallFromTheAboutBoxClosesTheBoxNotTheMainWindow)
{
    PublishInfo("1.2.0.0", "setup/install.sh", Sha256Hex(WriteInstaller("setup/install.sh")));
    RecordingWindow about;
    m_updater->SetAboutBox(&about);
    m_updater->SetProgressWindow(&about);
    m_boxes.QueueAnswer(MsgResult::Yes);
    RunCheck();
    EXPECT_TRUE(WaitFor([&] { return Exists(m_marker); }));
    EXPECT_EQ(about.Texts(), (std::vector<std::string>{"Checking for updates...", "Downloading updates please wait...",
                                                       "Done. Installing application..."}));
    EXPECT_EQ(about.Buttons(), std::vector<bool>{true});
    EXPECT_EQ(about.Closed(), 1);
    EXPECT_EQ(m_main.Closed(), 0);
    EXPECT_FALSE(about.Progress().empty());
}

TEST_F(UpdaterTest, AutomaticCheckIsOfferedOnlyWhenDue)
{
    // First run on the machine: the time is recorded, nothing is asked.
    update::OfferAutomaticCheck(*m_updater, nullptr);
    // No box on the first run, yet the time of the check is recorded.
    EXPECT_EQ(m_boxes.Count(), 0u);
    const platform::IniFile settings(m_settings);
    ASSERT_TRUE(settings.KeyExists("Updater", "LastCheck"));

    // A week later: asked; declining still records the time.
    const double weekAgo = update::CurrentDayNumber() - 7.5;
    platform::IniFile(m_settings).WriteString("Updater", "LastCheck", update::DayNumberText(weekAgo));
    update::OfferAutomaticCheck(*m_updater, nullptr);
    ASSERT_EQ(m_boxes.Count(), 1u);
    EXPECT_EQ(m_boxes.LastText(), "Would you like to check for new Orvanta Reelward Writer updates?");
    EXPECT_EQ(m_boxes.Shown()[0].caption, "Orvanta Reelward Writer");
    EXPECT_EQ(m_boxes.Shown()[0].icon, platform::MsgIcon::Question);
    EXPECT_FALSE(m_updater->CheckRunning());
    // Declining also records the present time, which is over seven days after weekAgo.
    EXPECT_GT(update::ParseDayNumber(settings.ReadString("Updater", "LastCheck", "")), weekAgo + 7);

    // Yes starts the check.
    PublishInfo("1.1.4.424");
    platform::IniFile(m_settings).WriteString("Updater", "LastCheck", update::DayNumberText(weekAgo));
    m_boxes.QueueAnswer(MsgResult::Yes);
    update::OfferAutomaticCheck(*m_updater, nullptr);
    m_updater->WaitForCheck();
    EXPECT_EQ(m_boxes.LastText(), kCurrentVersion);
    // With no window given, the main window becomes the progress window.
    EXPECT_EQ(m_updater->ProgressWindow(), &m_main);
}

// A copy the package manager installed (ls stands for it: the package
// database knows it on every Debian system), checked on demand and at start:
// the newer version is named, nothing is downloaded, run or closed. A copy in
// a folder of the user's own still asks to install.
TEST_F(UpdaterTest, PackagedInstallNamesTheVersionAndLeavesItToThePackageManager)
{
    PublishInfo("1.2.0.0", "setup/install.sh", Sha256Hex(WriteInstaller("setup/install.sh")));
    const std::string told =
        "Version 1.2.0.0 of Orvanta Reelward Writer is available.\nThis copy was installed with the system's "
        "package manager, which also installs its updates. Please install it with the system's package manager "
        "(package coreutils).";
    struct Case {
        std::string program;
        bool atStart;
    };
    // Two paths to a file known to the package manager: one checked on demand, the other at start.
    for (const Case& c : {Case{"/usr/bin/ls", false}, Case{"/bin/ls", true}}) {
        SCOPED_TRACE(c.program);
        m_boxes.Clear();
        m_main.Clear();
        m_updater->SetInstalledProgram(c.program);
        // Yes to every question: check now, install now (were it asked).
        m_boxes.QueueAnswer(MsgResult::Yes);
        m_boxes.QueueAnswer(MsgResult::Yes);
        if (c.atStart) {
            platform::IniFile(m_settings)
                .WriteString("Updater", "LastCheck", update::DayNumberText(update::CurrentDayNumber() - 8));
            update::OfferAutomaticCheck(*m_updater, nullptr);
            m_updater->WaitForCheck();
        } else {
            RunCheck();
        }
        const std::vector<platform::MessageRequest> shown = m_boxes.Shown();
        // At start, the question to check comes before the notice; on demand, only the notice is
        // shown.
        ASSERT_EQ(shown.size(), c.atStart ? 2u : 1u);
        EXPECT_EQ(shown.back().text, told);
        EXPECT_EQ(shown.back().caption, "Auto Updater");
        EXPECT_EQ(shown.back().icon, platform::MsgIcon::Information);
        EXPECT_EQ(m_main.Texts(),
                  (std::vector<std::string>{"Checking for updates...",
                                            "Version 1.2.0.0 is available. Please install it with the system's "
                                            "package manager."}));
        EXPECT_EQ(m_main.Buttons(), (std::vector<bool>{false, true}));
        EXPECT_EQ(m_main.Closed(), 0);
        EXPECT_EQ(TempFiles(), 0u);
    }
    const std::string log = m_server->Log();
    EXPECT_NE(log.find("GET /sealwright/Update.inf"), std::string::npos) << log;
    // The server saw the update information fetched but never the setup.
    EXPECT_EQ(log.find("/setup/install.sh"), std::string::npos) << "the setup program is never downloaded\n" << log;

    // The user's own copy keeps the updater that installs.
    m_boxes.Clear();
    // A path in the work folder, not known to the package manager, so the install question
    // returns.
    m_updater->SetInstalledProgram(m_work.File("jxdwriter"));
    m_boxes.QueueAnswer(MsgResult::No);
    RunCheck();
    ASSERT_EQ(m_boxes.Count(), 1u);
    EXPECT_EQ(m_boxes.LastText(), kNewVersionQuestion);
    // Leaves time for a wrongly started installer to write the marker before checking that it is
    // absent.
    platform::SleepMs(200);
    EXPECT_FALSE(Exists(m_marker));
}

}  // namespace
