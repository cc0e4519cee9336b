#include "core/upgrade/DocumentUpgrade.h"

#include "common/Text.h"
#include "core/publish/BuildParams.h"
#include "core/publish/RightsSummary.h"
#include "core/publish/BuildThread.h"
#include "platform/Application.h"
#include "platform/FileDescriptor.h"
#include "platform/FileSystem.h"
#include "platform/LowMemory.h"
#include "platform/Paths.h"
#include "platform/UnnamedFile.h"
#include "core/server/OrvanServer.h"
#include "core/upgrade/FreeName.h"
#include "core/upgrade/ReaderLibrary.h"
#include "core/upgrade/UpgradeStatus.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace upgrade {

// Everything the build of one document needs, owned here: the reader goes on
// to the next document while this one is built.
struct PreparedUpgrade {
    std::string status;  // set when there is nothing to build: the document's final status
    std::string path;    // the document itself, through symbolic links
    core::KeyBuffer keyBuffer{};
    platform::UnnamedFile content;
    ExtractedImages images;
    core::BuildParams params{};
    platform::LowBlock<core::PrintWatermarkParams> print;
    std::string rightsSummary;
};

namespace {

// How often pending window messages are processed while the build runs; the
// wait itself ends as soon as the build does.
constexpr int kMessageStepMs = 10;

// A status on one line: the server's answers and the account message come
// in several.
std::string OneLine(const std::string& text)
{
    std::string line;
    for (const std::string& part : common::SplitLines(text)) {
        const std::string trimmed = common::Trim(part);
        if (trimmed.empty())
            continue;
        if (!line.empty())
            line += ' ';
        line += trimmed;
    }
    return line;
}

std::string Failed(const std::string& reason)
{
    return reason.empty() ? std::string(kStatusUpgradeFailed) : std::string(kStatusUpgradeFailed) + " " + reason;
}

// The folder where the document's content and images are put, without a
// name, for the builder: the document's own (it has room for the new
// document anyway), else the temporary folder.
bool CreateScratchFile(const std::string& documentFolder, platform::UnnamedFile& file)
{
    return file.Create(documentFolder) || file.Create(platform::TempFolder());
}

// The file a path names, through symbolic links: an upgrade replaces the
// document itself and keeps the links to it.
std::string ResolvedPath(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return path;
    std::string result = resolved;
    std::free(resolved);
    return result;
}

// Copies `from` into a new file `to` with the same permissions, flushed to
// disk (it must be there before the document it keeps is replaced); nothing
// is left behind on failure (errno tells why).
bool CopyToNewFile(const std::string& from, const std::string& to)
{
    const platform::FileDescriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!source.IsOpen() || ::fstat(source.get(), &st) != 0)
        return false;
    platform::FileDescriptor target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
    if (!target.IsOpen())
        return false;
    off_t offset = 0;
    bool ok = true;
    while (ok && offset < st.st_size) {
        const ssize_t sent = ::sendfile(target.get(), source.get(), &offset, static_cast<std::size_t>(st.st_size - offset));
        ok = sent > 0 || (sent < 0 && errno == EINTR);
        if (sent == 0)
            errno = EIO;  // the file got shorter while it was copied
    }
    ok = ok && ::fsync(target.get()) == 0;
    if (target.Close() && ok)
        return true;
    const int error = errno;
    platform::RemoveFile(to);
    errno = error;
    return false;
}

// Keeps the document as "<path>.bak", or under a free numbered name beside
// it; never replaces a file. A hard link where the file system has them: the
// builder puts the new document in place by renaming it over the old name,
// so the link goes on holding the old document. Otherwise a copy.
bool KeepBackup(const std::string& path, std::string& backup)
{
    const std::string wanted = path + ".bak";
    if (ClaimFreeName(
            wanted, [&path](const std::string& name) { return ::link(path.c_str(), name.c_str()) == 0; }, backup))
        return true;
    if (errno == EEXIST)
        return false;
    return ClaimFreeName(
        wanted, [&path](const std::string& name) { return CopyToNewFile(path, name); }, backup);
}

// The builder's progress, passed on, and its first failure, kept for the
// status.
class BuildReport {
public:
    explicit BuildReport(const std::function<void(int)>& progress) : m_progress(progress) {}

    KvqProgressSink* Sink() { return &m_sink; }
    std::string FirstError()
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_firstError;
    }

private:
    static void Progress(void* context, std::int32_t percent)
    {
        const BuildReport& self = *static_cast<BuildReport*>(context);
        if (self.m_progress)
            self.m_progress(percent);
    }
    static void Error(void* context, const char* message)
    {
        BuildReport& self = *static_cast<BuildReport*>(context);
        const std::lock_guard<std::mutex> lock(self.m_lock);
        if (self.m_firstError.empty() && message)
            self.m_firstError = message;
    }

    const std::function<void(int)>& m_progress;
    KvqProgressSink m_sink{this, &BuildReport::Progress, &BuildReport::Error};
    std::mutex m_lock;
    std::string m_firstError;
};

// Releases the reader's current document when the scope ends.
class ReleaseDocument {
public:
    explicit ReleaseDocument(ReaderLibrary& reader) : m_reader(reader) {}
    ~ReleaseDocument() { Now(); }
    ReleaseDocument(const ReleaseDocument&) = delete;
    ReleaseDocument& operator=(const ReleaseDocument&) = delete;
    void Now()
    {
        if (!m_released)
            m_reader.FreeBuffers();
        m_released = true;
    }

private:
    ReaderLibrary& m_reader;
    bool m_released = false;
};

// Reads the document into `prepared`; empty, or the document's final status.
std::string ReadDocument(ReaderLibrary& reader, server::OrvanServer& server, const std::string& listedPath,
                         PreparedUpgrade& prepared)
{
    const std::string path = ResolvedPath(listedPath);
    prepared.path = path;
    if (!reader.LoadDocumentInfo(path))
        return kStatusLoadInfoError;
    const std::string versionStatus = StatusOfVersion(reader.DocumentVersion());
    if (versionStatus != kStatusUpgradable)
        return versionStatus;

    // The new document keeps the old one's key and hash, so the server's
    // record goes on serving it.
    core::KeyBuffer& keyBuffer = prepared.keyBuffer;
    const std::string hash = reader.DocumentHash();
    common::CopyToArray(keyBuffer.hashText, sizeof keyBuffer.hashText, hash);
    keyBuffer.rebuild = 1;
    if (!server.HasAccount())
        return OneLine(server::NoAccountMessage());
    std::int32_t documentId = 0;
    if (!server.GetDocumentKey(hash, reinterpret_cast<std::uint8_t*>(keyBuffer.keyText), documentId))
        return OneLine(server.ResponseText());

    // The deciphered content and images go into files without a name, which
    // the builder reads through their /proc/self/fd paths: nothing of them is
    // ever visible in a folder, and they vanish with this process.
    const std::string folder = platform::FolderOf(path).empty() ? "." : platform::FolderOf(path);
    platform::UnnamedFile& content = prepared.content;
    if (!CreateScratchFile(folder, content))
        return Failed("The content could not be written: " + platform::ErrorText(content.Error()));
    if (!reader.LoadDocument(path, keyBuffer, content.Fd()))
        return reader.ContentWriteError() != 0
                   ? Failed("The content could not be written: " + platform::ErrorText(reader.ContentWriteError()))
                   : kStatusInvalidDocument;
    ReleaseDocument release(reader);
    ExtractedImages& images = prepared.images;
    if (!reader.ExtractImages(folder, images) && !reader.ExtractImages(platform::TempFolder(), images))
        return Failed("The images could not be written: " + platform::ErrorText(errno));

    // The images the old document holds, and only those: a path the old
    // settings name but the document does not hold is a file of the machine
    // that made it. The settings are copied out of the reader, the print
    // block into one of the document's own.
    prepared.rightsSummary = "Document ID: " + std::to_string(documentId) + " ;";
    core::BuildParams& params = prepared.params;
    params = reader.Settings();
    core::PrintWatermarkParams& print = *prepared.print;
    print = **reader.PrintSettings();
    common::CopyToArray(params.splashImagePath, sizeof params.splashImagePath, images.splashImage);
    common::CopyToArray(params.viewImagePath, sizeof params.viewImagePath, images.viewImage);
    core::AttachPrintBlock(params, prepared.print);
    common::CopyToArray(print.printImagePath, sizeof print.printImagePath, images.printImage);
    release.Now();
    core::ComposeRightsSummary(server.Account().publisherIdentity, params, prepared.rightsSummary, true);
    return {};
}

}  // namespace

void PreparedUpgradeDeleter::operator()(PreparedUpgrade* prepared) const
{
    delete prepared;
}

PreparedDocument PrepareUpgrade(ReaderLibrary& reader, server::OrvanServer& server, const std::string& listedPath)
{
    PreparedDocument prepared(new PreparedUpgrade);
    prepared->status = ReadDocument(reader, server, listedPath, *prepared);
    return prepared;
}

std::string FinishUpgrade(PreparedUpgrade& prepared, const server::OrvanServer& server, const UpgradeOptions& options,
                          const std::function<void()>& whileBuilding)
{
    if (!prepared.status.empty())
        return prepared.status;
    std::string backup;
    if (options.makeBackup && !KeepBackup(prepared.path, backup))
        return Failed("The backup could not be made: " + platform::ErrorText(errno));

    core::BuildParams& params = prepared.params;
    core::BuildFlags flags;
    core::SetPrintFlags(flags, params);
    if (options.beforeBuild)
        options.beforeBuild();

    BuildReport report(options.progress);
    core::BuildThread build(server, prepared.content.ProcPath(), prepared.path, flags, report.Sink(),
                              common::FromArray(params.unauthorisedMessage, sizeof params.unauthorisedMessage),
                              common::FromArray(params.splashImagePath, sizeof params.splashImagePath), params,
                              &prepared.keyBuffer, prepared.rightsSummary);
    if (whileBuilding)
        whileBuilding();
    // Messages are processed all along: the build may ask something in a box
    // that the window thread shows.
    while (!build.WaitForEnd(kMessageStepMs))
        platform::ProcessMessages();
    build.WaitFor();
    if (build.Result() != 0)
        return kStatusUpToDate;
    // The document is as it was: its backup is not needed.
    if (!backup.empty())
        platform::RemoveFile(backup);
    return Failed(report.FirstError());
}

std::string UpgradeDocument(ReaderLibrary& reader, server::OrvanServer& server, const std::string& listedPath,
                            const UpgradeOptions& options)
{
    const PreparedDocument prepared = PrepareUpgrade(reader, server, listedPath);
    return FinishUpgrade(*prepared, server, options);
}

}  // namespace upgrade
