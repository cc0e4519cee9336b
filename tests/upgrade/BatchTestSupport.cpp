/*
 * Helpers for the batch upgrade tests: one reference server per suite, a fresh server client per
 * test that must have a builder and an account, sample documents of a chosen format version, and
 * writing them with their hash registered first. Reopen reads an upgraded document back through
 * the reader library for the tests to compare. It decrypts the content into an unnamed file inside
 * a scratch folder, extracts the images there, and takes the rights summary straight from the raw
 * file bytes.
 */
#include "BatchTestSupport.h"

#include "TestSupport.h"
#include "platform/Application.h"
#include "platform/UnnamedFile.h"
#include "core/upgrade/ReaderLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace batchtest {

const std::string kViewPng = std::string("\x89PNG\r\n\x1A\n", 8) + "IHDR the view watermark";
const std::string kPrintJpeg = "\xFF\xD8\xFF\xE0 the print watermark";
const std::string kSplashPng = std::string("\x89PNG\r\n\x1A\n", 8) + "IHDR the splash image";

testsupport::RefServer* BatchUpgradeTest::refServer = nullptr;

Reopened Reopen(const std::string& path, const kvq::DocumentKey& key)
{
    // Failures are reported with EXPECT, not ASSERT, so whatever was read still comes back. Only a
    // failed LoadDocument returns early, after version and hash are set but with settings, content
    // and images left empty.
    Reopened out;
    upgrade::ReaderLibrary reader;
    EXPECT_TRUE(reader.LoadReaderLibrary(nullptr));
    EXPECT_TRUE(reader.LoadDocumentInfo(path)) << path;
    out.version = reader.DocumentVersion();
    out.hash = reader.DocumentHash();
    // The buffer starts zeroed, so any bytes past key.size() stay zero.
    core::KeyBuffer keyBuffer{};
    std::memcpy(keyBuffer.keyText, key.data(), key.size());
    const testsupport::TempDir scratch;
    platform::UnnamedFile content;
    EXPECT_TRUE(content.Create(scratch.Path()));
    // The decrypted content goes to the unnamed file's descriptor and is read back later through
    // its proc path.
    if (!reader.LoadDocument(path, keyBuffer, content.Fd())) {
        ADD_FAILURE() << "cannot open " << path << " with the key";
        return out;
    }
    out.params = reader.Settings();
    out.print = **reader.PrintSettings();
    upgrade::ExtractedImages images;
    EXPECT_TRUE(reader.ExtractImages(scratch.Path(), images));
    // Called only after the settings, print settings and images have been taken out of the reader.
    reader.FreeBuffers();
    out.content = testsupport::ReadFile(content.ProcPath());
    // An image the document does not hold comes back as an empty path. It is left as an empty
    // string without reading any file, so tests can compare it with "".
    for (auto [file, bytes] : {std::pair{&images.viewImage, &out.viewImage},
                               std::pair{&images.printImage, &out.printImage},
                               std::pair{&images.splashImage, &out.splashImage}})
        *bytes = file->empty() ? std::string() : testsupport::ReadFile(*file);

    // The rights summary is the summaryLength bytes that follow the fixed-size plain header. It
    // stays empty when the file is shorter than that header or the header does not decode. If
    // summaryLength runs past the end, substr only takes what is there.
    const std::string bytes = testsupport::ReadFile(path);
    kvq::PlainHeader header;
    if (bytes.size() >= kvq::kPlainHeaderFixedSize &&
        kvq::DecodePlainHeader(reinterpret_cast<const std::uint8_t*>(bytes.data()), header))
        out.rightsSummary = bytes.substr(kvq::kPlainHeaderFixedSize, header.summaryLength);
    return out;
}

std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Sorted so tests can compare against a sorted list whatever order the directory gives.
    std::sort(names.begin(), names.end());
    return names;
}

void BatchUpgradeTest::SetUpTestSuite()
{
    // One server serves the whole suite. IdOf and the tests that read its log reach it through
    // this static pointer.
    refServer = new testsupport::RefServer();
}

void BatchUpgradeTest::TearDownTestSuite()
{
    delete refServer;
    refServer = nullptr;
}

void BatchUpgradeTest::SetUp()
{
    GuiTest::SetUp();
    // Each test gets a new client. The asserts stop the test at once if the builder library or the
    // account is missing.
    client = std::make_unique<server::OrvanServer>();
    ASSERT_TRUE(client->BuilderLoaded());
    ASSERT_TRUE(client->HasAccount());
}

void BatchUpgradeTest::TearDown()
{
    // The client goes before the base class tears down.
    client.reset();
    GuiTest::TearDown();
}

kvqtest::TestDocument BatchUpgradeTest::Sample(std::int32_t version)
{
    // The counter is shared by every call in the process, so samples get the hashes
    // old-document-1, old-document-2 and so on. A hash registered in one test never meets a sample
    // of another test.
    static int documents = 0;
    kvqtest::TestDocument doc;
    doc.formatVersion = version;
    doc.key = kKey;
    doc.hashText = "old-document-" + std::to_string(++documents);
    // The content carries the version and the hash, so no two samples have the same content.
    doc.content = "FWS content of a version " + std::to_string(version) + " document " + doc.hashText;
    core::BuildParams& params = doc.buildParams;
    std::strcpy(params.unauthorisedMessage, "Ask the publisher for access.");
    std::strcpy(params.viewText, "Seen by a reader");
    std::strcpy(params.viewFontName, "Serif");
    std::strcpy(params.viewImagePath, "/publisher/machine/view.png");
    std::strcpy(params.splashImagePath, "/publisher/machine/splash.png");
    params.viewFontSize = 24;
    params.viewTextColour = 0x0000FF;
    params.viewTextPosition = 2;
    params.viewImagePosition = 3;
    params.viewImageOpacity = 40;
    params.viewImageBehind = 1;
    params.noViewImageOnFirstPage = 0;
    params.printAllowed = 1;
    params.viewWatermarkOn = 1;
    params.printWatermarkOn = 1;
    // Year 19, month 5, day 17: the tests expect "Date: 5-17-2019 (mm-dd-yyyy);" in the upgraded
    // rights summary.
    params.buildYear = 19;
    params.buildMonth = 5;
    params.buildDay = 17;
    // This must agree with kOldWriterVersion, which the tests expect after "upgrade from v".
    const unsigned oldVersion[4] = {1, 2, 3, 4};
    std::copy(std::begin(oldVersion), std::end(oldVersion), params.writerVersion);
    core::PrintWatermarkParams print{};
    std::strcpy(print.printText, "Printed copy");
    std::strcpy(print.printFontName, "Sans");
    // The image paths name files on the machine that made the document. The images themselves
    // travel in viewImage, printImage and splashImage below.
    std::strcpy(print.printImagePath, "/publisher/machine/print.jpg");
    print.printFontSize = 11;
    print.printImageBehind = 0;
    print.noPrintImageOnFirstPage = 1;
    doc.printParams = print;
    doc.viewImage = kViewPng;
    doc.printImage = kPrintJpeg;
    doc.splashImage = kSplashPng;
    return doc;
}

std::string BatchUpgradeTest::Write(const std::string& name, const kvqtest::TestDocument& document,
                                    const kvq::DocumentKey* registerKey)
{
    // The hash is registered before the file is written, so the server can give out the key when
    // the upgrade asks for it. A null key skips registration and leaves the document unknown to
    // the server.
    if (registerKey)
        Register(document.hashText, *registerKey);
    const std::string path = folder.File(name);
    std::string error;
    EXPECT_TRUE(kvqtest::WriteTestDocument(path, document, &error)) << error;
    return path;
}

std::int32_t BatchUpgradeTest::Register(const std::string& hash, const kvq::DocumentKey& key)
{
    client->docHash = hash;
    client->docKey = kvqtest::KeyText(key);
    client->docTitle = hash;
    // A failed publish shows the server's response text. The id comes from the client after the
    // publish.
    EXPECT_TRUE(client->PublishDocument()) << client->ResponseText();
    return client->DocumentId();
}

std::int32_t BatchUpgradeTest::IdOf(const std::string& hash) const
{
    // Linear search of the server's documents by hash. When nothing matches, the test fails and 0
    // is returned.
    for (const testsupport::RefDocument& document : refServer->Documents())
        if (document.hash == hash)
            return static_cast<std::int32_t>(document.id);
    ADD_FAILURE() << "the server has no document " << hash;
    return 0;
}

std::unique_ptr<BatchUpgradeWindow> BatchUpgradeTest::Window(bool makeBackup, bool showProgress)
{
    auto window = std::make_unique<BatchUpgradeWindow>(nullptr, makeBackup, showProgress, *client);
    // A window that found no reader library puts the platform into its terminating state. The test
    // fails here, but the window is still returned.
    EXPECT_FALSE(platform::IsTerminating()) << "the reader library is missing";
    return window;
}

std::string BatchUpgradeTest::UpgradeOne(const std::string& path, bool makeBackup)
{
    // The file becomes row 0. Its status is read straight after the click, before the window is
    // destroyed on return.
    const auto window = Window(makeBackup);
    window->AddFile(path);
    window->ButtUpgradeClick();
    return window->RowStatus(0);
}

}  // namespace batchtest
