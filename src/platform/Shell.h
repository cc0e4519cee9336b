#pragma once
// Opening a file or a web address with the desktop's default application.

#include <functional>
#include <string>
#include <vector>

namespace platform {

// Opens `target` (a path or an address); `workingFolder` may be empty.
// Returns false when the opener could not be started.
bool ShellOpen(const std::string& target, const std::string& workingFolder = {});

// The windowed program may install its own opener; tests install a recorder.
using ShellOpener = std::function<bool(const std::string& target, const std::string& workingFolder)>;
void SetShellOpener(ShellOpener opener);  // empty: back to xdg-open

// Starts a program with arguments, without a shell; gives its process id, or
// -1 when it could not be started.
int StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                 const std::string& workingFolder = {});

}  // namespace platform
