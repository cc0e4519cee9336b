/*
 * Tests UnnamedFile, which creates a file in a folder with mode 0600 and gives it its final name
 * only at Commit. Kind::Unnamed leaves no directory entry until then, and Kind::Named uses a
 * temporary name; the parameterised tests run each case for both kinds. The file is reached
 * through Fd() or the path from ProcPath(). Commit replaces a file already at the target rather
 * than overwriting it, and a dropped, failed or killed file leaves no entry. The first Create in a
 * folder also removes old temporary files whose names match IsTemporaryFileName.
 */
#include "platform/UnnamedFile.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::UnnamedFile;
using testsupport::TempDir;

namespace {

// Opens the path anew and reads up to 64 bytes from offset 0; a failed open or read gives an empty
// string, so a comparison fails instead of crashing.
std::string ReadThrough(const std::string& path)
{
    const platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string data(64, '\0');
    const ssize_t n = fd.IsOpen() ? ::pread(fd.get(), data.data(), data.size(), 0) : -1;
    data.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return data;
}

// Sets both the access and modification times to the given number of seconds before now, so the
// entry counts as old.
void Age(const std::string& path, long seconds)
{
    const timespec times[2] = {{std::time(nullptr) - seconds, 0}, {std::time(nullptr) - seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class UnnamedFileKinds : public ::testing::TestWithParam<UnnamedFile::Kind> {};

INSTANTIATE_TEST_SUITE_P(Both, UnnamedFileKinds, ::testing::Values(UnnamedFile::Kind::Unnamed, UnnamedFile::Kind::Named));

}  // namespace

TEST_P(UnnamedFileKinds, ReadableAndWritableThroughDescriptorAndProcPathNamedOnlyAtCommit)
{
    TempDir dir;
    UnnamedFile file;
    ASSERT_TRUE(file.Create(dir.Path(), GetParam())) << file.Error();
    const bool unnamed = GetParam() == UnnamedFile::Kind::Unnamed;
    // The unnamed kind leaves the folder empty until the commit; the named kind shows its
    // temporary entry.
    EXPECT_EQ(testsupport::CountEntries(dir.Path(), ""), unnamed ? 0u : 1u);
    EXPECT_EQ(file.TemporaryPath().empty(), unnamed);

    ASSERT_TRUE(platform::WriteAll(file.Fd(), "written", 7));
    EXPECT_EQ(ReadThrough(file.ProcPath()), "written");
    {
        // Reopening through the path with O_APPEND adds " twice" after "written" in the same file,
        // so Fd() then reads 13 bytes.
        const platform::FileDescriptor again(::open(file.ProcPath().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
        ASSERT_TRUE(again.IsOpen());
        ASSERT_TRUE(platform::WriteAll(again.get(), " twice", 6));
    }
    char back[16] = {};
    EXPECT_EQ(::pread(file.Fd(), back, sizeof back, 0), 13);
    EXPECT_STREQ(back, "written twice");
    struct stat st {};
    ASSERT_EQ(::fstat(file.Fd(), &st), 0);
    // The 07777 mask also keeps the setuid, setgid and sticky bits, so the mode must be exactly
    // 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    ASSERT_TRUE(file.Commit(dir.File("doc.jxd"))) << file.Error();
    EXPECT_EQ(testsupport::ReadFile(dir.File("doc.jxd")), "written twice");
    // For the named kind, the temporary entry is gone and doc.jxd is the only entry left.
    EXPECT_EQ(testsupport::CountEntries(dir.Path(), ""), 1u);
    // Still open after the commit: the caller may go on working on it.
    EXPECT_EQ(::pwrite(file.Fd(), "!", 1, 13), 1);
    // Discard after the commit keeps the byte written at offset 13 in doc.jxd.
    file.Discard();
    EXPECT_EQ(testsupport::ReadFile(dir.File("doc.jxd")), "written twice!");
}

TEST_P(UnnamedFileKinds, CommitReplacesAnExistingFileAtomically)
{
    TempDir dir;
    testsupport::WriteFile(dir.File("doc.jxd"), "old document");
    const platform::FileDescriptor oldReader(::open(dir.File("doc.jxd").c_str(), O_RDONLY | O_CLOEXEC));
    UnnamedFile file;
    ASSERT_TRUE(file.Create(dir.Path(), GetParam()));
    ASSERT_TRUE(platform::WriteAll(file.Fd(), "new", 3));
    // Until the commit the old document is whole and alone.
    EXPECT_EQ(testsupport::ReadFile(dir.File("doc.jxd")), "old document");
    ASSERT_TRUE(file.Commit(dir.File("doc.jxd"))) << file.Error();
    EXPECT_EQ(testsupport::ReadFile(dir.File("doc.jxd")), "new");
    EXPECT_EQ(testsupport::CountEntries(dir.Path(), ""), 1u);
    // The old file was replaced, not overwritten: who had it open still reads it.
    char old[32] = {};
    // The descriptor opened before the commit still reads the 12 bytes of "old document".
    EXPECT_EQ(::pread(oldReader.get(), old, sizeof old, 0), 12);
    EXPECT_STREQ(old, "old document");
}

TEST_P(UnnamedFileKinds, DroppedOrFailedLeavesNothing)
{
    TempDir dir;
    {
        UnnamedFile file;
        ASSERT_TRUE(file.Create(dir.Path(), GetParam()));
        ASSERT_TRUE(platform::WriteAll(file.Fd(), "secret", 6));
        // A commit into a folder that does not exist fails and names nothing.
        EXPECT_FALSE(file.Commit(dir.File("missing/doc.jxd")));
        // Error() reports the errno value of the failed step.
        EXPECT_EQ(file.Error(), ENOENT);
        // A folder in place of the name cannot be replaced.
        ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0700), 0);
        EXPECT_FALSE(file.Commit(dir.File("folder")));
        EXPECT_TRUE(testsupport::Exists(dir.File("folder")));
        ASSERT_EQ(::rmdir(dir.File("folder").c_str()), 0);
    }
    // Once the object is gone, neither kind leaves any entry behind.
    EXPECT_EQ(testsupport::CountEntries(dir.Path(), ""), 0u);
}

TEST(UnnamedFile, CreateFailsInAMissingFolder)
{
    TempDir dir;
    UnnamedFile file;
    EXPECT_FALSE(file.Create(dir.File("missing")));
    EXPECT_EQ(file.Error(), ENOENT);
    // After a failed Create no file is open, and the named kind fails the same way.
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.Create(dir.File("missing"), UnnamedFile::Kind::Named));
    EXPECT_EQ(file.Error(), ENOENT);
}

TEST(UnnamedFile, KilledProcessLeavesNothingInTheFolder)
{
    TempDir dir;
    // The pipe tells the parent once the child has created and written the file, so the kill comes
    // after that point.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        UnnamedFile file;
        const bool ok = file.Create(dir.Path()) && platform::WriteAll(file.Fd(), "deciphered", 10);
        // '1' is sent only if both the create and the write succeeded.
        const char byte = ok ? '1' : '0';
        (void)!::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The byte is checked only after the kill and the wait, so the child is killed even when this
    // check fails.
    EXPECT_EQ(byte, '1');
    EXPECT_EQ(testsupport::CountEntries(dir.Path(), ""), 0u);
}

TEST(UnnamedFile, TemporaryFileNames)
{
    struct Case {
        const char* name;
        bool ours;
    };
    // A name counts as temporary only with a leading dot, one of the two prefixes and exactly six
    // letters or digits after the dash. Five or seven characters, a dash among them, a missing dot
    // or an empty suffix all fail.
    const Case cases[] = {
        {".jxdwriter-Ab3xY9", true}, {".kvqw-000000", true},      {".jxdwriter-Ab3xY", false},
        {".jxdwriter-Ab3xY90", false}, {".jxdwriter-Ab3-Y9", false}, {"jxdwriter-Ab3xY9", false},
        {".kvqw-", false},             {"doc.jxd", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::IsTemporaryFileName(c.name), c.ours) << c.name;
}

TEST(UnnamedFile, FirstCreateInAFolderRemovesStaleTemporaryFilesOfOurOwn)
{
    TempDir dir;
    // Two days in seconds, as the age given to the stale entries.
    const long twoDays = 2 * 24 * 60 * 60;
    for (const char* name : {".jxdwriter-stale1", ".kvqw-stale2", ".jxdwriter-fresh1", "doc.jxd", ".other-stale3"})
        testsupport::WriteFile(dir.File(name), "x");
    ASSERT_EQ(::mkdir(dir.File(".kvqw-folder").c_str(), 0700), 0);
    // Only aged regular files that match the name pattern may go; the fresh match, the aged folder
    // with a matching name and the aged files with other names must stay.
    for (const char* name : {".jxdwriter-stale1", ".kvqw-stale2", "doc.jxd", ".other-stale3", ".kvqw-folder"})
        Age(dir.File(name), twoDays);

    UnnamedFile file;
    ASSERT_TRUE(file.Create(dir.Path()));
    EXPECT_FALSE(testsupport::Exists(dir.File(".jxdwriter-stale1")));
    EXPECT_FALSE(testsupport::Exists(dir.File(".kvqw-stale2")));
    for (const char* kept : {".jxdwriter-fresh1", "doc.jxd", ".other-stale3", ".kvqw-folder"})
        EXPECT_TRUE(testsupport::Exists(dir.File(kept))) << kept;
}
