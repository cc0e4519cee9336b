// Upgrading documents of every format version through the batch upgrade
// window against the reference server, the real reader and builder
// libraries: what the new document holds, what is kept, and that nothing is
// lost when a step fails.

#include "BatchTestSupport.h"

#include "TestSupport.h"
#include "common/Text.h"
#include "platform/Paths.h"
#include "core/server/ServerConfig.h"
#include "core/upgrade/BatchUpgrade.h"
#include "core/upgrade/ReaderLibrary.h"
#include "core/upgrade/UpgradeStatus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using batchtest::FolderEntries;
using batchtest::kKey;
using batchtest::Reopen;
using testsupport::ReadFile;
using testsupport::WriteFile;

// The writer version upgraded documents must name in their rights summary. Its last part, 424, is
// also checked in writerVersion[3].
constexpr const char* kWriterNow = "1.1.4.424";

// The search restarts one character after each match, so overlapping matches count: "aa" in "aaa"
// gives 2.
std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Files grow no larger than `bytes` in this process for the lifetime of the
// object (root cannot write past it either); a write beyond it fails instead
// of ending the process.
class ScopedFileSizeLimit {
public:
    // The old limits are saved so the destructor can restore them. Only the soft limit is lowered;
    // the hard limit stays rlim_max.
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // test process. The handler is changed before the limit is lowered.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, m_previous.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Steps run in reverse of the constructor, so the signal stays ignored until the old limit is
    // back.
    ~ScopedFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_handler);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    rlimit m_previous{};
    void (*m_handler)(int) = nullptr;
};

// Makes a file immutable for the lifetime of the object: it can be neither
// replaced nor linked, by root either. Made() is false where the file system
// does not allow it.
class ScopedImmutable {
public:
    // A read-only descriptor is enough for the flag ioctls.
    explicit ScopedImmutable(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        int flags = 0;
        // Made only when both ioctls succeed. The comma operator adds the immutable bit to the
        // flags just read before setting them.
        m_made = m_fd >= 0 && ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                 (flags |= FS_IMMUTABLE_FL, ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0);
    }
    // Only the immutable bit is cleared, so the other flags stay as they were. The descriptor is
    // closed whenever the open succeeded, even if the flag was never set.
    ~ScopedImmutable()
    {
        int flags = 0;
        if (m_made && ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags);
        }
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ScopedImmutable(const ScopedImmutable&) = delete;
    ScopedImmutable& operator=(const ScopedImmutable&) = delete;
    bool Made() const { return m_made; }

private:
    int m_fd;
    bool m_made = false;
};

using BatchUpgrade = batchtest::BatchUpgradeTest;

TEST_F(BatchUpgrade, EveryUpgradableVersionIsRebuiltWithItsSettingsHashAndId)
{
    // Format versions 4 through 13, the range this test treats as upgradable, each to version 14.
    for (std::int32_t version = 4; version <= 13; ++version) {
        SCOPED_TRACE("format version " + std::to_string(version));
        const kvqtest::TestDocument old = Sample(version);
        const std::string path = Write("v" + std::to_string(version) + ".kvq", old);

        // No backup, so at the end the fixture folder should hold only the documents.
        EXPECT_EQ(UpgradeOne(path, false), upgrade::kStatusUpToDate);

        const batchtest::Reopened now = Reopen(path);
        EXPECT_EQ(now.version, 14);
        // The hash must survive, because the server's record, and with it the key, is found by
        // hash.
        EXPECT_EQ(now.hash, old.hashText) << "the server's record must go on serving the document";
        EXPECT_EQ(now.content, old.content);
        EXPECT_EQ(now.viewImage, batchtest::kViewPng);
        EXPECT_EQ(now.splashImage, batchtest::kSplashPng);
        EXPECT_STREQ(now.params.viewText, old.buildParams.viewText);
        EXPECT_STREQ(now.params.unauthorisedMessage, old.buildParams.unauthorisedMessage);
        EXPECT_EQ(now.params.viewImageOpacity, old.buildParams.viewImageOpacity);
        // The expected id is the one the reference server holds for the old hash. So the summary
        // must begin with the same id the document was registered under.
        const std::string idItem = "Document ID: " + std::to_string(IdOf(old.hashText)) + " ;";
        EXPECT_TRUE(common::StartsWith(now.rightsSummary, idItem)) << now.rightsSummary;
        EXPECT_TRUE(common::EndsWith(now.rightsSummary, "Writer: v" + std::string(kWriterNow) + " (upgrade from v" +
                                                            batchtest::kOldWriterVersion + ");;"))
            << now.rightsSummary;
        EXPECT_NE(now.rightsSummary.find("Date: 5-17-2019 (mm-dd-yyyy);"), std::string::npos)
            << "the build date of the old document stays";
        EXPECT_NE(now.rightsSummary.find("Print Watermark: custom text. custom image.;"), std::string::npos)
            << "the print block reaches the builder: " << now.rightsSummary;
        // The writer version stored in the settings becomes kWriterNow: 1 first, 424 last.
        EXPECT_EQ(now.params.writerVersion[0], 1u);
        EXPECT_EQ(now.params.writerVersion[3], 424u);
    }
    std::vector<std::string> documents;
    for (std::int32_t version = 4; version <= 13; ++version)
        documents.push_back("v" + std::to_string(version) + ".kvq");
    std::sort(documents.begin(), documents.end());
    // Every document plus no leftover content or image file: exactly the ten names, sorted like
    // FolderEntries.
    EXPECT_EQ(FolderEntries(folder.Path()), documents) << "content and image files are removed";
}

TEST_F(BatchUpgrade, DocumentsThatNeedNoUpgradeAreLeftAlone)
{
    struct Case {
        std::string name;
        std::int32_t version;  // 0: not a protected document
        std::string status;
    };
    // Version 3 is too old, 14 is current, 15 is newer, and 0 marks a text file that is not a
    // protected document at all.
    const Case cases[] = {
        {"v3.kvq", 3, upgrade::kStatusUnsupported},
        {"v14.kvq", 14, upgrade::kStatusUpToDate},
        {"v15.kvq", 15, upgrade::kStatusNewer},
        {"text.kvq", 0, "Error loading document info. Invalid Document. (not a protected document)"},
    };
    // The number of key requests before the loop; it must not grow while these cases run.
    const std::size_t keyRequests = Count(refServer->Log(), "/GetDocumentKey");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Version 0 skips Write, so nothing is registered and the file is plain text.
        const std::string path =
            c.version ? Write(c.name, Sample(c.version)) : folder.File(c.name);
        if (!c.version)
            WriteFile(path, "just some text in a file named like a document");
        const std::string before = ReadFile(path);
        EXPECT_EQ(UpgradeOne(path), c.status);
        // Although UpgradeOne asks for a backup by default, none of these documents may be changed
        // or backed up.
        EXPECT_EQ(ReadFile(path), before);
        EXPECT_FALSE(testsupport::Exists(path + ".bak"));
    }
    EXPECT_EQ(Count(refServer->Log(), "/GetDocumentKey"), keyRequests) << "no key is asked for";
}

TEST_F(BatchUpgrade, OlderThanTwelveGetTheirViewWatermarkForPrinting)
{
    for (const std::int32_t version : {11, 12}) {
        SCOPED_TRACE("format version " + std::to_string(version));
        const kvqtest::TestDocument old = Sample(version);
        const std::string path = Write("v" + std::to_string(version) + ".kvq", old);
        // ASSERT stops the test here, since Reopen would only add noise on a failed upgrade.
        ASSERT_EQ(UpgradeOne(path), upgrade::kStatusUpToDate);

        const batchtest::Reopened now = Reopen(path);
        // Version 11 must have its print settings and print image taken from the view watermark.
        // Version 12 must keep the print block it was written with.
        if (version == 11) {
            EXPECT_STREQ(now.print.printText, old.buildParams.viewText);
            EXPECT_STREQ(now.print.printFontName, old.buildParams.viewFontName);
            EXPECT_EQ(now.print.printFontSize, old.buildParams.viewFontSize);
            EXPECT_EQ(now.print.printTextColour, old.buildParams.viewTextColour);
            EXPECT_EQ(now.print.printImageOpacity, old.buildParams.viewImageOpacity);
            EXPECT_EQ(now.print.printImageBehind, old.buildParams.viewImageBehind);
            EXPECT_EQ(now.printImage, batchtest::kViewPng);
            EXPECT_EQ(now.params.viewImageBehind, now.print.printImageBehind);
            EXPECT_EQ(now.params.noViewImageOnFirstPage, now.print.noPrintImageOnFirstPage);
        } else {
            EXPECT_STREQ(now.print.printText, old.printParams->printText);
            EXPECT_EQ(now.print.printFontSize, old.printParams->printFontSize);
            EXPECT_EQ(now.print.printImageBehind, old.printParams->printImageBehind);
            EXPECT_EQ(now.print.noPrintImageOnFirstPage, old.printParams->noPrintImageOnFirstPage);
            EXPECT_EQ(now.printImage, batchtest::kPrintJpeg);
        }
    }
}

TEST_F(BatchUpgrade, BackupKeepsTheOldDocumentAndReplacesNothing)
{
    struct Case {
        const char* what;
        bool makeBackup;
        bool earlierBackup;  // a "doc.kvq.bak" is there already
        std::vector<std::string> entries;
    };
    // In the third case the new backup cannot take doc.kvq.bak. It becomes doc.kvq-1.bak, which
    // sorts before doc.kvq.bak because '-' comes before '.'. So in both backup cases entries[1] is
    // the new backup.
    const Case cases[] = {
        {"no backup", false, false, {"doc.kvq"}},
        {"backup", true, false, {"doc.kvq", "doc.kvq.bak"}},
        {"backup beside an earlier one", true, true, {"doc.kvq", "doc.kvq-1.bak", "doc.kvq.bak"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder of its own per case, so the cases do not see each other's files.
        const testsupport::TempDir dir;
        const std::string path = dir.File("doc.kvq");
        // Write registers the sample and writes it in the fixture folder. Its bytes are then
        // copied to doc.kvq here.
        const std::string old = ReadFile(Write("doc.kvq", Sample(9)));
        WriteFile(path, old);
        if (c.earlierBackup)
            WriteFile(path + ".bak", "an earlier backup");

        EXPECT_EQ(UpgradeOne(path, c.makeBackup), upgrade::kStatusUpToDate);

        EXPECT_EQ(FolderEntries(dir.Path()), c.entries);
        EXPECT_EQ(Reopen(path).version, 14);
        if (c.makeBackup) {
            EXPECT_EQ(ReadFile(dir.File(c.entries[1])), old) << "the backup is the old document";
        }
        if (c.earlierBackup) {
            // The earlier backup must keep its content.
            EXPECT_EQ(ReadFile(path + ".bak"), "an earlier backup");
        }
    }
}

TEST_F(BatchUpgrade, KeyProblemsLeaveTheDocumentAsItWas)
{
    struct Case {
        const char* what;
        const kvq::DocumentKey* registered;  // null: the server does not know the document
        std::string status;
    };
    // A document registered under another key is decrypted with the wrong key and comes out
    // invalid. One that was never registered gets the server's error.
    const Case cases[] = {
        {"another key", &batchtest::kOtherKey, upgrade::kStatusInvalidDocument},
        {"unknown to the server", nullptr, "Failed to get document key. ERROR Unknown document"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const testsupport::TempDir dir;
        const kvqtest::TestDocument old = Sample(8);
        if (c.registered)
            Register(old.hashText, *c.registered);
        const std::string path = dir.File("doc.kvq");
        // Written directly, because Write would register the hash under kKey.
        ASSERT_TRUE(kvqtest::WriteTestDocument(path, old));
        const std::string before = ReadFile(path);

        EXPECT_EQ(UpgradeOne(path), c.status);

        EXPECT_EQ(ReadFile(path), before);
        // No backup even though one was asked for, and no leftover files.
        EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"doc.kvq"});
    }
}

TEST_F(BatchUpgrade, FailedBuildLeavesTheOldDocumentInPlace)
{
    // The content and images fit under the limit, the new document (content
    // and images together) does not.
    kvqtest::TestDocument old = Sample(10);
    // The content is 100 KiB and the view image about 60 KiB, each under the 150 KiB limit.
    // Together they come to about 160 KiB, which the new document cannot fit.
    old.content.assign(100 * 1024, 'c');
    old.viewImage = batchtest::kViewPng + std::string(60 * 1024, 'v');
    const std::string path = Write("doc.kvq", old);
    const std::string before = ReadFile(path);

    std::string status;
    {
        // The limit holds only while the upgrade runs and is lifted before the checks read files.
        const ScopedFileSizeLimit limit(150 * 1024);
        status = UpgradeOne(path, true);
    }

    EXPECT_TRUE(common::StartsWith(status, upgrade::kStatusUpgradeFailed)) << status;
    // The status must be longer than the bare failure prefix: the builder's reason is appended to
    // it.
    EXPECT_NE(status, upgrade::kStatusUpgradeFailed) << "the builder's reason follows";
    EXPECT_EQ(ReadFile(path), before);
    // A backup was asked for, but the document was never changed, so none may be left.
    EXPECT_EQ(FolderEntries(folder.Path()), std::vector<std::string>{"doc.kvq"})
        << "no backup of an unchanged document, no content or image files";
}

TEST_F(BatchUpgrade, DocumentThatCannotBeReplacedIsBackedUpByACopyAndKept)
{
    const std::string path = Write("doc.kvq", Sample(11));
    const std::string before = ReadFile(path);
    std::string status;
    {
        const ScopedImmutable immutable(path);
        // Where the flag cannot be set, the test is skipped rather than failed.
        if (!immutable.Made())
            GTEST_SKIP() << "this file system has no immutable files";
        // The block ends before the checks, so the immutable flag is cleared by then.
        status = UpgradeOne(path, true);
    }

    // The link is refused, so the backup is a copy; the build then fails to
    // put the new document in place and the copy goes again.
    EXPECT_TRUE(common::StartsWith(status, std::string(upgrade::kStatusUpgradeFailed) + " Can't replace the document"))
        << status;
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(FolderEntries(folder.Path()), std::vector<std::string>{"doc.kvq"});
}

TEST_F(BatchUpgrade, FilesBesideTheDocumentAreNeitherOverwrittenNorDeleted)
{
    // Files the publisher keeps beside the document; each must keep its content, and no other file
    // may be added.
    const std::vector<std::string> beside = {"doc.pdf", "temp_spl.png", "temp_w1.png", "temp_w2.png"};
    for (const std::string& name : beside)
        WriteFile(folder.File(name), "the publisher's own " + name);
    const kvqtest::TestDocument old = Sample(12);
    const std::string path = Write("doc.kvq", old);

    EXPECT_EQ(UpgradeOne(path, false), upgrade::kStatusUpToDate);

    for (const std::string& name : beside)
        EXPECT_EQ(ReadFile(folder.File(name)), "the publisher's own " + name);
    std::vector<std::string> expected = beside;
    expected.push_back("doc.kvq");
    std::sort(expected.begin(), expected.end());
    // The expected list is sorted to match FolderEntries.
    EXPECT_EQ(FolderEntries(folder.Path()), expected);
    const batchtest::Reopened now = Reopen(path);
    EXPECT_EQ(now.content, old.content);
    EXPECT_EQ(now.viewImage, batchtest::kViewPng);
    EXPECT_EQ(now.printImage, batchtest::kPrintJpeg);
    EXPECT_EQ(now.splashImage, batchtest::kSplashPng);
}

TEST_F(BatchUpgrade, ImagesTheDocumentDoesNotHoldAreNotTakenFromThisMachine)
{
    // The old settings name image files of the machine that made the
    // document; one of those names exists here.
    const std::string stranger = folder.File("stranger.png");
    // This file really exists on this machine, so an upgrade that loaded images from the old paths
    // would pick it up.
    WriteFile(stranger, batchtest::kSplashPng + " of somebody else");
    kvqtest::TestDocument old = Sample(12);
    std::strcpy(old.buildParams.viewImagePath, stranger.c_str());
    std::strcpy(old.buildParams.splashImagePath, stranger.c_str());
    std::strcpy(old.printParams->printImagePath, "/nowhere/print.jpg");
    // The document itself then holds no images at all.
    old.viewImage.clear();
    old.printImage.clear();
    old.splashImage.clear();
    const std::string path = Write("doc.kvq", old);

    EXPECT_EQ(UpgradeOne(path, false), upgrade::kStatusUpToDate);

    const batchtest::Reopened now = Reopen(path);
    // Nothing may come from stranger.png or the missing print path. The view image path in the
    // settings is also cleared.
    EXPECT_EQ(now.viewImage, "");
    EXPECT_EQ(now.printImage, "");
    EXPECT_EQ(now.splashImage, "");
    EXPECT_STREQ(now.params.viewImagePath, "");
}

TEST_F(BatchUpgrade, ImagesOfADeepFolderStillFitTheSettings)
{
    // The print image's path field holds 127 characters.
    std::string deep = folder.Path();
    // Each step adds 26 characters until the path is at least 140 long, longer than the 127
    // characters the print image path field holds.
    while (deep.size() < 140)
        deep += "/a-rather-long-folder-name";
    ASSERT_TRUE(platform::CreateFolders(deep));
    const testsupport::TempDir temporary;
    // TMPDIR points at an empty folder that must still be empty after the upgrade.
    const testsupport::ScopedVariable tmpdir("TMPDIR", temporary.Path());
    const std::string path = deep + "/doc.kvq";
    const kvqtest::TestDocument old = Sample(12);
    // Registered and written by hand, because Write only writes into the fixture folder.
    Register(old.hashText, kKey);
    ASSERT_TRUE(kvqtest::WriteTestDocument(path, old));

    EXPECT_EQ(UpgradeOne(path, false), upgrade::kStatusUpToDate);

    const batchtest::Reopened now = Reopen(path);
    EXPECT_EQ(now.printImage, batchtest::kPrintJpeg);
    EXPECT_EQ(now.viewImage, batchtest::kViewPng);
    EXPECT_TRUE(FolderEntries(temporary.Path()).empty());
    // Only the document remains in the deep folder; no image was left there.
    EXPECT_EQ(FolderEntries(deep), std::vector<std::string>{"doc.kvq"});
}

TEST_F(BatchUpgrade, MissingAccountIsToldOnce)
{
    const std::vector<std::string> documents = {Write("a.kvq", Sample(6)), Write("b.kvq", Sample(14)),
                                                Write("c.kvq", Sample(13))};
    // The account name is cleared after the documents are registered, so the upgrade has no
    // account to use.
    client->Account().userName.clear();
    const auto window = Window();
    for (const std::string& document : documents)
        window->AddFile(document);
    const std::size_t requestsBefore = Count(refServer->Log(), "POST");

    window->ButtUpgradeClick();

    // Exactly one message box for the whole run, not one per document.
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, server::NoAccountMessage());
    EXPECT_EQ(boxes.Shown()[0].icon, platform::MsgIcon::Error);
    const std::string noAccount = common::ReplaceAll(server::NoAccountMessage(), "\n", " ");
    // In the row status the message's line breaks become spaces. Row 1 is already version 14, so
    // it needs no server and is up to date.
    EXPECT_EQ(window->RowStatus(0), noAccount);
    EXPECT_EQ(window->RowStatus(1), upgrade::kStatusUpToDate);
    EXPECT_EQ(window->RowStatus(2), noAccount);
    // Counting POST requests in the server log shows that nothing at all was sent.
    EXPECT_EQ(Count(refServer->Log(), "POST"), requestsBefore) << "nothing is sent without an account";
}

TEST_F(BatchUpgrade, LinkedDocumentIsUpgradedWhereItLiesAndTheLinkStays)
{
    const std::string old = ReadFile(Write("real.kvq", Sample(9)));
    ASSERT_TRUE(platform::CreateFolders(folder.File("links")));
    const std::string link = folder.File("links/doc.kvq");
    // The link is relative to the links folder, so it resolves to real.kvq in the fixture folder.
    ASSERT_EQ(::symlink("../real.kvq", link.c_str()), 0);

    EXPECT_EQ(UpgradeOne(link, true), upgrade::kStatusUpToDate);

    // The link must still point where it did, while the document it points to is upgraded.
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), "../real.kvq");
    EXPECT_EQ(Reopen(folder.File("real.kvq")).version, 14);
    EXPECT_EQ(ReadFile(folder.File("real.kvq.bak")), old) << "the backup lies beside the document";
    // The backup goes beside real.kvq, not into the links folder.
    EXPECT_EQ(FolderEntries(folder.File("links")), std::vector<std::string>{"doc.kvq"});
}

TEST_F(BatchUpgrade, EngineReportsEachDocumentAtOnceAndStopsBetweenDocuments)
{
    const std::vector<std::string> documents = {Write("a.kvq", Sample(10)), Write("b.kvq", Sample(11)),
                                                Write("c.kvq", Sample(12))};
    // The pattern gives the three documents in order. The second argument yields only
    // documents[1], once more; missing.kvq adds nothing. A path listed twice is kept twice.
    EXPECT_EQ(upgrade::ListDocuments({folder.File("*.kvq"), "missing.kvq:" + documents[1]}),
              (std::vector<std::string>{documents[0], documents[1], documents[2], documents[1]}));

    upgrade::ReaderLibrary reader;
    ASSERT_TRUE(reader.LoadReaderLibrary(nullptr));
    std::atomic<bool> stop{false};
    std::vector<std::string> events;
    upgrade::BatchOptions options;
    options.makeBackup = false;
    // The run reads the stop flag through this pointer.
    options.stop = &stop;
    options.starting = [&](std::size_t index) { events.push_back("start " + std::to_string(index)); };
    options.done = [&](std::size_t index, const upgrade::DocumentReport& report) {
        events.push_back("done " + std::to_string(index) + " " + report.status);
        // The version the document has when it is told.
        events.push_back("version " + std::to_string(Reopen(report.path).version));
        // It is true only while document 0 is reported; later calls set it false again. Documents
        // 1 and 2 are still reported as not upgraded, so once the stop has been seen it holds for
        // the rest of the run.
        stop = index == 0;  // set while the first one is told
    };

    const upgrade::BatchSummary summary = upgrade::UpgradeDocuments(reader, *client, documents, options);

    // Only document 0 starts. Documents 1 and 2 keep their versions 11 and 12.
    EXPECT_EQ(events, (std::vector<std::string>{"start 0", "done 0 up to date", "version 14",
                                                "done 1 Not upgraded: the run was stopped.", "version 11",
                                                "done 2 Not upgraded: the run was stopped.", "version 12"}));
    EXPECT_TRUE(summary.stopped);
    EXPECT_EQ(summary.documents, 3u);
    // The two documents that were not started are also the two left not up to date.
    EXPECT_EQ(summary.notStarted, 2u);
    EXPECT_EQ(summary.notUpToDate, 2u);
}

// A file that is no protected document is listed with its reason, but it is
// no document the run failed to bring up to date; a real document the reader
// cannot read still is.
TEST_F(BatchUpgrade, FilesThatAreNoProtectedDocumentsAreToldApartFromFailures)
{
    const std::string notes = folder.File("notes.txt");
    WriteFile(notes, "meeting notes");
    // A version 14 document with another extension still counts as a protected document.
    const std::string current = Write("current.jxd", Sample(14));
    const std::string unsupported = Write("old.kvq", Sample(3));
    upgrade::ReaderLibrary reader;
    ASSERT_TRUE(reader.LoadReaderLibrary(nullptr));
    std::vector<upgrade::DocumentReport> reports;
    upgrade::BatchOptions options;
    options.done = [&](std::size_t, const upgrade::DocumentReport& report) { reports.push_back(report); };
    const upgrade::BatchSummary summary =
        upgrade::UpgradeDocuments(reader, *client, {notes, current, unsupported}, options);

    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].status, "Error loading document info. Invalid Document. (not a protected document)");
    EXPECT_TRUE(reports[0].notProtected);
    EXPECT_FALSE(reports[1].notProtected);
    EXPECT_EQ(reports[2].status, upgrade::kStatusUnsupported);
    EXPECT_FALSE(reports[2].notProtected);
    EXPECT_EQ(summary.documents, 3u);
    EXPECT_EQ(summary.notProtected, 1u);
    // The text file is counted in notProtected but not in notUpToDate.
    EXPECT_EQ(summary.notUpToDate, 1u) << "the unsupported document only";
    // The text file must not be touched.
    EXPECT_EQ(ReadFile(notes), "meeting notes");
}

// The engine reads the next document while one is built: each keeps its own
// settings, print block and images, and a document listed again (by another
// name) is read at its own turn, after its first upgrade.
TEST_F(BatchUpgrade, DocumentsReadAheadKeepTheirOwnSettingsAndAreUpgradedOnce)
{
    std::vector<kvqtest::TestDocument> olds;
    std::vector<std::string> documents;
    for (int i = 0; i < 3; ++i) {
        kvqtest::TestDocument old = Sample(12);
        std::strcpy(old.buildParams.viewText, ("View text " + std::to_string(i)).c_str());
        std::strcpy(old.printParams->printText, ("Print text " + std::to_string(i)).c_str());
        // The view images differ by one to three trailing 'v's.
        old.viewImage = batchtest::kViewPng + std::string(static_cast<std::size_t>(i + 1), 'v');
        // 3u << 20 is 3,145,728 bytes, filled with 'a', 'b' or 'c', so each document's content can
        // be told apart.
        old.content = std::string(3u << 20, static_cast<char>('a' + i));  // several records each
        documents.push_back(Write("doc" + std::to_string(i) + ".kvq", old));
        olds.push_back(std::move(old));
    }
    // same.kvq links to doc1.kvq, so doc1 is listed three times: under its own name twice and once
    // by the link.
    ASSERT_EQ(::symlink("doc1.kvq", folder.File("same.kvq").c_str()), 0);
    const std::vector<std::string> listed = {documents[0], documents[1], folder.File("same.kvq"), documents[1],
                                             documents[2]};

    upgrade::ReaderLibrary reader;
    ASSERT_TRUE(reader.LoadReaderLibrary(nullptr));
    std::vector<std::string> statuses;
    upgrade::BatchOptions options;
    // With backups on, a second backup of doc1 would show up in the folder listing at the end.
    options.makeBackup = true;
    options.done = [&](std::size_t, const upgrade::DocumentReport& report) { statuses.push_back(report.status); };
    const upgrade::BatchSummary summary = upgrade::UpgradeDocuments(reader, *client, listed, options);

    // All five entries report up to date, the repeats included, and none counts as not up to date.
    EXPECT_EQ(statuses, std::vector<std::string>(5, upgrade::kStatusUpToDate));
    EXPECT_EQ(summary.notUpToDate, 0u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("document " + std::to_string(i));
        // Each document must still hold its own content, texts and view image, not those of a
        // document read at the same time.
        const batchtest::Reopened now = Reopen(documents[static_cast<std::size_t>(i)]);
        EXPECT_EQ(now.version, 14);
        EXPECT_EQ(now.content, olds[static_cast<std::size_t>(i)].content);
        EXPECT_STREQ(now.params.viewText, ("View text " + std::to_string(i)).c_str());
        EXPECT_STREQ(now.print.printText, ("Print text " + std::to_string(i)).c_str());
        EXPECT_EQ(now.viewImage, olds[static_cast<std::size_t>(i)].viewImage);
    }
    // One backup each: the second name and the second listing found the
    // document up to date.
    EXPECT_EQ(FolderEntries(folder.Path()), (std::vector<std::string>{"doc0.kvq", "doc0.kvq.bak", "doc1.kvq",
                                                                      "doc1.kvq.bak", "doc2.kvq", "doc2.kvq.bak",
                                                                      "same.kvq"}));
}

TEST(BatchReportLine, TabsLineBreaksAndBackslashesAreEscaped)
{
    struct Case {
        std::string path;
        std::string status;
        std::string line;
    };
    const Case cases[] = {
        {"/d/plain.kvq", "up to date", "/d/plain.kvq\tup to date"},
        {"/d/a\tb.kvq", "x", "/d/a\\tb.kvq\tx"},
        {"/d/back\\slash\\t.kvq", "x", "/d/back\\\\slash\\\\t.kvq\tx"},
        {"/d/two\nlines\r.kvq", "Upgrade failed.\nreason", "/d/two\\nlines\\r.kvq\tUpgrade failed.\\nreason"},
        {"/d/\xff\xfe.kvq", "up to date", "/d/\xff\xfe.kvq\tup to date"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(upgrade::ReportLine({c.path, c.status, false}), c.line) << c.path;
}

}  // namespace
