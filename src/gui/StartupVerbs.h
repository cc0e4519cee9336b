#pragma once
// The start-up verbs carry out one administrative task instead of showing the
// main window (MainWindow::RunStartupVerb). "/about", "/configproxy" and
// "/newadminpass" show a window the user answers; "/adminpage" opens the
// desktop's browser.

#include <iosfwd>
#include <string>
#include <vector>

// Exit status of the program when it cannot be started in this session.
inline constexpr int kExitNoDisplay = 3;

// "--help" or "--version" as argument 1: prints the command-line summary or
// the program's version on `out` and gives true (the program then ends with
// 0). Needs no display: to be called before the application object exists.
bool AnswerInformationRequest(const std::vector<std::u16string>& arguments, std::ostream& out);

// To be called before the application object exists. False, after saying why
// on `err`, when the command line needs what this session lacks: a window the
// user answers ("/about", "/configproxy", "/newadminpass", "/batchup" without
// documents) needs a display the user sees (neither none nor Qt's offscreen or
// minimal platform); the browser ("/adminpage") and the main window need a
// display of some kind. An unattended "/batchup" runs anywhere.
bool CanStartHere(const std::vector<std::u16string>& arguments, std::ostream& err);
