#pragma once
// What a protected document says about itself without its key: the plain
// header (format name and version, rights summary) read here, and the
// information record (document hash, content size) read through the reader
// library.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace jxd {

struct PlainHeaderFacts {
    std::string formatName;
    std::int32_t formatVersion = 0;
    std::string rightsSummary;
    std::uint64_t fileSize = 0;
};

// Reads the plain header of the file at `path` without waiting on a pipe or
// a device. False with the reason in `error`: "not a protected document",
// or why the file cannot be read.
bool ReadPlainHeader(const std::string& path, PlainHeaderFacts& facts, std::string& error);

// The rights summary's items ("Print: yes (all);Views: unlimited;...") as
// (name, value) pairs in their order; blanks around both removed, empty items
// left out; a name given twice ("Print") gets one pair whose values are
// joined by "; ". The document-id item is among them.
std::vector<std::pair<std::string, std::string>> RightsItems(const std::string& summary);

// The document id the rights summary carries ("Document ID: 17 ;"); empty
// while the field is blank.
std::string DocumentIdOf(const std::string& summary);

}  // namespace jxd
