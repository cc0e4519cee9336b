#include "OutputFile.h"

#include "platform/Paths.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvqw {
namespace {

std::string FolderOfOutput(const std::string& path)
{
    const std::string folder = platform::FolderOf(path);
    return folder.empty() ? "." : folder;
}

// Flushes the folder entry of a rename to disk.
void SyncFolder(const std::string& folder)
{
    const platform::FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.IsOpen())
        ::fsync(directory.get());
}

}  // namespace

OutputFile::~OutputFile()
{
    if (!m_tempPath.empty())
        ::unlink(m_tempPath.c_str());
}

bool OutputFile::Fail()
{
    m_error = errno;
    return false;
}

bool OutputFile::Create()
{
    std::string pattern = FolderOfOutput(m_path) + "/.kvqw-XXXXXX";
    m_file.Reset(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!m_file.IsOpen())
        return Fail();
    m_tempPath = pattern;
    struct stat existing {};
    m_replacing = ::stat(m_path.c_str(), &existing) == 0;
    const mode_t mode = m_replacing ? (existing.st_mode & 07777) : 0644;
    if (::fchmod(m_file.get(), mode) != 0)
        return Fail();
    return true;
}

bool OutputFile::Reserve(std::uint64_t size)
{
    if (::fallocate(m_file.get(), 0, 0, static_cast<off_t>(size)) == 0) {
        m_reserved = true;
        return true;
    }
    if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)
        return Fail();
    return true;
}

void OutputFile::StartWriteback(std::uint64_t size)
{
    constexpr std::uint64_t kStep = 8u << 20;
    if (!m_replacing || size < m_writebackStart + kStep)
        return;
    ::sync_file_range(m_file.get(), static_cast<off_t>(m_writebackStart), static_cast<off_t>(size - m_writebackStart),
                      SYNC_FILE_RANGE_WRITE);
    m_writebackStart = size;
}

bool OutputFile::Commit(std::uint64_t size)
{
    // The reservation made the file as long as the expected document.
    if (m_reserved && ::ftruncate(m_file.get(), static_cast<off_t>(size)) != 0)
        return Fail();
    if (m_replacing && ::fsync(m_file.get()) != 0)
        return Fail();
    if (!m_file.Close())
        return Fail();
    if (::rename(m_tempPath.c_str(), m_path.c_str()) != 0)
        return Fail();
    m_tempPath.clear();
    if (m_replacing)
        SyncFolder(FolderOfOutput(m_path));
    return true;
}

}  // namespace kvqw
