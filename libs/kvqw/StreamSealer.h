#pragma once
// Streams an open file into a document as one stream of sealed records, on
// two threads balanced for the work: the calling thread reads a chunk, seals
// it out of place (from the chunk into a record buffer of its own) and
// writes the record, while a hash thread only hashes the chunks already
// sealed. A small pool of chunk buffers bounds the memory whatever the
// file's size. The hash thread and the buffers are kept for the next
// document of the process.

#include "Crypto.h"
#include "DocumentWriter.h"

#include <cstdint>
#include <functional>

namespace kvqw {

struct StreamOutcome {
    enum class Result { Ok, ReadFailed, TooLarge, WriteFailed };
    Result result = Result::Ok;
    int readError = 0;        // errno when the file could not be read
    std::uint64_t bytes = 0;  // bytes of the file sealed
};

// Seals the rest of the file `source`, which holds `expectedSize` bytes, as
// records of `kind`. More bytes than that fail with TooLarge (the file grew);
// fewer end the stream early, for the caller to notice. `hash` (may be null)
// has received every byte in order when this returns; `progress` is called
// after each record with the bytes written so far.
StreamOutcome SealFile(int source, kvq::DocumentWriter& writer, kvq::RecordKind kind, std::uint64_t expectedSize,
                       kvq::Sha256* hash, const std::function<void(std::uint64_t)>& progress);

}  // namespace kvqw
