// Hostile documents for the reader library: KVQView_LoadKVQInfo, then
// KVQView_Load with a fixed key, then everything a successful load hands out.
// The input becomes a document as FuzzDocument.h says.

#include "FuzzDocument.h"
#include "KvqLib.h"
#include "KVQwBlocks.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::string file = fuzzdoc::DocumentOf(data, size);
    int fd = -1;
    const std::u16string wide = fuzzdoc::MemoryFile(file, fd);
    const auto* path = reinterpret_cast<const std::uint16_t*>(wide.c_str());

    std::vector<std::uint8_t> info(KVQ_INFO_BLOCK_SIZE, 0);
    const std::int32_t version = KVQView_LoadKVQInfo(nullptr, path, info.data());
    if (version > 0 && info[KVQ_INFO_HASH_OFFSET + 255] != 0)
        std::abort();  // the hash text must be terminated within its 256 bytes

    core::KeyBuffer keyBuffer{};
    std::memcpy(keyBuffer.keyText, fuzzdoc::kKey.data(), fuzzdoc::kKey.size());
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
