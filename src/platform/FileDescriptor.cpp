#include "platform/FileDescriptor.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>

namespace platform {
namespace {

// Repeats `step` (a read or a write) until `size` bytes have moved; false on
// an error or when nothing more moves (the end of the file).
template <typename Byte, typename Step>
bool Whole(Byte* p, std::size_t size, Step step)
{
    while (size > 0) {
        const ssize_t n = step(p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool ReadExact(int fd, void* buffer, std::size_t size)
{
    return Whole(static_cast<char*>(buffer), size, [fd](char* p, std::size_t n) { return ::read(fd, p, n); });
}

bool WriteAll(int fd, const void* data, std::size_t size)
{
    return Whole(static_cast<const char*>(data), size,
                 [fd](const char* p, std::size_t n) { return ::write(fd, p, n); });
}

void OpenStandardDescriptors()
{
    const int saved = errno;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lower numbers are open by now, so the lowest free one is fd.
        const int opened = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (opened < 0)
            std::_Exit(127);
        if (opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
    errno = saved;
}

}  // namespace platform
