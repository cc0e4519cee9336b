// The reader wrapper ReaderLibrary over the real libKvqLib.so, with documents built
// by the protect thread through the real libKVQw.so and documents of older
// format versions made by the test document writer.

#include "core/upgrade/ReaderLibrary.h"

#include "CoreTestSupport.h"
#include "TestDocumentWriter.h"
#include "TestSupport.h"
#include "common/Base64.h"
#include "common/Text.h"
#include "core/publish/BuildParams.h"
#include "core/publish/BuildThread.h"
#include "platform/Application.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "platform/UnnamedFile.h"
#include "platform/Utf.h"
#include "core/server/OrvanServer.h"
#include "core/update/Updater.h"
#include "core/upgrade/DocumentHeader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>

using namespace core;
using upgrade::ExtractedImages;
using upgrade::ReaderLibrary;

namespace {

// The images differ in their text, so a file read back shows whether it came from the view, print
// or splash slot.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "IHDR view image";
const std::string kJpeg = "\xFF\xD8\xFF\xE0 print image";
const std::string kSplashPng = std::string("\x89PNG\r\n\x1A\n", 8) + "IHDR splash";
const std::string kGif = "GIF89a a gif is written as .jpg";
constexpr kvq::DocumentKey kKey = {11, 22, 33, 44, 55, 66, 77, 88, 99, 111, 122, 133, 144, 155, 166, 177};

// Copies the raw key bytes into keyText and leaves the rest zero. LoadDocument takes the key in
// this raw form, while the builder reports its key as Base64 text.
KeyBuffer KeyBufferOf(const kvq::DocumentKey& key)
{
    KeyBuffer buffer{};
    std::memcpy(buffer.keyText, key.data(), key.size());
    return buffer;
}

// The plain-text header of a document file.
std::string PlainText(const std::string& path)
{
    const std::string bytes = testsupport::ReadFile(path);
    std::uint32_t nameLength = 0;
    std::uint32_t length = 0;
    // Both lengths are read in host byte order. The plain-text length sits after the name length,
    // the name, the 5-byte marker and the version, at 13 + name length, and the text starts 4
    // bytes later: 16 and 20 for KVQ.
    std::memcpy(&nameLength, bytes.data(), 4);
    std::memcpy(&length, bytes.data() + 13 + nameLength, 4);
    return bytes.substr(17 + nameLength, length);
}

class ReaderLibraryTest : public ::testing::Test {
protected:
    // One server is shared by every test in the suite, so the builder library is loaded once.
    // SetUp stops each test at once if that load failed.
    static void SetUpTestSuite()
    {
        s_server = new server::OrvanServer();  // loads libKVQw.so from the build's bin folder
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_server->BuilderLoaded()); }

    // A document of the test writer with the three images.
    std::string WriteTestDocument(std::int32_t version, const std::string& name = "doc.kvq")
    {
        // View and print settings get different texts, paths, sizes and flags, so a test can tell
        // whether a print field came from the print block or was copied from the view block.
        kvqtest::TestDocument doc;
        doc.formatVersion = version;
        doc.key = kKey;
        doc.hashText = "abc123";
        doc.content = "old content of version " + std::to_string(version);
        std::strcpy(doc.buildParams.viewText, "View mark");
        std::strcpy(doc.buildParams.viewFontName, "Tahoma");
        std::strcpy(doc.buildParams.viewImagePath, "/old/view.png");
        doc.buildParams.viewFontSize = 22;
        doc.buildParams.viewTextBehind = '1';
        doc.buildParams.noViewTextOnFirstPage = 0;
        doc.buildParams.viewImageBehind = 0;
        doc.buildParams.noViewImageOnFirstPage = 1;
        doc.buildParams.writerVersion[0] = 1;
        PrintWatermarkParams print{};
        std::strcpy(print.printText, "Print mark");
        std::strcpy(print.printImagePath, "/old/print.jpg");
        print.printFontSize = 9;
        doc.printParams = print;
        doc.viewImage = kPng;
        doc.printImage = kJpeg;
        doc.splashImage = kSplashPng;
        const std::string path = m_dir.File(name);
        std::string error;
        EXPECT_TRUE(kvqtest::WriteTestDocument(path, doc, &error)) << error;
        return path;
    }

    static server::OrvanServer* s_server;
    testsupport::TempDir m_dir;
    platform::ScriptedMessageBoxes m_boxes;
    platform::ScopedMessageBoxes m_scope{m_boxes};
    int m_window = 0;  // stands for the owner window
};

server::OrvanServer* ReaderLibraryTest::s_server = nullptr;

struct ProgressRecord {
    std::vector<int> percents;
    std::vector<std::string> errors;
    // The sink carries this as its context, and its captureless lambdas cast it back. A record
    // must therefore stay where it was built, because a copy would still report into the original.
    KvqProgressSink sink{this, [](void* self, std::int32_t percent) {
                             static_cast<ProgressRecord*>(self)->percents.push_back(percent);
                         },
                         [](void* self, const char* message) {
                             static_cast<ProgressRecord*>(self)->errors.push_back(message);
                         }};
};

}  // namespace

TEST_F(ReaderLibraryTest, BuildThenReadEverythingBack)
{
    const std::string source = m_dir.File("source.swf");
    std::string sourceBytes;
    // A large generated source whose SHA-256 is compared with the hash the builder reports and the
    // reader reads back.
    for (int i = 0; i < 300000; ++i)
        sourceBytes += static_cast<char>((i * 131) ^ (i >> 7));
    testsupport::WriteFile(source, sourceBytes);
    const std::string sourceHash = update::FileSha256(source);
    testsupport::WriteFile(m_dir.File("view.png"), kPng);
    testsupport::WriteFile(m_dir.File("print.jpg"), kJpeg);
    testsupport::WriteFile(m_dir.File("splash.png"), kSplashPng);

    // The record's image paths point into the temp folder, so the build takes in the three test
    // images.
    DocumentSettings record = coretest::FullRecord();
    SetWideField(record.splashImagePath, platform::Utf8ToUtf16(m_dir.File("splash.png")));
    SetWideField(record.viewImagePath, platform::Utf8ToUtf16(m_dir.File("view.png")));
    SetWideField(record.printImagePath, platform::Utf8ToUtf16(m_dir.File("print.jpg")));
    BuildParams params{};
    platform::LowBlock<PrintWatermarkParams> print;
    AttachPrintBlock(params, print);
    // summary is passed to MakeBuildParams by reference and is later expected to equal the
    // output's plain-text header exactly.
    std::string summary = kBlankDocumentIdItem;
    std::string error;
    ASSERT_TRUE(MakeBuildParams(record, params, *print, summary, BuildContext{"Acme (HQ) ID 7", std::nullopt}, error));
    BuildFlags flags;
    SetPrintFlags(flags, params);

    const std::string output = m_dir.File("out/doc.jxd");
    std::filesystem::create_directories(m_dir.File("out"));
    KeyBuffer key{};
    ProgressRecord progress;
    {
        // The log is checked only after the inner scope ends, so the thread object is destroyed
        // first. The log must hold exactly the start and end lines for this output.
        const coretest::ScopedLog logged;
        {
            // The thread owns its texts: the caller's copies may go at once.
            std::string unauthorised = common::FromArray(params.unauthorisedMessage, sizeof params.unauthorisedMessage);
            std::string splash = common::FromArray(params.splashImagePath, sizeof params.splashImagePath);
            std::string summaryCopy = summary;
            BuildThread thread(*s_server, source, output, flags, &progress.sink, std::move(unauthorised),
                                 std::move(splash), params, &key, std::move(summaryCopy));
            // Messages are processed until the thread stops running, then WaitFor finishes the
            // wait. A zero Result means the build failed, and the log is printed.
            platform::WaitProcessingMessages([&] { return !thread.Running(); });
            thread.WaitFor();
            ASSERT_NE(thread.Result(), 0) << logged.Texts();
        }
        EXPECT_EQ(logged.Texts(), "115 thread\t" + output + "\n128 thread end\t" + output + "\n");
    }
    // A finished build reports no error text, and its last progress value is 100.
    EXPECT_TRUE(progress.errors.empty());
    ASSERT_FALSE(progress.percents.empty());
    EXPECT_EQ(progress.percents.back(), 100);
    EXPECT_EQ(m_boxes.Count(), 0u);

    // The key and hash outputs.
    std::string keyBytes;
    // The builder gives the key as Base64 text that must decode to 16 bytes, and it gives the
    // source's SHA-256 as hash text.
    ASSERT_TRUE(common::Base64Decode(key.keyText, keyBytes)) << key.keyText;
    ASSERT_EQ(keyBytes.size(), 16u);
    EXPECT_EQ(std::string(key.hashText), sourceHash);
    EXPECT_EQ(PlainText(output), summary);

    ReaderLibrary reader;
    // The reader library is found in the build's bin folder, next to the builder library.
    ASSERT_TRUE(reader.LoadReaderLibrary(&m_window));
    EXPECT_EQ(reader.LibraryPath(), testsupport::BinFolder() + "/libKvqLib.so");
    // Reading back runs before and after the id is set, to show that the header edit leaves the
    // document readable. A failed ASSERT inside the lambda returns only from the lambda.
    const auto readBack = [&] {
        ASSERT_TRUE(reader.LoadDocumentInfo(output));
        EXPECT_EQ(reader.DocumentVersion(), upgrade::kCurrentFormatVersion);
        EXPECT_EQ(reader.DocumentHash(), sourceHash);
        KeyBuffer readKey{};
        std::memcpy(readKey.keyText, keyBytes.data(), 16);
        platform::UnnamedFile content;
        ASSERT_TRUE(content.Create(m_dir.Path()));
        // The content goes to the unnamed file's descriptor and is read back through its proc
        // path, where it must match the source byte for byte.
        ASSERT_TRUE(reader.LoadDocument(output, readKey, content.Fd()));
        EXPECT_EQ(reader.ContentSize(), sourceBytes.size());
        EXPECT_TRUE(testsupport::ReadFile(content.ProcPath()) == sourceBytes);
    };
    readBack();

    // Both settings blocks come back as built (the address field is not stored).
    BuildParams expected = params;
    expected.printBlockAddress = 0;
    BuildParams actual = reader.Settings();
    actual.printBlockAddress = 0;
    // memcmp compares the whole settings blocks, so every field except the zeroed address must
    // survive the round trip.
    EXPECT_EQ(0, std::memcmp(&actual, &expected, sizeof expected));
    ASSERT_NE(reader.PrintSettings(), nullptr);
    EXPECT_EQ(0, std::memcmp(reader.PrintSettings()->get(), print.get(), sizeof(PrintWatermarkParams)));

    // Counting directory entries before and after shows that ExtractImages adds no named files.
    // The view image path is the proc path of the first of its files.
    const auto entriesBefore = testsupport::CountEntries(m_dir.Path(), "");
    ExtractedImages images;
    ASSERT_TRUE(reader.ExtractImages(m_dir.Path(), images));
    EXPECT_EQ(testsupport::CountEntries(m_dir.Path(), ""), entriesBefore) << "the images have no name";
    EXPECT_EQ(images.viewImage, images.files[0].ProcPath());
    EXPECT_EQ(testsupport::ReadFile(images.viewImage), kPng);
    EXPECT_EQ(testsupport::ReadFile(images.printImage), kJpeg);
    EXPECT_EQ(testsupport::ReadFile(images.splashImage), kSplashPng);
    // FreeBuffers releases the loaded document; readBack below loads it again.
    reader.FreeBuffers();

    // The server's document id goes into the header; the document still opens.
    ASSERT_TRUE(upgrade::SetDocumentId(output, "4711", upgrade::kDocumentIdOffset)) << m_boxes.LastText();
    // The id lands at the start of the blank field, which gives these first 27 characters.
    EXPECT_EQ(PlainText(output).substr(0, 27), "Document ID: 4711         ;");
    readBack();
    EXPECT_EQ(m_boxes.Count(), 0u);
}

TEST_F(ReaderLibraryTest, WrongKeyIsRefusedWithoutAMessage)
{
    const std::string path = WriteTestDocument(14);
    ReaderLibrary reader;
    ASSERT_TRUE(reader.LoadReaderLibrary(&m_window));
    ASSERT_TRUE(reader.LoadDocumentInfo(path));
    EXPECT_EQ(reader.DocumentHash(), "abc123");
    kvq::DocumentKey wrong = kKey;
    // Flipping the low bit of the last byte gives a key that differs in one bit.
    wrong[15] ^= 1;
    KeyBuffer key = KeyBufferOf(wrong);
    platform::UnnamedFile content;
    ASSERT_TRUE(content.Create(m_dir.Path()));
    EXPECT_FALSE(reader.LoadDocument(path, key, content.Fd()));
    EXPECT_EQ(reader.ContentWriteError(), 0);
    ExtractedImages images;
    EXPECT_FALSE(reader.ExtractImages(m_dir.Path(), images));  // nothing loaded
    key = KeyBufferOf(kKey);
    // Create is called again so that the correct key writes into a fresh content file.
    ASSERT_TRUE(content.Create(m_dir.Path()));
    EXPECT_TRUE(reader.LoadDocument(path, key, content.Fd()));
    // A content that cannot be written is told apart from a refused document.
    const platform::FileDescriptor readOnly(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // The descriptor is open for reading only, so writing the content fails, and ContentWriteError
    // reports EBADF.
    EXPECT_FALSE(reader.LoadDocument(path, key, readOnly.get()));
    EXPECT_EQ(reader.ContentWriteError(), EBADF);
    EXPECT_EQ(m_boxes.Count(), 0u);

    testsupport::WriteFile(m_dir.File("not.kvq"), "not a protected document at all");
    // A file that is no document and a missing file both fail quietly, with no message box for
    // either.
    EXPECT_FALSE(reader.LoadDocumentInfo(m_dir.File("not.kvq")));
    EXPECT_FALSE(reader.LoadDocumentInfo(m_dir.File("missing.kvq")));
    EXPECT_EQ(m_boxes.Count(), 0u);
}

TEST_F(ReaderLibraryTest, OlderVersionsShareTheViewWatermarkForPrinting)
{
    // For version 11 the print fields are expected to equal the view settings, and the print image
    // the view PNG. Version 12 keeps the print block and JPEG written for it.
    for (const std::int32_t version : {11, 12}) {
        const std::string path = WriteTestDocument(version, "v" + std::to_string(version) + ".kvq");
        // A fresh reader for each version keeps one document's settings from carrying into the
        // next.
        ReaderLibrary reader;
        ASSERT_TRUE(reader.LoadReaderLibrary(&m_window));
        ASSERT_TRUE(reader.LoadDocumentInfo(path));
        EXPECT_EQ(reader.DocumentVersion(), version);
        KeyBuffer key = KeyBufferOf(kKey);
        platform::UnnamedFile content;
        ASSERT_TRUE(content.Create(m_dir.Path()));
        ASSERT_TRUE(reader.LoadDocument(path, key, content.Fd())) << version;
        EXPECT_EQ(testsupport::ReadFile(content.ProcPath()), "old content of version " + std::to_string(version));
        const PrintWatermarkParams& print = *reader.PrintSettings()->get();
        const BuildParams& params = reader.Settings();
        const std::string folder = m_dir.File("images" + std::to_string(version));
        std::filesystem::create_directories(folder);
        ExtractedImages images;
        ASSERT_TRUE(reader.ExtractImages(folder, images));
        if (version == 11) {
            EXPECT_STREQ(print.printText, "View mark");
            EXPECT_STREQ(print.printFontName, "Tahoma");
            EXPECT_STREQ(print.printImagePath, "/old/view.png");
            EXPECT_EQ(print.printFontSize, 22);
            EXPECT_EQ(print.printImageBehind, 1);  // the view text was behind the content
            EXPECT_EQ(params.viewImageBehind, 1);  // taken back from the print block
            EXPECT_EQ(params.noViewImageOnFirstPage, 1);
            EXPECT_EQ(testsupport::ReadFile(images.printImage), kPng);
        } else {
            EXPECT_STREQ(print.printText, "Print mark");
            EXPECT_STREQ(print.printImagePath, "/old/print.jpg");
            EXPECT_EQ(print.printFontSize, 9);
            EXPECT_EQ(params.viewImageBehind, 0);
            EXPECT_EQ(testsupport::ReadFile(images.printImage), kJpeg);
        }
        EXPECT_EQ(testsupport::ReadFile(images.viewImage), kPng);
        // The folder is new, so zero entries shows the images were extracted without names.
        EXPECT_EQ(testsupport::CountEntries(folder, ""), 0u);
        reader.FreeBuffers();
    }
}

TEST_F(ReaderLibraryTest, ExtractedFilesHaveNoNameAndTouchNothing)
{
    kvqtest::TestDocument doc;
    doc.key = kKey;
    doc.content = "the content";
    // The view image is GIF data and no print image is set, so an empty slot is covered.
    doc.viewImage = kGif;
    doc.splashImage = kSplashPng;  // and no print image
    const std::string path = m_dir.File("doc.kvq");
    ASSERT_TRUE(kvqtest::WriteTestDocument(path, doc));
    // Existing files in the folder must come through unchanged, and the entry count must not grow.
    testsupport::WriteFile(m_dir.File("temp_w1.jpg"), "keep me");
    testsupport::WriteFile(m_dir.File("doc.pdf"), "an older content file");
    const std::size_t entries = testsupport::CountEntries(m_dir.Path(), "");

    ReaderLibrary reader;
    ASSERT_TRUE(reader.LoadReaderLibrary(&m_window));
    ASSERT_TRUE(reader.LoadDocumentInfo(path));
    KeyBuffer key = KeyBufferOf(kKey);
    platform::UnnamedFile content;
    ASSERT_TRUE(content.Create(m_dir.Path()));
    ASSERT_TRUE(reader.LoadDocument(path, key, content.Fd()));

    ExtractedImages images;
    ASSERT_TRUE(reader.ExtractImages(m_dir.Path(), images));
    EXPECT_EQ(testsupport::ReadFile(images.viewImage), kGif);
    // With no print image the print path is empty, and its slot, files[1], is left closed.
    EXPECT_EQ(images.printImage, "");
    EXPECT_FALSE(images.files[1].IsOpen());
    EXPECT_EQ(testsupport::ReadFile(images.splashImage), kSplashPng);
    EXPECT_EQ(testsupport::ReadFile(content.ProcPath()), "the content");
    EXPECT_EQ(testsupport::CountEntries(m_dir.Path(), ""), entries);
    EXPECT_EQ(testsupport::ReadFile(m_dir.File("temp_w1.jpg")), "keep me");
    EXPECT_EQ(testsupport::ReadFile(m_dir.File("doc.pdf")), "an older content file");

    // A folder that is not there: nothing is written, nothing is left.
    EXPECT_FALSE(reader.ExtractImages(m_dir.File("missing"), images));
    // errno is left at ENOENT by the failed attempt, and the image paths from the earlier
    // extraction are cleared.
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(images.viewImage, "");
    EXPECT_FALSE(testsupport::Exists(m_dir.File("missing")));

    reader.FreeBuffers();
    EXPECT_FALSE(reader.ExtractImages(m_dir.Path(), images));  // the document is released
    EXPECT_EQ(m_boxes.Count(), 0u);
}

TEST_F(ReaderLibraryTest, MissingOrIncompleteLibraryIsTold)
{
    const coretest::ScopedProgramVersion elsewhere;  // a program folder without the library
    const std::string folder = platform::ProgramFolder();
    // Both failures start with this text. The rest names the library file in the first case and a
    // KVQView_ entry point in the second.
    const std::string prefix = "Error Loading KVQ Library. Please reinstall application. (L57) ";
    {
        ReaderLibrary reader;
        // LibraryPath is the program folder joined directly with the library's file name.
        EXPECT_EQ(reader.LibraryPath(), folder + "libKvqLib.so");
        EXPECT_FALSE(reader.LoadReaderLibrary(&m_window));
        EXPECT_FALSE(reader.IsLoaded());
        // With no library loaded, LoadDocumentInfo fails without a box of its own, since only two
        // boxes are expected in all.
        EXPECT_FALSE(reader.LoadDocumentInfo(WriteTestDocument(14)));
    }
    // The builder library is no reader library: its entry points are missing.
    std::filesystem::copy_file(testsupport::BinFolder() + "/libKVQw.so", folder + "libKvqLib.so");
    {
        ReaderLibrary reader;
        EXPECT_FALSE(reader.LoadReaderLibrary(&m_window));
    }
    const auto shown = m_boxes.Shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text.substr(0, prefix.size()), prefix);
    EXPECT_NE(shown[0].text.find("libKvqLib.so"), std::string::npos) << shown[0].text;
    EXPECT_EQ(shown[1].text.substr(0, prefix.size()), prefix);
    EXPECT_NE(shown[1].text.find("KVQView_"), std::string::npos) << shown[1].text;
    // Every box is an error shown topmost and in front, owned by the window address passed to
    // LoadReaderLibrary.
    for (const auto& box : shown) {
        EXPECT_EQ(box.caption, "Error loading KVQ Library");
        EXPECT_EQ(box.icon, platform::MsgIcon::Error);
        EXPECT_TRUE(box.topmost);
        EXPECT_TRUE(box.foreground);
        EXPECT_EQ(box.owner, &m_window);
    }
}
