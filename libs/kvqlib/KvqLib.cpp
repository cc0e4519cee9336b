// The KVQView_ entry points of libKvqLib.so: one current document at a time,
// read whole into memory by Load (or, with its content streamed out, by
// StreamContent) and released by FreeBuffer.

// The entry points get default visibility here, before any other header
// declares them; every other symbol of the library stays hidden.
#pragma GCC visibility push(default)
#include "KvqLib.h"
#pragma GCC visibility pop

#include "Crypto.h"
#include "DocumentReader.h"
#include "platform/FileDescriptor.h"
#include "platform/Utf.h"

#include <cstring>
#include <mutex>
#include <string>

namespace kvqlib {
namespace {

// Longest wide path looked at, in UTF-16 code units.
constexpr std::size_t kMaxPathUnits = 32768;

// The document information block: format version (int32) at 0, content size
// (uint64, 0 when unknown) at 8, hash text at KVQ_INFO_HASH_OFFSET.
constexpr std::size_t kInfoVersionOffset = 0;
constexpr std::size_t kInfoContentSizeOffset = 8;

struct CurrentDocument {
    std::mutex mutex;
    // Empty (no content, zero settings, no images) when none is loaded.
    kvq::Document document;
};

CurrentDocument& Current()
{
    static CurrentDocument current;
    return current;
}

// A NUL-terminated UTF-16 path as UTF-8; empty for none or one without its
// terminator.
std::string PathOf(const std::uint16_t* path)
{
    if (!path)
        return {};
    const auto* text = reinterpret_cast<const char16_t*>(path);
    const std::size_t length = platform::WideLength(text, kMaxPathUnits);
    if (length == kMaxPathUnits)
        return {};
    return platform::Utf16ToUtf8(std::u16string_view(text, length));
}

std::int32_t Code(kvq::ReadStatus status)
{
    return static_cast<std::int32_t>(status);
}

void FillInfoBlock(const kvq::DocumentSummary& summary, std::uint8_t* info)
{
    std::memset(info, 0, KVQ_INFO_BLOCK_SIZE);
    std::memcpy(info + kInfoVersionOffset, &summary.version, sizeof summary.version);
    if (!summary.info)
        return;
    std::memcpy(info + kInfoContentSizeOffset, &summary.info->contentSize, sizeof summary.info->contentSize);
    std::memcpy(info + KVQ_INFO_HASH_OFFSET, summary.info->hashText.data(), summary.info->hashText.size());
}

}  // namespace
}  // namespace kvqlib

std::int32_t KVQView_LoadKVQInfo(void* owner, const std::uint16_t* path, void* info)
{
    const std::string file = kvqlib::PathOf(path);
    if (file.empty() || !info)
        return 0;
    kvq::DocumentSummary summary;
    const kvq::ReadStatus status = kvq::ReadSummary(file, summary);
    if (status == kvq::ReadStatus::CannotOpen)
        return -1;
    if (status != kvq::ReadStatus::Ok || summary.version < 1)
        return 0;
    // A document this reader opens must tell its hash: the key is asked for by it.
    if (kvq::IsReadableVersion(summary.version) && !summary.info)
        return 0;
    kvqlib::FillInfoBlock(summary, static_cast<std::uint8_t*>(info));
    return summary.version;
}

std::int32_t KVQView_Load(void* owner, const std::uint16_t* path, std::uint32_t* contentSize, void* keyBuffer)
{
    kvqlib::CurrentDocument& current = kvqlib::Current();
    std::lock_guard<std::mutex> lock(current.mutex);
    current.document = kvq::Document{};
    const std::string file = kvqlib::PathOf(path);
    if (file.empty() || !contentSize || !keyBuffer)
        return kvqlib::Code(kvq::ReadStatus::CannotOpen);
    kvq::DocumentKey key;
    std::memcpy(key.data(), keyBuffer, key.size());
    const kvq::ReadStatus status = kvq::ReadDocument(file, key, current.document);
    if (status != kvq::ReadStatus::Ok)
        return kvqlib::Code(status);
    *contentSize = current.document.contentSize;
    return 0;
}

std::int32_t KVQView_StreamContent(void* owner, const std::uint16_t* path, void* keyBuffer, KVQView_ContentSink sink,
                                   void* context, std::int32_t fd, std::uint64_t* contentSize)
{
    kvqlib::CurrentDocument& current = kvqlib::Current();
    std::lock_guard<std::mutex> lock(current.mutex);
    current.document = kvq::Document{};
    const std::string file = kvqlib::PathOf(path);
    if (file.empty() || !keyBuffer)
        return kvqlib::Code(kvq::ReadStatus::CannotOpen);
    kvq::DocumentKey key;
    std::memcpy(key.data(), keyBuffer, key.size());
    const kvq::ContentSink deliver = [&](const std::uint8_t* data, std::uint32_t size) {
        return sink ? sink(context, data, size) == 0 : platform::WriteAll(fd, data, size);
    };
    const kvq::ReadStatus status = kvq::StreamDocument(file, key, current.document, deliver);
    kvq::Wipe(key.data(), key.size());
    if (status != kvq::ReadStatus::Ok)
        return kvqlib::Code(status);
    if (contentSize)
        *contentSize = current.document.details.contentSize;
    return 0;
}

std::int32_t KVQView_CheckKey(void*, const std::uint16_t* path, void* keyBuffer)
{
    const std::string file = kvqlib::PathOf(path);
    if (file.empty() || !keyBuffer)
        return kvqlib::Code(kvq::ReadStatus::CannotOpen);
    kvq::DocumentKey key;
    std::memcpy(key.data(), keyBuffer, key.size());
    const kvq::ReadStatus status = kvq::CheckKey(file, key);
    kvq::Wipe(key.data(), key.size());
    return kvqlib::Code(status);
}

void KVQView_GetKVQInfo(void* scratch, void* buildParams, void* printParams)
{
    kvqlib::CurrentDocument& current = kvqlib::Current();
    std::lock_guard<std::mutex> lock(current.mutex);
    const kvq::Document& document = current.document;
    if (buildParams)
        std::memcpy(buildParams, &document.buildParams, sizeof document.buildParams);
    if (printParams) {
        if (document.print)
            std::memcpy(printParams, &*document.print, sizeof *document.print);
        else
            std::memset(printParams, 0, sizeof(core::PrintWatermarkParams));
    }
}

const void* KVQView_GetBuffer(std::int32_t reserved)
{
    kvqlib::CurrentDocument& current = kvqlib::Current();
    std::lock_guard<std::mutex> lock(current.mutex);
    return current.document.content.get();
}

const void* KVQView_GetWatermark(std::int32_t index, std::uint32_t* size)
{
    kvqlib::CurrentDocument& current = kvqlib::Current();
    std::lock_guard<std::mutex> lock(current.mutex);
    if (size)
        *size = 0;
    if (index < 0 || index >= kvq::kImageCount)
        return nullptr;
    const std::string& image = current.document.images[index];
    if (image.empty())
        return nullptr;
    if (size)
        *size = static_cast<std::uint32_t>(image.size());
    return image.data();
}

void KVQView_FreeBuffer(void)
{
    kvqlib::CurrentDocument& current = kvqlib::Current();
    std::lock_guard<std::mutex> lock(current.mutex);
    current.document = kvq::Document{};
}

std::int32_t KVQView_CheckForUpdate(void)
{
    return 0;
}

std::int32_t KVQView_PrintReq(void)
{
    return 0;
}
