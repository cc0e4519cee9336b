#pragma once
// The account's administration page in the desktop's browser, without the
// account's credential on anyone's command line.
//
// The page wants the user name and the password digest (which the server
// accepts for every command). Put into the address, they would stand on the
// opener's and the browser's command lines, readable by every local user, and
// then in the browser's history. Instead a small page of our own, readable by
// this user only, sends them to the administration page by POST as soon as
// the browser shows it; the opener is given that page's path, and the page is
// removed once the browser has read it.

#include <string>

namespace server {

class OrvanServer;

// The page: a form that POSTs "un" and "pw" to `action`, sent by itself when
// the page loads, with a button for browsers that run no script.
std::string AdminPageForm(const std::string& action, const std::string& user, const std::string& digest);

// How long the page is kept: until the browser last read it plus
// `afterReadMs`, at most `longestMs` after it was opened.
struct AdminPageTimes {
    int afterReadMs = 2000;
    int longestMs = 60000;
};

// Writes the page (mode 0600) into $XDG_RUNTIME_DIR when that is a private
// folder of this user, else into a private folder made in the temporary
// folder; opens it with the desktop opener; waits, letting the windows work,
// until the browser has read it, a stop signal came or the longest wait
// passed; then removes it. Pages an earlier run could not remove (it was
// killed) go too. False when the page could not be written or opened.
bool OpenAdminPage(const OrvanServer& server, const AdminPageTimes& times = {});

// The prefix of the pages' names (in $XDG_RUNTIME_DIR) and of their private
// folders (in the temporary folder).
inline constexpr const char* kAdminPagePrefix = "jxdwriter-admin-";

}  // namespace server
