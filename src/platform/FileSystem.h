#pragma once
// Files and disks.

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);
// True when something that is not a directory exists at the path.
bool IsExistingFile(const std::string& path);
std::optional<std::uint64_t> FileSize(const std::string& path);

// Free bytes of the file system that holds `path` (the whole disk's free
// space, not the caller's share); nothing when it cannot be asked.
std::optional<std::uint64_t> FreeDiskBytes(const std::string& path);

// Removes a file (not a folder); true when no file is there afterwards.
bool RemoveFile(const std::string& path);

// Renames without replacing an existing target; false when the target exists
// or the rename fails.
bool RenameNoReplace(const std::string& from, const std::string& to);

// The system's text for an error number (errno).
std::string ErrorText(int error);

// Reads and writes whole small files.
bool ReadWholeFile(const std::string& path, std::string& data);
// Replaces the file through a temporary file in the same folder and a rename,
// so a crash half-way leaves the old file or the new one. With Flushed the
// new content is also flushed to the disk before the rename.
enum class Durability { Flushed, Renamed };
bool WriteFileAtomically(const std::string& path, const std::string& data, unsigned mode = 0644,
                         Durability durability = Durability::Flushed);

}  // namespace platform
