#pragma once
// An open file descriptor, closed when it goes out of scope, and whole reads
// and writes on descriptors (retried after interruptions and short counts).

#include <cstddef>
#include <unistd.h>

namespace platform {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { Close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }
    // Takes another descriptor, closing the one held.
    void Reset(int fd)
    {
        Close();
        m_fd = fd;
    }
    // Closes now; false when the system reports an error (a write that failed late).
    bool Close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

// Reads exactly `size` bytes; false at the end of the file or on an error.
bool ReadExact(int fd, void* buffer, std::size_t size);
// Writes all `size` bytes; false on an error (errno tells which).
bool WriteAll(int fd, const void* data, std::size_t size);

}  // namespace platform
