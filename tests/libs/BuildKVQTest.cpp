// BuildKVQ through the real libKVQw.so, read back through the real libKvqLib.so.

#include "DocumentLibraries.h"
#include "TestSupport.h"
#include "common/Text.h"
#include "platform/FileDescriptor.h"
#include "platform/LowMemory.h"
#include "platform/UnnamedFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using libstest::Builder;
using testsupport::ReadFile;
using testsupport::WriteFile;

// The rights summary handed to BuildKVQ. The round-trip test expects it verbatim in the plain
// header, right after the fixed part.
constexpr char kSummary[] = "Document ID:              ;Publisher: Example;Print: no;";
// Written to the output path before builds that must fail, so a test can tell whether the build
// replaced or removed it.
constexpr char kOldDocument[] = "the previous document, which must survive a failed build";

template <std::size_t N>
void SetText(char (&field)[N], const std::string& text)
{
    // The length comes from the array type, so a caller cannot pass a wrong size for a fixed char
    // field.
    common::CopyToArray(field, N, text);
}

// Fixture shared by every test. It holds a temporary folder with the source, three images and the
// output path, the build settings and print block, and a sink whose callbacks record percentages
// and error messages into this fixture through the self pointer.
class BuildKVQTest : public ::testing::Test {
public:
    void SetUp() override { Reset(); }

    // Fresh inputs, blocks and key buffer; no output.
    void Reset()
    {
        // The paths are reassigned because tests redirect source, output or splash. Looping tests
        // call Reset between cases so that each case starts from the same inputs.
        source = dir.File("source.swf");
        output = dir.File("doc.jxd");
        splash = dir.File("splash.png");
        keyBuffer = core::KeyBuffer{};
        params = core::BuildParams{};
        *print = core::PrintWatermarkParams{};
        errors.clear();
        progress.clear();
        // Removing the output means a test has no document unless it writes one itself.
        std::filesystem::remove(output);
        // Two full default chunks plus 12345 bytes, so the content ends partway into a third
        // chunk.
        sourceContent = libstest::RandomBytes(2 * kvq::kDefaultChunkSize + 12345, 1);
        WriteFile(source, sourceContent);
        WriteFile(dir.File("view.png"), viewImage);
        WriteFile(dir.File("print.jpg"), printImage);
        WriteFile(dir.File("splash.png"), splashImage);

        SetText(params.unauthorisedMessage, "Not for you");
        SetText(params.splashImagePath, dir.File("splash.png"));
        SetText(params.viewText, "Confidential");
        SetText(params.viewImagePath, dir.File("view.png"));
        params.printAllowed = 1;
        params.viewFontSize = 12;
        params.validityDays = -1;
        params.writerVersion[0] = 1;
        // The print settings reach BuildKVQ only through their address in this 32-bit field. The
        // document must not keep the address, as StoredParams and the round-trip test show.
        params.printBlockAddress = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(print.get()));
        SetText(print->printText, "Printed copy");
        SetText(print->printImagePath, dir.File("print.jpg"));
        print->printFontSize = 9;
    }

    std::uint8_t Build()
    {
        // Every argument comes from the fixture's current state, so a test changes a field and
        // then calls Build. The tests treat 1 as success and 0 as failure.
        return Builder().BuildKVQ(source.c_str(), output.c_str(), 42, "Example Publisher", "10000001", &sink,
                                  params.unauthorisedMessage, splash.c_str(), &params, &keyBuffer, 1, kSummary);
    }

    std::string Joined(const std::vector<std::string>& texts) const
    {
        // Joins the messages one per line, both for failure output and for exact comparison of the
        // whole error list.
        std::string all;
        for (const std::string& text : texts)
            all += text + "\n";
        return all;
    }

    // Names in the folder that are neither inputs nor the output.
    std::vector<std::string> LeftOvers() const
    {
        // source.fifo is skipped because one failure case creates it as an input; any other
        // unknown name is a file the build left behind.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
            const std::string name = entry.path().filename().string();
            if (name != "source.swf" && name != "view.png" && name != "print.jpg" && name != "splash.png" &&
                name != "doc.jxd" && name != "source.fifo")
                names.push_back(name);
        }
        return names;
    }

    core::BuildParams StoredParams() const
    {
        // The settings as the document should store them: everything as given except the print
        // block address, which reads back as 0.
        core::BuildParams stored = params;
        stored.printBlockAddress = 0;
        return stored;
    }

    testsupport::TempDir dir;
    std::string source = dir.File("source.swf");
    std::string output = dir.File("doc.jxd");
    std::string splash = dir.File("splash.png");  // BuildKVQ's eighth argument
    std::string sourceContent;
    // Each image has its own distinct bytes, so the three read-back images can be told apart and
    // compared exactly; the splash image is 70000 random bytes.
    const std::string viewImage = "\x89PNG\r\n\x1a\n view watermark";
    const std::string printImage = std::string("\xff\xd8\xff print watermark") + std::string(3000, 'p');
    const std::string splashImage = libstest::RandomBytes(70000, 2);
    core::BuildParams params{};
    platform::LowBlock<core::PrintWatermarkParams> print;
    core::KeyBuffer keyBuffer{};
    std::vector<int> progress;
    std::vector<std::string> errors;
    // The callbacks are captureless lambdas that get the fixture back through the self pointer, so
    // they can still append to this fixture's progress and errors.
    KvqProgressSink sink{this,
                         [](void* self, std::int32_t percent) {
                             static_cast<BuildKVQTest*>(self)->progress.push_back(percent);
                         },
                         [](void* self, const char* message) {
                             static_cast<BuildKVQTest*>(self)->errors.push_back(message);
                         }};
};

TEST_F(BuildKVQTest, RoundTripGivesBackContentBlocksAndImages)
{
    ASSERT_EQ(Build(), 1) << Joined(errors);
    EXPECT_TRUE(errors.empty()) << Joined(errors);

    const std::string keyText = keyBuffer.keyText;
    // The key comes back as 24 characters of text, which KeyOf turns back into a key for reading.
    EXPECT_EQ(keyText.size(), 24u);
    std::string hash;
    EXPECT_EQ(libstest::DocumentInfo(output, &hash), kvq::kCurrentVersion);
    // The document hash is the SHA-256 of the source bytes; it is reported by the document info
    // and written back into the key buffer.
    EXPECT_EQ(hash, libstest::Sha256Hex(sourceContent));
    EXPECT_EQ(std::string(keyBuffer.hashText), hash);

    const libstest::ReadBack back = libstest::ReadDocument(output, libstest::KeyOf(keyText));
    ASSERT_EQ(back.loadResult, 0);
    EXPECT_TRUE(back.content == sourceContent);
    const core::BuildParams stored = StoredParams();
    // The settings are compared as raw bytes, so the unused tail of every text field must come
    // back unchanged as well.
    EXPECT_EQ(std::memcmp(&back.params, &stored, sizeof stored), 0);
    EXPECT_EQ(back.params.printBlockAddress, 0u);
    EXPECT_EQ(std::memcmp(&back.print, print.get(), sizeof back.print), 0);
    EXPECT_EQ(back.images[0], viewImage);
    EXPECT_EQ(back.images[1], printImage);
    EXPECT_TRUE(back.images[2] == splashImage);

    // The plain header carries the rights summary as given, in the clear.
    const std::string document = ReadFile(output);
    // Only the fixed part plus the summary without its terminating NUL is compared; sizeof counts
    // the NUL, hence the - 1.
    EXPECT_EQ(document.substr(0, kvq::kPlainHeaderFixedSize + sizeof kSummary - 1),
              kvq::EncodePlainHeader(kvq::kCurrentVersion, kSummary));
    // The view text must not appear anywhere in the file, which shows that the settings are not
    // stored in plain text.
    EXPECT_EQ(document.find("Confidential"), std::string::npos) << "settings must be enciphered";

    EXPECT_TRUE(ReadFile(source) == sourceContent) << "the source is only read";
    EXPECT_TRUE(LeftOvers().empty());
    ASSERT_FALSE(progress.empty());
    // Progress must start at 0, end at 100 and never go back.
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST_F(BuildKVQTest, ContentOfEverySizeComesBackThroughEveryReadingPath)
{
    const std::size_t chunk = kvq::kDefaultChunkSize;
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, chunk - 1, chunk, chunk + 1, 3 * chunk, std::size_t{64} << 20}) {
        SCOPED_TRACE(size);
        sourceContent = libstest::RandomBytes(size, static_cast<unsigned>(size));
        WriteFile(source, sourceContent);
        // A key left in the buffer would be used as a given key by the next build, as the key test
        // below shows.
        keyBuffer = core::KeyBuffer{};
        ASSERT_EQ(Build(), 1) << Joined(errors);
        EXPECT_EQ(std::string(keyBuffer.hashText), libstest::Sha256Hex(sourceContent));
        // Every reading path in kAllReadPaths must give back the same content and splash image.
        for (const libstest::ReadPath how : libstest::kAllReadPaths) {
            SCOPED_TRACE(libstest::NameOf(how));
            const libstest::ReadBack back = libstest::ReadDocument(output, libstest::KeyOf(keyBuffer.keyText), how);
            ASSERT_EQ(back.loadResult, 0);
            EXPECT_TRUE(back.content == sourceContent);
            EXPECT_TRUE(back.images[2] == splashImage);
        }
    }
}

TEST_F(BuildKVQTest, KeyIsRandomUnlessGivenAndHashKeptOnRebuild)
{
    ASSERT_EQ(Build(), 1) << Joined(errors);
    const std::string firstKey = keyBuffer.keyText;
    // Clearing the buffer makes the second build pick its own key, which must differ from the
    // first.
    keyBuffer = core::KeyBuffer{};
    ASSERT_EQ(Build(), 1) << Joined(errors);
    EXPECT_NE(std::string(keyBuffer.keyText), firstKey) << "a new document gets a fresh random key";

    // A publication key: bytes 0-15 in, its Base64 text out.
    const kvq::DocumentKey given = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    keyBuffer = core::KeyBuffer{};
    std::memcpy(keyBuffer.keyText, given.data(), given.size());
    ASSERT_EQ(Build(), 1) << Joined(errors);
    EXPECT_EQ(std::string(keyBuffer.keyText), "AQIDBAUGBwgJCgsMDQ4PEA==");
    EXPECT_EQ(libstest::ReadDocument(output, given).loadResult, 0);

    // A rebuild keeps the old document's key and hash.
    const std::string oldHash = "hash-of-the-original-source";
    keyBuffer = core::KeyBuffer{};
    std::memcpy(keyBuffer.keyText, given.data(), given.size());
    SetText(keyBuffer.hashText, oldHash);
    // With rebuild set, the hash given in hashText is written into the document instead of the
    // source's SHA-256, while the content still comes from the current source.
    keyBuffer.rebuild = 1;
    ASSERT_EQ(Build(), 1) << Joined(errors);
    EXPECT_EQ(std::string(keyBuffer.hashText), oldHash);
    std::string hash;
    EXPECT_EQ(libstest::DocumentInfo(output, &hash), kvq::kCurrentVersion);
    EXPECT_EQ(hash, oldHash);
    const libstest::ReadBack back = libstest::ReadDocument(output, given);
    ASSERT_EQ(back.loadResult, 0);
    EXPECT_TRUE(back.content == sourceContent);
}

TEST_F(BuildKVQTest, NoPrintBlockMeansNoPrintWatermark)
{
    // Address 0 means no print block. The stored print settings read back as all zero and no print
    // image is present, while the view and splash images stay.
    params.printBlockAddress = 0;
    ASSERT_EQ(Build(), 1) << Joined(errors);
    const libstest::ReadBack back = libstest::ReadDocument(output, libstest::KeyOf(keyBuffer.keyText));
    ASSERT_EQ(back.loadResult, 0);
    const core::PrintWatermarkParams zero{};
    EXPECT_EQ(std::memcmp(&back.print, &zero, sizeof zero), 0);
    EXPECT_FALSE(back.imagePresent[1]);
    EXPECT_EQ(back.images[0], viewImage);
    EXPECT_TRUE(back.images[2] == splashImage);
}

TEST_F(BuildKVQTest, FailedBuildKeepsTheExistingDocumentAndLeavesNothingBehind)
{
    // Each case changes one input, and the build must then fail with the case's text somewhere in
    // its error messages.
    struct Case {
        const char* name;
        std::function<void(BuildKVQTest&)> arrange;
        const char* message;
    };
    const Case cases[] = {
        {"missing source", [](BuildKVQTest& t) { t.source = t.dir.File("missing.swf"); },
         "Can't read the source file "},
        {"source is a folder", [](BuildKVQTest& t) { t.source = t.dir.Path(); },
         ": Is a directory"},
        // Neither may hang the build or fill the disk.
        {"source is a named pipe nobody writes to",
         [](BuildKVQTest& t) {
             t.source = t.dir.File("source.fifo");
             // Opening a FIFO with no writer for reading would block, so the build has to reject
             // it by its file type, as the expected message shows.
             ASSERT_EQ(::mkfifo(t.source.c_str(), 0600), 0);
         },
         "source.fifo: it is not a regular file"},
        {"source is an endless device", [](BuildKVQTest& t) { t.source = "/dev/zero"; },
         "Can't read the source file /dev/zero: it is not a regular file"},
        {"image is a device", [](BuildKVQTest& t) { t.splash = "/dev/zero"; },
         "Can't read the splash image /dev/zero: it is not a regular file"},
        {"missing view image", [](BuildKVQTest& t) { SetText(t.params.viewImagePath, t.dir.File("gone.png")); },
         "Can't read the view watermark image "},
        {"missing print image", [](BuildKVQTest& t) { SetText(t.print->printImagePath, t.dir.File("gone.jpg")); },
         "Can't read the print watermark image "},
        {"missing splash image", [](BuildKVQTest& t) { t.splash = t.dir.File("no-splash.png"); },
         "Can't read the splash image "},
        {"output is the source", [](BuildKVQTest& t) { t.output = t.source; }, "its own source file"},
        {"hash to keep is empty", [](BuildKVQTest& t) { t.keyBuffer.rebuild = 1; }, "The document hash to keep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset undoes the previous case's changes. The old document is written before arrange
        // runs, so it lies at doc.jxd even when the case points output at the source.
        Reset();
        WriteFile(output, kOldDocument);
        c.arrange(*this);
        EXPECT_EQ(Build(), 0);
        EXPECT_NE(Joined(errors).find(c.message), std::string::npos) << Joined(errors);
        // The fixed file names are read instead of output and source, because a case may have
        // redirected those members.
        EXPECT_EQ(ReadFile(dir.File("doc.jxd")), kOldDocument);
        EXPECT_TRUE(ReadFile(dir.File("source.swf")) == sourceContent);
        EXPECT_TRUE(LeftOvers().empty());
        // A failed build must leave the key buffer untouched, so its first byte is still 0 from
        // Reset.
        EXPECT_EQ(keyBuffer.keyText[0], 0) << "no outputs from a failed build";
        // Removes the FIFO so the next case starts without it. std::filesystem::remove on a
        // missing path just returns false.
        std::filesystem::remove(dir.File("source.fifo"));
    }
}

TEST_F(BuildKVQTest, OutputFolderThatCannotBeWrittenFailsCleanly)
{
    // A file stands where the output's folder should be: not even root can
    // create a file inside it.
    WriteFile(dir.File("blocked"), "a file, not a folder");
    output = dir.File("blocked") + "/doc.jxd";
    // The error must name the full output path, and the blocking file must be left as it was.
    EXPECT_EQ(Build(), 0);
    EXPECT_NE(Joined(errors).find("Can't create the document " + output), std::string::npos) << Joined(errors);
    EXPECT_EQ(ReadFile(dir.File("blocked")), "a file, not a folder");
}

TEST_F(BuildKVQTest, WriteFailureKeepsTheExistingDocument)
{
    // The file-size limit holds for root too: the space reservation fails up
    // front.
    const auto oldSize = std::signal(SIGXFSZ, SIG_IGN);
    WriteFile(output, kOldDocument);
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    // Only the soft limit is lowered, so it can be raised back to old afterwards. The limit just
    // has to be below the size of the document this fixture builds.
    small.rlim_cur = 256 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::uint8_t result = Build();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSize);

    EXPECT_EQ(result, 0);
    EXPECT_NE(Joined(errors).find("Can't write the document " + output + ": File too large"), std::string::npos)
        << Joined(errors);
    EXPECT_EQ(ReadFile(output), kOldDocument);
    EXPECT_TRUE(LeftOvers().empty());
}

TEST_F(BuildKVQTest, SourceThatChangesWhileItIsReadFails)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& source)> change;
    };
    const Case cases[] = {
        {"cut short", [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 1000), 0); }},
        {"grown", [](const std::string& path) {
             const platform::FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_APPEND));
             ASSERT_TRUE(platform::WriteAll(fd.get(), "more", 4));
         }},
        {"rewritten in place, same size", [](const std::string& path) {
             const platform::FileDescriptor fd(::open(path.c_str(), O_WRONLY));
             ASSERT_EQ(::pwrite(fd.get(), "X", 1, 0), 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        // A larger source of sixteen default chunks, written afresh for each case.
        WriteFile(source, libstest::RandomBytes(16 * kvq::kDefaultChunkSize, 3));
        // Written well before the build, as a source is: a change shows in
        // the modification time even on a coarse clock.
        const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), past, 0), 0);
        WriteFile(output, kOldDocument);
        // The source changes once the first record is written.
        struct Change {
            // Holds references to the case, the source path and the error list. done makes the
            // change happen once, at the first progress report above 0.
            const Case& c;
            const std::string& source;
            std::vector<std::string>& errors;
            bool done = false;
        } change{c, source, errors};
        // A separate sink that passes progress to Change instead of to the fixture; error messages
        // still land in the fixture's list.
        KvqProgressSink relaying{&change,
                                 [](void* self, std::int32_t percent) {
                                     auto& ch = *static_cast<Change*>(self);
                                     if (percent > 0 && !ch.done) {
                                         ch.done = true;
                                         ch.c.change(ch.source);
                                     }
                                 },
                                 [](void* self, const char* message) {
                                     static_cast<Change*>(self)->errors.push_back(message);
                                 }};
        const std::uint8_t result =
            Builder().BuildKVQ(source.c_str(), output.c_str(), 42, "Example Publisher", "10000001", &relaying,
                               params.unauthorisedMessage, splash.c_str(), &params, &keyBuffer, 1, kSummary);
        EXPECT_TRUE(change.done);
        EXPECT_EQ(result, 0);
        // The error list must hold exactly this one message for each kind of change: shorter,
        // longer, or the same size with different bytes.
        EXPECT_EQ(Joined(errors), "The source file changed while it was being protected.\n");
        EXPECT_EQ(ReadFile(output), kOldDocument);
        EXPECT_TRUE(LeftOvers().empty());
        EXPECT_EQ(keyBuffer.keyText[0], 0);
    }
}

TEST_F(BuildKVQTest, CallersOpenFileReceivesTheDocumentWithoutAName)
{
    WriteFile(output, kOldDocument);
    // The output is the path ProcPath gives for an open file that has no name in the folder yet;
    // BuildKVQ must write into that file.
    platform::UnnamedFile file;
    ASSERT_TRUE(file.Create(dir.Path()));
    const std::string callerPath = file.ProcPath();
    ASSERT_EQ(Builder().BuildKVQ(source.c_str(), callerPath.c_str(), 42, "Example Publisher", "10000001", &sink,
                                 params.unauthorisedMessage, splash.c_str(), &params, &keyBuffer, 1, kSummary),
              1)
        << Joined(errors);
    // Written, but named by nobody yet: the old document is still in place.
    EXPECT_TRUE(LeftOvers().empty());
    EXPECT_EQ(ReadFile(output), kOldDocument);
    EXPECT_EQ(libstest::DocumentInfo(callerPath), kvq::kCurrentVersion);

    // Commit gives the file the output's name in place of the old document, after which it opens
    // with the returned key.
    ASSERT_TRUE(file.Commit(output));
    const libstest::ReadBack back = libstest::ReadDocument(output, libstest::KeyOf(keyBuffer.keyText));
    ASSERT_EQ(back.loadResult, 0);
    EXPECT_TRUE(back.content == sourceContent);
    EXPECT_TRUE(LeftOvers().empty());
}

TEST_F(BuildKVQTest, KilledBuildLeavesTheExistingDocumentAndNothingElse)
{
    WriteFile(output, kOldDocument);
    // The child writes one byte into this pipe when it reaches the middle of the content, and the
    // parent waits by reading it.
    int midway[2];
    ASSERT_EQ(::pipe(midway), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The build stops half-way through the content and waits for its end.
        static int signalFd = midway[1];
        sink.progress = [](void*, std::int32_t percent) {
            // Only a report strictly between 0 and 100 counts as midway; pause then waits until
            // the parent's SIGKILL arrives.
            if (percent > 0 && percent < 100) {
                (void)!::write(signalFd, "m", 1);
                ::pause();
            }
        };
        Build();
        ::_exit(0);
    }
    ::close(midway[1]);
    char byte = 0;
    const ssize_t got = ::read(midway[0], &byte, 1);
    ::close(midway[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The result of the read is checked only after the child is killed and reaped, so a failed
    // check leaves no stray process behind.
    ASSERT_EQ(got, 1) << "the build never reached the middle";
    EXPECT_EQ(ReadFile(output), kOldDocument);
    // gtest evaluates the streamed message only when the expectation fails, so front() is called
    // only when there is a leftover to name.
    EXPECT_TRUE(LeftOvers().empty()) << LeftOvers().front();
}

TEST_F(BuildKVQTest, WithoutASinkErrorsGoToStandardError)
{
    source = dir.File("missing.swf");
    ::testing::internal::CaptureStderr();
    const std::uint8_t result = Builder().BuildKVQ(source.c_str(), output.c_str(), 42, "Example", "00000000", nullptr,
                                                   "", "", &params, &keyBuffer, 1, kSummary);
    const std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0);
    EXPECT_NE(text.find("Can't read the source file " + source), std::string::npos) << text;
}

}  // namespace
