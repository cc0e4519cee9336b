#pragma once
// The version resource of a program file or library.
//
// The build puts a version block in a section of its own (".jxdversion") of
// every file it makes. The block is a tree of nodes, each a header
// (length, value length, type), a UTF-16 key and a value, 32-bit aligned: the
// root "VS_VERSION_INFO" holds the 52-byte fixed file information, and its
// child "VarFileInfo" holds the "Translation" table.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Reads the version block of the file at `path`; false when the file cannot be
// read, is no ELF file, or has no version section.
bool ReadVersionResource(const std::string& path, std::vector<std::uint8_t>& block);

// Looks up a value in a version block, like VerQueryValue: "\\" gives the
// fixed file information, "\\VarFileInfo\\Translation" the translation table.
// `value` points into `block`.
bool QueryVersionValue(const std::vector<std::uint8_t>& block, std::string_view subBlock,
                       const std::uint8_t*& value, std::uint32_t& length);

}  // namespace platform
