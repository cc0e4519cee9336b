#pragma once
// Fixtures of the protection-core tests: program files with a chosen version,
// raw block bytes read at numeric offsets, and a fully set settings record.

#include "TestSupport.h"
#include "KVQwBlocks.h"
#include "core/publish/DocumentSettings.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace coretest {

// Writes a copy of the running test program whose version block names
// major.minor.release.build: a real program file for the writer-version code.
void WriteProgramWithVersion(const std::string& path, std::uint16_t major, std::uint16_t minor,
                             std::uint16_t release, std::uint16_t build);

// Points the program path at such a copy for the lifetime of the object.
class ScopedProgramVersion {
public:
    ScopedProgramVersion(std::uint16_t major, std::uint16_t minor, std::uint16_t release, std::uint16_t build);
    // A program file without a version block.
    ScopedProgramVersion();
    ~ScopedProgramVersion();
    ScopedProgramVersion(const ScopedProgramVersion&) = delete;
    ScopedProgramVersion& operator=(const ScopedProgramVersion&) = delete;
    const std::string& Path() const { return m_path; }

private:
    testsupport::TempDir m_folder;
    std::string m_path;
    std::string m_previous;
};

// Points the log ($XDG_STATE_HOME) at a fresh folder for the lifetime of the
// object.
class ScopedLog {
public:
    ScopedLog();
    // The folder $XDG_STATE_HOME names, and the log file in it.
    const std::string& StateHome() const { return m_folder.Path(); }
    std::string Path() const;
    // The log's lines with their time stamps taken off, each ended by "\n";
    // a line without a well-formed time stamp is kept whole, so that the
    // comparison shows it.
    std::string Texts() const;

private:
    testsupport::TempDir m_folder;
    testsupport::ScopedVariable m_state;
};

// A small tmpfs mounted at `folder` (created when missing) for the lifetime
// of the object: a real file system that fills up. Mounted() is false where
// mounting is not allowed; the test then skips.
class ScopedTmpfs {
public:
    ScopedTmpfs(const std::string& folder, std::uint64_t sizeBytes);
    ~ScopedTmpfs();
    ScopedTmpfs(const ScopedTmpfs&) = delete;
    ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;
    bool Mounted() const { return m_mounted; }
    const std::string& Why() const { return m_why; }

private:
    std::string m_folder;
    bool m_mounted = false;
    std::string m_why;
};

// Little-endian integers and bytes of a block, read at numeric offsets.
template <typename Block>
std::uint32_t U32At(const Block& block, std::size_t offset)
{
    std::uint32_t v = 0;
    std::memcpy(&v, reinterpret_cast<const std::uint8_t*>(&block) + offset, 4);
    return v;
}
template <typename Block>
std::uint8_t ByteAt(const Block& block, std::size_t offset)
{
    return reinterpret_cast<const std::uint8_t*>(&block)[offset];
}
template <typename Block>
std::string TextAt(const Block& block, std::size_t offset)
{
    return reinterpret_cast<const char*>(&block) + offset;
}

// A record with every field set to a value of its own (and each flag on), as
// a publisher might leave it: paths, texts, colours, placements, display.
core::DocumentSettings FullRecord();

}  // namespace coretest
