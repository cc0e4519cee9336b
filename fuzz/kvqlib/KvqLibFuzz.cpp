// Hostile documents for the reader library: KVQView_LoadKVQInfo, then
// KVQView_Load with a fixed key, then everything a successful load hands out.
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
#include "KvqLib.h"
#include "core/BuildBlocks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// The key the seed documents in fuzz/corpus/kvqlib were written with.
constexpr kvq::DocumentKey kKey = {0x6b, 0x76, 0x71, 0x2d, 0x66, 0x75, 0x7a, 0x7a,
                                   0x2d, 0x6b, 0x65, 0x79, 0x2d, 0x30, 0x30, 0x31};

std::string SealedDocument(const std::uint8_t* data, std::size_t size)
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::string file = (data[0] & 1) ? SealedDocument(data + 1, size - 1)
                                           : std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    const int fd = ::memfd_create("document", 0);
    if (fd < 0 || ::write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size()))
        std::abort();
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    const std::u16string wide(name.begin(), name.end());
    const auto* path = reinterpret_cast<const std::uint16_t*>(wide.c_str());

    std::vector<std::uint8_t> info(KVQ_INFO_BLOCK_SIZE, 0);
    const std::int32_t version = KVQView_LoadKVQInfo(nullptr, path, info.data());
    if (version > 0 && info[KVQ_INFO_HASH_OFFSET + 255] != 0)
        std::abort();  // the hash text must be terminated within its 256 bytes

    core::KeyBuffer keyBuffer{};
    std::memcpy(keyBuffer.keyText, kKey.data(), kKey.size());
    std::uint32_t contentSize = 0;
    if (KVQView_Load(nullptr, path, &contentSize, &keyBuffer) == 0) {
        if (!kvq::IsReadableVersion(version))
            std::abort();  // what loads must have a readable version and hash
        core::BuildParams params;
        core::PrintWatermarkParams print;
        KVQView_GetKVQInfo(info.data(), &params, &print);
        if (params.printBlockAddress != 0)
            std::abort();
        const auto* content = static_cast<const std::uint8_t*>(KVQView_GetBuffer(0));
        if (!content || contentSize > file.size())
            std::abort();
        // Copy everything handed out, so the sanitizer checks every byte of it.
        std::vector<std::uint8_t> copy(content, content + contentSize);
        for (std::int32_t index = 0; index < 3; ++index) {
            std::uint32_t imageSize = 0;
            const auto* image = static_cast<const std::uint8_t*>(KVQView_GetWatermark(index, &imageSize));
            if (image)
                copy.assign(image, image + imageSize);
            if (index == 1 && image && version < kvq::kFirstVersionWithPrintWatermark)
                std::abort();
        }
    }
    KVQView_FreeBuffer();
    ::close(fd);
    return 0;
}
