#pragma once
// The start-up verb "/batchup": the batch upgrade window, shown for the user,
// or run unattended over the documents named on the command line.
//
//   jxdwriter /batchup                          the window, to add documents by hand
//   jxdwriter /batchup /NOBACKUP                the same, "Make Backup" cleared
//   jxdwriter /batchup docs/*.kvq [/NOPROGRESS] [/NOBACKUP]
//   jxdwriter /batchup "docs/*.kvq" a.kvq:b.kvq
//
// Every argument after the verb other than the two switches is a document
// name or a wildcard pattern; the shell expands unquoted patterns itself, a
// quoted one is expanded by the program; one argument may join several with
// ":". An unattended run writes one line per document to standard output as
// soon as the document is done (the path, a tab and the final status, with
// tab, line break, carriage return and backslash written as \t, \n, \r, \\)
// and ends the program with a status of BatchUpgradeExit. SIGTERM, SIGINT or
// SIGHUP stop it after the document being upgraded: the documents not begun
// get a line "Not upgraded: the run was stopped." and the exit status is 128
// plus the signal's number. With a display, a box that waits for a click when
// such a signal comes (the final message, a server's error) is closed at once
// and the messages after it go to standard error, so the run ends the same
// way. On a machine without a display it runs on Qt's offscreen platform and
// writes the messages it would show to standard error.

#include <string>
#include <vector>

class QWidget;
namespace cmdline {
class CmdLineParser;
}
namespace server {
class OrvanServer;
}

namespace upgrade {

// Exit status of the program after an unattended batch upgrade.
enum BatchUpgradeExit {
    kExitUpToDate = 0,     // every document is up to date (also: no unattended run)
    kExitNotUpToDate = 1,  // some document ended in another status
    kExitNothingFound = 2  // the names and patterns given matched no file
};

// To be called before the application object exists: an unattended batch
// upgrade without a display (neither DISPLAY nor WAYLAND_DISPLAY set) runs on
// the offscreen platform, unless QT_QPA_PLATFORM names one already (empty
// names none); the
// program entry then sends its messages to standard error.
void PrepareUnattendedRun(const std::vector<std::u16string>& arguments);

// Carries out "/batchup" (the parser has recognised the verb and set the run
// flags) with `owner` as the window's owner.
void RunBatchUpgradeVerb(cmdline::CmdLineParser& parser, server::OrvanServer& server, QWidget* owner);

// What the program's exit status should be after RunBatchUpgradeVerb: a
// BatchUpgradeExit, or 128 + the signal that stopped the run.
int BatchUpgradeExitStatus();

}  // namespace upgrade
