/*
 * Works out the program's own path, the XDG-based data and state folders, and plain string
 * operations on slash-separated paths. A path set with SetProgramPath, guarded by g_lock,
 * overrides /proc/self/exe; the folder functions read the environment at each call and create
 * their folders on request through CreateFolders.
 */
#include "platform/Paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

std::mutex g_lock;
std::string g_programPath;

// Adds a slash only when it is missing, so an empty path becomes "/".
std::string WithSlash(std::string path)
{
    if (path.empty() || path.back() != '/')
        path.push_back('/');
    return path;
}

}  // namespace

std::string ProgramPath()
{
    {
        std::lock_guard<std::mutex> guard(g_lock);
        // The lock covers only the override; readlink needs none.
        if (!g_programPath.empty())
            return g_programPath;
    }
    char buffer[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0)
        return {};
    // readlink does not end the text with a null byte, so its count bounds the string.
    return std::string(buffer, static_cast<std::size_t>(n));
}

void SetProgramPath(const std::string& path)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_programPath = path;
}

std::string ProgramFolder()
{
    return WithSlash(FolderOf(ProgramPath()));
}

std::string ProgramFileName()
{
    return NameOf(ProgramPath());
}

namespace {

// $<variable> when it holds an absolute path, else the home folder followed
// by `inHome` (XDG base directories: a relative value is ignored).
std::string BaseFolder(const char* variable, const char* inHome)
{
    const char* xdg = std::getenv(variable);
    if (xdg && *xdg == '/')
        return WithSlash(xdg);
    const char* home = std::getenv("HOME");
    // With neither an absolute $variable nor a HOME, DataBaseFolder gives "/tmp/.config/".
    return WithSlash(std::string(home && *home ? home : "/tmp") + inHome);
}

}  // namespace

std::string DataBaseFolder()
{
    return BaseFolder("XDG_CONFIG_HOME", "/.config");
}

std::string StateBaseFolder()
{
    return BaseFolder("XDG_STATE_HOME", "/.local/state");
}

std::string WriterDataFolder(bool create)
{
    const std::string folder = DataBaseFolder() + "Orvanta/JXDWriter/";
    if (create)
        CreateFolders(folder);
    return folder;
}

std::string ViewerDataFolder(bool create)
{
    const std::string folder = DataBaseFolder() + "Orvanta/KVQViewer/";
    if (create)
        CreateFolders(folder);
    return folder;
}

std::string WriterStateFolder(bool create)
{
    const std::string folder = StateBaseFolder() + "Orvanta/JXDWriter/";
    if (create)
        CreateFolders(folder);
    return folder;
}

std::string TempFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    return WithSlash(tmp && *tmp == '/' ? tmp : "/tmp");
}

bool CreateFolders(const std::string& path)
{
    if (path.empty())
        return false;
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // Each slash after the first character ends one prefix: "/a/b/" makes "/a", "/a/b", then
        // "/a/b/"; an existing entry (EEXIST) counts as success.
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty())
            continue;
        if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st {};
    // mkdir also reports EEXIST when a file stands at a prefix, so this final check demands a
    // folder.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    // "/a" gives "/", and "a" gives an empty string.
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string AbsolutePath(const std::string& path)
{
    if (path.empty() || path.front() == '/')
        return path;
    char buffer[PATH_MAX + 1];
    if (!::getcwd(buffer, sizeof buffer))
        return path;
    std::string base = buffer;
    std::string rest = path;
    // Only leading "./" steps are dropped: "././x" becomes "x", while "../x" and "a/./b" stay as
    // written.
    while (rest.rfind("./", 0) == 0)
        rest.erase(0, 2);
    return WithSlash(base) + rest;
}

}  // namespace platform
