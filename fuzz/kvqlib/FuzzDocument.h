#pragma once
// What the reader-library fuzz targets share: the fixed key of the seed
// documents and the two ways input bytes become a document file.
//
// Input byte 0 chooses how the rest becomes a document:
//   even: the rest is the document file as it stands;
//   odd:  the rest describes a document whose records the harness seals
//         itself with the fixed key, so the parsing of what lies behind the
//         authentication (settings, details, stream layout) is reached too:
//         byte 1 the format version, then the 320-byte information record,
//         then records as kind (1 byte), flags (1 byte), length (2 bytes,
//         little-endian) and that many plain bytes.

#include "Bytes.h"
#include "Crypto.h"
#include "KvqFormat.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace fuzzdoc {

// The key the seed documents in fuzz/corpus/kvqlib were written with.
constexpr kvq::DocumentKey kKey = {0x6b, 0x76, 0x71, 0x2d, 0x66, 0x75, 0x7a, 0x7a,
                                   0x2d, 0x6b, 0x65, 0x79, 0x2d, 0x30, 0x30, 0x31};

inline std::string SealedDocument(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 + kvq::kInfoRecordSize)
        return {};
    const std::int32_t version = data[0];
    kvq::InfoBytes info;
    std::memcpy(info.data(), data + 1, info.size());
    data += 1 + info.size();
    size -= 1 + info.size();

    std::string file = kvq::EncodePlainHeader(version, "Document ID:              ;");
    file.append(reinterpret_cast<const char*>(info.data()), info.size());
    kvq::InfoRecord decoded;
    if (!kvq::DecodeInfoRecord(info.data(), decoded))
        return file;
    kvq::RecordCipher cipher(kKey, decoded, version);
    while (size >= 4) {
        std::uint8_t header[kvq::kRecordHeaderSize] = {data[0], data[1], 0, 0};
        const std::size_t length = std::min<std::size_t>(kvq::GetU16(data + 2), size - 4);
        kvq::PutU32(header + 4, static_cast<std::uint32_t>(length));
        kvq::RecordHeader decodedHeader;
        if (!kvq::DecodeRecordHeader(header, decodedHeader))
            break;
        std::vector<std::uint8_t> record(data + 4, data + 4 + length);
        record.resize(length + kvq::kTagSize);
        const bool final = decodedHeader.kind == kvq::RecordKind::Final;
        if (!cipher.Seal(decodedHeader, record.data(), record.data() + length, final ? &info : nullptr))
            std::abort();
        file.append(reinterpret_cast<const char*>(header), sizeof header);
        file.append(reinterpret_cast<const char*>(record.data()), record.size());
        data += 4 + length;
        size -= 4 + length;
    }
    return file;
}

// The document file the input stands for (see above).
inline std::string DocumentOf(const std::uint8_t* data, std::size_t size)
{
    return (data[0] & 1) ? SealedDocument(data + 1, size - 1)
                         : std::string(reinterpret_cast<const char*>(data + 1), size - 1);
}

// The file in memory, with a path the library opens; close `fd` when done.
inline std::u16string MemoryFile(const std::string& file, int& fd)
{
    fd = ::memfd_create("document", 0);
    if (fd < 0 || ::write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size()))
        std::abort();
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    return std::u16string(name.begin(), name.end());
}

}  // namespace fuzzdoc
