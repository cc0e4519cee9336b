#include "core/publish/PublishEngine.h"

#include "common/Text.h"
#include "core/publish/OutputNames.h"
#include "core/publish/PublicationKeys.h"
#include "core/publish/PublishLedger.h"
#include "core/publish/BuildThread.h"
#include "platform/Application.h"
#include "platform/FileDescriptor.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/UnnamedFile.h"
#include "platform/Utf.h"
#include "core/server/OrvanServer.h"
#include "core/upgrade/DocumentHeader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace core {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kApplyingText = "Applying document rights on ";
constexpr const char* kSkipped = "- Skipped";
constexpr const char* kOutputInUse = "- Output file is in use.";
constexpr const char* kOutputClaimed = "- Another process is writing a document of that name.";
constexpr const char* kOutputAppeared = "- A document of that name appeared while this one was made.";
constexpr const char* kNoFreeName = "- No free name beside the output.";
constexpr const char* kFolderNotWritable = "- The folder cannot be written: ";
constexpr const char* kCancelled = "- Cancelled.";
// The pauses between attempts to reach a server that is away.
constexpr std::chrono::milliseconds kFirstPause{250};
constexpr std::chrono::milliseconds kLongestPause{4000};
constexpr std::chrono::milliseconds kStopLookStep{50};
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

std::string Hex(const unsigned char* bytes, unsigned size)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < size; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

}  // namespace

std::string SourceHash(const std::string& path)
{
    const platform::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    if (!file.IsOpen())
        return {};
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (!context || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(context);
        return {};
    }
    std::vector<unsigned char> buffer(1 << 20);
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        ok = EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(got)) == 1;
        if (!ok)
            break;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    ok = ok && EVP_DigestFinal_ex(context, digest, &size) == 1;
    EVP_MD_CTX_free(context);
    return ok ? Hex(digest, size) : std::string();
}

namespace {

// The registration's rights in words, for the ledger.
std::string RightsLine(const server::OrvanServer& server)
{
    return "groups=" + server.groups + " validity=" + server.validity + " expire_after=" + server.expire_after +
           " checkat=" + server.checkat + " printcode=" + server.printcode + " openlimit=" + server.openlimit;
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

std::string SettingsDigest(const DocumentSettings& document)
{
    auto copy = std::make_unique<DocumentSettings>();
    std::memcpy(static_cast<void*>(copy.get()), &document, sizeof document);
    std::memset(copy->sourcePath, 0, sizeof copy->sourcePath);
    std::memset(copy->outputPath, 0, sizeof copy->outputPath);
    copy->showProgress = 0;
    copy->overwriteAll = 0;
    copy->makeBackup = 0;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    if (EVP_Digest(copy.get(), sizeof *copy, digest, &size, EVP_sha256(), nullptr) != 1)
        return {};
    return Hex(digest, size);
}

bool ServerWatch::WaitForServer(server::OrvanServer& server, const std::function<bool()>& stop)
{
    Clock::time_point since;
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        if (m_gaveUp)
            return false;
        if (!m_away) {
            m_away = true;
            m_awaySince = Clock::now();
        }
        since = m_awaySince;
    }
    // Something that changes nothing, for the server to answer.
    class Discard : public server::PublicationListView {
        void Clear() override {}
        void AddRow(const std::string&, const std::string&) override {}
    } discard;
    Clock::duration pause = kFirstPause;
    for (;;) {
        const Clock::time_point resume = Clock::now() + pause;
        while (Clock::now() < resume) {
            if (stop())
                return false;
            if (Clock::now() - since > m_patience) {
                const std::lock_guard<std::mutex> lock(m_lock);
                m_gaveUp = true;
                return false;
            }
            std::this_thread::sleep_for(kStopLookStep);
        }
        pause = std::min<Clock::duration>(pause * 2, kLongestPause);
        {
            const platform::MessageNote held(platform::MessageNote::Mode::Hold);
            server.GetGroups2(discard);
        }
        if (!server.Unreachable()) {
            const std::lock_guard<std::mutex> lock(m_lock);
            m_away = false;
            return true;
        }
    }
}

bool ServerWatch::Away()
{
    const std::lock_guard<std::mutex> lock(m_lock);
    return m_away;
}

bool ServerWatch::GaveUp()
{
    const std::lock_guard<std::mutex> lock(m_lock);
    return m_gaveUp;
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
    DocumentOutcome NotStarted()
    {
        outcome.status = DocumentOutcome::Status::NotStarted;
        outcome.output.clear();
        outcome.detail = "not started";
        return outcome;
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

    // The ledger and the names of the run.
    std::string digest;             // of the settings
    std::int64_t ledgerRow = 0;     // 0: no row
    std::string claimed;            // the name claimed while the document is made
    std::string unreachable;        // why the server could not be reached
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
    m_runSources = std::make_shared<RunSources>(std::move(sources));
}

void PublishEngine::SetRunSources(std::shared_ptr<RunSources> sources)
{
    m_runSources = std::move(sources);
}

RunSources::RunSources(std::vector<std::string> paths) : m_paths(std::move(paths))
{
    std::sort(m_paths.begin(), m_paths.end());
}

bool RunSources::Contains(const std::string& path)
{
    const std::lock_guard<std::mutex> lock(m_lock);
    if (!m_lookedUp) {
        m_lookedUp = true;
        for (const std::string& source : m_paths) {
            struct stat st {};
            if (::stat(source.c_str(), &st) == 0)
                m_files.emplace_back(st.st_dev, st.st_ino);
        }
        std::sort(m_files.begin(), m_files.end());
    }
    if (std::binary_search(m_paths.begin(), m_paths.end(), path))
        return true;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 &&
           std::binary_search(m_files.begin(), m_files.end(), std::pair<std::uint64_t, std::uint64_t>(st.st_dev, st.st_ino));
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

void PublishEngine::SetLedger(PublishLedger* ledger)
{
    m_ledger = ledger && ledger->Usable() ? ledger : nullptr;
}

void PublishEngine::SetOutputNames(OutputNames* names)
{
    m_names = names;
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
    bool ok = false;
    for (;;) {
        if (!m_watch) {
            ok = step();
            m_cancelled = m_cancelled || (!ok && m_server.Cancelled());
            break;
        }
        // While the server may be away, what a failed attempt would tell is
        // held back: only the last attempt's word counts.
        platform::MessageRequest told;
        bool unreachable = false;
        {
            const platform::MessageNote held(platform::MessageNote::Mode::Hold);
            ok = step();
            unreachable = !ok && m_server.Unreachable();
            told = held.FirstRequest();
        }
        m_cancelled = m_cancelled || (!ok && m_server.Cancelled());
        if (ok)
            break;
        if (!unreachable) {
            if (!told.text.empty())
                platform::Boxes().Show(told);
            break;
        }
        if (!m_watch->WaitForServer(m_server, [this] { return m_client.StopRequested(); })) {
            m_serverLost = m_watch->GaveUp();
            const std::string why = told.text.empty() ? m_server.ResponseText() : told.text;
            m_unreachable = "the server cannot be reached" + (why.empty() ? std::string() : ": " + why);
            break;
        }
    }
    m_times.serverRequests += Clock::now() - started;
    return ok;
}

std::optional<DocumentOutcome> PublishEngine::Publish(const DocumentSettings& document, int index, int count)
{
    Document doc(document, index, count);
    // What the server client and the builder tell about the document is
    // noted, so that its row can say why it failed.
    const platform::MessageNote told;
    m_cancelled = false;
    std::optional<DocumentOutcome> outcome = PublishDocument(doc);
    // A request the user cancelled stops the run at this document; nothing
    // was told about it, the row says it.
    if (m_cancelled) {
        doc.outcome.status = DocumentOutcome::Status::Stopped;
        doc.outcome.output.clear();
        doc.outcome.cancelled = true;
        outcome = doc.Finish(kCancelled);
        m_cancelled = false;
    }
    // Whatever the outcome, nothing of a document that was not committed stays.
    doc.staged.Discard();
    if (m_names && !doc.claimed.empty())
        m_names->Release(index, doc.claimed, false);
    if (!outcome)
        return std::nullopt;
    if (!outcome->Succeeded() && outcome->detail.empty() && outcome->status != DocumentOutcome::Status::Skipped)
        outcome->detail = !m_unreachable.empty() ? m_unreachable : told.First();
    m_unreachable.clear();
    // The bars stay where the document left them.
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
    // Nothing is built while the server is away.
    if (m_watch && m_watch->Away() &&
        !m_watch->WaitForServer(m_server, [this] { return m_client.StopRequested(); })) {
        m_serverLost = m_watch->GaveUp();
        return doc.NotStarted();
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
    if (!ClaimOutput(doc, output))
        return doc.Fail(doc.outcome.reason);
    doc.outcome.output = output;
    doc.output = output;

    // The document is built into a file without a name beside the output.
    struct stat existing {};
    doc.replacing = ::lstat(output.c_str(), &existing) == 0;
    doc.mode = doc.replacing && S_ISREG(existing.st_mode) ? existing.st_mode & 07777 : 0644;
    const std::string folder = platform::FolderOf(output);
    if (OutputInUse(output))
        return doc.Fail(kOutputInUse);
    if (!doc.staged.Create(folder.empty() ? "." : folder))
        return doc.Fail(kFolderNotWritable + platform::ErrorText(doc.staged.Error()));
    if (::fchmod(doc.staged.Fd(), doc.mode) != 0)
        return doc.Fail(kFolderNotWritable + platform::ErrorText(errno));
    doc.builtAt = doc.staged.ProcPath();

    doc.progress.overall = (doc.progress.index + 1) * 100 / doc.progress.count;
    doc.progress.document = kBuildStartPercent;
    m_client.Progress(doc.progress);
    SetPrintFlags(m_flags, doc.params);
    m_server.groups = GroupsOf(document);
    if (m_ledger)
        doc.digest = SettingsDigest(document);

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
                return m_serverLost ? std::optional<DocumentOutcome>(doc.NotStarted()) : std::nullopt;
            keyExisted = answer == PublicationKeys::Answer::Existing;
            makesKey = !keyExisted;
        } else {
            if (!Request([&] { return m_server.GetPublicationKey(publicationId); }))
                return m_serverLost ? std::optional<DocumentOutcome>(doc.NotStarted()) : std::nullopt;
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

    // A document a killed run registered is finished with its registered
    // key; any other is built and registered.
    KeyBuffer finishing{};
    bool finished = false;
    if ((!FinishingUnfinished(doc, finishing) && m_serverLost) || m_cancelled)
        return doc.Fail();
    if (finishing.rebuild == 1) {
        if (publication && keyExisted &&
            std::memcmp(finishing.keyText, m_keyBuffer.keyText, kBinaryKeySize) != 0) {
            // Registered under a key that is not its publication's: built
            // with the publication's key, and registered again with it.
            std::memcpy(finishing.keyText, m_keyBuffer.keyText, kBinaryKeySize);
            finished = false;
        } else {
            finished = true;
        }
        const bool built = Build(doc, finishing);
        m_server.docHash = common::FromArray(finishing.hashText, sizeof finishing.hashText);
        m_server.docKey = common::FromArray(finishing.keyText, sizeof finishing.keyText);
        std::memset(&finishing, 0, sizeof finishing);
        if (!built)
            return doc.Fail();
        if (!finished) {
            FillRegistration(doc);
            if (!Request([&] { return m_server.ReplaceRegistration(); }))
                return doc.Fail();
            if (m_ledger)
                m_ledger->Registered(doc.ledgerRow, m_server.DocumentId());
        }
    } else {
        if (!Build(doc, m_keyBuffer))
            return doc.Fail();
    }
    if (m_client.AbandonRequested()) {
        doc.outcome.status = DocumentOutcome::Status::Stopped;
        return doc.Finish("- Stopped.");
    }

    doc.progress.info = "Publish " + platform::NameOf(doc.outcome.source);
    m_client.Progress(doc.progress);
    if (doc.ledgerRow == 0 && !Register(doc))
        return doc.Fail(doc.outcome.reason);
    if (publication && !keyExisted) {
        std::string keyText = m_server.docKey;
        if (!SettleOnPublicationKey(doc, publicationId, keyText))
            return doc.Fail();
        if (makesKey) {
            keyMaker.pending = false;
            m_keys->Stored(publicationId, keyText);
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
    if (!NameDocument(doc, output))
        return doc.Fail(doc.outcome.reason);
    doc.outcome.output = output;
    if (m_ledger)
        m_ledger->Done(doc.ledgerRow, platform::AbsolutePath(output));
    doc.outcome.status = DocumentOutcome::Status::Succeeded;
    return doc.Finish({});
}

// Claims the output for the document while it is made, so that no other
// document of the run and no other process writes the same name. When the
// name is another's, the document takes a free numbered name where the run
// renames, and fails otherwise.
bool PublishEngine::ClaimOutput(Document& doc, std::string& output)
{
    if (!m_names)
        return true;
    const int index = doc.progress.index;
    if (m_names->Claim(index, output)) {
        doc.claimed = output;
        return true;
    }
    if (m_nameTaken == NameTaken::NextFreeName) {
        const std::string free = m_names->ClaimFreeName(index, output);
        if (!free.empty()) {
            output = doc.claimed = free;
            return true;
        }
        doc.outcome.reason = kNoFreeName;
        return false;
    }
    doc.outcome.reason = kOutputClaimed;
    return false;
}

// Gives the built document its name. An earlier document the run chose to
// replace gives way only to a complete successor on disk; a name taken by
// someone else meanwhile is never replaced.
bool PublishEngine::NameDocument(Document& doc, std::string& output)
{
    if (doc.replacing && ::fsync(doc.staged.Fd()) != 0) {
        Tell(doc, "Can't replace the document " + output + ": " + platform::ErrorText(errno),
             platform::ApplicationTitle(), platform::MsgIcon::Error);
        return false;
    }
    while (!doc.staged.Commit(output, doc.replacing)) {
        const int why = doc.staged.Error() ? doc.staged.Error() : errno;
        if (why != EEXIST || doc.replacing) {
            Tell(doc, "Can't replace the document " + output + ": " + platform::ErrorText(why),
                 platform::ApplicationTitle(), platform::MsgIcon::Error);
            return false;
        }
        if (m_nameTaken != NameTaken::NextFreeName) {
            doc.outcome.reason = kOutputAppeared;
            return false;
        }
        const std::string previous = output;
        output = m_names ? m_names->ClaimFreeName(doc.progress.index, previous) : std::string();
        for (int n = 1; !m_names && n < 100000 && output.empty(); ++n) {
            struct stat st {};
            if (::lstat(NumberedName(previous, n).c_str(), &st) != 0)
                output = NumberedName(previous, n);
        }
        if (output.empty()) {
            doc.outcome.reason = kNoFreeName;
            return false;
        }
        if (m_names && !doc.claimed.empty()) {
            m_names->Release(doc.progress.index, doc.claimed, false);
            doc.claimed = output;
        }
    }
    if (doc.replacing) {
        const std::string folder = platform::FolderOf(output);
        const platform::FileDescriptor directory(
            ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (directory.IsOpen())
            ::fsync(directory.get());
    }
    return true;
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
        if (answer.choice == ConflictAnswer::Choice::FreeName) {
            if (m_names) {
                output = m_names->ClaimFreeName(doc.progress.index, output);
                doc.claimed = output;
            } else {
                const std::string taken = output;
                for (int n = 1; platform::IsExistingFile(output = NumberedName(taken, n)); ++n) {
                }
            }
            return !output.empty();
        }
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
    return m_runSources && m_runSources->Contains(path);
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
    auto build = std::make_unique<BuildThread>(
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

// The rights and title of the document, as the registration sends them.
void PublishEngine::FillRegistration(Document& doc)
{
    const DocumentSettings& document = doc.settings;
    const BuildParams& params = doc.params;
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
}

// The ledger's row for the document, written before its registration is sent.
void PublishEngine::BeginLedgerRow(Document& doc)
{
    if (!m_ledger)
        return;
    LedgerEntry entry;
    entry.source = platform::AbsolutePath(doc.outcome.source);
    entry.sourceHash = m_server.docHash;
    entry.settingsDigest = doc.digest;
    entry.output = platform::AbsolutePath(doc.output);
    entry.publication = doc.params.publicationGiven == 1 ? m_server.groups : std::string();
    entry.title = m_server.docTitle;
    entry.rights = RightsLine(m_server);
    doc.ledgerRow = m_ledger->Begin(entry);
}

// A document whose registration a killed run sent (the ledger holds it as
// unfinished, for this source with these settings) is finished with the key
// the server registered: built with it, numbered and named, without a second
// registration. Fills `keyBuffer` for that build (rebuild set) when it is
// one; false only when the server could not be reached.
bool PublishEngine::FinishingUnfinished(Document& doc, KeyBuffer& keyBuffer)
{
    if (!m_ledger)
        return true;
    const std::optional<LedgerEntry> prior =
        m_ledger->Unfinished(platform::AbsolutePath(doc.outcome.source), doc.digest);
    if (!prior || prior->process == LedgerProcess::Self() || SourceHash(doc.outcome.source) != prior->sourceHash)
        return true;
    std::uint8_t key[kBinaryKeySize] = {};
    std::int32_t id = 0;
    bool ok = false;
    {
        const platform::MessageNote held(platform::MessageNote::Mode::Hold);
        ok = Request([&] { return m_server.GetDocumentKey(prior->sourceHash, key, id); });
    }
    if (!ok) {
        // The server never got the registration: the document is published afresh.
        if (m_server.DocumentKeyAnswered())
            m_ledger->Failed(prior->row, "the server has no such document");
        return !m_serverLost;
    }
    std::memcpy(keyBuffer.keyText, key, kBinaryKeySize);
    std::memset(key, 0, sizeof key);
    common::CopyToArray(keyBuffer.hashText, sizeof keyBuffer.hashText, prior->sourceHash);
    keyBuffer.rebuild = 1;
    FillRegistration(doc);
    m_server.SetDocumentId(id);
    doc.ledgerRow = prior->row;
    m_ledger->Registered(prior->row, id);
    return true;
}

// Registers the built document with its rights. A document the server
// already knows (by its hash) keeps the key it is registered with, so the
// copies already handed out go on opening: when the server gives back another
// key than the one the document was built with, the document is built again
// with the registered key and hash. A registration the run itself sent
// without hearing the answer (the server went away), or that a killed run
// left unfinished, is taken up instead of being asked about.
bool PublishEngine::Register(Document& doc)
{
    FillRegistration(doc);
    m_server.docHash = common::FromArray(m_keyBuffer.hashText, sizeof m_keyBuffer.hashText);
    m_server.docKey = common::FromArray(m_keyBuffer.keyText, sizeof m_keyBuffer.keyText);
    std::optional<LedgerEntry> prior;
    if (m_ledger) {
        prior = m_ledger->UnfinishedByHash(m_server.docHash, doc.digest);
        if (prior && prior->process == LedgerProcess::Self())
            prior.reset();
    }
    BeginLedgerRow(doc);

    const std::string builtKey = m_server.docKey;
    const std::string title = m_server.docTitle;
    const std::string hash = m_server.docHash;
    int attempts = 0;
    const auto ours = [&] { return prior.has_value() || attempts > 1; };
    const auto askUpdate = [&](const std::string& question) {
        return !ours() && m_client.AlreadyPublished(title, question);
    };
    if (!Request([&] {
            ++attempts;
            return m_server.PublishDocument(askUpdate);
        })) {
        const bool alreadyPublished = m_server.ResponseText() == "Product is already published.";
        if (alreadyPublished && ours())
            return AdoptRegistration(doc);
        if (alreadyPublished)
            TellAlreadyPublished(doc, hash);
        if (doc.firstMessage.empty())
            doc.firstMessage = m_server.ResponseText();
        // Cancelled, like unanswered, may have been registered all the same.
        if (m_ledger && !m_server.Unreachable() && !m_server.Cancelled())
            m_ledger->Failed(doc.ledgerRow, doc.firstMessage);
        return false;
    }
    if (m_ledger)
        m_ledger->Registered(doc.ledgerRow, m_server.DocumentId());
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

// The server registered the document under its hash already, and the
// registration is the run's own: the document is built again with the key
// the server keeps for it and takes its id.
bool PublishEngine::AdoptRegistration(Document& doc)
{
    KeyBuffer registered{};
    std::int32_t id = 0;
    const std::string hash = m_server.docHash;
    if (!Request([&] {
            std::uint8_t key[kBinaryKeySize] = {};
            const bool ok = m_server.GetDocumentKey(hash, key, id);
            std::memcpy(registered.keyText, key, kBinaryKeySize);
            std::memset(key, 0, sizeof key);
            return ok;
        }))
        return false;
    common::CopyToArray(registered.hashText, sizeof registered.hashText, hash);
    registered.rebuild = 1;
    const bool rebuilt = Build(doc, registered);
    m_server.docKey = common::FromArray(registered.keyText, sizeof registered.keyText);
    std::memset(&registered, 0, sizeof registered);
    m_server.SetDocumentId(id);
    if (m_ledger)
        m_ledger->Registered(doc.ledgerRow, id);
    return rebuilt;
}

// The registration the server already has for `hash` is another's: the row
// names it by its id and, where the ledger knows it, its title.
void PublishEngine::TellAlreadyPublished(Document& doc, const std::string& hash)
{
    std::uint8_t key[kBinaryKeySize] = {};
    std::int32_t id = 0;
    bool known = false;
    {
        const platform::MessageNote held(platform::MessageNote::Mode::Hold);
        known = m_server.GetDocumentKey(hash, key, id);
        std::memset(key, 0, sizeof key);
    }
    m_server.SetResponseText("Product is already published.");
    if (!known || id == 0)
        return;
    std::string which = "document " + std::to_string(id);
    if (m_ledger)
        for (const LedgerEntry& entry : m_ledger->History(id, {}))
            if (!entry.title.empty()) {
                which += " \"" + entry.title + "\"";
                break;
            }
    doc.firstMessage = "Product is already published. (" + which + ")";
}

// Stores the document's key as its publication's, which had none. When the
// server refuses it because the publication got a key meanwhile (another
// publisher's document), the document is built again with the publication's
// key and its registration replaced with that key, so no document of the
// publication is registered under another key. `keyText` is then the
// publication's key.
bool PublishEngine::SettleOnPublicationKey(Document& doc, const std::string& publicationId, std::string& keyText)
{
    platform::MessageRequest refusal;
    {
        const platform::MessageNote held(platform::MessageNote::Mode::Hold);
        if (Request([&] { return m_server.SetPublicationKey(publicationId, keyText); }))
            return true;
        refusal = held.FirstRequest();
    }
    if (m_server.Unreachable() || m_serverLost || m_cancelled) {
        if (!refusal.text.empty())
            platform::Boxes().Show(refusal);
        return false;
    }
    const std::string hash = m_server.docHash;
    const std::string ownKey = m_server.docKey;
    KeyBuffer publicationKey{};
    if (!Request([&] { return m_server.GetPublicationKey(publicationId); }) || m_server.docKey.size() <= 1 ||
        !DecodeKey(m_server.docKey, publicationKey)) {
        m_server.docKey = ownKey;
        if (!refusal.text.empty())
            platform::Boxes().Show(refusal);
        return false;
    }
    keyText = m_server.docKey;
    common::CopyToArray(publicationKey.hashText, sizeof publicationKey.hashText, hash);
    publicationKey.rebuild = 1;
    const bool rebuilt = Build(doc, publicationKey);
    m_server.docKey = common::FromArray(publicationKey.keyText, sizeof publicationKey.keyText);
    m_server.docHash = hash;
    std::memset(&publicationKey, 0, sizeof publicationKey);
    if (!rebuilt || !Request([&] { return m_server.ReplaceRegistration(); }))
        return false;
    if (m_ledger)
        m_ledger->Registered(doc.ledgerRow, m_server.DocumentId());
    return true;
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
