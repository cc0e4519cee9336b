// The start-up verbs: each carried out in the main window's construction
// instead of showing it, with the modal windows scripted on the offscreen
// platform; the installer check before them; only argument 1 counts; and the
// program itself run with a verb, where no display, or one nobody sees, is
// refused with a message.

#include "ExtrasTestSupport.h"
#include "GuiTestSupport.h"
#include "RefServer.h"
#include "TestSupport.h"
#include "UpdateTestSupport.h"

#include "common/Md5.h"
#include "platform/Application.h"
#include "platform/FileSystem.h"
#include "platform/Ini.h"
#include "platform/Paths.h"
#include "platform/Shell.h"
#include "platform/Utf.h"
#include "gui/StartupVerbs.h"
#include "gui/server/PasswordWindow.h"
#include "gui/server/ProxyWindow.h"
#include "core/server/ServerConfig.h"
#include "core/update/Updater.h"
#include "gui/update/AboutWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <curl/curl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using extrastest::OnNextModal;
using guitest::Control;
using testsupport::RefServer;
using testsupport::ScopedVariable;
using updatetest::WaitFor;

// AllowScreenCap=1 makes loaded settings visible: ExpectEndedUnshown checks that the
// screen-capture box and the template stay off, and the first test checks that the file's bytes
// are unchanged.
constexpr const char* kSettings = "[Settings]\nAllowScreenCap=1\n";

// The publisher account the program finds in its data folder.
void SaveAccount(const std::string& user, const std::string& digest, const std::string& address)
{
    // ASSERT_TRUE in a void function only returns from it on failure; the caller goes on.
    server::AccountRecord account;
    account.userName = user;
    account.password = digest;
    account.serverAddress = address;
    ASSERT_TRUE(server::SaveAccount(account));
}

// Every modal window shown while it lives: its class, and then it is closed
// unanswered.
class ModalWindows {
public:
    // The timer fires every 10 ms only while an event loop runs, which includes a modal window's
    // own loop. Polling stops when this object is destroyed, so the tests keep it in an inner
    // scope.
    ModalWindows()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // Only QDialog subclasses are counted and rejected; while no modal widget is active, a
            // tick does nothing.
            if (auto* window = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                // The meta-object's class name includes the namespace, as in
                // "update::AboutWindow".
                m_shown.push_back(window->metaObject()->className());
                window->reject();
            }
        });
        m_timer.start(10);
    }

    const std::vector<std::string>& Shown() const { return m_shown; }

private:
    QTimer m_timer;
    std::vector<std::string> m_shown;
};

// Holds every message until the test lets it through: the update check that
// shows one is still running meanwhile.
class HeldMessages : public platform::ScriptedMessageBoxes {
public:
    // Waits in 5 ms sleeps until the test releases it, so whoever shows the message is held there
    // while the test inspects the windows.
    platform::MsgResult Show(const platform::MessageRequest& request) override
    {
        while (!released)
            platform::SleepMs(5);
        return ScriptedMessageBoxes::Show(request);
    }

    // Atomic because the wait loop reads it while the test's callback sets it.
    std::atomic<bool> released{false};
};

// The libcurl write callback appends each chunk to the string given as WRITEDATA. It returns the
// full byte count, which tells libcurl to go on.
std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// The body `address` answers: to a GET, or to a POST of `form`.
std::string HttpBody(const std::string& address, const char* form = nullptr)
{
    // The unique_ptr runs curl_easy_cleanup on every return path.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    std::string answer;
    curl_easy_setopt(curl.get(), CURLOPT_URL, address.c_str());
    // An empty proxy string makes libcurl use no proxy, even when the environment names one.
    curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");
    // Setting POSTFIELDS, even to "", turns the request into a POST.
    if (form)
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, form);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &AppendBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 60L);
    // Any transfer error, such as a refused connection or the 60 s timeout, gives "<failed>". The
    // tests compare against this to show that nothing answers at an address.
    return curl_easy_perform(curl.get()) == CURLE_OK ? answer : "<failed>";
}

class VerbsTest : public guitest::GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        testsupport::WriteFile(SettingsFile(), kSettings);
        // This digest is what the admin page test later expects in the posted form and must not
        // find in the opened address.
        SaveAccount("ann", "0123456789ABCDEF0123456789ABCDEF", "https://admin.example/writer");
        // The desktop's browser, beside the program: reads the address it is
        // given and sends the form of the page it got, as the page's script does.
        platform::SetShellOpener([this](const std::string& target, const std::string& workingFolder) {
            // Each open is recorded with its working folder and handled on a thread of its own, so
            // the opener returns true at once.
            opened.emplace_back(target, workingFolder);
            // m_browserPages is a list, so the reference to this element stays valid as later
            // opens add more.
            std::string& page = m_browserPages.emplace_back();
            m_browsers.emplace_back([target, &page] {
                // Only a page that holds a POST form gets a second request: an empty POST to the
                // same address, whose reply is kept. Otherwise the page stays empty.
                if (HttpBody(target).find("method=\"post\"") != std::string::npos)
                    page = HttpBody(target, "");
            });
            return true;
        });
    }

    void TearDown() override
    {
        // Every browser thread is joined before the base teardown, so none outlives the fixture.
        BrowserPages();
        GuiTest::TearDown();
    }

    // The pages the browsers ended on, once they are done.
    std::vector<std::string> BrowserPages()
    {
        // Joining first means every page is final before it is copied. Both lists are then
        // emptied, so a later call returns only newer opens.
        for (std::thread& browser : m_browsers)
            browser.join();
        m_browsers.clear();
        std::vector<std::string> pages(m_browserPages.begin(), m_browserPages.end());
        m_browserPages.clear();
        return pages;
    }

    // The main window was never shown, no settings were loaded, and the
    // program is ending.
    static void ExpectEndedUnshown(MainWindow& window)
    {
        // These checks cover the three things a verb must not do: show the window, load the
        // documents given with it, or load the settings file.
        EXPECT_TRUE(platform::IsTerminating());
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(window.Parser().DocumentCount(), 0);
        EXPECT_FALSE(Control<QCheckBox>(window, "CheckAllowScreenCapt")->isChecked()) << "settings were loaded";
        EXPECT_EQ(window.Parser().TemplateRecord().screenCaptureAllowed, 0);
    }

private:
    std::list<std::string> m_browserPages;
    std::list<std::thread> m_browsers;
};

TEST_F(VerbsTest, EachVerbStartsItsTaskWithoutShowingTheWindowOrLoadingSettings)
{
    struct Case {
        std::string verb;
        std::vector<std::string> windows;  // modal windows shown, each closed unanswered
        std::size_t opened;
    };
    // "/ABOUT" shows the verb is matched regardless of letter case. "/adminpage" shows no modal
    // window and hands one address to the opener.
    const Case cases[] = {
        {"/about", {"update::AboutWindow"}, 0},
        {"/ABOUT", {"update::AboutWindow"}, 0},
        {"/configproxy", {"server::ProxyWindow"}, 0},
        {"/newadminpass", {"server::PasswordWindow"}, 0},
        {"/adminpage", {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verb);
        // ClearTerminate resets the ending flag the previous case set, so IsTerminating in
        // ExpectEndedUnshown reflects this case alone.
        platform::ClearTerminate();
        opened.clear();
        std::unique_ptr<MainWindow> window;
        {
            // ModalWindows lives only for the StartWindow call, so its polling cannot close
            // anything once the case's checks begin.
            const ModalWindows modals;
            // A document is passed after the verb, yet ExpectEndedUnshown finds none loaded.
            window = StartWindow({c.verb, Document("film")});
            EXPECT_EQ(modals.Shown(), c.windows);
        }
        ExpectEndedUnshown(*window);
        EXPECT_EQ(opened.size(), c.opened);
        EXPECT_TRUE(dialogs.Requests().empty()) << "no Open dialog";
        EXPECT_EQ(boxes.Count(), 0u) << boxes.LastText();
        EXPECT_EQ(testsupport::ReadFile(SettingsFile()), kSettings) << "the settings file is left alone";
    }
}

TEST_F(VerbsTest, AboutCheckForUpdatesShowsTheBoxAgainUntilTheCheckEnds)
{
    // TMPDIR points at a folder of this test for as long as it runs.
    const testsupport::TempDir tmp;
    const ScopedVariable useTmp("TMPDIR", tmp.Path());
    const testsupport::TempDir files;
    // The offered version is the program's own, so the check ends with the no-update message
    // asserted below.
    testsupport::WriteFile(files.File("Update.inf"), "[jxdwriter]\nVers=1.1.4.424\n");
    // An HTTPS server serves Update.inf, and the settings point the updater at it and at the
    // server's certificate authority file.
    RefServer server({.https = true, .staticFolder = files.Path()});
    platform::IniFile settings(SettingsFile());
    settings.WriteString("Updater", "UpdateUrl", server.Address() + "/Update.inf");
    settings.WriteString("Updater", "CAFile", RefServer::CertificateAuthorityFile());
    // The completion message is held until the second About window has been inspected, which keeps
    // the check running meanwhile.
    HeldMessages messages;
    const platform::ScopedMessageBoxes useHeld(messages);

    int shown = 0;
    // Clicking Update starts the check. The registration made inside this callback handles the
    // next About window, the one shown while the check runs.
    OnNextModal<update::AboutWindow>([&](update::AboutWindow* box) {
        ++shown;
        EXPECT_EQ(Control<QLabel>(*box, "LblVersion")->text(), "Version 1.1.4");
        EXPECT_EQ(box->parentWidget(), Form1) << "owned by the main window";
        QTest::mouseClick(Control<QPushButton>(*box, "ButtUpdate"), Qt::LeftButton);
        OnNextModal<update::AboutWindow>([&](update::AboutWindow* again) {
            ++shown;
            QPushButton* ok = Control<QPushButton>(*again, "ButtOK");
            EXPECT_FALSE(ok->isEnabled());
            EXPECT_FALSE(Control<QPushButton>(*again, "ButtUpdate")->isEnabled());
            again->close();
            // close() is refused while the check runs, so the window must still be visible.
            EXPECT_TRUE(again->isVisible()) << "refuses to close while the check runs";
            // Releasing the held message lets the check finish, after which OK is enabled again.
            messages.released = true;
            // An ASSERT inside the lambda returns only from the lambda, not from the test.
            ASSERT_TRUE(WaitFor([&] { return ok->isEnabled(); }));
            EXPECT_EQ(Control<QLabel>(*again, "LblVersion")->text(), "Version 1.1.4") << "its text back";
            QTest::mouseClick(ok, Qt::LeftButton);
        });
    });
    // The day number is taken before the start, so the LastCheck the check writes must be at least
    // this, with 1e-6 allowed for the stored value's rounding.
    const double start = update::CurrentDayNumber();
    auto window = StartWindow({"/about"});
    // Two showings: the first, and the one during the check.
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(messages.LastText(), "Update check complete.  You are on the current version - no update is required.");
    EXPECT_FALSE(window->Updater().CheckRunning());
    EXPECT_GE(update::ParseDayNumber(settings.ReadString("Updater", "LastCheck", "")), start - 1e-6);
    ExpectEndedUnshown(*window);
}

TEST_F(VerbsTest, ConfigProxySavesWhatOkConfirms)
{
    OnNextModal<server::ProxyWindow>([](server::ProxyWindow* window) {
        EXPECT_EQ(window->parentWidget(), Form1);
        // Ticking the box turns the proxy on, so the saved connectionType is 1, with the address
        // and port as typed.
        Control<QCheckBox>(*window, "CheckUseProxy")->click();
        Control<QLineEdit>(*window, "EditProxAdress")->setText("proxy.verb.example");
        Control<QLineEdit>(*window, "EditProxPort")->setText("3128");
        // Button1 is the button that must save what was set.
        QTest::mouseClick(Control<QPushButton>(*window, "Button1"), Qt::LeftButton);
    });
    auto window = StartWindow({"/configproxy"});
    const server::ConnectionSettings saved = server::LoadConnectionSettings(SettingsFile());
    EXPECT_EQ(saved.connectionType, 1);
    EXPECT_EQ(saved.proxyAddress, "proxy.verb.example");
    EXPECT_EQ(saved.proxyPort, 3128);
    ExpectEndedUnshown(*window);
}

TEST_F(VerbsTest, NewAdminPassChangesThePasswordOnTheServer)
{
    // The default RefServer receives the change, and its log line shows the POST the program made.
    RefServer server;
    OnNextModal<server::PasswordWindow>([](server::PasswordWindow* window) {
        // The same text goes into both fields, so the confirmation matches.
        QTest::keyClicks(Control<QLineEdit>(*window, "EditPass"), "Verb secret 2");
        QTest::keyClicks(Control<QLineEdit>(*window, "EditPassConfirm"), "Verb secret 2");
        QTest::mouseClick(Control<QPushButton>(*window, "ButtOk"), Qt::LeftButton);
    });
    auto window = StartWindow({"/newadminpass"});
    updatetest::ExpectOnlyBox(boxes, "Password successfully changed.", "Orvanta Reelward Writer",
                              platform::MsgIcon::Information);
    server::AccountRecord account;
    server::LoadAccount(account);
    // The saved account holds the upper-case MD5 hex of the new password, not the password itself.
    EXPECT_EQ(account.password, common::Md5HexUpper("Verb secret 2"));
    EXPECT_NE(server.Log().find("POST /ChangeWriterPassword user=publisher status=200"), std::string::npos)
        << server.Log();
    ExpectEndedUnshown(*window);
}

TEST_F(VerbsTest, AdminPageOpensTheAccountsPageOrSaysThereIsNoAccount)
{
    // With the account from SetUp, exactly one address reaches the opener.
    auto window = StartWindow({"/adminpage"});
    ASSERT_EQ(opened.size(), 1u);
    // A one-shot address on the loopback interface, without the credential.
    const std::string address = opened[0].first;
    EXPECT_TRUE(address.starts_with("http://127.0.0.1:")) << address;
    // The credential saved in SetUp must not appear in the address.
    EXPECT_EQ(address.find("0123456789ABCDEF0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(opened[0].second, "/");
    // Waits for the browser thread; its page is the reply to the empty POST.
    const std::vector<std::string> pages = BrowserPages();
    ASSERT_EQ(pages.size(), 1u);
    // The form posts to the account's server address plus the admin page and carries the user and
    // the digest as fields, so the credential travels only in the page body.
    for (const char* expected : {"method=\"post\"", "action=\"https://admin.example/writer/writer_admin.jsp\"",
                                 "name=\"un\" value=\"ann\"", "name=\"pw\" value=\"0123456789ABCDEF0123456789ABCDEF\""})
        EXPECT_NE(pages[0].find(expected), std::string::npos) << expected << "\n" << pages[0];
    // The address serves once, and afterwards the connection fails.
    EXPECT_EQ(HttpBody(address), "<failed>") << "nobody answers there afterwards";
    EXPECT_EQ(boxes.Count(), 0u);
    ExpectEndedUnshown(*window);

    // Without the account file the verb opens nothing and shows an error box owned by the main
    // window.
    platform::RemoveFile(platform::WriterDataFolder(false) + platform::kAccountFileName);
    platform::ClearTerminate();
    opened.clear();
    window = StartWindow({"/adminpage"});
    EXPECT_TRUE(opened.empty()) << "no page without an account";
    const platform::MessageRequest told = updatetest::ExpectOnlyBox(
        boxes, server::NoAccountMessage(), "Orvanta Reelward Writer", platform::MsgIcon::Error);
    // Casting through QWidget* gives the same pointer value the request's owner holds.
    EXPECT_EQ(told.owner, static_cast<void*>(static_cast<QWidget*>(window.get())));
    ExpectEndedUnshown(*window);
}

TEST_F(VerbsTest, InstallerFileBlocksEveryVerb)
{
    // The program runs from a folder with a leftover installer file.
    const testsupport::TempDir programFolder;
    // The leftover file is checked before every verb, /batchup included: no modal window, no
    // opener call, only the warning box, and the program still ends unshown.
    UseProgramFolder(programFolder, {"is-1.tmp"});
    for (const char* verb : {"/about", "/configproxy", "/batchup", "/newadminpass", "/adminpage"}) {
        SCOPED_TRACE(verb);
        platform::ClearTerminate();
        boxes.Clear();
        std::unique_ptr<MainWindow> window;
        {
            const ModalWindows modals;
            window = StartWindow({verb});
            // The message after EXPECT is evaluated only on failure, so Shown()[0] is read only
            // when the list is not empty.
            EXPECT_TRUE(modals.Shown().empty()) << modals.Shown()[0];
        }
        EXPECT_TRUE(opened.empty());
        updatetest::ExpectOnlyBox(boxes,
                                  "New version Install/Upgrade detected.\n Please restart your system before using "
                                  "the new version of Orvanta Reelward Writer.",
                                  "Orvanta Reelward Writer", platform::MsgIcon::Warning);
        ExpectEndedUnshown(*window);
    }
}

TEST_F(VerbsTest, OnlyTheVerbInArgumentOneIsCarriedOut)
{
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> windows;
        std::size_t opened;
    };
    // Only the first argument's verb is carried out. For example, {"/adminpage", "/about"} opens
    // one page and shows no About window.
    const Case cases[] = {
        {{"/adminpage", "/about"}, {}, 1},
        {{"/about", "/adminpage", "/configproxy"}, {"update::AboutWindow"}, 0},
        {{"/configproxy", "/newadminpass"}, {"server::ProxyWindow"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        platform::ClearTerminate();
        opened.clear();
        std::unique_ptr<MainWindow> window;
        {
            const ModalWindows modals;
            window = StartWindow(c.arguments);
            EXPECT_EQ(modals.Shown(), c.windows);
        }
        EXPECT_EQ(opened.size(), c.opened);
        ExpectEndedUnshown(*window);
    }

    // A verb after a document is a file name like any other.
    platform::ClearTerminate();
    // After a document, "/about" is just another file name: no modal window, the window shown, the
    // program still running, and one document listed.
    const ModalWindows modals;
    auto window = StartWindow({Document("film"), "/about"});
    EXPECT_TRUE(modals.Shown().empty());
    EXPECT_FALSE(platform::IsTerminating());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->Parser().DocumentCount(), 1);
}

// CanStartHere decides from the arguments and the display variables alone, and writes any refusal
// to err. For example, "/about" runs on the default platform with DISPLAY or WAYLAND_DISPLAY set,
// but is refused on offscreen even with DISPLAY set; "/batchup docs/a.kvq" runs with no display at
// all.
TEST(VerbDisplayTest, VerbsThatNeedADisplayAreRefusedWithoutOne)
{
    struct Case {
        std::string verb;  // the arguments after the program, separated by blanks
        std::optional<std::string> platform;  // QT_QPA_PLATFORM
        bool x11;
        bool wayland;
        bool runs;
    };
    const Case cases[] = {
        {"/about", std::nullopt, true, false, true},
        {"/about", std::nullopt, false, true, true},
        {"/about", std::nullopt, false, false, false},
        {"/about", "offscreen", true, false, false},
        {"/configproxy", "minimal", false, false, false},
        {"/newadminpass", "xcb", false, true, false},
        {"/newadminpass", "wayland-egl", false, true, true},
        {"/newadminpass", "vnc:size=800x600", false, false, true},
        {"/adminpage", "offscreen", false, false, true},
        {"/adminpage", std::nullopt, false, false, false},
        {"/batchup", std::nullopt, false, false, false},
        {"/batchup /NOBACKUP", "offscreen", false, false, false},
        {"/batchup /NOBACKUP", std::nullopt, true, false, true},
        {"/batchup docs/a.kvq", std::nullopt, false, false, true},
        {"/batchup docs/a.kvq /NOPROGRESS", "offscreen", false, false, true},
        {"film.swf", std::nullopt, false, false, false},
        {"film.swf", "offscreen", false, false, true},
        {"film.swf", std::nullopt, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verb + " on " + c.platform.value_or("(default)"));
        // Each variable takes the case's value, or none where the case has nullopt, for the length
        // of one iteration.
        const ScopedVariable platform("QT_QPA_PLATFORM", c.platform);
        const ScopedVariable x11("DISPLAY", c.x11 ? std::optional<std::string>(":0") : std::nullopt);
        const ScopedVariable wayland("WAYLAND_DISPLAY",
                                     c.wayland ? std::optional<std::string>("wayland-0") : std::nullopt);
        // The vector starts with the program path as argument 0, as on a real command line; the
        // verb text, split on blanks, follows it.
        std::vector<std::u16string> arguments{u"/opt/jxd/jxdwriter"};
        std::istringstream words(c.verb);
        for (std::string word; words >> word;)
            arguments.push_back(platform::Utf8ToUtf16(word));
        std::ostringstream err;
        EXPECT_EQ(CanStartHere(arguments, err), c.runs);
        // A refusal starts with "jxdwriter" plus the first word of a verb. For example, "/batchup
        // /NOBACKUP" gives "jxdwriter /batchup: ", and a file name gives just "jxdwriter: ".
        const std::string who = c.verb.front() == '/' ? "jxdwriter " + c.verb.substr(0, c.verb.find(' ')) : "jxdwriter";
        // rfind from position 0 returns 0 only when the text starts with the prefix.
        if (c.runs)
            EXPECT_EQ(err.str(), "");
        else
            EXPECT_EQ(err.str().rfind(who + ": ", 0), 0u) << err.str();
    }
}

// The program itself, run on Qt's offscreen platform as a test runs it.
class VerbsProgramTest : public ::testing::Test {
protected:
    // Runs the program with `arguments`; gives its exit code and what it wrote
    // to standard error.
    int Run(const std::vector<std::string>& arguments, std::string& errors)
    {
        // The error file is removed first, so an earlier run's output is never read as this one's.
        const std::string errorFile = m_folder.File("stderr.txt");
        platform::RemoveFile(errorFile);
        const std::string program = testsupport::BinFolder() + "/jxdwriter";
        const int code = testsupport::RunProgram(program, arguments, nullptr, errorFile);
        // With no error file there was no output, and errors is left empty.
        errors = platform::PathExists(errorFile) ? testsupport::ReadFile(errorFile) : "";
        return code;
    }

    // A fake xdg-open first on PATH. It records its environment (Seen("env")),
    // its whole command line as the system shows it to every user
    // (Seen("cmdline"), NUL-separated) and its argument (Opened()), and then
    // runs the shell commands `then`, which find the argument in "$1".
    void RecordShellOpens(const std::string& then = {})
    {
        std::filesystem::create_directories(m_folder.File("bin"));
        const std::string script = m_folder.File("bin/xdg-open");
        const std::string seen = m_folder.File("seen");
        // The script records the command line that /proc shows any user, and its environment. It
        // then writes $1 to a ".part" file and renames it, so a reader of Opened() never sees a
        // half-written address.
        testsupport::WriteFile(script, "#!/bin/sh\n"
                                       "cat /proc/$$/cmdline > '" + seen + ".cmdline'\n"
                                       "env > '" + seen + ".env'\n"
                                       "printf '%s' \"$1\" > '" + Opened() + ".part' && mv '" + Opened() +
                                           ".part' '" + Opened() + "'\n" + then);
        // owner_all includes the execute bit the script needs to run as xdg-open.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        // With bin first on PATH, this script is the xdg-open the program finds.
        m_path.emplace("PATH", m_folder.File("bin") + ":" + std::getenv("PATH"));
    }
    std::string Opened() const { return m_folder.File("opened.txt"); }
    std::string Seen(const std::string& what) const { return testsupport::ReadFile(m_folder.File("seen." + what)); }

    testsupport::TempDir m_folder;
    std::optional<ScopedVariable> m_path;
    // Both display variables are left without a value for each test of this fixture, so only
    // QT_QPA_PLATFORM decides whether a display is offered.
    const ScopedVariable m_noDisplay{"DISPLAY", std::nullopt};
    const ScopedVariable m_noWayland{"WAYLAND_DISPLAY", std::nullopt};
};

// Shell commands that show the address "$1" in a real browser (Chromium
// without a window, its profile, runtime and temporary files in `folder`)
// and leave the page it ended on in folder/dom once it is done.
std::string ShowInBrowser(const std::string& folder)
{
    // Everything the browser writes goes under folder: its home, temporary and runtime files and
    // its profile. That keeps the runtime and TMPDIR folders the test checks empty. The virtual
    // time budget lets the page's script run before the DOM is dumped, and the rename makes dom
    // appear only once it is complete.
    return "mkdir -p -m 700 '" + folder + "/home'\n"
           "HOME='" + folder + "/home' TMPDIR='" + folder + "/home' XDG_RUNTIME_DIR='" + folder + "/home' "
           "chromium --headless --no-sandbox "
           "--no-proxy-server --no-first-run --user-data-dir='" + folder + "/profile' --virtual-time-budget=5000 "
           "--dump-dom \"$1\" > '" + folder + "/dom.part' 2> '" + folder + "/browser.log'\n"
           "mv '" + folder + "/dom.part' '" + folder + "/dom'\n";
}

// How often the server's log says the account's page was posted.
std::size_t AccountPagePosts(const std::string& log)
{
    const std::string line = "POST /admin/writer_admin.jsp user=publisher status=200\n";
    std::size_t posts = 0;
    // The search resumes one past each match and counts every occurrence of the whole line, status
    // included.
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
        ++posts;
    return posts;
}

TEST_F(VerbsProgramTest, AdminPageReachesTheAccountPageInARealBrowserWithoutTheCredentialInSight)
{
    // The test needs a browser on the machine and stops here when the lookup fails.
    ASSERT_EQ(std::system("command -v chromium > /dev/null"), 0) << "scripts/install-deps.sh installs chromium";
    // basePath "/admin" matches the path AccountPagePosts counts.
    RefServer server({.basePath = "/admin"});  // writes the account file the program reads
    const std::string digest = server.PasswordDigest();
    // VerbDisplayTest shows that /adminpage is allowed on offscreen without a display.
    const ScopedVariable offscreen("QT_QPA_PLATFORM", "offscreen");
    const std::string runtime = m_folder.File("runtime");
    std::filesystem::create_directory(runtime);
    // The runtime folder is owner-only, and anything the program leaves in it or in tmp fails the
    // test below.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const ScopedVariable useRuntime("XDG_RUNTIME_DIR", runtime);
    const testsupport::TempDir tmp;
    const ScopedVariable useTmp("TMPDIR", tmp.Path());

    struct Case {
        const char* name;
        std::string before;  // what the opener does before it starts the browser
        unsigned busy;       // processes that keep the processors busy meanwhile
    };
    const std::string readFirst = m_folder.File("read-first");
    // hardware_concurrency may return 0, so max keeps the count at one or more.
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    // The first opener reads the address, through curl for http or cat otherwise, before the
    // browser starts; the address must still serve the form afterwards. The second starts the
    // browser 5 s late, so the program must wait for it. The third spins twice as many shells as
    // there are processors.
    const Case cases[] = {
        // It reads what it is given to learn its type; the browser takes a
        // few seconds to start after that.
        {"an opener that reads the page first",
         "case \"$1\" in http*) curl -s --noproxy '*' \"$1\";; *) cat \"$1\";; esac > '" + readFirst + "'\nsleep 3\n", 0},
        {"a browser that starts five seconds late", "sleep 5\n", 0},
        {"a loaded machine", "", 2 * processors},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own browser folder, numbered by run.
        const std::string browser = m_folder.File("browser" + std::to_string(++run));
        RecordShellOpens(c.before + ShowInBrowser(browser));
        std::vector<std::unique_ptr<testsupport::ChildProcess>> load;
        for (unsigned i = 0; i < c.busy; ++i)
            load.push_back(std::make_unique<testsupport::ChildProcess>("/bin/sh",
                                                                       std::vector<std::string>{"-c", "while :; do :; done"}));
        // Counting the posts before the run lets the check below require exactly one post from
        // this run.
        const std::size_t postsBefore = AccountPagePosts(server.Log());
        testsupport::ChildProcess program(testsupport::BinFolder() + "/jxdwriter", {"/adminpage"},
                                          m_folder.File("stderr.txt"));
        // Allows up to 240 s for the browser's DOM to appear, which leaves room for the loaded
        // case; on timeout the browser's log is printed.
        EXPECT_TRUE(WaitFor([&] { return testsupport::Exists(browser + "/dom"); }, 240000))
            << testsupport::ReadFile(browser + "/browser.log");
        // The program must then end within 30 s, with exit code 0.
        EXPECT_TRUE(WaitFor([&] { return !program.Running(); }, 30000)) << "ends once the browser has the page";
        EXPECT_EQ(program.Stop(), 0);
        // The busy processes are dropped before the checks.
        load.clear();

        // The browser ended on the account's page.
        const std::string dom = testsupport::Exists(browser + "/dom") ? testsupport::ReadFile(browser + "/dom") : "";
        EXPECT_NE(dom.find("<h1>Account publisher</h1>"), std::string::npos) << dom;
        EXPECT_EQ(AccountPagePosts(server.Log()), postsBefore + 1) << server.Log();
        // No credential where other users or programs see it, nothing left.
        const std::string address = testsupport::ReadFile(Opened());
        // The address must be loopback with a port and a path of exactly 64 lowercase hex digits.
        EXPECT_TRUE(std::regex_match(address, std::regex("http://127\\.0\\.0\\.1:[0-9]+/[0-9a-f]{64}"))) << address;
        EXPECT_NE(Seen("cmdline").find(address), std::string::npos) << "the opener is given the address";
        // The digest appears neither in the opener's visible command line nor in its environment.
        EXPECT_EQ(Seen("cmdline").find(digest), std::string::npos) << Seen("cmdline");
        EXPECT_EQ(Seen("env").find(digest), std::string::npos);
        EXPECT_EQ(HttpBody(address), "<failed>") << "nobody answers there afterwards";
        // Every entry left in the runtime or temporary folder is a failure.
        for (const std::string& folder : {runtime, tmp.Path()})
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                ADD_FAILURE() << "left behind: " << entry.path();
    }
    // readFirst holds what the first case's opener read before its browser started: the POST form,
    // without the digest.
    const std::string readByOpener = testsupport::ReadFile(readFirst);
    EXPECT_NE(readByOpener.find("method=\"post\""), std::string::npos) << readByOpener;
    EXPECT_EQ(readByOpener.find(digest), std::string::npos) << "a reader of the address gets no credential";
}

TEST_F(VerbsProgramTest, WindowVerbsWithoutADisplayTheUserSeesAreRefused)
{
    // The fake opener is in place so that any verb reaching it would leave Opened() behind; the
    // final check finds none.
    RecordShellOpens();
    struct Case {
        std::string verb;
        std::optional<std::string> platform;
        std::string says;
    };
    // Each refusal exits with kExitNoDisplay and writes "jxdwriter <verb>: " followed by the
    // reason.
    const Case cases[] = {
        {"/about", "offscreen", "its window cannot be answered on the \"offscreen\" platform"},
        {"/newadminpass", "minimal", "its window cannot be answered on the \"minimal\" platform"},
        {"/configproxy", std::nullopt, "no display to show its window on"},
        {"/adminpage", std::nullopt, "no display to show the browser on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verb);
        const ScopedVariable platform("QT_QPA_PLATFORM", c.platform);
        std::string errors;
        EXPECT_EQ(Run({c.verb}, errors), kExitNoDisplay);
        EXPECT_NE(errors.find("jxdwriter " + c.verb + ": " + c.says), std::string::npos) << errors;
    }
    EXPECT_FALSE(testsupport::Exists(Opened()));
}

TEST_F(VerbsProgramTest, HelpAndVersionPrintWithoutADisplayAndEnd)
{
    // No display of any kind: the program must not need one to answer.
    const ScopedVariable noPlatform("QT_QPA_PLATFORM", std::nullopt);
    const std::string program = testsupport::BinFolder() + "/jxdwriter";
    const std::string errorFile = m_folder.File("stderr.txt");
    std::string help;
    // --help exits 0 with the usage text on standard output, and every verb and option must be
    // named in it.
    EXPECT_EQ(testsupport::RunProgram(program, {"--help"}, &help, errorFile), 0);
    EXPECT_EQ(help.rfind("Usage: jxdwriter [movie.swf ...]\n", 0), 0u) << help;
    for (const char* option : {"/batchup", "/about", "/configproxy", "/newadminpass", "/adminpage", "/NOBACKUP",
                               "/NOPROGRESS", "/NOERRORS", "--version"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    std::string version;
    EXPECT_EQ(testsupport::RunProgram(program, {"--version"}, &version, errorFile), 0);
    // --version prints the name and the full four-part version, and nothing else.
    EXPECT_EQ(version, "jxdwriter 1.1.4.424\n");
    // Neither --help nor --version may write anything to standard error.
    EXPECT_FALSE(platform::PathExists(errorFile) && !testsupport::ReadFile(errorFile).empty())
        << testsupport::ReadFile(errorFile);
    // Anywhere but first, it is a file name like any other: without a display
    // the window cannot start.
    std::string output;
    // In second place, "--help" is a file name, so the window must start; without a display the
    // program exits with kExitNoDisplay and prints nothing.
    EXPECT_EQ(testsupport::RunProgram(program, {"film.swf", "--help"}, &output, errorFile), kExitNoDisplay);
    EXPECT_EQ(output, "");
}

}  // namespace
