// BuildKVQ: builds one protected document from a source file, its settings
// blocks and its images.

// The entry points get default visibility here, before any other header
// declares them; every other symbol of the library stays hidden.
#pragma GCC visibility push(default)
#include "KVQw.h"
#pragma GCC visibility pop

#include "DocumentWriter.h"
#include "KvqFormat.h"
#include "OutputFile.h"
#include "Reporter.h"
#include "StreamSealer.h"
#include "common/Base64.h"
#include "common/Text.h"
#include "KVQwBlocks.h"
#include "platform/FileDescriptor.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>

namespace kvqw {
namespace {

// Reported for any sign that the source differed from what was opened: it grew past its size at
// open, shrank, or changed its modification time.
constexpr const char kSourceChanged[] = "The source file changed while it was being protected.";

// Whole MiB plus one, so the figure is never below 1. For example, 5,000,000 bytes is 4 whole MiB,
// which gives "5 MB"; 0 bytes gives "1 MB".
std::string Megabytes(std::uint64_t bytes)
{
    return std::to_string(bytes / (1024 * 1024) + 1) + " MB";
}

// A file the builder reads: the source or an image.
class Input {
public:
    Input(std::string what, std::string path) : m_what(std::move(what)), m_path(std::move(path)) {}

    // Opens a regular file; false with the reason in `error`. Never waits:
    // a named pipe without a writer is refused like any other special file.
    bool Open(std::string& error)
    {
        // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. The check below
        // then refuses the FIFO as a special file.
        m_file.Reset(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        struct stat st {};
        // errno comes from whichever call failed, the open or the fstat.
        if (!m_file.IsOpen() || ::fstat(m_file.get(), &st) != 0) {
            error = ReadError(errno);
            return false;
        }
        // A directory gets the system's EISDIR text. Every other non-regular file gets a fixed
        // reason.
        if (!S_ISREG(st.st_mode)) {
            error = "Can't read the " + m_what + " " + m_path + ": " +
                    (S_ISDIR(st.st_mode) ? platform::ErrorText(EISDIR) : std::string("it is not a regular file"));
            return false;
        }
        // The stat taken at open is the reference for Size, IsUnchanged and IsSameFile.
        m_opened = st;
        return true;
    }

    // True when the file is still as it was at open: same size and
    // modification time, and `bytesRead` bytes were all it held.
    bool IsUnchanged(std::uint64_t bytesRead) const
    {
        struct stat now {};
        // Size and nanosecond modification time must both match the open-time stat. A write that
        // keeps the size still shows through the time.
        return bytesRead == Size() && ::fstat(m_file.get(), &now) == 0 && now.st_size == m_opened.st_size &&
               now.st_mtim.tv_sec == m_opened.st_mtim.tv_sec && now.st_mtim.tv_nsec == m_opened.st_mtim.tv_nsec;
    }

    std::string ReadError(int reason) const
    {
        return "Can't read the " + m_what + " " + m_path + ": " + platform::ErrorText(reason);
    }
    std::string TooLargeError() const
    {
        // The limit is shown in MiB, by shifting the byte limit right by 20. OpenInputs uses this
        // only for images.
        return "The " + m_what + " " + m_path + " is larger than " + std::to_string(kvq::kMaxImageSize >> 20) + " MiB";
    }

    int Fd() const { return m_file.get(); }
    const std::string& What() const { return m_what; }
    const std::string& Path() const { return m_path; }
    std::uint64_t Size() const { return static_cast<std::uint64_t>(m_opened.st_size); }
    // True when `path` names this very file.
    bool IsSameFile(const std::string& path) const
    {
        struct stat st {};
        // Matches on device and inode, so a hard link or symlink to this file also counts as the
        // same file.
        return ::stat(path.c_str(), &st) == 0 && st.st_dev == m_opened.st_dev && st.st_ino == m_opened.st_ino;
    }

private:
    std::string m_what;
    std::string m_path;
    platform::FileDescriptor m_file;
    struct stat m_opened {};
};

// What BuildKVQ received, checked and gathered.
struct Job {
    std::string sourcePath;
    std::string outputPath;
    std::string rightsSummary;
    core::BuildParams params{};
    const core::PrintWatermarkParams* print = nullptr;
    core::KeyBuffer* keyBuffer = nullptr;
    // Wiped by the destructor below, including when BuildKVQ leaves by an exception.
    kvq::DocumentKey key{};
    kvq::DocumentDetails details;
    // Indexed by kvq::kViewImage, kPrintImage and kSplashImage. An empty path means that image is
    // absent.
    std::string imagePaths[3];  // view, print, splash

    ~Job() { kvq::Wipe(key.data(), key.size()); }
};

class Builder {
public:
    Builder(Job& job, Reporter& report) : m_job(job), m_report(report) {}

    bool Run();

private:
    bool Fail(const std::string& message)
    {
        m_report.Error(message);
        return false;
    }
    bool WriteFailed(int error);
    bool OpenInputs();
    bool SealImages(kvq::DocumentWriter& writer);
    bool SealContent(kvq::DocumentWriter& writer, OutputFile& output, kvq::Sha256* hash);
    std::uint64_t ExpectedSize() const;
    void GiveOutputs();

    Job& m_job;
    Reporter& m_report;
    // m_job is declared before this member, so the job's source path is already bound when it is
    // read here.
    Input m_source{"source file", m_job.sourcePath};
    // Null for each image whose path is empty.
    std::unique_ptr<Input> m_images[3];
};

// Always returns false. Out of space or quota reports the size estimate. An error of 0 means the
// writer failed without an errno, and is reported as an enciphering failure.
bool Builder::WriteFailed(int error)
{
    if (error == ENOSPC || error == EDQUOT)
        return Fail("Not enough disk space to write the document " + m_job.outputPath + ": it needs " +
                    Megabytes(ExpectedSize()));
    if (error == 0)
        return Fail("Can't encipher the document " + m_job.outputPath);
    return Fail("Can't write the document " + m_job.outputPath + ": " + platform::ErrorText(error));
}

// Opens the source, then each given image in order, and stops at the first failure. The same-file
// check runs before the output is created, so the source is never opened for writing.
bool Builder::OpenInputs()
{
    std::string error;
    if (!m_source.Open(error))
        return Fail(error);
    static const char* const kImageNames[3] = {"view watermark image", "print watermark image", "splash image"};
    for (int i = 0; i < 3; ++i) {
        if (m_job.imagePaths[i].empty())
            continue;
        m_images[i] = std::make_unique<Input>(kImageNames[i], m_job.imagePaths[i]);
        if (!m_images[i]->Open(error))
            return Fail(error);
        // Only images have a size limit. The source may be of any size.
        if (m_images[i]->Size() > kvq::kMaxImageSize)
            return Fail(m_images[i]->TooLargeError());
    }
    if (m_source.IsSameFile(m_job.outputPath))
        return Fail("The document " + m_job.outputPath + " can't replace its own source file");
    return true;
}

// Adds up the header with the rights summary, the info record, the encoded settings, and the
// streams of the source and all three images (an absent image counts as 0 bytes). It then adds the
// details record. Used both to reserve the output and in the out-of-space message.
std::uint64_t Builder::ExpectedSize() const
{
    const std::uint32_t chunk = kvq::kDefaultChunkSize;
    std::uint64_t size = kvq::kPlainHeaderFixedSize + m_job.rightsSummary.size() + kvq::kInfoRecordSize +
                         kvq::EncodeSettings(kvq::kCurrentVersion, m_job.params, m_job.print).size() +
                         kvq::kRecordOverhead + kvq::StreamFileSize(m_source.Size(), chunk);
    for (const auto& image : m_images)
        size += kvq::StreamFileSize(image ? image->Size() : 0, chunk);
    kvq::DocumentDetails details = m_job.details;
    // The hash text is padded to its longest storable length, so the estimate holds whichever hash
    // Finish writes.
    details.hashText.resize(kvq::kHashTextCapacity - 1);
    return size + kvq::EncodeDetails(details).size() + kvq::kRecordOverhead;
}

bool Builder::SealImages(kvq::DocumentWriter& writer)
{
    // Walks the record order of the writer's version and handles only the image kinds, in that
    // order.
    for (const kvq::RecordKind kind : kvq::StreamOrder(writer.Version())) {
        if (!kvq::IsImageKind(kind))
            continue;
        const Input* image = m_images[kvq::ImageIndexOf(kind)].get();
        if (!image) {
            // An absent image still gets an empty stream, so every image kind of the order is
            // present in the file.
            if (!writer.WriteStream(kind, {}))
                return WriteFailed(writer.WriteError());
            continue;
        }
        const StreamOutcome outcome =
            SealFile(image->Fd(), writer, kind, image->Size(), nullptr, [](std::uint64_t) {});
        switch (outcome.result) {
        case StreamOutcome::Result::Ok:
            break;
        case StreamOutcome::Result::ReadFailed:
            return Fail(image->ReadError(outcome.readError));
        case StreamOutcome::Result::TooLarge:
            return Fail("The " + image->What() + " " + image->Path() + " changed while it was being protected.");
        case StreamOutcome::Result::WriteFailed:
            return WriteFailed(writer.WriteError());
        }
    }
    return true;
}

bool Builder::SealContent(kvq::DocumentWriter& writer, OutputFile& output, kvq::Sha256* hash)
{
    // At least 1, so the progress division below never divides by zero for an empty source.
    const std::uint64_t expected = std::max<std::uint64_t>(m_source.Size(), 1);
    // More bytes than the source had at open: it changed (and a file that
    // keeps growing must not fill the disk); fewer show below.
    const StreamOutcome outcome =
        SealFile(m_source.Fd(), writer, kvq::RecordKind::Content, m_source.Size(), hash, [&](std::uint64_t bytes) {
            // Capped at 99; Run reports 100 only after the commit. For example, 50 MiB sealed of
            // 200 MiB gives 50*99/200, which is 24.
            m_report.Progress(static_cast<int>(std::min<std::uint64_t>(bytes, expected) * 99 / expected));
            // Passes the writer's current offset to the output as each step of content is sealed.
            output.StartWriteback(writer.Offset());
        });
    switch (outcome.result) {
    case StreamOutcome::Result::Ok:
        // Catches a source that shrank, or changed with its size kept, which SealFile itself
        // cannot see.
        if (!m_source.IsUnchanged(outcome.bytes))
            return Fail(kSourceChanged);
        // The sealed byte count becomes the content size that Finish writes into the details.
        m_job.details.contentSize = outcome.bytes;
        return true;
    case StreamOutcome::Result::ReadFailed:
        return Fail(m_source.ReadError(outcome.readError));
    case StreamOutcome::Result::TooLarge:
        return Fail(kSourceChanged);
    case StreamOutcome::Result::WriteFailed:
        // Leaves the switch so that the write error is reported below.
        break;
    }
    return WriteFailed(writer.WriteError());
}

void Builder::GiveOutputs()
{
    // The key is handed back as Base64 text and the hash as stored. Both are copied into the
    // caller's fixed arrays.
    core::KeyBuffer& out = *m_job.keyBuffer;
    const std::string keyText = common::Base64Encode(
        std::string_view(reinterpret_cast<const char*>(m_job.key.data()), m_job.key.size()));
    common::CopyToArray(out.keyText, sizeof out.keyText, keyText);
    common::CopyToArray(out.hashText, sizeof out.hashText, m_job.details.hashText);
}

// The order matters. Inputs are opened and the output reserved before any sealing. The rights
// summary and settings come first, then the images and the content. The details, which need the
// content size and hash, come last. Commit and the outputs come only after everything was written.
bool Builder::Run()
{
    m_report.Progress(0);
    if (!OpenInputs())
        return false;
    OutputFile output(m_job.outputPath);
    if (!output.Create())
        return Fail("Can't create the document " + m_job.outputPath + ": " + platform::ErrorText(output.Error()));
    // Reserving the estimate up front turns a full disk into an error before anything is sealed.
    if (!output.Reserve(ExpectedSize()))
        return WriteFailed(output.Error());

    kvq::DocumentWriter writer(output.Fd(), kvq::kCurrentVersion, m_job.key);
    if (!writer.IsReady())
        return Fail("Can't set up the enciphering of the document " + m_job.outputPath);
    if (!writer.Begin(m_job.rightsSummary) || !writer.WriteSettings(m_job.params, m_job.print))
        return WriteFailed(writer.WriteError());
    if (!SealImages(writer))
        return false;
    // A rebuilt document keeps the hash it is registered under.
    const bool keepHash = m_job.keyBuffer->rebuild == 1;
    kvq::Sha256 hash;
    if (!SealContent(writer, output, keepHash ? nullptr : &hash))
        return false;
    if (!keepHash) {
        m_job.details.hashText = hash.HexDigest();
        // An empty digest is treated as a hashing failure rather than stored.
        if (m_job.details.hashText.empty())
            return Fail("Can't compute the hash of the source file " + m_job.sourcePath);
    }
    if (!writer.Finish(m_job.details))
        return WriteFailed(writer.WriteError());
    if (!output.Commit(writer.Offset()))
        return Fail("Can't replace the document " + m_job.outputPath + ": " + platform::ErrorText(output.Error()));
    // The caller's key buffer is written only after the document was committed.
    GiveOutputs();
    m_report.Progress(100);
    return true;
}

// Checks and gathers the arguments; false with the reason in `error`.
bool PrepareJob(Job& job, const char* source, const char* output, std::int32_t publisherNumber,
                const char* publisherName, const char* buildFlags, const char* unauthorisedMessage,
                const char* splashImage, void* buildParams, void* keyBuffer, std::uint8_t printNotWindowsOnly,
                const char* rightsSummary, std::string& error)
{
    // Empty strings count as missing for the two paths. The settings block and key buffer must be
    // non-null.
    if (!source || !*source || !output || !*output || !buildParams || !keyBuffer) {
        error = "The builder needs a source file, an output file, the settings block and the key buffer";
        return false;
    }
    job.sourcePath = source;
    job.outputPath = output;
    job.rightsSummary = rightsSummary ? rightsSummary : "";
    // The limit is in bytes of the given text.
    if (job.rightsSummary.size() > kvq::kMaxRightsSummary) {
        error = "The rights summary is longer than " + std::to_string(kvq::kMaxRightsSummary) + " bytes";
        return false;
    }
    std::memcpy(&job.params, buildParams, sizeof job.params);
    // May give null. Then there is no print image path and WriteSettings gets no print block.
    job.print = core::PrintBlockOf(job.params);
    job.keyBuffer = static_cast<core::KeyBuffer*>(keyBuffer);

    kvq::DocumentDetails& details = job.details;
    details.publisherNumber = publisherNumber;
    details.publisherName = publisherName ? publisherName : "";
    // At most 9 bytes of the flags are read.
    details.buildFlags = buildFlags ? common::FromArray(buildFlags, 9) : "";
    details.printNotWindowsOnly = printNotWindowsOnly;
    details.unauthorisedMessage = unauthorisedMessage ? unauthorisedMessage : "";
    // A rebuild must bring a non-empty hash that IsStorableHash accepts. Otherwise the build stops
    // before any file is touched.
    if (job.keyBuffer->rebuild == 1) {
        details.hashText = common::FromArray(job.keyBuffer->hashText, sizeof job.keyBuffer->hashText);
        if (details.hashText.empty() || !kvq::IsStorableHash(details.hashText)) {
            error = "The document hash to keep is empty or longer than 255 characters";
            return false;
        }
    }

    job.imagePaths[kvq::kViewImage] = common::FromArray(job.params.viewImagePath, sizeof job.params.viewImagePath);
    if (job.print)
        job.imagePaths[kvq::kPrintImage] =
            common::FromArray(job.print->printImagePath, sizeof job.print->printImagePath);
    job.imagePaths[kvq::kSplashImage] =
        splashImage ? splashImage : common::FromArray(job.params.splashImagePath, sizeof job.params.splashImagePath);

    // The key is the first bytes of keyText. When every byte copied is zero, a fresh random key is
    // made instead.
    std::memcpy(job.key.data(), job.keyBuffer->keyText, job.key.size());
    const bool given = std::any_of(job.key.begin(), job.key.end(), [](std::uint8_t b) { return b != 0; });
    if (!given && !kvq::RandomBytes(job.key.data(), job.key.size())) {
        error = "Can't make a document key: the system's random source failed";
        return false;
    }
    return true;
}

}  // namespace
}  // namespace kvqw

// Returns 1 on success and 0 on failure. Every failure, including an exception, is reported
// through the Reporter first.
std::uint8_t BuildKVQ(const char* source, const char* output, std::int32_t publisherNumber, const char* publisherName,
                      const char* buildFlags, void* progressBar, const char* unauthorisedMessage,
                      const char* splashImage, void* buildParams, void* keyBuffer, std::uint8_t printNotWindowsOnly,
                      const char* rightsSummary)
{
    kvqw::Reporter report(progressBar);
    try {
        // Built inside the try, so its destructor wipes the key on every way out.
        kvqw::Job job;
        std::string error;
        if (!kvqw::PrepareJob(job, source, output, publisherNumber, publisherName, buildFlags, unauthorisedMessage,
                              splashImage, buildParams, keyBuffer, printNotWindowsOnly, rightsSummary, error)) {
            report.Error(error);
            return 0;
        }
        return kvqw::Builder(job, report).Run() ? 1 : 0;
    } catch (const std::exception& e) {
        report.Error(std::string("The document could not be built: ") + e.what());
        return 0;
    }
}
