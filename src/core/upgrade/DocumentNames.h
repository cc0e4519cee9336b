#pragma once
// Document names of the batch upgrade: file names and wildcard patterns,
// several in one text joined by ":" (the path-list separator; "/"
// separates folders here).

#include <string>
#include <vector>

namespace upgrade {

// The document names and patterns of a "/batchup" command line (argument 0
// the program), as UTF-8, in order: every argument after the verb but the
// switches "/NOPROGRESS" and "/NOBACKUP" (in any letter case). Empty when
// argument 1 is not the verb or only switches follow it.
std::vector<std::string> BatchUpgradeNames(const std::vector<std::u16string>& arguments);

// The names joined in one text, in order; empty parts are dropped.
std::vector<std::string> SplitNames(const std::string& joined);

// True when a name holds "*" or "?" and is therefore a pattern.
bool HasWildcards(const std::string& name);

// The files of one folder whose names match the wildcard pattern in the last
// part of `pattern` (as the shell matches: "*" and "?" do not match a leading
// dot, letter case counts), sorted by name, each as the pattern's folder part
// followed by the name. Folders are neither listed nor entered; wildcards in
// the folder part are taken literally.
std::vector<std::string> FilesMatching(const std::string& pattern);

}  // namespace upgrade
