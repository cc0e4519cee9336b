// Hostile documents for the reader library's streaming entry point,
// KVQView_StreamContent, checked against KVQView_Load on the same file: both
// must agree on every document (a content of 4 GiB or more, which only Load
// refuses as such, aside), stream the same bytes Load holds, hand out no
// empty and no oversized record, and leave the same settings and images.
// The input becomes a document as FuzzDocument.h says; the receiver stops
// the stream at the record that input byte 0's upper bits name (0: never),
// which must end the call with 8.

#include "FuzzDocument.h"
#include "KvqLib.h"
#include "KVQwBlocks.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::int32_t kTooLarge = 6;
constexpr std::int32_t kDamaged = 4;
constexpr std::int32_t kStopped = 8;

struct Received {
    std::string bytes;
    std::uint32_t records = 0;
    std::uint32_t stopAt = 0;  // 0: never
};

std::int32_t Receive(void* context, const void* data, std::uint32_t size)
{
    auto& received = *static_cast<Received*>(context);
    if (size == 0 || size > kvq::kMaxChunkSize)
        std::abort();
    received.bytes.append(static_cast<const char*>(data), size);
    return ++received.records == received.stopAt ? 1 : 0;
}

// The settings and images of the current document.
std::string Handed()
{
    std::vector<std::uint8_t> scratch(KVQ_INFO_BLOCK_SIZE, 0);
    core::BuildParams params{};
    core::PrintWatermarkParams print{};
    KVQView_GetKVQInfo(scratch.data(), &params, &print);
    std::string all(reinterpret_cast<const char*>(&params), sizeof params);
    all.append(reinterpret_cast<const char*>(&print), sizeof print);
    for (std::int32_t index = 0; index < 3; ++index) {
        std::uint32_t size = 0;
        const auto* image = static_cast<const char*>(KVQView_GetWatermark(index, &size));
        all += image ? std::string(image, size) + "|" : std::string("-|");
    }
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::string file = fuzzdoc::DocumentOf(data, size);
    int fd = -1;
    const std::u16string wide = fuzzdoc::MemoryFile(file, fd);
    const auto* path = reinterpret_cast<const std::uint16_t*>(wide.c_str());
    core::KeyBuffer keyBuffer{};
    std::memcpy(keyBuffer.keyText, fuzzdoc::kKey.data(), fuzzdoc::kKey.size());

    std::uint32_t loadedSize = 0;
    const std::int32_t loaded = KVQView_Load(nullptr, path, &loadedSize, &keyBuffer);
    std::string loadedContent;
    std::string loadedHanded;
    if (loaded == 0) {
        loadedContent.assign(static_cast<const char*>(KVQView_GetBuffer(0)), loadedSize);
        loadedHanded = Handed();
    }
    KVQView_FreeBuffer();

    Received received;
    received.stopAt = data[0] >> 1;
    std::uint64_t streamedSize = 0;
    const std::int32_t streamed =
        KVQView_StreamContent(nullptr, path, &keyBuffer, &Receive, &received, -1, &streamedSize);
    if (streamed == kStopped) {
        if (received.stopAt == 0 || received.records != received.stopAt)
            std::abort();  // only the receiver stops a stream
    } else if (streamed != (loaded == kTooLarge ? kDamaged : loaded) && !(loaded == kTooLarge && streamed == 0)) {
        std::abort();  // the two entry points disagree about the document
    }
    if (streamed == 0) {
        if (KVQView_GetBuffer(0) != nullptr || streamedSize != received.bytes.size())
            std::abort();
        if (loaded == 0 && (received.bytes != loadedContent || Handed() != loadedHanded))
            std::abort();
    }
    KVQView_FreeBuffer();
    ::close(fd);
    return 0;
}
