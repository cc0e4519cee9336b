/*
 * Tests the platform file helpers in a throwaway folder from TempDir: existence, size and
 * free-space queries, a rename that refuses to overwrite, whole-file atomic writes, and the
 * start-up handling of descriptors 0 to 2. The descriptor test forks once per case, so that
 * closing descriptors in the child never touches the test runner's own.
 */
#include "platform/FileSystem.h"

#include "TestSupport.h"
#include "platform/FileDescriptor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using testsupport::TempDir;

TEST(FileSystem, ExistenceSizeAndFolders)
{
    TempDir dir;
    testsupport::WriteFile(dir.File("f"), "12345");
    EXPECT_TRUE(platform::IsExistingFile(dir.File("f")));
    // A folder is not a file: IsExistingFile must reject the directory itself, while IsDirectory
    // accepts it.
    EXPECT_FALSE(platform::IsExistingFile(dir.Path()));
    EXPECT_TRUE(platform::IsDirectory(dir.Path()));
    EXPECT_FALSE(platform::IsExistingFile(""));
    // value_or(0) keeps a missing result from passing; "12345" is five bytes, so the size must
    // read 5.
    EXPECT_EQ(platform::FileSize(dir.File("f")).value_or(0), 5u);
    EXPECT_FALSE(platform::FileSize(dir.File("missing")).has_value());
    EXPECT_TRUE(platform::FreeDiskBytes(dir.Path()).has_value());
    // A path under a missing folder must give no free-space figure at all, not zero.
    EXPECT_FALSE(platform::FreeDiskBytes(dir.File("missing/x")).has_value());
}

TEST(FileSystem, RenameNeverReplaces)
{
    TempDir dir;
    testsupport::WriteFile(dir.File("a"), "A");
    testsupport::WriteFile(dir.File("b"), "B");
    // With both names present the rename must fail and leave b holding "B"; only the free name c
    // is taken, after which a is gone.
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
    // The write must fail rather than create the missing folder.
    EXPECT_FALSE(platform::WriteFileAtomically(dir.File("missing/f"), "x"));
}

// A program started with standard descriptors closed gets them held on
// /dev/null, unusable as they were (a write to standard output still fails),
// so the next file it opens cannot take their numbers; open ones stay.
TEST(FileDescriptor, ClosedStandardDescriptorsAreHeldButStayUnusable)
{
    struct Case {
        const char* name;
        bool closed[3];
    };
    const Case cases[] = {
        {"all three closed", {true, true, true}},
        {"standard output closed", {false, true, false}},
        {"standard input and error closed", {true, false, true}},
        {"none closed", {false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The device and inode of each standard descriptor in the runner, so the child can tell
        // whether one it left open was swapped.
        struct stat before[3];
        for (int fd = 0; fd < 3; ++fd)
            ASSERT_EQ(::fstat(fd, &before[fd]), 0);
        // The closes happen only in the child, so the parent keeps intact descriptors for the next
        // case.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Each failed check ends the child with its own status.
            for (int fd = 0; fd < 3; ++fd)
                if (c.closed[fd])
                    ::close(fd);
            platform::OpenStandardDescriptors();
            // The held descriptors keep 0 to 2 taken, so the lowest free number open() can hand
            // out is 3 or more; a result below 3 means a closed slot was left free.
            const int next = ::open("/dev/null", O_RDONLY);
            if (next < 3)
                ::_exit(10);
            for (int fd = 0; fd < 3; ++fd) {
                struct stat now;
                if (::fstat(fd, &now) != 0)
                    ::_exit(20 + fd);
                if (!c.closed[fd] && (now.st_dev != before[fd].st_dev || now.st_ino != before[fd].st_ino))
                    ::_exit(30 + fd);  // an open one was replaced
            }
            char byte = 'x';
            // errno is looked at only once the call has returned -1, since the || stops on any
            // other result; EBADF shows the held descriptor refuses that direction.
            if (c.closed[0] && (::read(0, &byte, 1) != -1 || errno != EBADF))
                ::_exit(40);
            if (c.closed[1] && (::write(1, &byte, 1) != -1 || errno != EBADF))
                ::_exit(41);
            if (c.closed[2] && (::write(2, &byte, 1) != -1 || errno != EBADF))
                ::_exit(42);
            ::_exit(0);
        }
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The exit status carries the code of the first failed check in the child, so a nonzero
        // value names which check failed.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}
