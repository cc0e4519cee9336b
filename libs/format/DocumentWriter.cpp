/*
 * Writes a document to a descriptor in one forward pass. Begin writes the plain header and a
 * placeholder for the clear information record, each stream or settings call seals and appends
 * records, and Finish seals the final record, then overwrites the placeholder in place. Calls must
 * come in the order the reader's StreamOrder expects, since the cipher numbers records by call
 * order. m_offset counts the bytes written so that Begin can note where the placeholder lies.
 */
#include "DocumentWriter.h"

#include "platform/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace kvq {
namespace {

InfoRecord FreshInfoRecord(std::uint32_t chunkSize, bool& ok)
{
    InfoRecord info;
    // Chunk sizes out of range are clamped, not refused.
    info.chunkSize = std::clamp(chunkSize, kMinChunkSize, kMaxChunkSize);
    // Salt and nonce prefix are fresh for each document; ok tells whether random bytes were
    // obtained.
    ok = RandomBytes(info.salt.data(), info.salt.size()) &&
         RandomBytes(info.noncePrefix.data(), info.noncePrefix.size());
    return info;
}

}  // namespace

RecordBuffer::RecordBuffer(std::uint32_t chunkSize)
    : m_bytes(new std::uint8_t[kRecordOverhead + chunkSize]), m_capacity(chunkSize)
{
}

DocumentWriter::DocumentWriter(int fd, std::int32_t version, const DocumentKey& key, std::uint32_t chunkSize)
    : m_fd(fd),
      m_version(version),
      m_info(FreshInfoRecord(chunkSize, m_randomOk)),
      m_cipher(key, m_info, version)
{
}

bool DocumentWriter::Write(const void* data, std::size_t size)
{
    if (!platform::WriteAll(m_fd, data, size)) {
        // errno is kept for the caller, since later calls may change it.
        m_writeError = errno;
        return false;
    }
    m_offset += size;
    return true;
}

bool DocumentWriter::Begin(std::string_view rightsSummary)
{
    if (!IsReady() || rightsSummary.size() > kMaxRightsSummary)
        return false;
    const std::string header = EncodePlainHeader(m_version, rightsSummary);
    if (!Write(header.data(), header.size()))
        return false;
    // Filled in by Finish, once the hash and the content size are known.
    m_infoOffset = m_offset;
    const InfoBytes placeholder{};
    return Write(placeholder.data(), placeholder.size());
}

bool DocumentWriter::SealAndWrite(RecordKind kind, bool last, RecordBuffer& record, std::uint32_t length)
{
    // Sealed in place: the plain bytes already sit in the record's data area.
    return Emit(RecordHeader{kind, last, length}, record.Data(), record, nullptr);
}

bool DocumentWriter::SealAndWrite(RecordKind kind, bool last, const std::uint8_t* plain, std::uint32_t length,
                                  RecordBuffer& out)
{
    return Emit(RecordHeader{kind, last, length}, plain, out, nullptr);
}

bool DocumentWriter::Emit(const RecordHeader& header, const std::uint8_t* plain, RecordBuffer& record,
                          const InfoBytes* finalInfo)
{
    EncodeRecordHeader(header, record.Bytes());
    // The length is checked before sealing, so an oversized record writes nothing; the tag goes
    // right after the data and the whole record leaves in one write.
    return header.length <= record.Capacity() &&
           m_cipher.Seal(header, plain, record.Data(), record.Data() + header.length, finalInfo) &&
           Write(record.Bytes(), kRecordOverhead + header.length);
}

bool DocumentWriter::WriteSettings(const core::BuildParams& params, const core::PrintWatermarkParams* print)
{
    const std::string settings = EncodeSettings(m_version, params, print);
    RecordBuffer record(static_cast<std::uint32_t>(settings.size()));
    std::memcpy(record.Data(), settings.data(), settings.size());
    return SealAndWrite(RecordKind::Settings, true, record, record.Capacity());
}

bool DocumentWriter::WriteStream(RecordKind kind, std::string_view bytes)
{
    RecordBuffer record(m_info.chunkSize);
    do {
        // Example with chunk 65536: 100000 bytes give 65536, then 34464 flagged last; exactly
        // 131072 give two full records, the second flagged last.
        const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), m_info.chunkSize));
        if (length > 0)  // an empty stream is one empty record; its view may hold no address
            std::memcpy(record.Data(), bytes.data(), length);
        bytes.remove_prefix(length);
        if (!SealAndWrite(kind, bytes.empty(), record, length))
            return false;
    } while (!bytes.empty());
    return true;
}

bool DocumentWriter::Finish(const DocumentDetails& details)
{
    if (!IsStorableHash(details.hashText))
        return false;
    m_info.hashText = details.hashText;
    m_info.contentSize = details.contentSize;
    const InfoBytes info = EncodeInfoRecord(m_info);
    const std::string sealed = EncodeDetails(details);

    RecordBuffer record(static_cast<std::uint32_t>(sealed.size()));
    std::memcpy(record.Data(), sealed.data(), sealed.size());
    // The encoded information record, now with hash and size, is the final record's associated
    // data, binding the clear copy to it.
    if (!Emit(RecordHeader{RecordKind::Final, true, record.Capacity()}, record.Data(), record, &info))
        return false;

    // pwrite leaves the file offset and m_offset as they are; a short write is reported as EIO.
    const ssize_t n = ::pwrite(m_fd, info.data(), info.size(), static_cast<off_t>(m_infoOffset));
    if (n != static_cast<ssize_t>(info.size())) {
        m_writeError = n < 0 ? errno : EIO;
        return false;
    }
    return true;
}

}  // namespace kvq
