#include "DocumentLibraries.h"

#include "TestSupport.h"
#include "common/Base64.h"
#include "common/Text.h"
#include "platform/Utf.h"

#include <cstring>
#include <openssl/sha.h>
#include <random>
#include <stdexcept>

namespace libstest {
namespace {

void Open(platform::DynamicLibrary& library, const std::string& name)
{
    if (!library.Load(testsupport::BinFolder() + "/" + name))
        throw std::runtime_error("cannot load " + name + ": " + library.ErrorText());
}

template <typename Function>
void Need(platform::DynamicLibrary& library, const char* name, Function& function)
{
    if (!library.Resolve(name, function))
        throw std::runtime_error(std::string("missing entry point ") + name);
}

std::u16string WidePath(const std::string& path)
{
    return platform::Utf8ToUtf16(path);
}

}  // namespace

core::BuildLibrary& Builder()
{
    static core::BuildLibrary builder;
    if (!builder.library.IsLoaded()) {
        Open(builder.library, "libKVQw.so");
        Need(builder.library, "BuildKVQ", builder.BuildKVQ);
        Need(builder.library, "_DECRY", builder.DECRY);
    }
    return builder;
}

ReaderLibrary& Reader()
{
    static ReaderLibrary reader;
    if (!reader.library.IsLoaded()) {
        Open(reader.library, "libKvqLib.so");
        Need(reader.library, "KVQView_LoadKVQInfo", reader.LoadKVQInfo);
        Need(reader.library, "KVQView_Load", reader.Load);
        Need(reader.library, "KVQView_GetKVQInfo", reader.GetKVQInfo);
        Need(reader.library, "KVQView_GetBuffer", reader.GetBuffer);
        Need(reader.library, "KVQView_GetWatermark", reader.GetWatermark);
        Need(reader.library, "KVQView_FreeBuffer", reader.FreeBuffer);
        Need(reader.library, "KVQView_CheckForUpdate", reader.CheckForUpdate);
        Need(reader.library, "KVQView_PrintReq", reader.PrintReq);
    }
    return reader;
}

std::int32_t DocumentInfo(const std::string& path, std::string* hash)
{
    std::vector<std::uint8_t> info(KVQ_INFO_BLOCK_SIZE, 0);
    const std::u16string wide = WidePath(path);
    const std::int32_t version =
        Reader().LoadKVQInfo(nullptr, reinterpret_cast<const std::uint16_t*>(wide.c_str()), info.data());
    if (hash)
        *hash = reinterpret_cast<const char*>(info.data() + KVQ_INFO_HASH_OFFSET);
    return version;
}

ReadBack ReadDocument(const std::string& path, const kvq::DocumentKey& key)
{
    ReaderLibrary& reader = Reader();
    ReadBack back;
    core::KeyBuffer keyBuffer{};
    std::memcpy(keyBuffer.keyText, key.data(), key.size());
    const std::u16string wide = WidePath(path);
    std::uint32_t size = 0;
    back.loadResult = reader.Load(nullptr, reinterpret_cast<const std::uint16_t*>(wide.c_str()), &size, &keyBuffer);
    if (back.loadResult == 0) {
        std::vector<std::uint8_t> scratch(KVQ_INFO_BLOCK_SIZE, 0);
        reader.GetKVQInfo(scratch.data(), &back.params, &back.print);
        const auto* content = static_cast<const char*>(reader.GetBuffer(0));
        back.content.assign(content, size);
        for (int i = 0; i < 3; ++i) {
            std::uint32_t imageSize = 0;
            const auto* image = static_cast<const char*>(reader.GetWatermark(i, &imageSize));
            back.imagePresent[i] = image != nullptr;
            if (image)
                back.images[i].assign(image, imageSize);
        }
    }
    reader.FreeBuffer();
    return back;
}

kvq::DocumentKey KeyOf(const std::string& keyText)
{
    std::string bytes;
    kvq::DocumentKey key{};
    if (!common::Base64Decode(keyText, bytes) || bytes.size() != key.size())
        throw std::runtime_error("not a key text: " + keyText);
    std::memcpy(key.data(), bytes.data(), key.size());
    return key;
}

std::string Sha256Hex(const std::string& bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return common::HexText(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937_64 generator(seed);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t value = generator();
        std::memcpy(bytes.data() + i, &value, std::min<std::size_t>(8, size - i));
    }
    return bytes;
}

}  // namespace libstest
