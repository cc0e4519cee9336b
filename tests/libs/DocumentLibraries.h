#pragma once
// The two document libraries loaded from the build's bin folder the way the
// program loads them, and the small helpers their tests share.

#include "KVQw.h"
#include "KvqLib.h"
#include "KvqFormat.h"
#include "KVQwBlocks.h"
#include "core/publish/BuildLibrary.h"
#include "platform/DynamicLibrary.h"

#include <cstdint>
#include <string>
#include <vector>

namespace libstest {

struct ReaderLibrary {
    platform::DynamicLibrary library;
    KVQView_LoadKVQInfo_t LoadKVQInfo = nullptr;
    KVQView_Load_t Load = nullptr;
    KVQView_GetKVQInfo_t GetKVQInfo = nullptr;
    KVQView_GetBuffer_t GetBuffer = nullptr;
    KVQView_GetWatermark_t GetWatermark = nullptr;
    KVQView_FreeBuffer_t FreeBuffer = nullptr;
    KVQView_CheckForUpdate_t CheckForUpdate = nullptr;
    KVQView_PrintReq_t PrintReq = nullptr;
    KVQView_StreamContent_t StreamContent = nullptr;
    KVQView_CheckKey_t CheckKey = nullptr;
};

// Loaded once per test program; a failed load fails the calling test.
core::BuildLibrary& Builder();
ReaderLibrary& Reader();

// What the reader library gives back for one document.
struct ReadBack {
    std::int32_t loadResult = -1;
    std::string content;
    core::BuildParams params{};
    core::PrintWatermarkParams print{};
    std::string images[3];
    bool imagePresent[3] = {false, false, false};
};

// LoadKVQInfo: the version and the hash text at offset 1924.
std::int32_t DocumentInfo(const std::string& path, std::string* hash = nullptr);
// How the content is read: KVQView_Load and GetBuffer, or KVQView_StreamContent
// to a callback or into a file descriptor.
enum class ReadPath { Load, StreamToSink, StreamToFile };
inline constexpr ReadPath kAllReadPaths[] = {ReadPath::Load, ReadPath::StreamToSink, ReadPath::StreamToFile};
const char* NameOf(ReadPath how);

// Opens with `key` the way `how` says, then everything the reader hands
// out, then FreeBuffer. The content is kept only when the load succeeded.
ReadBack ReadDocument(const std::string& path, const kvq::DocumentKey& key, ReadPath how = ReadPath::Load);

// The 16 key bytes of a Base64 key text.
kvq::DocumentKey KeyOf(const std::string& keyText);
std::string Sha256Hex(const std::string& bytes);
// Pseudo-random bytes, the same for the same seed.
std::string RandomBytes(std::size_t size, unsigned seed);

}  // namespace libstest
