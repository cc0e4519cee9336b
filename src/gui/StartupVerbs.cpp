// The start-up verbs: an administrative task carried out instead of showing
// the main window.

#include "gui/StartupVerbs.h"

#include "platform/Application.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "platform/Utf.h"
#include "gui/mainwindow/MainWindow.h"
#include "core/server/AdminPage.h"
#include "gui/server/PasswordWindow.h"
#include "gui/server/ProxyWindow.h"
#include "core/server/ServerConfig.h"
#include "gui/update/AboutWindow.h"
#include "gui/upgrade/BatchUpgradeVerb.h"
#include "core/upgrade/DocumentNames.h"

#include <cstdlib>
#include <ostream>

namespace {

// Visible lets any command line start; Invisible still lets the main window or "/adminpage" start,
// because CanStartHere refuses it only for a window the user must answer.
enum class Display {
    None,       // Qt could not start: no display to connect to
    Invisible,  // Qt's offscreen or minimal platform: windows nobody sees
    Visible,
};

// An unset variable comes back as an empty string, so callers treat unset and empty alike.
std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// What a Qt program started now would show its windows on.
Display AvailableDisplay()
{
    std::string platform = Environment("QT_QPA_PLATFORM");
    // Only the platform name before any ':' or ';' counts, so "xcb:opt" becomes "xcb"; without a
    // separator, find_first_of gives npos and substr keeps the whole string.
    platform = platform.substr(0, platform.find_first_of(":;"));
    if (platform == "offscreen" || platform == "minimal")
        return Display::Invisible;
    const bool x11 = !Environment("DISPLAY").empty();
    const bool wayland = !Environment("WAYLAND_DISPLAY").empty();
    // No platform is named, so Qt picks one, and either display variable is enough.
    if (platform.empty())
        return x11 || wayland ? Display::Visible : Display::None;
    if (platform == "xcb")
        return x11 ? Display::Visible : Display::None;
    // A prefix test, so "wayland" and any name that begins with it, such as "wayland-egl", need
    // WAYLAND_DISPLAY.
    if (platform.starts_with("wayland"))
        return wayland ? Display::Visible : Display::None;
    // Any other named platform counts as visible without checking a variable.
    return Display::Visible;  // a frame buffer or a remote display
}

// The administration page in the desktop's browser; without an account there
// is no page to open and the user is told so.
void ShowAdminPage(const server::OrvanServer& server)
{
    // No page exists without an account, so the browser is not started and the error box has the
    // server's owner window as its owner.
    if (!server.HasAccount()) {
        platform::ShowMessage(server::NoAccountMessage(), platform::ApplicationTitle(), platform::MsgIcon::Error,
                              platform::MsgButtons::Ok, true, server.OwnerWindow());
        return;
    }
    server::OpenAdminPage(server);
}

// Printed as it stands by AnswerInformationRequest.
constexpr const char* kHelpText =
    "Usage: jxdwriter [movie.swf ...]\n"
    "       jxdwriter /batchup [document|pattern ...] [/NOBACKUP] [/NOPROGRESS]\n"
    "       jxdwriter /about | /configproxy | /newadminpass | /adminpage\n"
    "       jxdwriter --help | --version\n"
    "\n"
    "Protects Flash movies (.swf) as documents (.jxd) and registers them with the\n"
    "publisher's administration server. Without movies an Open dialog asks for them.\n"
    "\n"
    "  /about         show the about box\n"
    "  /configproxy   show the proxy settings window\n"
    "  /batchup       upgrade documents made by older versions (.kvq): without\n"
    "                 documents the upgrade window opens; with them they are\n"
    "                 upgraded unattended, one line per document\n"
    "  /NOBACKUP      with /batchup: keep no name.bak copy of each old document\n"
    "  /NOPROGRESS    with /batchup: show no progress window\n"
    "  /newadminpass  change the account's password on the server\n"
    "  /adminpage     open the account's administration page in the browser\n"
    "  /NOERRORS      show no window for unexpected failures\n"
    "  --help         print this summary and end\n"
    "  --version      print the program's version and end\n"
    "\n"
    "See jxdwriter(1).\n";

}  // namespace

bool AnswerInformationRequest(const std::vector<std::u16string>& arguments, std::ostream& out)
{
    // arguments[0] is the program, so a request needs at least two entries, and only argument 1 is
    // looked at.
    if (arguments.size() < 2)
        return false;
    if (arguments[1] == u"--help") {
        out << kHelpText << std::flush;
        return true;
    }
    if (arguments[1] == u"--version") {
        const std::string version = server::ProgramVersionText();
        // An empty version text prints as "jxdwriter (version unknown)".
        out << "jxdwriter " << (version.empty() ? "(version unknown)" : version) << "\n" << std::flush;
        return true;
    }
    return false;
}

bool CanStartHere(const std::vector<std::u16string>& arguments, std::ostream& err)
{
    cmdline::CmdLineParser parser(arguments);
    const bool batchUpgrade = parser.IsBatchUpgradeVerb();
    // "answered" marks a window the user must answer; "/batchup" counts only when no document
    // names follow it, because then its upgrade window opens.
    const bool answered = parser.IsAboutVerb() || parser.IsConfigProxyVerb() || parser.IsNewAdminPassVerb() ||
                          (batchUpgrade && upgrade::BatchUpgradeNames(arguments).empty());
    const bool browser = parser.IsAdminPageVerb();
    // Returns before the display is looked at.
    if (batchUpgrade && !answered)
        return true;  // unattended: runs on the offscreen platform without a display
    const Display display = AvailableDisplay();
    // Invisible passes only when nothing must be answered: the main window or "/adminpage".
    if (display == Display::Visible || (!answered && display == Display::Invisible))
        return true;
    // An empty argument list gives the name of an empty path.
    const std::string program = platform::NameOf(platform::Utf16ToUtf8(arguments.empty() ? u"" : arguments[0]));
    const bool verb = answered || browser;
    // With a verb, the message names it, as in "jxdwriter /about"; otherwise only the program is
    // named.
    const std::string who = verb ? program + " " + platform::Utf16ToUtf8(arguments[1]) : program;
    // Reaching here with Invisible means a window to answer was asked for.
    if (display == Display::Invisible) {
        err << who << ": its window cannot be answered on the \"" << Environment("QT_QPA_PLATFORM")
            << "\" platform, which shows nothing. Start it in a desktop session without QT_QPA_PLATFORM.\n";
    } else {
        // With None, "/adminpage" is told the browser has nothing to show on, and any other start
        // is told its window has nothing to show on.
        err << who << ": no display to show " << (browser ? "the browser" : "its window")
            << " on. Start it in a desktop session (DISPLAY or WAYLAND_DISPLAY set).\n";
    }
    return false;
}

// True when a verb was carried out; the program then ends without showing
// the window.
bool MainWindow::RunStartupVerb()
{
    // The verbs are checked in this order, so when the parser reports more than one, the first
    // wins.
    if (m_parser->IsAboutVerb()) {
        update::ButtAboutClick(*m_updater, this, update::AboutOrigin::AboutVerb);
        return true;
    }
    if (m_parser->IsConfigProxyVerb()) {
        server::ButtConnectSettingsClick(*m_server, this);
        return true;
    }
    if (m_parser->IsBatchUpgradeVerb()) {
        upgrade::RunBatchUpgradeVerb(*m_parser, *m_server, this);
        return true;
    }
    if (m_parser->IsNewAdminPassVerb()) {
        server::ChangeAccountPassword(*m_server);
        return true;
    }
    if (m_parser->IsAdminPageVerb()) {
        ShowAdminPage(*m_server);
        return true;
    }
    // No verb, so the constructor goes on to ShowAccountBar.
    return false;
}
