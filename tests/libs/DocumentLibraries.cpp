/*
 * Loads the builder and reader libraries and holds the helpers their tests share. Builder and
 * Reader each keep one function-local static, load the library from the bin folder on first use
 * and resolve every entry point, throwing on any failure so no null function pointer is ever
 * called. ReadDocument runs one whole reader session: it copies the key into a KeyBuffer, opens
 * the document by one of three paths, collects the parameters and the three watermark images, then
 * always calls FreeBuffer so the next call starts with no current document. The remaining helpers
 * decode key texts, hash bytes and make seeded pseudo-random bytes.
 */
#include "DocumentLibraries.h"

#include "TestSupport.h"
#include "common/Base64.h"
#include "common/Text.h"
#include "platform/FileDescriptor.h"
#include "platform/Utf.h"

#include <cstring>
#include <openssl/sha.h>
#include <random>
#include <stdexcept>
#include <sys/mman.h>

namespace libstest {
namespace {

// Loads by full path under the bin folder rather than by library search, and reports the loader's
// error text on failure.
void Open(platform::DynamicLibrary& library, const std::string& name)
{
    if (!library.Load(testsupport::BinFolder() + "/" + name))
        throw std::runtime_error("cannot load " + name + ": " + library.ErrorText());
}

template <typename Function>
void Need(platform::DynamicLibrary& library, const char* name, Function& function)
{
    // Resolve fills function with the symbol's address; a missing symbol throws, which fails the
    // calling test.
    if (!library.Resolve(name, function))
        throw std::runtime_error(std::string("missing entry point ") + name);
}

std::u16string WidePath(const std::string& path)
{
    // The reader takes UTF-16 paths; callers keep the returned string alive while they pass its
    // pointer.
    return platform::Utf8ToUtf16(path);
}

}  // namespace

core::BuildLibrary& Builder()
{
    static core::BuildLibrary builder;
    // Loading is tried again on each call while the library is not loaded; once it is, the same
    // static is returned for the rest of the program.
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
        Need(reader.library, "KVQView_StreamContent", reader.StreamContent);
        Need(reader.library, "KVQView_CheckKey", reader.CheckKey);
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

const char* NameOf(ReadPath how)
{
    switch (how) {
    case ReadPath::Load:
        return "KVQView_Load";
    case ReadPath::StreamToSink:
        return "KVQView_StreamContent to a callback";
    case ReadPath::StreamToFile:
        return "KVQView_StreamContent to a file";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

namespace {

// Opens the document, giving the library's result; the content lands in `content`.
std::int32_t OpenDocument(ReaderLibrary& reader, const std::string& path, core::KeyBuffer& keyBuffer, ReadPath how,
                  std::string& content)
{
    const std::u16string wide = WidePath(path);
    const auto* widePath = reinterpret_cast<const std::uint16_t*>(wide.c_str());
    if (how == ReadPath::Load) {
        std::uint32_t size = 0;
        // Load keeps the content inside the library; it is copied out of GetBuffer(0) only on
        // success, using the size the call reported.
        const std::int32_t result = reader.Load(nullptr, widePath, &size, &keyBuffer);
        if (result == 0)
            content.assign(static_cast<const char*>(reader.GetBuffer(0)), size);
        return result;
    }
    std::uint64_t size = 0;
    if (how == ReadPath::StreamToSink) {
        const KVQView_ContentSink append = [](void* context, const void* data, std::uint32_t length) -> std::int32_t {
            // Returning 1 refuses a zero-length record; 0 accepts and appends the bytes to the
            // string given as context.
            if (length == 0)
                return 1;  // records are never empty
            static_cast<std::string*>(context)->append(static_cast<const char*>(data), length);
            return 0;
        };
        // -1 stands for no file descriptor, so the content goes only to the sink, with &content as
        // its context.
        const std::int32_t result = reader.StreamContent(nullptr, widePath, &keyBuffer, append, &content, -1, &size);
        // -100 marks a mismatch of this helper's own: the reported size must equal the bytes
        // received, and streaming must leave no loaded buffer behind.
        if (result == 0 && (size != content.size() || reader.GetBuffer(0) != nullptr))
            return -100;
        return result;
    }
    // An anonymous in-memory file keeps the streamed content off the disk; MFD_CLOEXEC keeps it
    // out of child processes.
    const platform::FileDescriptor file(::memfd_create("content", MFD_CLOEXEC));
    const std::int32_t result = reader.StreamContent(nullptr, widePath, &keyBuffer, nullptr, nullptr, file.get(), &size);
    if (result == 0) {
        // Opening /proc/self/fd again reads from the start, whatever offset the library's writes
        // left on the descriptor.
        content = testsupport::ReadFile("/proc/self/fd/" + std::to_string(file.get()));
        if (size != content.size())
            return -100;
    }
    return result;
}

}  // namespace

ReadBack ReadDocument(const std::string& path, const kvq::DocumentKey& key, ReadPath how)
{
    ReaderLibrary& reader = Reader();
    ReadBack back;
    core::KeyBuffer keyBuffer{};
    // The key bytes fill the front of keyText; the rest stays zero from the value-initialisation
    // above.
    std::memcpy(keyBuffer.keyText, key.data(), key.size());
    std::string content;
    back.loadResult = OpenDocument(reader, path, keyBuffer, how, content);
    // Parameters and images are fetched only after a successful open; a failed one leaves ReadBack
    // with its defaults and no content.
    if (back.loadResult == 0) {
        back.content = std::move(content);
        std::vector<std::uint8_t> scratch(KVQ_INFO_BLOCK_SIZE, 0);
        // The info block written to scratch is not used; only the two parameter structures are
        // kept.
        reader.GetKVQInfo(scratch.data(), &back.params, &back.print);
        // Indexes 0, 1 and 2 give the view, print and splash images as the tests compare them; a
        // null pointer is recorded as absent, distinct from an empty image.
        for (int i = 0; i < 3; ++i) {
            std::uint32_t imageSize = 0;
            const auto* image = static_cast<const char*>(reader.GetWatermark(i, &imageSize));
            back.imagePresent[i] = image != nullptr;
            if (image)
                back.images[i].assign(image, imageSize);
        }
    }
    // Runs after success and failure alike, so no document stays current between calls.
    reader.FreeBuffer();
    return back;
}

kvq::DocumentKey KeyOf(const std::string& keyText)
{
    std::string bytes;
    kvq::DocumentKey key{};
    // Any text that does not decode to exactly the key size throws, naming the text.
    if (!common::Base64Decode(keyText, bytes) || bytes.size() != key.size())
        throw std::runtime_error("not a key text: " + keyText);
    std::memcpy(key.data(), bytes.data(), key.size());
    return key;
}

std::string Sha256Hex(const std::string& bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    // Gives the 32-byte digest as hex text.
    return common::HexText(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937_64 generator(seed);
    std::string bytes(size, '\0');
    // Each generator value fills 8 bytes and the last step copies only what is left: size 20 takes
    // 8, 8, then 4 bytes of the third value, laid out in host byte order.
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t value = generator();
        std::memcpy(bytes.data() + i, &value, std::min<std::size_t>(8, size - i));
    }
    return bytes;
}

}  // namespace libstest
