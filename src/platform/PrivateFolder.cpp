/*
 * Makes a uniquely named folder under a parent and removes it with its entries when done, and
 * checks that a folder is owned by and open only to the effective user.
 */
#include "platform/PrivateFolder.h"

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

PrivateFolder::PrivateFolder(const std::string& parent, const std::string& prefix)
{
    // The parent is joined as given, so it needs its trailing slash; on failure m_path stays empty
    // and Remove does nothing.
    std::string pattern = parent + prefix + "XXXXXX";
    if (::mkdtemp(pattern.data()))
        m_path = pattern;
}

PrivateFolder::~PrivateFolder()
{
    Remove();
}

void PrivateFolder::Remove()
{
    if (m_path.empty())
        return;
    // Only names directly inside: nothing here makes folders, and a link is
    // removed, never followed.
    const int folder = ::open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0) {
        if (DIR* entries = ::fdopendir(folder)) {
            while (const dirent* entry = ::readdir(entries)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..")
                    ::unlinkat(folder, name.c_str(), 0);
            }
            ::closedir(entries);  // closes `folder` too
        } else {
            ::close(folder);
        }
    }
    ::rmdir(m_path.c_str());
    // Cleared so a later Remove, such as the destructor's after an explicit call, does nothing.
    m_path.clear();
}

bool IsPrivateDirectory(const std::string& folder)
{
    struct stat st {};
    // Rejects relative paths and any group or other permission bit; stat follows links, so a link
    // to such a folder passes.
    return !folder.empty() && folder.front() == '/' && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid() && (st.st_mode & 077) == 0 && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace platform
