/*
 * Tests where per-user folders and the program's own path come from. Data folders sit under
 * XDG_CONFIG_HOME and state folders under XDG_STATE_HOME, each falling back to a folder in HOME,
 * and each ends in a slash; a flag decides whether the folder is created. ScopedVariable sets or
 * unsets an environment variable for its scope only.
 */
#include "platform/Paths.h"

#include "TestSupport.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

TEST(Paths, DataFoldersStandUnderXdgConfigHomeAndAreCreated)
{
    testsupport::TempDir dir;
    const testsupport::ScopedVariable xdg("XDG_CONFIG_HOME", dir.Path());
    EXPECT_EQ(platform::WriterDataFolder(), dir.Path() + "/Orvanta/JXDWriter/");
    EXPECT_TRUE(testsupport::Exists(dir.Path() + "/Orvanta/JXDWriter"));
    EXPECT_EQ(platform::ViewerDataFolder(false), dir.Path() + "/Orvanta/KVQViewer/");
    // Passing false only computes the path; no folder is made.
    EXPECT_FALSE(testsupport::Exists(dir.Path() + "/Orvanta/KVQViewer"));
}

TEST(Paths, StateFolderStandsUnderXdgStateHomeAndIsCreated)
{
    testsupport::TempDir dir;
    const testsupport::ScopedVariable xdg("XDG_STATE_HOME", dir.Path());
    // With false, the path is given and nothing is created; the call without an argument then
    // creates it.
    EXPECT_EQ(platform::WriterStateFolder(false), dir.Path() + "/Orvanta/JXDWriter/");
    EXPECT_FALSE(testsupport::Exists(dir.Path() + "/Orvanta"));
    EXPECT_EQ(platform::WriterStateFolder(), dir.Path() + "/Orvanta/JXDWriter/");
    EXPECT_TRUE(testsupport::Exists(dir.Path() + "/Orvanta/JXDWriter"));
}

TEST(Paths, BaseFoldersFallBackToTheHomeFolder)
{
    // Unset or relative (which the base directory rules ignore): the home
    // folder's default.
    const testsupport::ScopedVariable home("HOME", "/home/publisher");
    // An empty optional unsets both variables, and "rel/dir" is a relative value.
    for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("rel/dir")}) {
        const testsupport::ScopedVariable config("XDG_CONFIG_HOME", value);
        const testsupport::ScopedVariable state("XDG_STATE_HOME", value);
        EXPECT_EQ(platform::DataBaseFolder(), "/home/publisher/.config/");
        EXPECT_EQ(platform::StateBaseFolder(), "/home/publisher/.local/state/");
    }
}

TEST(Paths, ProgramPathCanBePointedElsewhere)
{
    const std::string running = platform::ProgramPath();
    platform::SetProgramPath("/opt/x/jxdwriter");
    EXPECT_EQ(platform::ProgramFolder(), "/opt/x/");
    EXPECT_EQ(platform::ProgramFileName(), "jxdwriter");
    // An empty path goes back to the running program, here the test binary test_platform.
    platform::SetProgramPath("");
    EXPECT_EQ(platform::ProgramFileName(), "test_platform");
    // The real path is restored so that later tests see it.
    platform::SetProgramPath(running);
}

TEST(Paths, PathPartsAndAbsolutePaths)
{
    EXPECT_EQ(platform::FolderOf("/a/b/c.swf"), "/a/b");
    // Root keeps its slash, and a bare name has no folder part.
    EXPECT_EQ(platform::FolderOf("/c.swf"), "/");
    EXPECT_EQ(platform::FolderOf("c.swf"), "");
    EXPECT_EQ(platform::NameOf("/a/b/c.swf"), "c.swf");
    char cwd[4096];
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    EXPECT_EQ(platform::AbsolutePath("x/y.swf"), std::string(cwd) + "/x/y.swf");
    // A leading "./" is folded away, not kept.
    EXPECT_EQ(platform::AbsolutePath("./y.swf"), std::string(cwd) + "/y.swf");
    EXPECT_EQ(platform::AbsolutePath("/abs/y.swf"), "/abs/y.swf");
}
