/*
 * Reads the version block embedded in the test executable and checks its fixed fields and
 * translation. Checks that files without a block fail and leave the reader empty. Walks the
 * block's tree by query path.
 */
#include "platform/VersionResource.h"
#include "core/update/FileVersionInfo.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

std::string SelfPath()
{
    // On Linux this names the running executable, so the tests read their own built file.
    return "/proc/self/exe";
}

}  // namespace

TEST(VersionResource, EveryBuiltFileCarriesTheProjectVersion)
{
    update::FileVersionInfo info;
    ASSERT_TRUE(info.ReadVersion(SelfPath()));
    // VS_FIXEDFILEINFO signature.
    EXPECT_EQ(info.Fixed().signature, 0xFEEF04BDu);
    EXPECT_EQ(info.Major(), 1);
    EXPECT_EQ(info.Minor(), 1);
    EXPECT_EQ(info.Release(), 4);
    EXPECT_EQ(info.Build(), 424);
    EXPECT_EQ(info.TranslationCount(), 1u);
    EXPECT_EQ(info.Translation(), 0x04B00409u);
}

TEST(VersionResource, FilesWithoutABlockFailCleanly)
{
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.File("text"), "no ELF here");
    testsupport::WriteFile(dir.File("empty"), "");
    // The first 4096 bytes of a real executable keep its header but cut off the rest of the file.
    std::string truncated = testsupport::ReadFile(SelfPath()).substr(0, 4096);
    testsupport::WriteFile(dir.File("truncated"), truncated);
    for (const std::string& path :
         {dir.File("text"), dir.File("empty"), dir.File("missing"), dir.File("truncated"), std::string("/bin/sh")}) {
        update::FileVersionInfo info;
        EXPECT_FALSE(info.ReadVersion(path)) << path;
        EXPECT_FALSE(info.IsValid());
        // After a failed read every field stays zero.
        EXPECT_EQ(info.Major(), 0);
    }
}

TEST(VersionResource, QueryWalksTheTree)
{
    std::vector<std::uint8_t> block;
    ASSERT_TRUE(platform::ReadVersionResource(SelfPath(), block));
    const std::uint8_t* value = nullptr;
    std::uint32_t length = 0;
    // The root path returns the fixed-info value, which is 52 bytes.
    EXPECT_TRUE(platform::QueryVersionValue(block, "\\", value, length));
    EXPECT_EQ(length, 52u);
    // One four-byte translation, matching a translation count of 1.
    EXPECT_TRUE(platform::QueryVersionValue(block, "\\VarFileInfo\\Translation", value, length));
    EXPECT_EQ(length, 4u);
    // A node that has children but no value of its own is not found.
    EXPECT_FALSE(platform::QueryVersionValue(block, "\\StringFileInfo", value, length));
    // Twenty bytes cut the block short, so the query must fail instead of reading past the end.
    std::vector<std::uint8_t> damaged(block.begin(), block.begin() + 20);
    EXPECT_FALSE(platform::QueryVersionValue(damaged, "\\", value, length));
}
