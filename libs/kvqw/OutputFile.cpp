/*
 * Writes a document either straight into a file the caller holds open ("/proc/self/fd/N") or into
 * a file made in the output's folder that takes the output's name at Commit. Calls go Create
 * first, then Reserve and StartWriteback while the document is written through Fd, then Commit.
 * m_replacing, set in Create, decides the copied mode, the writeback hint and the flushes. Error
 * keeps the errno of whichever step failed.
 */
#include "OutputFile.h"

#include "platform/Paths.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvqw {
namespace {

// sizeof counts the terminating NUL, hence the "- 1" at each use (14 characters).
constexpr const char kCallerFilePrefix[] = "/proc/self/fd/";

std::string FolderOfOutput(const std::string& path)
{
    const std::string folder = platform::FolderOf(path);
    // A bare name such as "out.kvq" has an empty folder; "." stands for the current one.
    return folder.empty() ? "." : folder;
}

// Flushes the folder entry of a rename to disk.
void SyncFolder(const std::string& folder)
{
    // Best effort: if the folder cannot be opened, the flush is skipped.
    const platform::FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.IsOpen())
        ::fsync(directory.get());
}

}  // namespace

bool IsCallerFilePath(const std::string& path)
{
    // std::min keeps substr from throwing when the path is shorter than the prefix.
    const std::string number = path.substr(std::min(path.size(), sizeof kCallerFilePrefix - 1));
    // "/proc/self/fd/7" passes; "/proc/self/fd/", "/proc/self/fd/7a" and ten or more digits fail.
    return path.compare(0, sizeof kCallerFilePrefix - 1, kCallerFilePrefix) == 0 && !number.empty() &&
           number.size() < 10 && std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool OutputFile::Fail()
{
    m_error = errno;
    return false;
}

bool OutputFile::Create()
{
    if (IsCallerFilePath(m_path)) {
        // Without O_CREAT the file must already exist; O_TRUNC empties it.
        m_callerFile.Reset(::open(m_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
        return m_callerFile.IsOpen() || Fail();
    }
    if (!m_file.Create(FolderOfOutput(m_path))) {
        m_error = m_file.Error();
        return false;
    }
    struct stat existing {};
    m_replacing = ::stat(m_path.c_str(), &existing) == 0;
    // 07777 keeps permission and setuid/setgid/sticky bits, e.g. st_mode 0100640 gives 0640.
    const mode_t mode = m_replacing ? (existing.st_mode & 07777) : 0644;
    return ::fchmod(m_file.Fd(), mode) == 0 || Fail();
}

bool OutputFile::Reserve(std::uint64_t size)
{
    // Mode 0 also makes the file `size` bytes long, which Commit cuts back.
    if (::fallocate(Fd(), 0, 0, static_cast<off_t>(size)) == 0) {
        m_reserved = true;
        return true;
    }
    // Other errors, such as a file system that cannot reserve, still return true with m_reserved
    // false.
    if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)
        return Fail();
    return true;
}

void OutputFile::StartWriteback(std::uint64_t size)
{
    // 8 MiB steps: from start 0, size 5 MiB does nothing; 9 MiB queues [0, 9 MiB) and the next
    // call needs 17 MiB.
    constexpr std::uint64_t kStep = 8u << 20;
    if (!m_replacing || size < m_writebackStart + kStep)
        return;
    ::sync_file_range(Fd(), static_cast<off_t>(m_writebackStart), static_cast<off_t>(size - m_writebackStart),
                      SYNC_FILE_RANGE_WRITE);
    m_writebackStart = size;
}

bool OutputFile::Commit(std::uint64_t size)
{
    // The reservation made the file as long as the expected document.
    if (m_reserved && ::ftruncate(Fd(), static_cast<off_t>(size)) != 0)
        return Fail();
    if (m_callerFile.IsOpen())
        return m_callerFile.Close() || Fail();
    if (m_replacing && ::fsync(Fd()) != 0)
        return Fail();
    if (!m_file.Commit(m_path)) {
        m_error = m_file.Error();
        return false;
    }
    if (m_replacing)
        SyncFolder(FolderOfOutput(m_path));
    return true;
}

}  // namespace kvqw
