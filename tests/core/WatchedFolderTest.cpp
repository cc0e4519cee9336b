// The watched folder's own rules, without a server: which names are taken,
// what a watcher that ended leaves to the next, and how sources are put away.

#include "core/watch/WatchedFolder.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Returns paths relative to folder for every regular file beneath it, subfolders included. A
// folder that does not exist gives an empty set rather than an error.
std::set<std::string> Files(const std::string& folder)
{
    std::set<std::string> found;
    if (fs::exists(folder))
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file())
                found.insert(fs::relative(entry.path(), folder).string());
    return found;
}

// Matching ignores case on both sides. Names starting with "." or "~", ending in "~", or ending in
// .part, .tmp or .crdownload in any case are refused even by "*". A ".tmp" in the middle of the
// name is still taken.
TEST(WatchedFolderTest, OnlyFinishedMatchingNamesAreTaken)
{
    const struct {
        const char* name;
        const char* pattern;
        bool taken;
    } cases[] = {
        {"intro.swf", "*.swf", true},
        {"INTRO.SWF", "*.swf", true},
        {"intro.swf", "*.SWF", true},
        {"intro.jxd", "*.swf", false},
        {".intro.swf", "*.swf", false},
        {"~intro.swf", "*.swf", false},
        {"intro.swf~", "*.swf", false},
        {"intro.swf.part", "*.swf", false},
        {"intro.swf.PART", "*", false},
        {"intro.swf.tmp", "*", false},
        {"intro.swf.crdownload", "*", false},
        {"intro.tmp.swf", "*.swf", true},
        {"film-2026.swf", "film-*.swf", true},
        {"trailer.swf", "film-*.swf", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::WatchedName(c.name, c.pattern), c.taken) << c.name << " " << c.pattern;
}

// The working folder of a watcher that ended goes to the next one, folders
// kept; that of a watcher still running stays its own.
TEST(WatchedFolderTest, TheWorkOfAnEndedWatcherIsTakenOverAndALiveOnesIsNot)
{
    const testsupport::TempDir dir;
    const std::string root = dir.File("watched");
    // The ended watcher's folder has no lock beside it, and the lock of 2.bbbb has no folder; the
    // next watcher clears both.
    fs::create_directories(root + "/.work/gone-host.1.aaaa/shelf");
    WriteFile(root + "/.work/gone-host.1.aaaa/film.swf", "FWS left by a killed watcher");
    WriteFile(root + "/.work/gone-host.1.aaaa/shelf/film.swf", "FWS the same name in a folder");
    WriteFile(root + "/.work/gone-host.2.bbbb.lock", "");  // a lock whose folder is gone

    // Opened first, this watcher gets a work folder of its own, whose file must survive the
    // takeover.
    core::WatchedFolder alive(root, {});
    std::string error;
    ASSERT_TRUE(alive.Open(error)) << error;
    fs::create_directories(fs::path(alive.WorkPath("film.swf")).parent_path());
    WriteFile(alive.WorkPath("film.swf"), "FWS claimed by a running watcher");

    core::WatchedFolder next(root, {});
    ASSERT_TRUE(next.Open(error)) << error;
    // Names come back relative to the ended folder, with subfolders kept, and land under the
    // taker's work path. The ended folder and locks are then removed.
    const std::vector<std::string> taken = next.TakeOverLeftWork();
    EXPECT_EQ(taken, (std::vector<std::string>{"film.swf", "shelf/film.swf"}));
    EXPECT_EQ(ReadFile(next.WorkPath("film.swf")), "FWS left by a killed watcher");
    EXPECT_FALSE(fs::exists(root + "/.work/gone-host.1.aaaa"));
    EXPECT_FALSE(fs::exists(root + "/.work/gone-host.1.aaaa.lock"));
    EXPECT_FALSE(fs::exists(root + "/.work/gone-host.2.bbbb.lock"));
    EXPECT_EQ(ReadFile(alive.WorkPath("film.swf")), "FWS claimed by a running watcher");
}

// Sources go to done/ or failed/ under their own folder and never replace a
// name there; a failed one has its reason beside it.
TEST(WatchedFolderTest, SourcesArePutAwayWithoutReplacingAnything)
{
    const testsupport::TempDir dir;
    const std::string root = dir.File("watched");
    fs::create_directories(root);
    // recursive lets a file in a subfolder, in/shelf/a.swf, be found and keep its subfolder in
    // every later path.
    core::WatchedFolder folder(root, {.pattern = "*.swf", .settleMs = 0, .recursive = true});
    std::string error;
    ASSERT_TRUE(folder.Open(error)) << error;
    fs::create_directories(root + "/in/shelf");
    for (const char* name : {"a.swf", "shelf/a.swf", "b.swf", "c.swf"})
        WriteFile(root + "/in/" + name, std::string("FWS ") + name);
    WriteFile(root + "/done/a.swf", "an earlier a");
    WriteFile(root + "/failed/b.swf.reason", "an earlier reason without its source");
    folder.Scan(true);
    std::vector<std::string> claimed = folder.ClaimArrived(10);
    // Sorted before comparing, since the test fixes no claim order. Claiming moves every source
    // out of in/, which is left empty.
    std::sort(claimed.begin(), claimed.end());
    ASSERT_EQ(claimed, (std::vector<std::string>{"a.swf", "b.swf", "c.swf", "shelf/a.swf"}));
    EXPECT_TRUE(Files(root + "/in").empty());
    // The output mirrors the subfolder under out/, with .jxd in place of the source's extension.
    EXPECT_EQ(folder.OutPath("shelf/a.swf"), root + "/out/shelf/a.jxd");

    // done/a.swf already exists, so the source gets "-1" before its extension. shelf/a.swf has no
    // clash and keeps its name.
    EXPECT_EQ(folder.Finish("a.swf", true, {}, error), root + "/done/a-1.swf") << error;
    EXPECT_EQ(folder.Finish("shelf/a.swf", true, {}, error), root + "/done/shelf/a.swf") << error;
    // Only b.swf.reason exists in failed/, yet the name still counts as taken. The new reason file
    // holds the given text plus a newline.
    EXPECT_EQ(folder.Finish("b.swf", false, "failed\twhy", error), root + "/failed/b-1.swf") << error;
    EXPECT_EQ(folder.Finish("c.swf", false, "skipped\tthe output exists", error), root + "/failed/c.swf") << error;
    EXPECT_EQ(ReadFile(root + "/done/a.swf"), "an earlier a");
    EXPECT_EQ(ReadFile(root + "/failed/b-1.swf.reason"), "failed\twhy\n");
    EXPECT_EQ(ReadFile(root + "/failed/b.swf.reason"), "an earlier reason without its source");
    EXPECT_EQ(ReadFile(root + "/failed/c.swf.reason"), "skipped\tthe output exists\n");
    // After every claimed source is finished, nothing is left in the work folder.
    EXPECT_TRUE(Files(folder.WorkPath("")).empty());
}

}  // namespace
