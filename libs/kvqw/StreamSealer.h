#pragma once
// Streams an open file into a document as one stream of sealed records, on
// two threads: a reader thread reads the file in chunks (and hashes it on the
// way when asked) while the calling thread seals and writes each chunk. A
// small pool of chunk buffers bounds the memory whatever the file's size.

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

// Seals the rest of the file `source` as records of `kind`. Fails with
// TooLarge once more than `limit` bytes come; `hash` (may be null) receives
// every byte in order; `progress` is called after each record with the bytes
// written so far.
StreamOutcome SealFile(int source, kvq::DocumentWriter& writer, kvq::RecordKind kind, std::uint64_t limit,
                       kvq::Sha256* hash, const std::function<void(std::uint64_t)>& progress);

}  // namespace kvqw
