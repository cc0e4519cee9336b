#pragma once
// Writes one protected document, front to back, onto an open file:
//
//   DocumentWriter writer(fd, version, key, chunkSize);
//   writer.Begin(rightsSummary);              // plain header + room for the information record
//   writer.WriteSettings(params, print);      // sealed settings record
//   writer.WriteStream(kind, bytes) ...       // in-memory streams (images, small content)
//   writer.SealAndWrite(kind, last, record)   // or record by record, for streamed data
//   writer.Finish(details);                   // information record + final record
//
// Streams must come in StreamOrder(version). The writer never seeks except to
// fill in the information record once the hash and content size are known.

#include "Crypto.h"
#include "KvqFormat.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kvq {

// A buffer for one record laid out as it goes to the file: header, data,
// tag. Data is filled in place, sealed in place and written with one call.
class RecordBuffer {
public:
    explicit RecordBuffer(std::uint32_t chunkSize);

    std::uint8_t* Data() { return m_bytes.get() + kRecordHeaderSize; }
    std::uint32_t Capacity() const { return m_capacity; }
    std::uint8_t* Bytes() { return m_bytes.get(); }

private:
    std::unique_ptr<std::uint8_t[]> m_bytes;
    std::uint32_t m_capacity;
};

class DocumentWriter {
public:
    // Draws the salt and the nonce prefix from the system's random source.
    DocumentWriter(int fd, std::int32_t version, const DocumentKey& key, std::uint32_t chunkSize = kDefaultChunkSize);

    // False when the random source or the cipher failed to set up.
    bool IsReady() const { return m_randomOk && m_cipher.IsReady(); }
    std::uint32_t ChunkSize() const { return m_info.chunkSize; }
    std::int32_t Version() const { return m_version; }

    bool Begin(std::string_view rightsSummary);
    bool WriteSettings(const core::BuildParams& params, const core::PrintWatermarkParams* print);
    // A whole stream from memory, split into chunks.
    bool WriteStream(RecordKind kind, std::string_view bytes);
    // One record of `length` bytes already in `record.Data()`.
    bool SealAndWrite(RecordKind kind, bool last, RecordBuffer& record, std::uint32_t length);
    // One record of `length` bytes read from `plain`, which stays as it is
    // (another thread may go on hashing it): sealed into `out` and written.
    bool SealAndWrite(RecordKind kind, bool last, const std::uint8_t* plain, std::uint32_t length, RecordBuffer& out);
    // Writes the information record in its place and the final record. The
    // hash text and content size are taken from `details`.
    bool Finish(const DocumentDetails& details);

    // Bytes written so far (the file offset of the next record).
    std::uint64_t Offset() const { return m_offset; }
    // errno of the write that failed; 0 for a failure that was not a write
    // (the cipher, the random source, a hash text too long to store).
    int WriteError() const { return m_writeError; }

private:
    bool Emit(const RecordHeader& header, const std::uint8_t* plain, RecordBuffer& record, const InfoBytes* finalInfo);
    bool Write(const void* data, std::size_t size);

    int m_fd;
    std::int32_t m_version;
    bool m_randomOk = false;
    InfoRecord m_info;
    RecordCipher m_cipher;
    std::uint64_t m_offset = 0;
    std::uint64_t m_infoOffset = 0;
    int m_writeError = 0;
};

}  // namespace kvq
