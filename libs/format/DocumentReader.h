#pragma once
// Reads protected documents back: the part anyone can read (format version,
// clear information record with the document hash) and, with the document
// key, everything sealed inside. Every length in the file is checked against
// the file's size and the format's limits before anything is allocated.

#include "KvqFormat.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kvq {

// Results of reading; the reader library hands these out as its error codes.
enum class ReadStatus : std::int32_t {
    Ok = 0,
    CannotOpen = 1,          // the file cannot be opened or read
    NotADocument = 2,        // no plain header of this format
    UnsupportedVersion = 3,  // a format version this reader does not open
    Damaged = 4,             // truncated, extended, or a length or layout out of bounds
    NotAuthentic = 5,        // wrong key, or sealed data was changed
    TooLarge = 6,            // content beyond what the reader can hand out
    OutOfMemory = 7,
};

// What a document tells without its key.
struct DocumentSummary {
    std::int32_t version = 0;
    // The clear information record, when the document has one this reader
    // understands (documents of other format versions may not).
    std::optional<InfoRecord> info;
};

// Ok for any file with a valid plain header; the information record is
// decoded when it is there.
ReadStatus ReadSummary(const std::string& path, DocumentSummary& summary);

struct Document {
    std::int32_t version = 0;
    DocumentDetails details;
    core::BuildParams buildParams{};                    // offset 1436 is 0
    std::optional<core::PrintWatermarkParams> print;    // versions 12 and later, when built with one
    std::string images[kImageCount];                    // empty: no such image
    std::unique_ptr<std::uint8_t[]> content;            // never null after a successful read
    std::uint32_t contentSize = 0;
};

// Opens a document of a readable version (kOldestReadableVersion to
// kCurrentVersion) with its key and checks every sealed record. On failure
// `document` is left empty.
ReadStatus ReadDocument(const std::string& path, const DocumentKey& key, Document& document);

}  // namespace kvq
