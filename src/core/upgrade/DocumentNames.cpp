#include "core/upgrade/DocumentNames.h"

#include "common/Text.h"
#include "platform/FileSystem.h"
#include "platform/Utf.h"

#include <algorithm>
#include <dirent.h>
#include <fnmatch.h>
#include <memory>

namespace upgrade {

std::vector<std::string> BatchUpgradeNames(const std::vector<std::u16string>& arguments)
{
    std::vector<std::string> names;
    if (arguments.size() < 2 || common::LowerAscii(platform::Utf16ToUtf8(arguments[1])) != "/batchup")
        return names;
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        const std::string argument = platform::Utf16ToUtf8(arguments[i]);
        const std::string lower = common::LowerAscii(argument);
        if (lower != "/noprogress" && lower != "/nobackup")
            names.push_back(argument);
    }
    return names;
}

std::vector<std::string> SplitNames(const std::string& joined)
{
    std::vector<std::string> names;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = joined.find(':', start);
        const std::string name = joined.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!name.empty())
            names.push_back(name);
        if (end == std::string::npos)
            return names;
        start = end + 1;
    }
}

bool HasWildcards(const std::string& name)
{
    return name.find_first_of("*?") != std::string::npos;
}

std::vector<std::string> FilesMatching(const std::string& pattern)
{
    const std::size_t slash = pattern.rfind('/');
    const std::string prefix = slash == std::string::npos ? std::string() : pattern.substr(0, slash + 1);
    const std::string namePattern = pattern.substr(prefix.size());
    std::vector<std::string> files;
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(prefix.empty() ? "." : prefix.c_str()), &::closedir);
    if (!folder)
        return files;
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || ::fnmatch(namePattern.c_str(), name.c_str(), FNM_PERIOD) != 0)
            continue;
        const std::string path = prefix + name;
        if (!platform::IsDirectory(path))
            files.push_back(path);
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace upgrade
