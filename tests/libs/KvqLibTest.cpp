// The reader library libKvqLib.so on documents of every format version and on
// damaged, tampered and hostile files.

#include "DocumentLibraries.h"
#include "TestDocumentWriter.h"
#include "TestSupport.h"
#include "platform/FileDescriptor.h"
#include "platform/Utf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace {

using libstest::DocumentInfo;
using libstest::ReadDocument;
using libstest::Reader;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Reader library results (see KvqLib.h).
constexpr std::int32_t kCannotOpen = 1;
// These codes mirror the reader library's results, with 0 for success.
constexpr std::int32_t kNotADocument = 2;
constexpr std::int32_t kUnsupportedVersion = 3;
constexpr std::int32_t kDamaged = 4;
constexpr std::int32_t kNotAuthentic = 5;
constexpr std::int32_t kTooLarge = 6;

// A small chunk splits the 1000-byte sample content into records of 256, 256, 256 and 232 bytes,
// so tests can reach the second and third content records.
constexpr std::uint32_t kSmallChunk = 256;

kvqtest::TestDocument SampleDocument(std::int32_t version)
{
    kvqtest::TestDocument doc;
    doc.formatVersion = version;
    // A fixed key lets every test reopen the document it wrote.
    doc.key = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    doc.hashText = "d0c5ha5h";
    // Seeding with the version gives each version different content.
    doc.content = libstest::RandomBytes(1000, static_cast<unsigned>(version));
    std::strcpy(doc.buildParams.viewText, "View text");
    std::strcpy(doc.buildParams.viewImagePath, "/old/view.png");
    // A non-zero address is written on purpose; the read-back must show 0.
    doc.buildParams.printBlockAddress = 0x1234;  // stored as 0
    // With printParams present the writer stores a print block; versions before the print
    // watermark must read back none.
    doc.printParams.emplace();
    std::strcpy(doc.printParams->printText, "Print text");
    doc.viewImage = "\x89PNG\r\n\x1a\n view";
    doc.printImage = "print image bytes";
    doc.splashImage = libstest::RandomBytes(600, 3);
    doc.chunkSize = kSmallChunk;
    return doc;
}

// Where the parts of a document of version 12 or later with a print block lie
// in its file.
struct Layout {
    std::size_t info, settings, images, content, final;
};

// Offsets follow the file's order: plain header with the rights summary, information record,
// settings record holding both parameter structures, the three image streams, the content stream,
// then the final record; each stream's size comes from StreamFileSize for its length and chunk
// size.
Layout LayoutOf(const kvqtest::TestDocument& doc)
{
    Layout at{};
    at.info = kvq::kPlainHeaderFixedSize + doc.rightsSummary.size();
    at.settings = at.info + kvq::kInfoRecordSize;
    at.images = at.settings + kvq::kRecordOverhead + 8 + sizeof(core::BuildParams) + sizeof(core::PrintWatermarkParams);
    at.content = at.images;
    for (const std::string* image : {&doc.viewImage, &doc.printImage, &doc.splashImage})
        at.content += kvq::StreamFileSize(image->size(), doc.chunkSize);
    at.final = at.content + kvq::StreamFileSize(doc.content.size(), doc.chunkSize);
    return at;
}

// `bytes` with `value` written over it at `offset`.
template <typename T>
std::string Patched(std::string bytes, std::size_t offset, T value)
{
    // Copies the value's bytes in host byte order over those at offset, leaving the file length
    // unchanged.
    std::memcpy(bytes.data() + offset, &value, sizeof value);
    return bytes;
}

class KvqLibTest : public ::testing::Test {
protected:
    // Returns the written file's bytes so cases can patch them; a failed write is recorded but the
    // test goes on.
    std::string Write(const kvqtest::TestDocument& doc)
    {
        std::string error;
        EXPECT_TRUE(kvqtest::WriteTestDocument(path, doc, &error)) << error;
        return ReadFile(path);
    }

    // A file's bytes and what KVQView_Load must give for it.
    struct FileCase {
        const char* name;
        std::string bytes;
        std::int32_t load;
    };

    // Through every reading path: streaming has no 4 GiB limit, so a size
    // beyond it is only a size beyond the file.
    void ExpectLoadResults(const std::vector<FileCase>& cases, const kvq::DocumentKey& key)
    {
        for (const FileCase& c : cases) {
            SCOPED_TRACE(c.name);
            WriteFile(path, c.bytes);
            for (const libstest::ReadPath how : libstest::kAllReadPaths) {
                SCOPED_TRACE(libstest::NameOf(how));
                // Only Load is held to the 4 GiB limit; streaming sees the same size merely as
                // larger than the file and so expects kDamaged.
                const std::int32_t expected =
                    how != libstest::ReadPath::Load && c.load == kTooLarge ? kDamaged : c.load;
                EXPECT_EQ(ReadDocument(path, key, how).loadResult, expected);
            }
        }
    }

    testsupport::TempDir dir;
    // Every test writes to this one path inside its own temporary folder.
    std::string path = dir.File("doc.kvq");
};

TEST_F(KvqLibTest, EveryFormatVersionFromOneToFifteen)
{
    // The range reaches below and above the readable versions, which must then be refused with
    // kUnsupportedVersion.
    for (std::int32_t version = 1; version <= 15; ++version) {
        SCOPED_TRACE(version);
        const kvqtest::TestDocument doc = SampleDocument(version);
        Write(doc);
        std::string hash;
        // LoadKVQInfo reports the version and hash text even for versions that cannot be loaded.
        EXPECT_EQ(DocumentInfo(path, &hash), version);
        EXPECT_EQ(hash, doc.hashText);

        // For every version, readable or not, both streaming paths must match Load in result,
        // content, parameters and images.
        for (const libstest::ReadPath how : {libstest::ReadPath::StreamToSink, libstest::ReadPath::StreamToFile}) {
            SCOPED_TRACE(libstest::NameOf(how));
            const libstest::ReadBack streamed = ReadDocument(path, doc.key, how);
            const libstest::ReadBack loaded = ReadDocument(path, doc.key);
            EXPECT_EQ(streamed.loadResult, loaded.loadResult);
            // Comparing with == inside EXPECT_TRUE keeps binary content out of failure messages.
            EXPECT_TRUE(streamed.content == loaded.content);
            EXPECT_EQ(std::memcmp(&streamed.params, &loaded.params, sizeof loaded.params), 0);
            EXPECT_EQ(std::memcmp(&streamed.print, &loaded.print, sizeof loaded.print), 0);
            for (int i = 0; i < 3; ++i)
                EXPECT_TRUE(streamed.images[i] == loaded.images[i] && streamed.imagePresent[i] == loaded.imagePresent[i]);
        }
        const libstest::ReadBack back = ReadDocument(path, doc.key);
        // Unreadable versions are checked only for their refusal; everything after this applies to
        // loaded documents.
        if (version < kvq::kOldestReadableVersion || version > kvq::kCurrentVersion) {
            EXPECT_EQ(back.loadResult, kUnsupportedVersion);
            continue;
        }
        ASSERT_EQ(back.loadResult, 0);
        EXPECT_TRUE(back.content == doc.content);
        EXPECT_STREQ(back.params.viewText, "View text");
        EXPECT_EQ(back.params.printBlockAddress, 0u);
        EXPECT_EQ(back.images[0], doc.viewImage);
        EXPECT_TRUE(back.images[2] == doc.splashImage);
        // Older versions read back an all-zero print block and no print image, even though the
        // sample sets both.
        if (version < kvq::kFirstVersionWithPrintWatermark) {
            // One watermark for viewing and printing: no print block, no print image.
            const core::PrintWatermarkParams zero{};
            EXPECT_EQ(std::memcmp(&back.print, &zero, sizeof zero), 0);
            EXPECT_FALSE(back.imagePresent[1]);
        } else {
            EXPECT_STREQ(back.print.printText, "Print text");
            EXPECT_EQ(back.images[1], doc.printImage);
        }
    }
}

TEST_F(KvqLibTest, FilesThatAreNoReadableDocument)
{
    const kvqtest::TestDocument doc = SampleDocument(14);
    const std::string valid = Write(doc);
    // Where the information record begins; cutting the file here keeps the header alone.
    const std::size_t header = kvq::kPlainHeaderFixedSize + doc.rightsSummary.size();
    struct Case {
        const char* name;
        std::string bytes;
        std::int32_t info;  // LoadKVQInfo
        std::int32_t load;  // Load
    };
    // The info column is LoadKVQInfo's result: 0 where the file yields no version, while the last
    // case still names version 15 in an intact header.
    const Case cases[] = {
        {"empty file", "", 0, kNotADocument},
        {"text file", "This is not a protected document at all.\r\n", 0, kNotADocument},
        {"format name length 4", Patched(valid, 0, std::uint32_t{4}), 0, kNotADocument},
        {"wrong marker", Patched(valid, 7, std::uint8_t{0x35}), 0, kNotADocument},
        {"version 0", Patched(valid, 12, std::int32_t{0}), 0, kUnsupportedVersion},
        {"negative version", Patched(valid, 12, std::int32_t{-10}), 0, kUnsupportedVersion},
        {"huge summary length", Patched(valid, 16, std::uint32_t{0x7FFFFFF0}), 0, kDamaged},
        {"header only", valid.substr(0, header), 0, kDamaged},
        {"newer version, unknown layout", Patched(valid.substr(0, header + 10), 12, std::int32_t{15}), 15,
         kUnsupportedVersion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, c.bytes);
        EXPECT_EQ(DocumentInfo(path), c.info);
        EXPECT_EQ(ReadDocument(path, doc.key).loadResult, c.load);
    }
    // An unopenable file gives -1 from LoadKVQInfo but kCannotOpen from Load.
    EXPECT_EQ(DocumentInfo(dir.File("missing.kvq")), -1);
    EXPECT_EQ(ReadDocument(dir.File("missing.kvq"), {}).loadResult, kCannotOpen);
    // A named pipe with no writer is refused at once instead of waiting.
    ASSERT_EQ(::mkfifo(dir.File("pipe.kvq").c_str(), 0600), 0);
    // A blocking open for reading of a FIFO with no writer would wait; both calls must return at
    // once instead.
    EXPECT_EQ(DocumentInfo(dir.File("pipe.kvq")), -1);
    EXPECT_EQ(ReadDocument(dir.File("pipe.kvq"), doc.key).loadResult, kCannotOpen);
}

TEST_F(KvqLibTest, WrongKeyIsRefused)
{
    const kvqtest::TestDocument doc = SampleDocument(14);
    Write(doc);
    kvq::DocumentKey wrong = doc.key;
    // Flipping a single bit of the last key byte is enough to fail authentication.
    wrong[15] ^= 1;
    EXPECT_EQ(ReadDocument(path, wrong).loadResult, kNotAuthentic);
    EXPECT_EQ(ReadDocument(path, kvq::DocumentKey{}).loadResult, kNotAuthentic);
    EXPECT_EQ(ReadDocument(path, doc.key).loadResult, 0);
}

TEST_F(KvqLibTest, ChangedBytesAreDetectedExceptInTheRightsSummary)
{
    const kvqtest::TestDocument doc = SampleDocument(14);
    const std::string valid = Write(doc);
    const Layout at = LayoutOf(doc);
    struct Case {
        const char* name;
        std::size_t offset;
        std::uint8_t flip;
        std::int32_t load;
    };
    // Changes inside the sealed records give kNotAuthentic, broken framing such as a record length
    // or an unknown flag bit gives kDamaged, and the rights summary lies outside the checked data,
    // so that load succeeds; flipping 0x02 at offset 12 turns version 14 into 12, a readable
    // version caught only by authentication.
    const Case cases[] = {
        {"format version 14 to 12", 12, 0x02, kNotAuthentic},
        {"hash text (clear)", at.info + 64, 0x01, kNotAuthentic},
        {"salt", at.info + 24, 0x01, kNotAuthentic},
        {"nonce prefix", at.info + 56, 0x01, kNotAuthentic},
        {"settings record", at.settings + 8 + 700, 0x01, kNotAuthentic},
        {"settings tag", at.images - 1, 0x80, kNotAuthentic},
        {"an image record", at.images + 8, 0x01, kNotAuthentic},
        {"first content record", at.content + 8 + 100, 0x01, kNotAuthentic},
        {"last flag of a content record", at.content + 1, 0x01, kNotAuthentic},
        {"third content record", at.content + 2 * (kSmallChunk + kvq::kRecordOverhead) + 8 + 5, 0x01, kNotAuthentic},
        // Its length is sealed: a record made short is not authentic before it is too short.
        {"length of the second content record", at.content + (kSmallChunk + kvq::kRecordOverhead) + 5, 0x01,
         kNotAuthentic},
        {"final record", at.final + 8 + 3, 0x01, kNotAuthentic},
        {"last byte", valid.size() - 1, 0x01, kNotAuthentic},
        {"record length", at.settings + 7, 0x01, kDamaged},
        {"unknown record flag", at.content + 1, 0x02, kDamaged},
        {"rights summary", kvq::kPlainHeaderFixedSize + 13, 0x01, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = valid;
        bytes[c.offset] ^= c.flip;
        WriteFile(path, bytes);
        // Every reading path must report the same result for the same damage.
        for (const libstest::ReadPath how : libstest::kAllReadPaths) {
            SCOPED_TRACE(libstest::NameOf(how));
            const libstest::ReadBack back = ReadDocument(path, doc.key, how);
            EXPECT_EQ(back.loadResult, c.load);
            if (c.load == 0) {
                EXPECT_TRUE(back.content == doc.content);
            }
        }
    }
    std::string hash;
    // Overwrites only the first hash character, so LoadKVQInfo still reads the version while a
    // keyed load would fail.
    WriteFile(path, Patched(valid, at.info + 64, 'X'));
    EXPECT_EQ(DocumentInfo(path, &hash), 14);
    EXPECT_EQ(hash, "X0c5ha5h") << "the clear hash is readable without the key, and checked with it";
}

// KVQView_CheckKey opens the settings record alone: it tells the right key
// of a document changed further on from another key.
TEST_F(KvqLibTest, CheckKeyOpensTheSettingsRecordOnly)
{
    const kvqtest::TestDocument doc = SampleDocument(14);
    const std::string valid = Write(doc);
    const Layout at = LayoutOf(doc);
    kvq::DocumentKey other = doc.key;
    other[0] ^= 1;
    // Gives a copy of the file with the lowest bit of one byte flipped.
    const auto flipped = [&valid](std::size_t offset) {
        std::string bytes = valid;
        bytes[offset] ^= 0x01;
        return bytes;
    };
    struct Case {
        const char* name;
        std::string bytes;
        const kvq::DocumentKey* key;
        std::int32_t result;
    };
    // Later records changed or cut off do not matter, since only the settings record is opened; a
    // file ending inside that record gives kDamaged.
    const Case cases[] = {
        {"whole document", valid, &doc.key, 0},
        {"first content record changed", flipped(at.content + 8 + 100), &doc.key, 0},
        {"an image record changed", flipped(at.images + 8), &doc.key, 0},
        {"cut after the settings", valid.substr(0, at.images), &doc.key, 0},
        {"settings record changed", flipped(at.settings + 8 + 700), &doc.key, kNotAuthentic},
        {"another key", valid, &other, kNotAuthentic},
        {"cut inside the settings", valid.substr(0, at.settings + 100), &doc.key, kDamaged},
    };
    const std::u16string wide = platform::Utf8ToUtf16(path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, c.bytes);
        core::KeyBuffer keyBuffer{};
        std::memcpy(keyBuffer.keyText, c.key->data(), c.key->size());
        EXPECT_EQ(Reader().CheckKey(nullptr, reinterpret_cast<const std::uint16_t*>(wide.c_str()), &keyBuffer),
                  c.result);
    }
}

TEST_F(KvqLibTest, TruncatedExtendedOrReorderedDocumentsAreRefused)
{
    const kvqtest::TestDocument doc = SampleDocument(14);
    const std::string valid = Write(doc);
    const Layout at = LayoutOf(doc);
    // One full content record as stored: a chunk plus the record overhead.
    const std::size_t record = kSmallChunk + kvq::kRecordOverhead;
    std::string swapped = valid;
    // Exchanges the first two content records; each stays intact, so only their order betrays the
    // change.
    swapped.replace(at.content, record, valid.substr(at.content + record, record));
    swapped.replace(at.content + record, record, valid.substr(at.content, record));
    // The last record holds the remainder, 1000 % 256 = 232 bytes, plus overhead.
    const std::size_t lastContentRecord = doc.content.size() % kSmallChunk + kvq::kRecordOverhead;
    std::string alteredBeforeUnknown = valid;
    alteredBeforeUnknown[at.content + 8 + 100] ^= 0x01;
    // The first content record is altered and the third gets an unknown flag bit; the earlier
    // fault decides the result.
    alteredBeforeUnknown[at.content + 2 * record + 1] ^= 0x02;
    ExpectLoadResults(
        {
            {"cut inside the fixed header", valid.substr(0, 10), kNotADocument},
            {"cut inside the rights summary", valid.substr(0, kvq::kPlainHeaderFixedSize + 5), kDamaged},
            {"cut inside the information record", valid.substr(0, at.info + 100), kDamaged},
            {"cut inside the settings record", valid.substr(0, at.settings + 500), kDamaged},
            {"cut after the settings record", valid.substr(0, at.images), kDamaged},
            {"cut between content records", valid.substr(0, at.content + record), kDamaged},
            {"cut inside a content record", valid.substr(0, at.content + record + 40), kDamaged},
            {"cut before the final record", valid.substr(0, at.final), kDamaged},
            {"one byte short", valid.substr(0, valid.size() - 1), kDamaged},
            {"a byte after the final record", valid + '\0', kDamaged},
            {"two content records swapped", swapped, kNotAuthentic},
            // The first fault in the file is the one told.
            {"an altered content record before one of an unknown kind", alteredBeforeUnknown, kNotAuthentic},
            {"the last content record left out: the stream never ends",
             valid.substr(0, at.final - lastContentRecord) + valid.substr(at.final), kDamaged},
        },
        doc.key);
}

// Each patched length points far past the file; the reader must fail by comparing it with what is
// there rather than by first reserving that much memory.
TEST_F(KvqLibTest, HostileLengthsFailWithoutHugeAllocations)
{
    const kvqtest::TestDocument doc = SampleDocument(14);
    const std::string valid = Write(doc);
    const Layout at = LayoutOf(doc);
    // 1 << 40 exceeds 4 GiB, so Load gives kTooLarge, while 0xFFFFFF00 stays under 4 GiB and is
    // merely longer than the file.
    ExpectLoadResults(
        {
            {"settings record length", Patched(valid, at.settings + 4, std::uint32_t{0xFFFFFFFF}), kDamaged},
            {"image record length", Patched(valid, at.images + 4, std::uint32_t{0xFFFFFFF0}), kDamaged},
            {"content record length", Patched(valid, at.content + 4, std::uint32_t{0xFFFFFFFF}), kDamaged},
            {"content size beyond 4 GiB", Patched(valid, at.info + 16, std::uint64_t{1} << 40), kTooLarge},
            {"content size beyond the file", Patched(valid, at.info + 16, std::uint64_t{0xFFFFFF00}), kDamaged},
            {"chunk size", Patched(valid, at.info + 8, std::uint32_t{1} << 30), kDamaged},
        },
        doc.key);
}

TEST_F(KvqLibTest, FreeBufferReleasesTheDocument)
{
    kvqtest::TestDocument doc = SampleDocument(14);
    // Empty content and no view image probe the edges: size 0 with a non-null buffer, and a null
    // view watermark with its size set to 0.
    doc.content.clear();
    doc.viewImage.clear();
    Write(doc);
    libstest::ReaderLibrary& reader = Reader();
    core::KeyBuffer keyBuffer{};
    std::memcpy(keyBuffer.keyText, doc.key.data(), doc.key.size());
    const std::u16string wide = platform::Utf8ToUtf16(path);
    // Starts non-zero to show that Load overwrites it.
    std::uint32_t size = 77;
    ASSERT_EQ(reader.Load(nullptr, reinterpret_cast<const std::uint16_t*>(wide.c_str()), &size, &keyBuffer), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_NE(reader.GetBuffer(0), nullptr) << "empty content still has an address";
    std::uint32_t imageSize = 5;
    EXPECT_EQ(reader.GetWatermark(0, &imageSize), nullptr) << "no view image";
    EXPECT_EQ(imageSize, 0u);
    EXPECT_NE(reader.GetWatermark(2, &imageSize), nullptr);
    // Indexes outside 0 to 2 give null.
    EXPECT_EQ(reader.GetWatermark(3, &imageSize), nullptr);
    EXPECT_EQ(reader.GetWatermark(-1, &imageSize), nullptr);

    reader.FreeBuffer();
    EXPECT_EQ(reader.GetBuffer(0), nullptr);
    EXPECT_EQ(reader.GetWatermark(2, &imageSize), nullptr);
    core::BuildParams params;
    // The 0xAB fill shows GetKVQInfo writes zeros after FreeBuffer rather than leaving the
    // structure alone.
    std::memset(&params, 0xAB, sizeof params);
    reader.GetKVQInfo(nullptr, &params, nullptr);
    const core::BuildParams zero{};
    EXPECT_EQ(std::memcmp(&params, &zero, sizeof zero), 0);

    // A failed load leaves no document behind either.
    ASSERT_EQ(reader.Load(nullptr, reinterpret_cast<const std::uint16_t*>(wide.c_str()), &size, &keyBuffer), 0);
    keyBuffer.keyText[0] ^= 1;
    EXPECT_EQ(reader.Load(nullptr, reinterpret_cast<const std::uint16_t*>(wide.c_str()), &size, &keyBuffer),
              kNotAuthentic);
    EXPECT_EQ(reader.GetBuffer(0), nullptr);

    // A null path gives kCannotOpen from Load and 0 from LoadKVQInfo; CheckForUpdate and PrintReq
    // take no arguments and return 0.
    EXPECT_EQ(reader.Load(nullptr, nullptr, &size, &keyBuffer), kCannotOpen);
    EXPECT_EQ(reader.LoadKVQInfo(nullptr, nullptr, &params), 0);
    EXPECT_EQ(reader.CheckForUpdate(), 0);
    EXPECT_EQ(reader.PrintReq(), 0);
}

}  // namespace

namespace {

TEST_F(KvqLibTest, StreamingStopsWhenTheReceiverRefusesOrTheFileCannotBeWritten)
{
    kvqtest::TestDocument doc = SampleDocument(14);
    doc.content = libstest::RandomBytes(10 * kSmallChunk, 5);
    const std::string valid = Write(doc);
    core::KeyBuffer keyBuffer{};
    std::memcpy(keyBuffer.keyText, doc.key.data(), doc.key.size());
    const std::u16string wide = platform::Utf8ToUtf16(path);
    const auto* widePath = reinterpret_cast<const std::uint16_t*>(wide.c_str());
    // Result when the sink refuses a record or the content cannot be written out.
    constexpr std::int32_t kStopped = 8;

    // The receiver takes three records, then says no.
    struct Count {
        int records = 0;
        std::size_t bytes = 0;
    } count;
    // Counts records and bytes, and returns 1 to refuse on the third record.
    const KVQView_ContentSink third = [](void* context, const void*, std::uint32_t size) -> std::int32_t {
        auto& c = *static_cast<Count*>(context);
        c.bytes += size;
        return ++c.records == 3 ? 1 : 0;
    };
    std::uint64_t size = 12345;
    // The content is ten full chunks, so stopping at the third refusal means 3 × 256 = 768 bytes
    // reached the sink.
    EXPECT_EQ(Reader().StreamContent(nullptr, widePath, &keyBuffer, third, &count, -1, &size), kStopped);
    EXPECT_EQ(count.records, 3);
    EXPECT_EQ(count.bytes, 3 * kSmallChunk) << "one record at a time, each whole";
    // A failed stream leaves the size at its starting value.
    EXPECT_EQ(size, 12345u) << "no size for a failed read";
    EXPECT_EQ(Reader().GetWatermark(2, nullptr), nullptr) << "no current document after a failure";

    // A descriptor that cannot be written, and none at all.
    const platform::FileDescriptor readOnly(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // Writing to a descriptor opened read-only fails, and -1 with no sink leaves nowhere to put
    // the content; both give kStopped.
    EXPECT_EQ(Reader().StreamContent(nullptr, widePath, &keyBuffer, nullptr, nullptr, readOnly.get(), &size), kStopped);
    EXPECT_EQ(Reader().StreamContent(nullptr, widePath, &keyBuffer, nullptr, nullptr, -1, &size), kStopped);
    // The read-only descriptor is the document itself, so its bytes must be unchanged after the
    // failed writes.
    EXPECT_TRUE(ReadFile(path) == valid) << "the document is untouched";

    // Missing arguments.
    EXPECT_EQ(Reader().StreamContent(nullptr, nullptr, &keyBuffer, third, &count, -1, &size), kCannotOpen);
    EXPECT_EQ(Reader().StreamContent(nullptr, widePath, nullptr, third, &count, -1, &size), kCannotOpen);
}

}  // namespace
