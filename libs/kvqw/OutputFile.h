#pragma once
// The document being written: a temporary file in the output's folder that
// takes the output's name only once it is complete. Until then an existing
// document of that name stays as it was; a build that fails or is abandoned
// removes its temporary file. When a file stands at the output, the new one is
// also on disk before it takes its place, so not even a power failure can
// leave neither; a new name has nothing to lose and skips that flush.

#include "platform/FileDescriptor.h"

#include <cstdint>
#include <string>

namespace kvqw {

class OutputFile {
public:
    explicit OutputFile(std::string path) : m_path(std::move(path)) {}
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file (mode of the existing document, else 0644).
    bool Create();
    int Fd() const { return m_file.get(); }

    // Reserves disk space for `size` bytes so a full disk shows at once; false
    // only when the space is not there (file systems that cannot reserve are
    // simply written to).
    bool Reserve(std::uint64_t size);
    // When the output replaces a file: tells the system to start writing the
    // first `size` bytes to disk, so the final flush has little left to do.
    void StartWriteback(std::uint64_t size);
    // Cuts the file to `size` bytes, flushes it to disk when it replaces a
    // file, and renames it over the output.
    bool Commit(std::uint64_t size);

    // errno of the step that failed.
    int Error() const { return m_error; }

private:
    bool Fail();

    std::string m_path;
    std::string m_tempPath;
    platform::FileDescriptor m_file;
    int m_error = 0;
    bool m_reserved = false;
    bool m_replacing = false;  // a file stood at the output when the build began
    std::uint64_t m_writebackStart = 0;
};

}  // namespace kvqw
