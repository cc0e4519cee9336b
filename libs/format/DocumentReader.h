#pragma once
// Reads protected documents back: the part anyone can read (format version,
// clear information record with the document hash) and, with the document
// key, everything sealed inside. Every length in the file is checked against
// the file's size and the format's limits before anything is allocated.

#include "KvqFormat.h"

#include <cstdint>
#include <functional>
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
    Stopped = 8,             // the content's receiver refused it (for instance a write failed)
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

// Memory for a whole content, mapped in one piece and filled in by the
// system ahead of use (in huge pages where the system has them), so reading
// into it does not fault page by page. Released when dropped.
class ContentBuffer {
public:
    ContentBuffer() = default;
    ~ContentBuffer();
    ContentBuffer(ContentBuffer&& other) noexcept;
    ContentBuffer& operator=(ContentBuffer&& other) noexcept;

    // False when the memory is not there.
    bool Allocate(std::uint64_t size);
    std::uint8_t* get() const { return m_data; }
    explicit operator bool() const { return m_data != nullptr; }

private:
    std::uint8_t* m_data = nullptr;
    std::size_t m_mapped = 0;
};

struct Document {
    std::int32_t version = 0;
    DocumentDetails details;
    core::BuildParams buildParams{};                    // offset 1436 is 0
    std::optional<core::PrintWatermarkParams> print;    // versions 12 and later, when built with one
    std::string images[kImageCount];                    // empty: no such image
    ContentBuffer content;                              // never null after a successful ReadDocument
    std::uint32_t contentSize = 0;
};

// Opens a document of a readable version (kOldestReadableVersion to
// kCurrentVersion) with its key and checks every sealed record. On failure
// `document` is left empty.
ReadStatus ReadDocument(const std::string& path, const DocumentKey& key, Document& document);

// Receives the content record by record, in order, each one authenticated
// before it comes; gives false to stop.
using ContentSink = std::function<bool(const std::uint8_t* data, std::uint32_t size)>;

// Like ReadDocument, but the content goes to `sink` record by record instead
// of into `document` (whose content stays empty; details.contentSize tells
// its size, which may reach 4 GiB and beyond): memory stays at one record
// whatever the size. The first record that fails to authenticate ends the
// reading with its status, so what the sink received is to be used only when
// the result is Ok: a truncated or changed document shows only at its end.
ReadStatus StreamDocument(const std::string& path, const DocumentKey& key, Document& document,
                          const ContentSink& sink);

// Whether `key` is the document's: Ok when the first sealed record (the
// settings) authenticates under it, whatever follows; NotAuthentic for
// another key (or a changed first record), else why the record could not be
// read. A document whose later record fails under a key that passes this was
// changed or damaged after its start.
ReadStatus CheckKey(const std::string& path, const DocumentKey& key);

}  // namespace kvq
