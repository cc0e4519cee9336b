#pragma once
// The plain header at the start of a protected document, which the writer
// reads and writes itself (integers little-endian):
//
//   0       4  L, the length of the format name
//   4       L  the format name, "KVQ"
//   4+L     5  marker 34 68 09 28 12
//   9+L     4  document format version (signed)
//   13+L    4  H, the length of the plain-text header
//   17+L    H  the plain-text header: the rights summary, "Document ID:..."
//
// Everything after it belongs to the builder library.

#include <cstdint>
#include <string>

namespace upgrade {

inline constexpr const char* kFormatName = "KVQ";
inline constexpr std::uint8_t kHeaderMarker[5] = {0x34, 0x68, 0x09, 0x28, 0x12};
// The format version the builder writes today.
constexpr std::int32_t kCurrentFormatVersion = 14;
// Where the publish run writes the document id: after "Document ID: ".
constexpr std::int64_t kDocumentIdOffset = 13;

// Reads the format name from `fd`, positioned at the start of the file, and
// leaves it positioned just after the marker. False when the file is too
// short, the marker is not in place, or the name is longer than any format
// name (which no protected document has).
bool ReadFormatName(int fd, std::string& name);

// Reads the format name, the marker and the format version from `fd`,
// positioned at the start of the file, and leaves it positioned just after
// the version. False unless the file starts as a protected document does.
bool ReadFormatVersion(int fd, std::int32_t& version);

// Writes `idText` (no terminator) into the plain-text header of the protected
// document at `path`: `offset` bytes into it, or 10 bytes before its end when
// offset + 10 reaches the end. Every failure is shown in an "Error setting
// document id" warning box; the document is then left as it was. A missing
// document is not created.
bool SetDocumentId(const std::string& path, const std::string& idText, std::int64_t offset);

// The same for a document open for reading and writing at `fd` (at any
// position), which the messages call `documentName`. Gives the failure text
// (empty on success) instead of showing it.
std::string WriteDocumentIdAt(int fd, const std::string& documentName, const std::string& idText,
                              std::int64_t offset);

// The document id written into the header of the document at `path` (the
// digits at kDocumentIdOffset); 0 when the file is no protected document or
// carries no id.
std::int64_t ReadDocumentId(const std::string& path);

}  // namespace upgrade
