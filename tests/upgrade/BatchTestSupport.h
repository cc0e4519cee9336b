#pragma once
// What the batch upgrade tests share: the reference server with the old
// documents registered on it, documents of any format version made by the
// test document writer, the upgrade window, and the upgraded document opened
// again through the reader library.

#include "GuiTestSupport.h"
#include "RefServer.h"
#include "TestDocumentWriter.h"

#include "core/server/OrvanServer.h"
#include "gui/upgrade/BatchUpgradeWindow.h"

#include <memory>
#include <string>
#include <vector>

namespace batchtest {

inline constexpr kvq::DocumentKey kKey = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};
inline constexpr kvq::DocumentKey kOtherKey = {2, 7, 1, 8, 2, 8, 1, 8, 2, 8, 4, 5, 9, 0, 4, 5};
extern const std::string kViewPng;
extern const std::string kPrintJpeg;
extern const std::string kSplashPng;
// The version the sample documents were made with.
inline constexpr const char* kOldWriterVersion = "1.2.3.4";

// A protected document opened again: everything the reader library gives.
struct Reopened {
    std::int32_t version = 0;
    std::string hash;
    std::string rightsSummary;  // the plain-text header
    core::BuildParams params{};
    core::PrintWatermarkParams print{};
    std::string content;
    std::string viewImage;
    std::string printImage;
    std::string splashImage;
};

// Opens the document at `path` with `key`; fails the test when it cannot.
Reopened Reopen(const std::string& path, const kvq::DocumentKey& key = kKey);

// The names in a folder, sorted.
std::vector<std::string> FolderEntries(const std::string& folder);

class BatchUpgradeTest : public guitest::GuiTest {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // A document of format version `version` with content, view and print
    // watermark settings, the three images, built by writer 1.2.3.4, under
    // the key kKey and a hash of its own.
    static kvqtest::TestDocument Sample(std::int32_t version);
    // Writes `document` into the test's folder under `name`; with
    // `registerKey` it is registered on the server under that key first.
    std::string Write(const std::string& name, const kvqtest::TestDocument& document,
                      const kvq::DocumentKey* registerKey = &kKey);
    // Registers a document hash with a key; gives the document id.
    std::int32_t Register(const std::string& hash, const kvq::DocumentKey& key);
    // The id the server gave the document of that hash.
    std::int32_t IdOf(const std::string& hash) const;

    std::unique_ptr<BatchUpgradeWindow> Window(bool makeBackup = true, bool showProgress = false);
    // One document upgraded through a window, the status given back.
    std::string UpgradeOne(const std::string& path, bool makeBackup = true);

    static testsupport::RefServer* refServer;
    std::unique_ptr<server::OrvanServer> client;
};

}  // namespace batchtest
