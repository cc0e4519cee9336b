#pragma once
// The document being written. Normally a file without a name in the output's
// folder that takes the output's name only once it is complete: until then an
// existing document of that name stays as it was, and a build that fails, is
// abandoned or is killed leaves nothing. When a file stands at the output, the
// new one is also on disk before it takes its place, so not even a power
// failure can leave neither; a new name has nothing to lose and skips that
// flush.
//
// An output "/proc/self/fd/N" names a file the caller holds open: the document
// is written into that file directly and the caller names it.

#include "platform/UnnamedFile.h"

#include <cstdint>
#include <string>

namespace kvqw {

class OutputFile {
public:
    explicit OutputFile(std::string path) : m_path(std::move(path)) {}
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens the file to write (mode of the existing document, else 0644).
    bool Create();
    int Fd() const { return m_callerFile.IsOpen() ? m_callerFile.get() : m_file.Fd(); }

    // Reserves disk space for `size` bytes so a full disk shows at once; false
    // only when the space is not there (file systems that cannot reserve are
    // simply written to).
    bool Reserve(std::uint64_t size);
    // When the output replaces a file: tells the system to start writing the
    // first `size` bytes to disk, so the final flush has little left to do.
    void StartWriteback(std::uint64_t size);
    // Cuts the file to `size` bytes and, unless the caller names it, flushes it
    // to disk when it replaces a file and gives it the output's name.
    bool Commit(std::uint64_t size);

    // errno of the step that failed.
    int Error() const { return m_error; }

private:
    bool Fail();

    std::string m_path;
    platform::UnnamedFile m_file;
    platform::FileDescriptor m_callerFile;  // the caller's file, for "/proc/self/fd/N"
    int m_error = 0;
    bool m_reserved = false;
    bool m_replacing = false;  // a file stood at the output when the build began
    std::uint64_t m_writebackStart = 0;
};

// True for "/proc/self/fd/" followed by a descriptor number.
bool IsCallerFilePath(const std::string& path);

}  // namespace kvqw
