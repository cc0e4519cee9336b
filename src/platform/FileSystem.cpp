/*
 * Thin wrappers over POSIX stat, statvfs, unlink and rename that answer false or nothing on any
 * failure instead of saying why. The one exception is ErrorText, which turns errno into words.
 * WriteFileAtomically combines mkstemp, WriteAll and rename so that readers of the target see
 * either the old content or the new.
 */
#include "platform/FileSystem.h"

#include "platform/FileDescriptor.h"
#include "platform/Paths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

bool PathExists(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsExistingFile(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::optional<std::uint64_t> FileSize(const std::string& path)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

std::optional<std::uint64_t> FreeDiskBytes(const std::string& path)
{
    struct statvfs vfs {};
    if (path.empty() || ::statvfs(path.c_str(), &vfs) != 0)
        return std::nullopt;
    // The free block count times the fragment size; for example, 1000 free blocks of 4096 bytes
    // give 4,096,000 bytes.
    return static_cast<std::uint64_t>(vfs.f_bfree) * static_cast<std::uint64_t>(vfs.f_frsize);
}

bool RemoveFile(const std::string& path)
{
    if (::unlink(path.c_str()) == 0)
        return true;
    // ENOENT counts as success, because a file that was already gone meets the promise that no
    // file is there afterwards.
    return errno == ENOENT;
}

bool RenameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // Only EINVAL and ENOSYS, meaning the flag or the call is not supported, lead to the fallback;
    // any other error, such as EEXIST for an existing target, is final.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing
    // target, then the old name goes.
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    ::unlink(from.c_str());
    return true;
}

std::string ErrorText(int error)
{
    return error == 0 ? std::string() : std::string(std::strerror(error));
}

bool ReadWholeFile(const std::string& path, std::string& data)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    data = s.str();
    // Only a read error fails; an empty file gives an empty string and true.
    return !in.bad();
}

bool WriteFileAtomically(const std::string& path, const std::string& data, unsigned mode, Durability durability)
{
    std::string folder = FolderOf(path);
    if (folder.empty())
        folder = ".";
    // The temporary file sits in the target's folder so the rename stays within one file system.
    // mkstemp replaces the XXXXXX in the buffer itself, which is why tmp.data() is passed and tmp
    // then names the file.
    std::string tmp = folder + "/.tmp-XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        return false;
    ::fchmod(fd, static_cast<mode_t>(mode));
    bool ok = WriteAll(fd, data.data(), data.size());
    if (ok && durability == Durability::Flushed && ::fsync(fd) != 0)
        ok = false;
    // close is checked because a write error can first be reported when the descriptor is closed.
    if (::close(fd) != 0)
        ok = false;
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0)
        ok = false;
    // On any failure the temporary file is removed.
    if (!ok)
        ::unlink(tmp.c_str());
    return ok;
}

}  // namespace platform
