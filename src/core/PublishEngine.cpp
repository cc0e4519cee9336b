#include "core/PublishEngine.h"

#include "common/Text.h"
#include "core/PublicationKeys.h"
#include "core/ThreadMakeKVQ.h"
#include "platform/Application.h"
#include "platform/FileDescriptor.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/UnnamedFile.h"
#include "platform/Utf.h"
#include "server/OrvanServer.h"
#include "upgrade/DocumentHeader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace core {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kApplyingText = "Applying document rights on ";
constexpr const char* kSkipped = "- Skipped";
constexpr const char* kOutputInUse = "- Output file is in use.";
// While a document is being built the client hears from the run at least
// this often.
constexpr int kWaitStepMs = 10;
constexpr std::size_t kBinaryKeySize = 16;
// The per-document bar stands at this before the build and moves on from it
// to 100 as the builder reports.
constexpr int kBuildStartPercent = 10;

std::mutex g_recorderLock;
PublishTimingRecorder* g_recorder = nullptr;

// Whether what stands at `output` keeps a new document from taking its place:
// a folder, or a file that cannot be opened for writing (a read-only file
// system, an immutable or busy file). Nothing there, a link or any other entry
// is simply replaced.
bool OutputInUse(const std::string& output)
{
    struct stat st {};
    if (::lstat(output.c_str(), &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode))
        return true;
    if (!S_ISREG(st.st_mode))
        return false;
    const int fd = ::open(output.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return true;
    ::close(fd);
    return false;
}

// A name typed without a folder goes into the folder of the output it
// replaces, not into wherever the program happened to start.
std::string BesideOf(const std::string& name, const std::string& output)
{
    const std::string folder = platform::FolderOf(output);
    return name.front() == '/' || folder.empty() ? name : folder + "/" + name;
}

std::string GroupsOf(const DocumentSettings& document)
{
    switch (document.accessChoice) {
    case 0:
        return "everyone";
    case 2:
        return SelectedPublicationIds(NarrowField(document.publicationsText));
    default:
        return "";
    }
}

// Argument 6 of the builder. It keeps the builder's latest progress for the
// run to pass on and its first failure to be told once the build is over;
// the end of the build, either way, wakes the run at once rather than at its
// next step.
class BuilderSink {
public:
    BuilderSink() = default;
    BuilderSink(const BuilderSink&) = delete;
    BuilderSink& operator=(const BuilderSink&) = delete;

    KvqProgressSink* Sink() { return &m_sink; }

    // Returns when the builder has reported its end, or after `milliseconds`.
    // Once it has, the builder is returning: its thread gets the processor.
    void WaitForEnd(int milliseconds)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_end) {
            lock.unlock();
            std::this_thread::yield();
            return;
        }
        m_ended.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_end; });
    }

    // The latest percentage; -1 before the first.
    int Percent() const { return m_percent.load(); }

    std::string FirstError()
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_firstError;
    }

private:
    static void Progress(void* context, std::int32_t percent)
    {
        auto& self = *static_cast<BuilderSink*>(context);
        self.m_percent.store(percent);
        if (percent >= 100)
            self.End(nullptr);
    }
    static void Error(void* context, const char* message) { static_cast<BuilderSink*>(context)->End(message); }

    void End(const char* message)
    {
        {
            const std::lock_guard<std::mutex> lock(m_lock);
            if (message && m_firstError.empty())
                m_firstError = message;
            m_end = true;
        }
        m_ended.notify_all();
    }

    KvqProgressSink m_sink{this, &BuilderSink::Progress, &BuilderSink::Error};
    std::atomic<int> m_percent{-1};
    std::mutex m_lock;
    std::condition_variable m_ended;
    bool m_end = false;
    std::string m_firstError;
};

}  // namespace

PublishRunTimes& PublishRunTimes::operator+=(const PublishRunTimes& other)
{
    building += other.building;
    serverRequests += other.serverRequests;
    builds += other.builds;
    return *this;
}

void InstallPublishTimingRecorder(PublishTimingRecorder* recorder)
{
    const std::lock_guard<std::mutex> lock(g_recorderLock);
    g_recorder = recorder;
}

void RecordPublishRunTimes(const PublishRunTimes& times)
{
    const std::lock_guard<std::mutex> lock(g_recorderLock);
    if (g_recorder)
        g_recorder->RunEnded(times);
}

SourceCheck CheckSource(const std::string& path)
{
    SourceCheck check;
    const auto unreadable = [&](const char* what, int error) {
        check.problem = SourceCheck::Problem::Unreadable;
        check.error = error;
        check.message = common::ReplaceAll(what, "%pdffile%", path) + "\nError " + std::to_string(error);
        return check;
    };
    // Without blocking on a pipe.
    const platform::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.IsOpen())
        return unreadable("Error reading file %pdffile%", errno);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0)
        return unreadable("Error reading file size %pdffile%", errno);
    char signature[3] = {};
    if (!S_ISREG(st.st_mode) || ::pread(file.get(), signature, sizeof signature, 0) != sizeof signature ||
        !(signature[0] == 'F' || signature[0] == 'C' || signature[0] == 'Z') || signature[1] != 'W' ||
        signature[2] != 'S')
        check.problem = SourceCheck::Problem::NotFlash;
    return check;
}

std::string DocumentOutcome::StatusText() const
{
    return status == Status::Succeeded ? "succeeded" : "failed " + reason;
}

void PublishClient::Message(const platform::MessageRequest& message)
{
    platform::Boxes().Show(message);
}

// One document while it is being published.
class PublishEngine::Document {
public:
    Document(const DocumentSettings& settings, int index, int count) : settings(settings)
    {
        progress.index = index;
        progress.count = count;
        outcome.index = index;
        outcome.source = platform::Utf16ToUtf8(WideField(settings.sourcePath));
    }

    DocumentOutcome Fail(std::string reason = {})
    {
        outcome.status = DocumentOutcome::Status::Failed;
        return Finish(std::move(reason));
    }
    DocumentOutcome Finish(std::string reason)
    {
        outcome.reason = std::move(reason);
        if (!outcome.reason.empty())
            outcome.detail = outcome.reason.compare(0, 2, "- ") == 0 ? outcome.reason.substr(2) : outcome.reason;
        else if (outcome.detail.empty() && !outcome.Succeeded())
            outcome.detail = firstMessage;
        return outcome;
    }

    const DocumentSettings& settings;
    PublishProgress progress;
    DocumentOutcome outcome;
    std::string firstMessage;

    // The build.
    BuildParams params{};
    std::string rightsSummary;
    std::string output;        // the name the document will have
    platform::UnnamedFile staged;  // where it is built until then
    std::string builtAt;       // the path the builder writes to (the staged file)
    bool replacing = false;    // a file stood at the output
    mode_t mode = 0644;
};

PublishEngine::PublishEngine(server::OrvanServer& server, PublishClient& client) : m_server(server), m_client(client)
{
    m_context.publisherIdentity = server.Account().publisherIdentity;
}

PublishEngine::~PublishEngine()
{
    m_finishedBuild.reset();
    // Key material lives no longer than the engine.
    std::memset(m_keyArea, 0, sizeof m_keyArea);
    std::memset(&m_keyBuffer, 0, sizeof m_keyBuffer);
}

void PublishEngine::SetRunSources(std::vector<std::string> sources)
{
    m_runSources = std::move(sources);
    m_sourceFiles.clear();
    m_sourcesLookedUp = false;
}

void PublishEngine::SetReplaceAllFlag(std::uint8_t* flag)
{
    m_replaceAll = flag ? flag : &m_ownReplaceAll;
}

void PublishEngine::SetPublicationKeys(PublicationKeys* keys)
{
    m_keys = keys;
}

void PublishEngine::SetBuildSlots(BuildSlots* slots)
{
    m_buildSlots = slots;
}

void BuildSlots::Acquire()
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_freed.wait(lock, [this] { return m_free > 0; });
    --m_free;
}

void BuildSlots::Release()
{
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        ++m_free;
    }
    m_freed.notify_one();
}

void PublishEngine::Tell(Document& doc, const std::string& text, const std::string& caption, platform::MsgIcon icon)
{
    if (doc.firstMessage.empty())
        doc.firstMessage = text;
    platform::MessageRequest request;
    request.text = text;
    request.caption = caption;
    request.icon = icon;
    request.topmost = true;
    m_client.Message(request);
}

template <typename Step>
bool PublishEngine::Request(Step&& step)
{
    const Clock::time_point started = Clock::now();
    const bool ok = step();
    m_times.serverRequests += Clock::now() - started;
    return ok;
}

std::optional<DocumentOutcome> PublishEngine::Publish(const DocumentSettings& document, int index, int count)
{
    Document doc(document, index, count);
    std::optional<DocumentOutcome> outcome = PublishDocument(doc);
    // Whatever the outcome, nothing of a document that was not committed stays.
    doc.staged.Discard();
    if (!outcome)
        return std::nullopt;
    doc.progress.info = "Done...";
    m_client.Progress(doc.progress);
    m_client.Row(*outcome);
    return outcome;
}

std::optional<DocumentOutcome> PublishEngine::PublishDocument(Document& doc)
{
    const DocumentSettings& document = doc.settings;
    std::string output = platform::Utf16ToUtf8(WideField(document.outputPath));
    doc.outcome.output = output;
    if (m_client.StopRequested()) {
        doc.outcome.status = DocumentOutcome::Status::Stopped;
        return doc.Finish("- Stopped.");
    }

    std::memset(m_print.get(), 0, sizeof(PrintWatermarkParams));
    AttachPrintBlock(doc.params, m_print);
    doc.rightsSummary = kBlankDocumentIdItem;
    std::string error;
    if (!MakeBuildParams(document, doc.params, *m_print, doc.rightsSummary, m_context, error)) {
        Tell(doc, error, platform::ApplicationTitle(), platform::MsgIcon::Error);
        return doc.Fail();
    }
    m_server.docKey.clear();
    m_keyBuffer = KeyBuffer{};

    // Only a readable Flash movie is a source; nothing is asked or sent for
    // anything else.
    const SourceCheck source = CheckSource(doc.outcome.source);
    if (source.problem == SourceCheck::Problem::Unreadable) {
        Tell(doc, source.message, platform::ApplicationTitle(), platform::MsgIcon::Error);
        return doc.Fail();
    }
    if (source.problem == SourceCheck::Problem::NotFlash)
        return doc.Fail(std::string("- ") + kNotFlashMovie);

    if (!SettleConflict(doc, output)) {
        doc.outcome.output.clear();
        doc.outcome.status = DocumentOutcome::Status::Skipped;
        return doc.Finish(kSkipped);
    }
    doc.outcome.output = output;
    doc.output = output;

    // The document is built into a file without a name beside the output.
    struct stat existing {};
    doc.replacing = ::lstat(output.c_str(), &existing) == 0;
    doc.mode = doc.replacing && S_ISREG(existing.st_mode) ? existing.st_mode & 07777 : 0644;
    const std::string folder = platform::FolderOf(output);
    if (OutputInUse(output) || !doc.staged.Create(folder.empty() ? "." : folder) ||
        ::fchmod(doc.staged.Fd(), doc.mode) != 0)
        return doc.Fail(kOutputInUse);
    doc.builtAt = doc.staged.ProcPath();

    doc.progress.overall = (doc.progress.index + 1) * 100 / doc.progress.count;
    doc.progress.document = kBuildStartPercent;
    m_client.Progress(doc.progress);
    SetPrintFlags(m_flags, doc.params);
    m_server.groups = GroupsOf(document);

    // Documents of a publication are built with its key; a publication
    // without one takes the key of its first document.
    const bool publication = doc.params.publicationGiven == 1;
    const std::string publicationId = std::to_string(common::Atol(m_server.groups));
    bool keyExisted = false;
    bool makesKey = false;  // this document's key becomes the publication's (shared keys)
    if (publication) {
        std::string keyText;
        if (m_keys) {
            const PublicationKeys::Answer answer = m_keys->Get(publicationId, keyText, [&](std::string& fetched) {
                const bool ok = Request([&] { return m_server.GetPublicationKey(publicationId); });
                fetched = m_server.docKey;
                return ok;
            });
            if (answer == PublicationKeys::Answer::Failed)
                return std::nullopt;
            keyExisted = answer == PublicationKeys::Answer::Existing;
            makesKey = !keyExisted;
        } else {
            if (!Request([&] { return m_server.GetPublicationKey(publicationId); }))
                return std::nullopt;
            keyText = m_server.docKey;
            keyExisted = keyText.size() > 1;
        }
        if (keyExisted && !DecodeKey(keyText, m_keyBuffer)) {
            Tell(doc, "Failed to get publication key.\nThe key the server gave cannot be read.", "Server error",
                 platform::MsgIcon::Error);
            return std::nullopt;
        }
    }
    // A document that was to make its publication's key and failed leaves
    // that to the next document of the publication.
    struct KeyMaker {
        PublicationKeys* keys;
        const std::string& id;
        bool pending;
        ~KeyMaker()
        {
            if (pending)
                keys->MakerFailed(id);
        }
    } keyMaker{m_keys, publicationId, makesKey};

    doc.progress.info = kApplyingText + platform::NameOf(doc.outcome.source);
    m_client.Progress(doc.progress);
    if (!Build(doc, m_keyBuffer))
        return doc.Fail();
    if (m_client.StopRequested()) {
        doc.outcome.status = DocumentOutcome::Status::Stopped;
        return doc.Finish("- Stopped.");
    }

    doc.progress.info = "Publish " + platform::NameOf(doc.outcome.source);
    m_client.Progress(doc.progress);
    if (!Register(doc))
        return doc.Fail();
    if (publication && !keyExisted) {
        if (!Request([&] { return m_server.SetPublicationKey(publicationId, m_server.docKey); }))
            return doc.Fail();
        if (makesKey) {
            keyMaker.pending = false;
            m_keys->Stored(publicationId, m_server.docKey);
        }
    }

    // The document id goes into the document before it takes the output's
    // name; a failure is only a warning, and names the document.
    doc.outcome.documentId = m_server.DocumentId();
    if (doc.outcome.documentId != 0) {
        const std::string failure = upgrade::WriteDocumentIdAt(
            doc.staged.Fd(), output, std::to_string(doc.outcome.documentId), upgrade::kDocumentIdOffset);
        if (!failure.empty())
            Tell(doc, failure, "Error setting document id", platform::MsgIcon::Warning);
    }
    // An earlier document gives way only to a complete successor on disk.
    if ((doc.replacing && ::fsync(doc.staged.Fd()) != 0) || !doc.staged.Commit(output)) {
        const int why = doc.staged.Error() ? doc.staged.Error() : errno;
        Tell(doc, "Can't replace the document " + output + ": " + platform::ErrorText(why),
             platform::ApplicationTitle(), platform::MsgIcon::Error);
        return doc.Fail();
    }
    if (doc.replacing) {
        const platform::FileDescriptor directory(
            ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (directory.IsOpen())
            ::fsync(directory.get());
    }
    doc.outcome.status = DocumentOutcome::Status::Succeeded;
    return doc.Finish({});
}

// Asks what to do while a file stands at `output`: overwrite it, rename the
// new document (and ask again when that name is taken too), or skip the
// document (false). A source document is never overwritten, not even after
// "replace all": for one the question comes back.
bool PublishEngine::SettleConflict(Document& doc, std::string& output)
{
    while (platform::IsExistingFile(output)) {
        const bool isSource = IsRunSource(output);
        if (*m_replaceAll && !isSource)
            return true;
        if (isSource)
            Tell(doc,
                 output + "\nis a source document: a protected document cannot replace it. Please choose another name.",
                 platform::ApplicationTitle(), platform::MsgIcon::Warning);
        OutputConflict conflict;
        conflict.index = doc.progress.index;
        conflict.output = output;
        conflict.isSource = isSource;
        conflict.replaceAllOffered = doc.progress.count > 1;
        const ConflictAnswer answer = m_client.OutputExists(conflict);
        if (answer.choice == ConflictAnswer::Choice::Skip)
            return false;
        const std::string& name = answer.name;
        if (answer.choice == ConflictAnswer::Choice::ReplaceAll)
            *m_replaceAll = 1;
        else if (name == output && !isSource)
            return true;
        if (!name.empty())
            output = BesideOf(name, output);
    }
    return true;
}

// The same path as a run source, or the same file under another name. The
// sources are looked up once, when the first output exists.
bool PublishEngine::IsRunSource(const std::string& path)
{
    if (!m_sourcesLookedUp) {
        m_sourcesLookedUp = true;
        for (const std::string& sourcePath : m_runSources) {
            SourceFile& source = m_sourceFiles.emplace_back();
            source.path = sourcePath;
            struct stat st {};
            source.found = ::stat(source.path.c_str(), &st) == 0;
            source.device = st.st_dev;
            source.inode = st.st_ino;
        }
    }
    struct stat st {};
    const bool found = ::stat(path.c_str(), &st) == 0;
    return std::any_of(m_sourceFiles.begin(), m_sourceFiles.end(), [&](const SourceFile& source) {
        return source.path == path ||
               (found && source.found && source.device == st.st_dev && source.inode == st.st_ino);
    });
}

// Turns a key text into the binary key the builder starts from.
bool PublishEngine::DecodeKey(const std::string& keyText, KeyBuffer& keyBuffer)
{
    std::memset(m_keyArea, 0, sizeof m_keyArea);
    const DECRY_t decry = m_server.Builder().DECRY;
    if (!decry || keyText.size() >= sizeof keyBuffer.keyText ||
        decry(keyText.c_str(), static_cast<std::int32_t>(keyText.size()), m_keyArea, KVQW_DECRY_KEY_TEXT) == 0)
        return false;
    std::memcpy(keyBuffer.keyText, m_keyArea, kBinaryKeySize);
    return true;
}

// Has the builder thread write the document while the client hears from the
// run every few milliseconds. The builder's own failure is told here.
bool PublishEngine::Build(Document& doc, KeyBuffer& keyBuffer)
{
    struct Slot {
        BuildSlots* slots;
        explicit Slot(BuildSlots* s) : slots(s)
        {
            if (slots)
                slots->Acquire();
        }
        ~Slot()
        {
            if (slots)
                slots->Release();
        }
    } slot(m_buildSlots);
    const Clock::time_point started = Clock::now();
    BuilderSink sink;
    auto build = std::make_unique<MakeKVQThread>(
        m_server, doc.outcome.source, doc.builtAt, m_flags, sink.Sink(),
        common::FromArray(doc.params.unauthorisedMessage, sizeof doc.params.unauthorisedMessage),
        common::FromArray(doc.params.splashImagePath, sizeof doc.params.splashImagePath), doc.params, &keyBuffer,
        doc.rightsSummary, doc.output);
    doc.progress.document = kBuildStartPercent;
    m_client.Progress(doc.progress);
    while (build->Running()) {
        sink.WaitForEnd(kWaitStepMs);
        const int percent = sink.Percent();
        if (percent >= 0)
            doc.progress.document =
                kBuildStartPercent + std::clamp(percent, 0, 100) * (100 - kBuildStartPercent) / 100;
        m_client.Progress(doc.progress);
    }
    m_times.building += Clock::now() - started;
    ++m_times.builds;
    const bool built = build->Result() != 0;
    // Its thread still notes the end in the log: it is joined at the next
    // build, or when the engine goes, by when it is long done.
    m_finishedBuild = std::move(build);
    if (built)
        return true;
    const std::string error = sink.FirstError();
    if (!error.empty())
        Tell(doc, common::ReplaceAll(error, doc.builtAt, doc.output), platform::ApplicationTitle(),
             platform::MsgIcon::Error);
    return false;
}

// Registers the built document with its rights. A document the server
// already knows (by its hash) keeps the key it is registered with, so the
// copies already handed out go on opening: when the server gives back another
// key than the one the document was built with, the document is built again
// with the registered key and hash.
bool PublishEngine::Register(Document& doc)
{
    const DocumentSettings& document = doc.settings;
    const BuildParams& params = doc.params;
    m_server.docHash = common::FromArray(m_keyBuffer.hashText, sizeof m_keyBuffer.hashText);
    m_server.docKey = common::FromArray(m_keyBuffer.keyText, sizeof m_keyBuffer.keyText);
    m_server.docTitle = platform::Utf16ToUtf8(WideField(document.title));
    if (params.expireAfterDays == 0) {
        m_server.validity = std::to_string(params.daysToExpiry);
        m_server.expire_after = "0";
    } else {
        m_server.validity = "0";
        m_server.expire_after = std::to_string(params.expireAfterDays);
    }
    m_server.checkat = std::to_string(params.validityDays);
    m_server.printcode = document.printAllowed ? std::to_string(document.printLimit) : "-1";
    m_server.openlimit = std::to_string(params.viewsAllowed);

    const std::string builtKey = m_server.docKey;
    const std::string title = m_server.docTitle;
    const auto askUpdate = [&](const std::string& question) { return m_client.AlreadyPublished(title, question); };
    if (!Request([&] { return m_server.PublishDocument(askUpdate); })) {
        if (doc.firstMessage.empty())
            doc.firstMessage = m_server.ResponseText();
        return false;
    }
    if (m_server.docKey == builtKey)
        return true;
    KeyBuffer registered{};
    if (!DecodeKey(m_server.docKey, registered)) {
        Tell(doc, "The key the server keeps for " + m_server.docTitle + " cannot be read.", "Publish",
             platform::MsgIcon::Error);
        return false;
    }
    common::CopyToArray(registered.hashText, sizeof registered.hashText, m_server.docHash);
    registered.rebuild = 1;
    const bool rebuilt = Build(doc, registered);
    std::memset(&registered, 0, sizeof registered);
    return rebuilt;
}

RunEnd PublishInTurn(PublishEngine& engine, PublishList& list, int start, bool all)
{
    const int count = list.Count();
    std::vector<std::string> sources;
    for (int i = 0; i < count; ++i)
        sources.push_back(platform::Utf16ToUtf8(WideField(list.Document(i).sourcePath)));
    engine.SetRunSources(std::move(sources));

    RunEnd end = RunEnd::Done;
    for (int current = start; current < count; ++current) {
        const std::optional<DocumentOutcome> outcome = engine.Publish(list.Document(current), current, count);
        if (!outcome) {
            end = RunEnd::KeyFailed;
            break;
        }
        if (current + 1 < count)
            list.Finished(current);
        if (outcome->status == DocumentOutcome::Status::Stopped) {
            end = RunEnd::Stopped;
            break;
        }
        if (!all)
            break;
    }
    RecordPublishRunTimes(engine.Times());
    return end;
}

}  // namespace core
