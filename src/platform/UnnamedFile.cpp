/*
 * Create() first removes stale hidden leftovers, once per folder. It then opens an O_TMPFILE file,
 * or a mkostemp file under the own hidden prefix when the file system refuses or Kind::Named asks
 * for it. Commit() names the file: a hidden name is renamed, and an unnamed file is hard-linked
 * through its /proc path. A taken name that must be replaced goes through a random hidden link
 * that is renamed over it. Discard(), also run from the destructor, unlinks any hidden name and
 * closes the descriptor.
 */
#include "platform/UnnamedFile.h"

#include <cerrno>
#include <cstdio>  // renameat2
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

constexpr const char kOwnPrefix[] = ".jxdwriter-";
constexpr const char kBuilderPrefix[] = ".kvqw-";
constexpr std::size_t kRandomLetters = 6;
constexpr long kStaleAfterSeconds = 24 * 60 * 60;

bool IsNameLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool HasPrefix(const std::string& name, const std::string& prefix)
{
    return name.compare(0, prefix.size(), prefix) == 0;
}

std::string RandomName()
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kRandomLetters] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // Names only need to differ, not be secret.
        unsigned seed = static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(std::time(nullptr));
        for (unsigned char& b : bytes)
            b = static_cast<unsigned char>(::rand_r(&seed));
    }
    std::string name = kOwnPrefix;
    for (const unsigned char b : bytes)
        name += kLetters[b % (sizeof kLetters - 1)];
    return name;
}

// Leftovers are looked for once per folder and process.
void CleanFolderOnce(const std::string& folder)
{
    // Keyed by device and inode, so two spellings of one folder, such as "." and its full path,
    // are cleaned only once; a folder that cannot be stat'ed is skipped.
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return;
    static std::mutex mutex;
    static std::set<std::pair<dev_t, ino_t>> cleaned;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!cleaned.insert({st.st_dev, st.st_ino}).second)
            return;
    }
    RemoveStaleTemporaryFiles(folder, kStaleAfterSeconds);
}

}  // namespace

bool IsTemporaryFileName(const std::string& name)
{
    std::size_t prefix = 0;
    if (HasPrefix(name, kOwnPrefix))
        prefix = sizeof kOwnPrefix - 1;
    else if (HasPrefix(name, kBuilderPrefix))
        prefix = sizeof kBuilderPrefix - 1;
    else
        return false;
    // With the 11-character own prefix a match is exactly 17 characters long; with the builder's
    // 6-character prefix it is 12.
    if (name.size() != prefix + kRandomLetters)
        return false;
    for (std::size_t i = prefix; i < name.size(); ++i)
        if (!IsNameLetter(name[i]))
            return false;
    return true;
}

void RemoveStaleTemporaryFiles(const std::string& folder, long maxAgeSeconds)
{
    const FileDescriptor dirFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd.IsOpen())
        return;
    // The listing gets its own descriptor because closedir closes the one fdopendir took, while
    // dirFd stays for fstatat and unlinkat.
    const int listFd = ::dup(dirFd.get());
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0)
            ::close(listFd);
        return;
    }
    const time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!IsTemporaryFileName(name))
            continue;
        struct stat st {};
        // Links are not followed, so a symbolic link under such a name is not a regular file and
        // stays; a file exactly maxAgeSeconds old also stays.
        if (::fstatat(dirFd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid() || now - st.st_mtime <= maxAgeSeconds)
            continue;
        ::unlinkat(dirFd.get(), name.c_str(), 0);
    }
    ::closedir(dir);
}

UnnamedFile::~UnnamedFile()
{
    Discard();
}

bool UnnamedFile::Fail()
{
    // errno is read before Close() runs.
    m_error = errno;
    m_file.Close();
    return false;
}

bool UnnamedFile::Create(const std::string& folder, Kind kind)
{
    // Dropping the earlier file first lets one object be used for Create() again.
    Discard();
    m_folder = folder.empty() ? "." : folder;
    m_error = 0;
    CleanFolderOnce(m_folder);
    if (kind == Kind::Named)
        return CreateNamed();
    m_file.Reset(::open(m_folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (m_file.IsOpen())
        return true;
    // File systems without unnamed files answer one of these.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
        return CreateNamed();
    return Fail();
}

bool UnnamedFile::CreateNamed()
{
    std::string pattern = m_folder + "/" + kOwnPrefix + "XXXXXX";
    m_file.Reset(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!m_file.IsOpen())
        return Fail();
    m_tempPath = std::move(pattern);
    return true;
}

std::string UnnamedFile::ProcPath() const
{
    return "/proc/self/fd/" + std::to_string(m_file.get());
}

bool UnnamedFile::LinkUnderTemporaryName(std::string& tempPath)
{
    // Only a name clash (EEXIST) tries another name, up to 100 times; any other error ends the
    // attempt at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = m_folder + "/" + RandomName();
        if (::linkat(AT_FDCWD, ProcPath().c_str(), AT_FDCWD, tempPath.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool UnnamedFile::Commit(const std::string& path, bool replace)
{
    if (!m_file.IsOpen()) {
        m_error = EBADF;
        return false;
    }
    if (!m_tempPath.empty()) {
        // RENAME_NOREPLACE makes the rename fail with EEXIST instead of replacing a taken name.
        const int renamed = replace ? ::rename(m_tempPath.c_str(), path.c_str())
                                    : ::renameat2(AT_FDCWD, m_tempPath.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
        if (renamed != 0) {
            m_error = errno;
            return false;
        }
        // Once renamed, the file has its final name, so Discard() must no longer unlink it.
        m_tempPath.clear();
        return true;
    }
    // AT_SYMLINK_FOLLOW links the open file itself rather than the /proc entry.
    if (::linkat(AT_FDCWD, ProcPath().c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (errno != EEXIST || !replace) {
        m_error = errno;
        return false;
    }
    // A file stands at the name: a hard link cannot replace it, a rename can.
    std::string tempPath;
    if (!LinkUnderTemporaryName(tempPath)) {
        m_error = errno;
        return false;
    }
    // If the rename fails, the hidden link is removed so the file is left unnamed again.
    if (::rename(tempPath.c_str(), path.c_str()) != 0) {
        m_error = errno;
        ::unlink(tempPath.c_str());
        return false;
    }
    return true;
}

void UnnamedFile::Discard()
{
    // An unnamed file needs no unlink here: closing the descriptor is enough.
    if (!m_tempPath.empty())
        ::unlink(m_tempPath.c_str());
    m_tempPath.clear();
    m_file.Close();
}

}  // namespace platform
