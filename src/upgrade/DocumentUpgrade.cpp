#include "upgrade/DocumentUpgrade.h"

#include "common/Text.h"
#include "core/BuildParams.h"
#include "core/RightsSummary.h"
#include "core/ThreadMakeKVQ.h"
#include "platform/Application.h"
#include "platform/FileDescriptor.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "server/OrvanServer.h"
#include "upgrade/FreeName.h"
#include "upgrade/KvqLibrary.h"
#include "upgrade/UpgradeStatus.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace upgrade {
namespace {

// How often the build is looked at while the window thread waits for it: a
// small document is built in a few milliseconds.
constexpr int kBuildWaitStepMs = 1;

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

// The paths of the three images; empty for an image the document lacks.
std::array<std::string, 3> PathsOf(const ExtractedImages& images)
{
    return {images.viewImage, images.printImage, images.splashImage};
}

// The files an upgrade writes for the builder, removed when it ends, and the
// private folder they go to when the document's folder does not suit.
class ScratchFiles {
public:
    ScratchFiles() = default;
    ~ScratchFiles()
    {
        for (const std::string& file : m_files)
            platform::RemoveFile(file);
        if (!m_folder.empty())
            ::rmdir(m_folder.c_str());
    }
    ScratchFiles(const ScratchFiles&) = delete;
    ScratchFiles& operator=(const ScratchFiles&) = delete;

    void Add(const std::string& path)
    {
        if (!path.empty())
            m_files.push_back(path);
    }
    // A new folder of the user's own under the temporary folder, with a
    // trailing "/"; empty when none can be made.
    std::string PrivateFolder()
    {
        std::string pattern = platform::TempFolder() + "jxdupgrade-XXXXXX";
        if (m_folder.empty() && ::mkdtemp(pattern.data()))
            m_folder = pattern;
        return m_folder.empty() ? std::string() : m_folder + "/";
    }

private:
    std::vector<std::string> m_files;
    std::string m_folder;
};

// The image paths go into fixed fields of the settings blocks; a path cut to
// fit would name another file.
bool FitSettings(const ExtractedImages& images)
{
    return images.viewImage.size() < sizeof core::BuildParams::viewImagePath &&
           images.splashImage.size() < sizeof core::BuildParams::splashImagePath &&
           images.printImage.size() < sizeof core::PrintWatermarkParams::printImagePath;
}

// Writes the document's images into `folder`, or into a private temporary
// folder when their paths there would not fit the settings fields.
bool WriteImages(KVQ_LIB& reader, const std::string& folder, ScratchFiles& scratch, ExtractedImages& images)
{
    if (!reader.ExtractImages(folder, images))
        return false;
    if (!FitSettings(images)) {
        for (const std::string& file : PathsOf(images))
            if (!file.empty())
                platform::RemoveFile(file);
        const std::string privateFolder = scratch.PrivateFolder();
        if (privateFolder.empty() || !reader.ExtractImages(privateFolder, images))
            return false;
    }
    for (const std::string& file : PathsOf(images))
        scratch.Add(file);
    if (FitSettings(images))
        return true;
    errno = ENAMETOOLONG;
    return false;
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
    explicit ReleaseDocument(KVQ_LIB& reader) : m_reader(reader) {}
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
    KVQ_LIB& m_reader;
    bool m_released = false;
};

}  // namespace

std::string UpgradeDocument(KVQ_LIB& reader, server::OrvanServer& server, const std::string& path,
                            const UpgradeOptions& options)
{
    if (!reader.LoadDocumentInfo(path))
        return kStatusLoadInfoError;
    const std::string versionStatus = StatusOfVersion(reader.DocumentVersion());
    if (versionStatus != kStatusUpgradable)
        return versionStatus;

    // The new document keeps the old one's key and hash, so the server's
    // record goes on serving it.
    core::KeyBuffer keyBuffer{};
    const std::string hash = reader.DocumentHash();
    common::CopyToArray(keyBuffer.hashText, sizeof keyBuffer.hashText, hash);
    keyBuffer.rebuild = 1;
    if (!server.HasAccount())
        return OneLine(server::NoAccountMessage());
    std::int32_t documentId = 0;
    if (!server.GetDocumentKey(hash, reinterpret_cast<std::uint8_t*>(keyBuffer.keyText), documentId))
        return OneLine(server.ResponseText());
    if (!reader.LoadDocument(path, keyBuffer))
        return kStatusInvalidDocument;
    ReleaseDocument release(reader);

    std::string rightsSummary = "Document ID: " + std::to_string(documentId) + " ;";
    const std::string folder = platform::FolderOf(path);
    const std::string stem = platform::NameOf(path).substr(0, platform::NameOf(path).rfind('.'));
    ScratchFiles scratch;
    std::string contentPath;
    if (!reader.WriteContent((folder.empty() ? "" : folder + "/") + stem + ".pdf", contentPath))
        return Failed("The content could not be written beside the document: " + platform::ErrorText(errno));
    scratch.Add(contentPath);
    ExtractedImages images;
    if (!WriteImages(reader, folder.empty() ? "./" : folder + "/", scratch, images))
        return Failed("The images could not be written: " + platform::ErrorText(errno));

    // The images the old document holds, and only those: a path the old
    // settings name but the document does not hold is a file of the machine
    // that made it.
    core::BuildParams& params = reader.Settings();
    core::PrintWatermarkParams& print = **reader.PrintSettings();
    common::CopyToArray(params.splashImagePath, sizeof params.splashImagePath, images.splashImage);
    common::CopyToArray(params.viewImagePath, sizeof params.viewImagePath, images.viewImage);
    core::AttachPrintBlock(params, *reader.PrintSettings());
    common::CopyToArray(print.printImagePath, sizeof print.printImagePath, images.printImage);
    release.Now();

    std::string backup;
    if (options.makeBackup && !KeepBackup(path, backup))
        return Failed("The backup could not be made: " + platform::ErrorText(errno));

    core::ComposeRightsSummary(server.Account().publisherIdentity, params, rightsSummary, true);
    core::BuildFlags flags;
    core::SetPrintFlags(flags, params);
    if (options.beforeBuild)
        options.beforeBuild();

    BuildReport report(options.progress);
    core::MakeKVQThread build(server, contentPath, path, flags, report.Sink(),
                              common::FromArray(params.unauthorisedMessage, sizeof params.unauthorisedMessage),
                              common::FromArray(params.splashImagePath, sizeof params.splashImagePath), params,
                              &keyBuffer, rightsSummary);
    // Messages are processed all along: the build may ask something in a box
    // that the window thread shows.
    platform::WaitProcessingMessages([&build] { return !build.Running(); }, kBuildWaitStepMs);
    build.WaitFor();
    if (build.Result() != 0)
        return kStatusUpToDate;
    // The document is as it was: its backup is not needed.
    if (!backup.empty())
        platform::RemoveFile(backup);
    return Failed(report.FirstError());
}

}  // namespace upgrade
