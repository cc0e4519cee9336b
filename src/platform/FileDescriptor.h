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

// Called first in every program's main: makes sure descriptors 0, 1 and 2
// are open, so that no file, socket or pipe the program (or a library) opens
// later takes the number of a standard stream and receives what is meant for
// it. A closed one is opened on /dev/null the other way round (standard
// input for writing, standard output and error for reading): reading or
// writing it then fails with EBADF as it did while it was closed, so a write
// error is still seen. Ends the program (status 127) when /dev/null cannot be
// opened.
void OpenStandardDescriptors();

// Reads exactly `size` bytes; false at the end of the file or on an error.
bool ReadExact(int fd, void* buffer, std::size_t size);
// Writes all `size` bytes; false on an error (errno tells which).
bool WriteAll(int fd, const void* data, std::size_t size);

}  // namespace platform
