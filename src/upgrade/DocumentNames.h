#pragma once
// Document names of the batch upgrade: file names and wildcard patterns,
// several in one text joined by ":" (the path-list separator; "/"
// separates folders here).

#include <string>
#include <vector>

namespace upgrade {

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
