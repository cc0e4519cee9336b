// The main window without a publisher account: the bar that says so, the
// import of the account file the server's operator gives (a good file, a file
// that is no account, an account the server refuses), and a trial with the
// reference server started on this computer.

#include "GuiTestSupport.h"

#include "ChildProcess.h"
#include "RefServer.h"
#include "core/server/AccountFile.h"
#include "core/server/LocalTestServer.h"
#include "core/server/OrvanServer.h"
#include "core/server/ServerConfig.h"
#include "platform/FileSystem.h"
#include "platform/Ini.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include <filesystem>
#include <sys/stat.h>

namespace {

using guitest::Control;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Each test runs with no account file in the writer's data folder. That is the only state in which
// the bar is shown, so a file left by an import or a trial must not reach the next test.
class AccountBarTest : public guitest::GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        // Removed after the base fixture's setup, so every test starts with no account whatever an
        // earlier run left behind.
        platform::RemoveFile(server::AccountFilePath());
    }
    void TearDown() override
    {
        // Removed before the base teardown, so the refused account, the imported one or the
        // trial's own account does not outlive the test.
        platform::RemoveFile(server::AccountFilePath());
        GuiTest::TearDown();
    }

    // PATH with the reference server's folder first: it is installed.
    static std::string PathWithServer()
    {
        // The folder of the reference server program. With it first on PATH, the window offers the
        // trial; the first test shows the button is hidden without it.
        const std::string folder = std::filesystem::path(testsupport::RefServer::ProgramPath()).parent_path();
        const char* path = std::getenv("PATH");
        // An unset PATH falls back to "/usr/bin:/bin", so the result is never the server folder
        // with an empty entry after it.
        return folder + ":" + (path ? path : "/usr/bin:/bin");
    }

    // The account file a server's operator hands out, for `server`, saved
    // outside the writer's data folder.
    std::string OperatorsFile(const testsupport::RefServer& server, const std::string& name)
    {
        // A RefServer leaves its account file at AccountFilePath, which is why the first test's
        // last window has no bar. Moving that file here leaves the window without an account, so
        // the account can only come back through an import.
        const std::string path = folder.File(name);
        std::filesystem::rename(server::AccountFilePath(), path);
        ::chmod(path.c_str(), 0644);
        return path;
    }

    static QString BarText(MainWindow& window) { return Control<QLabel>(window, "LblAccount")->text(); }
    static bool BarShown(MainWindow& window) { return Control<QFrame>(window, "PanelAccount")->isVisible(); }
};

TEST_F(AccountBarTest, WithoutAnAccountTheBarOffersTheImportAndATrialWhereTheServerIsInstalled)
{
    // The same start is run twice, without and with the server folder on PATH; only the trial
    // button may differ between the passes.
    for (const bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "reference server installed" : "no reference server");
        // Held in an optional so PATH is changed only in the installed pass and is restored when
        // each pass ends.
        std::optional<testsupport::ScopedVariable> path;
        if (installed)
            path.emplace("PATH", PathWithServer());
        auto window = StartWithDocuments({Document("film")});
        ASSERT_TRUE(BarShown(*window));
        EXPECT_TRUE(BarText(*window).startsWith("No publisher account is set up")) << BarText(*window).toStdString();
        EXPECT_TRUE(Control<QPushButton>(*window, "ButtImportAccount")->isVisible());
        EXPECT_EQ(Control<QPushButton>(*window, "ButtTryLocalServer")->isVisible(), installed);
        // The lack of an account is reported only in the bar, never with a message box.
        EXPECT_EQ(boxes.Count(), 0u) << "the bar says it; no box";
    }
    // With an account there is nothing to say.
    const testsupport::RefServer server;
    // The server constructed just above leaves its account file in the data folder, so this window
    // starts with an account and hides the bar.
    auto window = StartWithDocuments({Document("film")});
    EXPECT_FALSE(BarShown(*window));
}

TEST_F(AccountBarTest, ImportChecksTheFileKeepsItForItsOwnerAndTriesItAgainstTheServer)
{
    testsupport::RefServer server;
    const std::string good = OperatorsFile(server, "acme.ini");
    // The same user and address as the good account, but a password the server does not accept.
    const std::string refused = folder.File("refused.ini");
    {
        // Scoped so the IniFile is gone before the refused case is imported and read back.
        platform::IniFile file(refused);
        file.WriteString("Account", "UserName", server.Settings().user);
        file.WriteString("Account", "Password", "00000000000000000000000000000000");
        file.WriteString("Account", "Server", server.Address());
    }
    // Content that is not INI at all; it must be rejected before anything is copied.
    const std::string movie = Document("movie.swf", "FWS a Flash movie, no account");
    struct Case {
        const char* what;
        std::string file;
        bool imported;
        const char* says;  // how the bar's text begins
    };
    // The good file comes last, so the window ends up using it. The checks after the loop on the
    // log and on the user name rely on that order.
    const Case cases[] = {
        {"a file that is no account", movie, false, "This is not an account file"},
        {"an account the server refuses", refused, true, "The account file was imported, but the server"},
        {"the operator's account file", good, true, "The account \"publisher\" works with"},
    };
    auto window = StartWithDocuments({Document("film")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without an account, so the existence check below tells whether this
        // import wrote the file.
        platform::RemoveFile(server::AccountFilePath());
        // The next open-file dialog answers with this case's path.
        dialogs.QueueAnswer({c.file});
        Control<QPushButton>(*window, "ButtImportAccount")->click();
        EXPECT_TRUE(BarText(*window).startsWith(c.says)) << BarText(*window).toStdString();
        EXPECT_TRUE(BarShown(*window));
        // An assertion rather than an expectation, so the content and mode checks never run on a
        // missing file.
        ASSERT_EQ(platform::IsExistingFile(server::AccountFilePath()), c.imported);
        if (c.imported) {
            // The import copies the file byte for byte, even for an account the server refuses.
            EXPECT_EQ(ReadFile(server::AccountFilePath()), ReadFile(c.file));
            struct stat info {};
            ASSERT_EQ(::stat(server::AccountFilePath().c_str(), &info), 0);
            // The 07777 mask keeps only the permission, setuid, setgid and sticky bits and drops
            // the file-type bits stat adds.
            EXPECT_EQ(info.st_mode & 07777, 0600u) << "readable by its owner only";
        }
    }
    // The good account reached the server and was answered with status 200.
    EXPECT_NE(server.Log().find("/GetGroups2 user=publisher status=200"), std::string::npos);
    EXPECT_EQ(window->Server()->Account().userName, "publisher") << "the window uses the imported account";
    EXPECT_FALSE(Control<QPushButton>(*window, "ButtTryLocalServer")->isVisible());
    EXPECT_EQ(boxes.Count(), 0u) << "every outcome is told in the bar";

    // The request of the last import, which used the same dialog settings as every other.
    const platform::OpenFileRequest request = dialogs.Requests().back();
    EXPECT_EQ(request.filter, "Account files (*.ini)|*.ini|All Files (*)|*");
    EXPECT_FALSE(request.multiSelect);

    // A cancelled dialog changes nothing.
    const QString before = BarText(*window);
    // An empty answer stands for a cancelled dialog.
    dialogs.QueueAnswer({});
    Control<QPushButton>(*window, "ButtImportAccount")->click();
    EXPECT_EQ(BarText(*window), before);
}

TEST_F(AccountBarTest, AccountFilesAreCheckedBeforeTheyAreTaken)
{
    struct Case {
        const char* what;
        std::string content;
        const char* says;  // empty: an account file
    };
    // "no web address" shows that an ftp address does not count as a server address. "too large"
    // pads past CheckAccountFile's size limit with 70 KiB of ';' comment lines.
    const Case cases[] = {
        {"complete", "[Account]\nUserName=a\nPassword=5EF50BDFAEBA5BE9DABDC9804099A663\nServer=https://x.example/w\n", ""},
        {"no section", "UserName=a\n", "This is not an account file"},
        {"no user", "[Account]\nPassword=P\nServer=https://x.example/\n", "The account file names no user"},
        {"no password", "[Account]\nUserName=a\nServer=https://x.example/\n", "The account file holds no password"},
        {"no web address", "[Account]\nUserName=a\nPassword=P\nServer=ftp://x.example/\n",
         "The account file names no server address"},
        {"too large", "[Account]\n" + std::string(70 * 1024, ';'), "This file is too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(folder.File("account.ini"), c.content);
        const std::string says = server::CheckAccountFile(folder.File("account.ini"));
        // starts_with("") holds for any result, so this check alone cannot tell success from
        // failure; the next line does that.
        EXPECT_TRUE(says.starts_with(c.says)) << says;
        // An empty result means an account file. Example: "complete" must give exactly "", while
        // "no section" must give a non-empty message.
        EXPECT_EQ(says.empty(), std::string(c.says).empty()) << says;
    }
    // A folder is refused before any attempt to read it.
    EXPECT_TRUE(server::CheckAccountFile(folder.Path()).starts_with("This is not a file"));
    EXPECT_TRUE(server::CheckAccountFile(folder.File("missing.ini")).starts_with("The file cannot be read"));
}

TEST_F(AccountBarTest, ATrialStartsTheReferenceServerWithATestAccountAndGoesOnAtTheNextStart)
{
    // PATH holds the server folder for the whole test, so both windows can run the reference
    // server.
    const testsupport::ScopedVariable path("PATH", PathWithServer());
    std::string address;
    {
        auto window = StartWithDocuments({Document("film")});
        Control<QPushButton>(*window, "ButtTryLocalServer")->click();
        // On failure, the bar's text says why the trial did not start.
        ASSERT_NE(window->TestServer(), nullptr) << BarText(*window).toStdString();
        ASSERT_TRUE(window->TestServer()->Running());
        address = window->TestServer()->Address();
        EXPECT_TRUE(BarText(*window).contains("Trial Library")) << BarText(*window).toStdString();
        EXPECT_FALSE(Control<QPushButton>(*window, "ButtTryLocalServer")->isVisible());
        // The window's server connection switches to the trial server and its account at once.
        EXPECT_EQ(window->Server()->Account().serverAddress, address);
        EXPECT_EQ(window->Server()->Account().userName, "trial");
        struct stat info {};
        ASSERT_EQ(::stat(server::AccountFilePath().c_str(), &info), 0);
        // The trial's account file is kept readable by its owner only, just like an imported one.
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        std::string why;
        EXPECT_TRUE(server::TryAccount(*window->Server(), why)) << why;
        // The trial library holds a single publication, with id "1".
        EXPECT_EQ(window->Server()->PublicationIds(), std::vector<std::string>{"1"});
        EXPECT_EQ(boxes.Count(), 0u);
    }
    const int port = std::stoi(address.substr(address.rfind(':') + 1));
    // The port must no longer answer, proving the server ended with the window.
    EXPECT_FALSE(testsupport::WaitForPort(port, 200)) << "the server ends with the window";

    // The next start goes on with the trial, on the same address.
    auto window = StartWithDocuments({Document("film")});
    // The saved trial account makes the next start run the reference server again.
    ASSERT_NE(window->TestServer(), nullptr) << BarText(*window).toStdString();
    // The same address as before, so the saved account file stays valid across starts.
    EXPECT_EQ(window->TestServer()->Address(), address);
    EXPECT_TRUE(BarText(*window).startsWith("You are trying the writer")) << BarText(*window).toStdString();
    std::string why;
    EXPECT_TRUE(server::TryAccount(*window->Server(), why)) << why;
}

}  // namespace
