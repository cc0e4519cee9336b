// The publish run started by Publish and Publish All: for the selected
// document (with Publish All, for it and every later one) the output conflict
// is settled, the publication key fetched, the document built on the builder
// thread, registered with the server and given its document id. When an
// earlier document stands at the output, the new one is made under a name of
// its own beside it and takes the output's name only once all of that has
// succeeded, so the earlier document survives any failure; a failed document
// leaves nothing behind.

#include "publish/PublishRun.h"

#include "common/Text.h"
#include "core/BuildParams.h"
#include "core/ThreadMakeKVQ.h"
#include "platform/Application.h"
#include "platform/FileSystem.h"
#include "platform/LowMemory.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "platform/Utf.h"
#include "publish/CPDFRights.h"
#include "publish/ElidedLabel.h"
#include "publish/FormProtectionStatus.h"
#include "publish/FrmProcessing.h"
#include "publish/FrmRenameFile.h"
#include "upgrade/DocumentHeader.h"
#include "ui_CPDFRights.h"

#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using PrintBlock = platform::LowBlock<core::PrintWatermarkParams>;

constexpr const char* kApplyingText = "Applying document rights on ";
constexpr const char* kSkipped = "- Skipped";
constexpr const char* kOutputInUse = "- Output file is in use.";
// The window thread looks after its messages at least this often while a
// document is being built.
constexpr int kWaitStepMs = 10;
constexpr std::size_t kBinaryKeySize = 16;

QString Text(const std::string& text)
{
    return QString::fromStdString(text);
}

void ShowError(const std::string& text, const std::string& caption = platform::ApplicationTitle())
{
    platform::ShowMessage(text, caption, platform::MsgIcon::Error);
}

// A listed source as the run found it when it first looked.
struct SourceFile {
    std::string path;
    bool found = false;  // it existed, as this device and inode
    dev_t device = 0;
    ino_t inode = 0;
};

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

// Where the new document is built, registered and given its id before it
// counts as published. When something stands at the output, that is a file
// of its own beside it, which takes the output's name in Commit: an earlier
// document stays as it was until its successor is complete. Otherwise the
// document is built at the output itself. A document never committed is
// removed.
class StagedOutput {
public:
    explicit StagedOutput(std::string output) : m_output(std::move(output)) {}
    ~StagedOutput()
    {
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    // False when a file of its own cannot be made beside what stands at the
    // output. It gets the mode of the earlier document (0644 for anything
    // else): the builder gives the document the mode of the file it writes
    // over.
    bool Create()
    {
        struct stat existing {};
        if (::lstat(m_output.c_str(), &existing) != 0) {
            m_path = m_output;
            return true;
        }
        const std::string folder = platform::FolderOf(m_output);
        std::string pattern = (folder.empty() ? std::string(".") : folder) + "/.jxdwriter-XXXXXX";
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0)
            return false;
        m_path = pattern;
        const mode_t mode = S_ISREG(existing.st_mode) ? existing.st_mode & 07777 : 0644;
        const bool ready = ::fchmod(fd, mode) == 0;
        ::close(fd);
        return ready;
    }

    const std::string& Path() const { return m_path; }

    // The document takes the output's name; false, with errno set, when it
    // cannot (it is then removed with this object).
    bool Commit()
    {
        if (m_path != m_output && ::rename(m_path.c_str(), m_output.c_str()) != 0)
            return false;
        m_path.clear();
        return true;
    }

private:
    const std::string m_output;
    std::string m_path;
};

// Argument 6 of the builder. It keeps the builder's latest progress for the
// window thread to show and its first failure to be told once the build is
// over; the end of the build, either way, wakes the window thread at once
// rather than at its next step.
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

// The progress window as the run drives it. The run sets texts and bar
// positions at every step and lets the window system look after its messages;
// what it set is drawn at most once a frame, in one repaint, and messages are
// processed at least every kWaitStepMs. A progress bar repaints itself at
// once on every visible change, and drawing every step of a run over many
// small documents would take longer than building them.
class ProgressView {
public:
    explicit ProgressView(TFrmProcessing& window) : m_window(window) {}

    void SetInfo(const std::string& text) { Set(m_info, Text(text)); }
    void SetOverall(int percent) { Set(m_overall, percent); }
    void SetDocument(int percent) { Set(m_document, percent); }

    // Draws what was set when a frame is due, and processes pending messages
    // when that is due.
    void Update()
    {
        const Clock::time_point now = Clock::now();
        const bool draw = m_changed && now - m_drawn >= kFrame;
        if (draw)
            Draw(now);
        if (draw || now - m_processed >= std::chrono::milliseconds(kWaitStepMs)) {
            platform::ProcessMessages();
            m_processed = Clock::now();
        }
    }

    // Shows the final state at once.
    void Finish()
    {
        if (m_changed)
            Draw(Clock::now());
        platform::ProcessMessages();
    }

private:
    static constexpr std::chrono::milliseconds kFrame{100};

    void Draw(Clock::time_point now)
    {
        m_window.setUpdatesEnabled(false);
        m_window.LblInfo()->setText(m_info);
        m_window.ProgressBar2()->setValue(m_overall);
        m_window.ProgressBar1()->setValue(m_document);
        m_window.setUpdatesEnabled(true);  // one repaint of the whole window
        m_drawn = now;
        m_changed = false;
    }

    template <typename T>
    void Set(T& field, const T& value)
    {
        m_changed = m_changed || field != value;
        field = value;
    }

    TFrmProcessing& m_window;
    QString m_info = m_window.LblInfo()->text();
    int m_overall = m_window.ProgressBar2()->value();
    int m_document = m_window.ProgressBar1()->value();
    bool m_changed = false;
    Clock::time_point m_drawn{};
    Clock::time_point m_processed{};
};

// What one document's build is made of, so that it can be built again.
struct BuildJob {
    std::string source;
    std::string output;       // where the builder writes: the staged document
    std::string finalOutput;  // the name the document will have, for messages
    core::BuildParams params{};
    std::string rightsSummary;
};

// The outcome of one document: a row of the status window.
struct DocumentOutcome {
    std::string destination;
    bool succeeded = false;
    std::string reason;  // why it failed; often empty
};

// The documents one click publishes, in order, and everything the run keeps
// between them.
class PublishRun {
public:
    PublishRun(cmdline::CmdLineParser& parser, server::OrvanServer& server, TFrmProtStat& status,
               ProgressView& progress, PrintBlock& print, bool publishAll)
        : m_parser(parser),
          m_server(server),
          m_status(status),
          m_progress(progress),
          m_print(print),
          m_publishAll(publishAll),
          m_count(parser.DocumentCount())
    {
        m_context.publisherIdentity = server.Account().publisherIdentity;
    }
    ~PublishRun()
    {
        // Key material lives no longer than the run.
        std::memset(m_keyArea, 0, sizeof m_keyArea);
        std::memset(&m_keyBuffer, 0, sizeof m_keyBuffer);
    }
    PublishRun(const PublishRun&) = delete;
    PublishRun& operator=(const PublishRun&) = delete;

    // Publishes the document at `start` and, with Publish All, every later
    // one; each after the first takes the settings of the one before.
    void Run(int start)
    {
        for (int current = start; current < m_count; ++current) {
            const std::optional<DocumentOutcome> outcome = Publish(current);
            if (!outcome)
                return;
            SetInfo("Done...");
            m_status.AddRow(QString::fromStdU16String(core::WideField(m_parser.Document(current).sourcePath)),
                            Text(outcome->destination),
                            outcome->succeeded ? QStringLiteral("succeeded") : Text("failed " + outcome->reason));
            if (current + 1 < m_count)
                m_parser.CopyDocumentSettings(current + 1, current);
            if (!m_publishAll)
                return;
        }
    }

    const PublishRunTimes& Times() const { return m_times; }

private:
    // One document, from its settings to its place at the output. Nothing
    // when the run must stop (the publication key could not be had).
    std::optional<DocumentOutcome> Publish(int current)
    {
        core::DocumentSettings& document = m_parser.Document(current);
        BuildJob job;
        job.source = platform::Utf16ToUtf8(core::WideField(document.sourcePath));
        std::string output = platform::Utf16ToUtf8(core::WideField(document.outputPath));

        std::memset(m_print.get(), 0, sizeof(core::PrintWatermarkParams));
        core::AttachPrintBlock(job.params, m_print);
        job.rightsSummary = core::kBlankDocumentIdItem;
        std::string error;
        if (!core::MakeBuildParams(document, job.params, *m_print, job.rightsSummary, m_context, error)) {
            ShowError(error);
            return DocumentOutcome{output, false, ""};
        }
        m_server.docKey.clear();
        m_keyBuffer = core::KeyBuffer{};

        if (!SettleConflict(output))
            return DocumentOutcome{"", false, kSkipped};
        StagedOutput staged(output);
        if (OutputInUse(output) || !staged.Create())
            return DocumentOutcome{output, false, kOutputInUse};
        job.output = staged.Path();
        job.finalOutput = output;

        m_progress.SetOverall((current + 1) * 100 / m_count);
        m_progress.SetDocument(10);
        m_progress.Update();
        core::SetPrintFlags(m_flags, job.params);
        m_server.groups = GroupsOf(document);

        // Documents of a publication are built with its key; a publication
        // without one takes the key of its first document.
        const bool publication = job.params.publicationGiven == 1;
        const std::string publicationId = std::to_string(common::Atol(m_server.groups));
        bool keyExisted = false;
        if (publication) {
            if (!Request([&] { return m_server.GetPublicationKey(publicationId); }))
                return std::nullopt;
            keyExisted = m_server.docKey.size() > 1;
            if (keyExisted && !DecodeKey(m_server.docKey, m_keyBuffer)) {
                ShowError("Failed to get publication key.\nThe key the server gave cannot be read.", "Server error");
                return std::nullopt;
            }
        }

        SetInfo(kApplyingText + platform::NameOf(job.source));
        if (!Build(job, m_keyBuffer))
            return DocumentOutcome{output, false, ""};

        SetInfo("Publish " + platform::NameOf(job.source));
        if (!Register(document, job))
            return DocumentOutcome{output, false, ""};
        if (publication && !keyExisted &&
            !Request([&] { return m_server.SetPublicationKey(publicationId, m_server.docKey); }))
            return DocumentOutcome{output, false, ""};

        if (m_server.DocumentId() != 0)
            upgrade::SetDocumentId(staged.Path(), std::to_string(m_server.DocumentId()), upgrade::kDocumentIdOffset);
        if (!staged.Commit()) {
            ShowError("Can't replace the document " + output + ": " + platform::ErrorText(errno));
            return DocumentOutcome{output, false, ""};
        }
        return DocumentOutcome{output, true, ""};
    }

    // Asks what to do while a file stands at `output`: overwrite it, rename
    // the new document (and ask again when that name is taken too), or skip
    // the document (false). A source document is never overwritten, not even
    // after "Overwrite All": for one the question comes back.
    bool SettleConflict(std::string& output)
    {
        std::uint8_t& overwriteAll = m_parser.CommandLineRecord().overwriteAll;
        while (platform::IsExistingFile(output)) {
            const bool isSource = IsListedSource(output);
            if (overwriteAll && !isSource)
                return true;
            if (isSource)
                platform::ShowMessage(output + "\nis a source document: a protected document cannot replace it. "
                                               "Please choose another name.",
                                      platform::ApplicationTitle(), platform::MsgIcon::Warning);
            TFrmRename dialog;
            dialog.EditExisting()->setText(Text(output));
            dialog.EditNew()->setText(Text(output));
            dialog.ButtOverwriteAll()->setVisible(m_count > 1);
            const int result = dialog.exec();
            const std::string name = dialog.EditNew()->text().toStdString();
            if (result != TFrmRename::ResultOk && result != TFrmRename::ResultAll)
                return false;
            if (result == TFrmRename::ResultAll)
                overwriteAll = 1;
            else if (name == output && !isSource)
                return true;
            if (!name.empty())
                output = BesideOf(name, output);
        }
        return true;
    }

    // The same path as a listed source, or the same file under another name.
    // The sources are looked up once, when the first output exists: this runs
    // for every such document, against every source.
    bool IsListedSource(const std::string& path)
    {
        if (m_sources.empty()) {
            for (int i = 0; i < m_count; ++i) {
                SourceFile& source = m_sources.emplace_back();
                source.path = platform::Utf16ToUtf8(m_parser.DocumentPath(i));
                struct stat st {};
                source.found = ::stat(source.path.c_str(), &st) == 0;
                source.device = st.st_dev;
                source.inode = st.st_ino;
            }
        }
        struct stat st {};
        const bool found = ::stat(path.c_str(), &st) == 0;
        return std::any_of(m_sources.begin(), m_sources.end(), [&](const SourceFile& source) {
            return source.path == path ||
                   (found && source.found && source.device == st.st_dev && source.inode == st.st_ino);
        });
    }

    // A name typed without a folder goes into the folder of the output it
    // replaces, not into wherever the program happened to start.
    static std::string BesideOf(const std::string& name, const std::string& output)
    {
        const std::string folder = platform::FolderOf(output);
        return name.front() == '/' || folder.empty() ? name : folder + "/" + name;
    }

    static std::string GroupsOf(const core::DocumentSettings& document)
    {
        switch (document.accessChoice) {
        case 0:
            return "everyone";
        case 2:
            return core::SelectedPublicationIds(core::NarrowField(document.publicationsText));
        default:
            return "";
        }
    }

    // Turns a key text into the binary key the builder starts from.
    bool DecodeKey(const std::string& keyText, core::KeyBuffer& keyBuffer)
    {
        std::memset(m_keyArea, 0, sizeof m_keyArea);
        const DECRY_t decry = m_server.Builder().DECRY;
        if (!decry || keyText.size() >= sizeof keyBuffer.keyText ||
            decry(keyText.c_str(), static_cast<std::int32_t>(keyText.size()), m_keyArea, KVQW_DECRY_KEY_TEXT) == 0)
            return false;
        std::memcpy(keyBuffer.keyText, m_keyArea, kBinaryKeySize);
        return true;
    }

    // Has the builder thread write the document while the window thread
    // looks after its messages. The builder's own failure is told here.
    bool Build(const BuildJob& job, core::KeyBuffer& keyBuffer)
    {
        const Clock::time_point started = Clock::now();
        BuilderSink sink;
        auto build = std::make_unique<core::MakeKVQThread>(
            m_server, job.source, job.output, m_flags, sink.Sink(),
            common::FromArray(job.params.unauthorisedMessage, sizeof job.params.unauthorisedMessage),
            common::FromArray(job.params.splashImagePath, sizeof job.params.splashImagePath), job.params, &keyBuffer,
            job.rightsSummary, job.finalOutput);
        m_progress.Update();
        while (build->Running()) {
            sink.WaitForEnd(kWaitStepMs);
            if (sink.Percent() >= 0)
                m_progress.SetDocument(sink.Percent());
            m_progress.Update();
        }
        // The loop notices the end of the build at once: the builder wakes it
        // when it is done, and the last microseconds are spent yielding.
        m_times.building += Clock::now() - started;
        ++m_times.builds;
        const bool built = build->Result() != 0;
        // Its thread still notes the end in the log: it is joined at the next
        // build, or when the run ends, by when it is long done.
        m_finishedBuild = std::move(build);
        if (built)
            return true;
        const std::string error = sink.FirstError();
        if (!error.empty())
            ShowError(common::ReplaceAll(error, job.output, job.finalOutput));
        return false;
    }

    // Registers the built document with its rights. A document the server
    // already knows (by its hash) keeps the key it is registered with, so the
    // copies already handed out go on opening: when the server gives back
    // another key than the one the document was built with, the document is
    // built again with the registered key and hash.
    bool Register(const core::DocumentSettings& document, const BuildJob& job)
    {
        const core::BuildParams& params = job.params;
        m_server.docHash = common::FromArray(m_keyBuffer.hashText, sizeof m_keyBuffer.hashText);
        m_server.docKey = common::FromArray(m_keyBuffer.keyText, sizeof m_keyBuffer.keyText);
        m_server.docTitle = platform::Utf16ToUtf8(core::WideField(document.title));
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
        if (!Request([&] { return m_server.PublishDocument(); }))
            return false;
        if (m_server.docKey == builtKey)
            return true;
        core::KeyBuffer registered{};
        if (!DecodeKey(m_server.docKey, registered)) {
            ShowError("The key the server keeps for " + m_server.docTitle + " cannot be read.", "Publish");
            return false;
        }
        common::CopyToArray(registered.hashText, sizeof registered.hashText, m_server.docHash);
        registered.rebuild = 1;
        const bool rebuilt = Build(job, registered);
        std::memset(&registered, 0, sizeof registered);
        return rebuilt;
    }

    template <typename Step>
    bool Request(Step&& step)
    {
        const Clock::time_point started = Clock::now();
        const bool ok = step();
        m_times.serverRequests += Clock::now() - started;
        return ok;
    }

    void SetInfo(const std::string& text)
    {
        m_progress.SetInfo(text);
        m_progress.Update();
    }

    cmdline::CmdLineParser& m_parser;
    server::OrvanServer& m_server;
    TFrmProtStat& m_status;
    ProgressView& m_progress;
    PrintBlock& m_print;
    const bool m_publishAll;
    const int m_count;
    core::BuildContext m_context;
    core::BuildFlags m_flags;
    core::KeyBuffer m_keyBuffer{};
    std::uint8_t m_keyArea[KVQW_DECRY_MODE1_LIMIT] = {};
    PublishRunTimes m_times;
    std::unique_ptr<core::MakeKVQThread> m_finishedBuild;
    std::vector<SourceFile> m_sources;
};

}  // namespace

void TForm1::ButtOKClick(QObject* sender)
{
    const std::vector<int> selected = SelectedFileRows();
    if (selected.empty())
        return;
    std::optional<PrintBlock> print;
    try {
        print.emplace();
    } catch (const std::bad_alloc&) {
        ShowError(platform::LowMemoryError());
        return;
    }
    const bool publishAll = sender == ui->ButtOKAll;
    const int start = selected.front();
    const int count = m_parser->DocumentCount();

    auto* progress = new TFrmProcessing(kApplyingText);
    if (!m_statusWindow)
        m_statusWindow = std::make_unique<TFrmProtStat>();
    progress->ProgressBar2()->setValue(10);
    SaveSettings();
    hide();
    progress->show();

    try {
        const ServerInUse inUse(*this);
        ProgressView view(*progress);
        PublishRun run(*m_parser, *m_server, *m_statusWindow, view, *print, publishAll);
        run.Run(start);
        m_lastRunTimes = run.Times();
        view.Finish();
    } catch (...) {
        // Whatever went wrong is told by the application; the window must
        // not stay hidden behind it.
        progress->close();
        show();
        throw;
    }
    progress->close();

    if (start == count - 1 || publishAll) {
        m_statusWindow->exec();
        m_statusWindow.reset();
        close();
        return;
    }
    SelectOnlyFileRow(start + 1);
    show();
}
