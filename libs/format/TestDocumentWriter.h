#pragma once
// Test documents of any format version (1 to 15 and beyond), for the tests of
// everything that reads protected documents: the reader library, its wrapper
// in the program, the batch upgrade.
//
// Link the static library `kvqtestwriter`. Not part of either shared library.
//
//   kvqtest::TestDocument doc;
//   doc.formatVersion = 11;
//   doc.key = {1, 2, 3, ...};                  // the document key
//   doc.hashText = "abc123";                   // what KVQView_LoadKVQInfo reports
//   doc.content = "%PDF-1.4 ...";
//   std::strcpy(doc.buildParams.viewText, "Confidential");
//   doc.viewImage = pngBytes;
//   std::string error;
//   ASSERT_TRUE(kvqtest::WriteTestDocument(path, doc, &error)) << error;
//
// The document is written the way the builder writes it, so the reader
// library opens versions 4 to 14 with `key`. Documents of versions below 12
// carry one watermark for viewing and printing: `printParams` and
// `printImage` are not stored for them.

#include "KvqFormat.h"
#include "KVQwBlocks.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace kvqtest {

struct TestDocument {
    std::int32_t formatVersion = kvq::kCurrentVersion;
    // The plain-text header; the writer's own documents start with the blank
    // document-id field "Document ID:" + 14 blanks + ";".
    std::string rightsSummary = "Document ID:              ;";
    kvq::DocumentKey key{};
    // The document hash (at most 255 characters).
    std::string hashText = "0000000000000000000000000000000000000000000000000000000000000000";
    std::string content;
    // Stored as given, except that offset 1436 (the print block's address) is
    // stored as 0.
    core::BuildParams buildParams{};
    // The print block; stored from version 12 on when present.
    std::optional<core::PrintWatermarkParams> printParams;
    // Image bytes; empty for none. printImage is stored from version 12 on.
    std::string viewImage;
    std::string printImage;
    std::string splashImage;
    // Records of this many bytes; small values make many-record documents out
    // of little content.
    std::uint32_t chunkSize = kvq::kDefaultChunkSize;
    std::int32_t publisherNumber = 0;
    std::string publisherName;
};

// Writes `document` to `path`, replacing any file there. False on failure,
// with the reason in `error` when given.
bool WriteTestDocument(const std::string& path, const TestDocument& document, std::string* error = nullptr);

// The key text the builder gives out for `key` (Base64 of its 16 bytes).
std::string KeyText(const kvq::DocumentKey& key);

}  // namespace kvqtest
