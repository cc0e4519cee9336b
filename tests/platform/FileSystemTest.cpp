#include "platform/FileSystem.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using testsupport::TempDir;

TEST(FileSystem, ExistenceSizeAndFolders)
{
    TempDir dir;
    testsupport::WriteFile(dir.File("f"), "12345");
    EXPECT_TRUE(platform::IsExistingFile(dir.File("f")));
    EXPECT_FALSE(platform::IsExistingFile(dir.Path()));
    EXPECT_TRUE(platform::IsDirectory(dir.Path()));
    EXPECT_FALSE(platform::IsExistingFile(""));
    EXPECT_EQ(platform::FileSize(dir.File("f")).value_or(0), 5u);
    EXPECT_FALSE(platform::FileSize(dir.File("missing")).has_value());
    EXPECT_TRUE(platform::FreeDiskBytes(dir.Path()).has_value());
    EXPECT_FALSE(platform::FreeDiskBytes(dir.File("missing/x")).has_value());
}

TEST(FileSystem, RenameNeverReplaces)
{
    TempDir dir;
    testsupport::WriteFile(dir.File("a"), "A");
    testsupport::WriteFile(dir.File("b"), "B");
    EXPECT_FALSE(platform::RenameNoReplace(dir.File("a"), dir.File("b")));
    EXPECT_EQ(testsupport::ReadFile(dir.File("b")), "B");
    EXPECT_TRUE(platform::RenameNoReplace(dir.File("a"), dir.File("c")));
    EXPECT_EQ(testsupport::ReadFile(dir.File("c")), "A");
    EXPECT_FALSE(testsupport::Exists(dir.File("a")));
}

TEST(FileSystem, AtomicWriteReplacesWholeFiles)
{
    TempDir dir;
    ASSERT_TRUE(platform::WriteFileAtomically(dir.File("f"), "first"));
    ASSERT_TRUE(platform::WriteFileAtomically(dir.File("f"), "second"));
    EXPECT_EQ(testsupport::ReadFile(dir.File("f")), "second");
    EXPECT_FALSE(platform::WriteFileAtomically(dir.File("missing/f"), "x"));
}
