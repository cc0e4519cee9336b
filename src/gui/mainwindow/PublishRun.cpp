// The publish run started by Publish and Publish All: the main window's side
// of the publish engine (core/publish/PublishEngine). The engine publishes the
// selected document (with Publish All, it and every later one); the window
// answers its questions with the conflict window and the boxes, shows its
// progress in the progress window and its rows in the status window.

#include "common/Text.h"
#include "core/publish/PublishEngine.h"
#include "core/publish/PublishLedger.h"
#include "core/publish/BuildThread.h"
#include "platform/Application.h"
#include "platform/LowMemory.h"
#include "platform/MessageBox.h"
#include "platform/Utf.h"
#include "gui/mainwindow/MainWindow.h"
#include "gui/widgets/ElidedLabel.h"
#include "gui/publish/StatusWindow.h"
#include "gui/publish/ProgressWindow.h"
#include "gui/publish/ConflictWindow.h"
#include "core/server/OrvanServer.h"
#include "ui_MainWindow.h"

#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <chrono>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kApplyingText = "Applying document rights on ";
// The window thread looks after its messages at least this often while a
// document is being built.
constexpr int kWaitStepMs = 10;

QString Text(const std::string& text)
{
    return QString::fromStdString(text);
}

void ShowError(const std::string& text, const std::string& caption = platform::ApplicationTitle())
{
    platform::ShowMessage(text, caption, platform::MsgIcon::Error);
}

// The progress window as the run drives it. The run sets texts and bar
// positions at every step and lets the window system look after its messages;
// what it set is drawn at most once a frame, in one repaint, and messages are
// processed at least every kWaitStepMs. A progress bar repaints itself at
// once on every visible change, and drawing every step of a run over many
// small documents would take longer than building them.
class ProgressView {
public:
    explicit ProgressView(ProgressWindow& window) : m_window(window) {}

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

    ProgressWindow& m_window;
    QString m_info = m_window.LblInfo()->text();
    int m_overall = m_window.ProgressBar2()->value();
    int m_document = m_window.ProgressBar1()->value();
    bool m_changed = false;
    Clock::time_point m_drawn{};
    Clock::time_point m_processed{};
};

// The document list of the run: the window's documents, each next one taking
// the settings of the one just published.
class WindowList : public core::PublishList {
public:
    explicit WindowList(cmdline::CmdLineParser& parser) : m_parser(parser) {}
    int Count() const override { return m_parser.DocumentCount(); }
    core::DocumentSettings& Document(int index) override { return m_parser.Document(index); }
    void Finished(int index) override { m_parser.CopyDocumentSettings(index + 1, index); }

private:
    cmdline::CmdLineParser& m_parser;
};

// What the run asks and tells, through the window's dialogs and boxes.
class WindowClient : public core::PublishClient {
public:
    WindowClient(StatusWindow& status, ProgressView& progress, ProgressWindow& progressWindow,
                 const cmdline::CmdLineParser& parser, void* owner)
        : m_status(status), m_progress(progress), m_progressWindow(progressWindow), m_parser(parser), m_owner(owner)
    {
    }

    // The last document that had a row, so far.
    int LastRow() const { return m_lastRow; }

    core::ConflictAnswer OutputExists(const core::OutputConflict& conflict) override
    {
        ConflictWindow dialog;
        dialog.EditExisting()->setText(Text(conflict.output));
        dialog.EditNew()->setText(Text(conflict.output));
        dialog.ButtOverwriteAll()->setVisible(conflict.replaceAllOffered);
        const int result = dialog.exec();
        core::ConflictAnswer answer;
        answer.name = dialog.EditNew()->text().toStdString();
        answer.choice = result == ConflictWindow::ResultAll  ? core::ConflictAnswer::Choice::ReplaceAll
                        : result == ConflictWindow::ResultOk ? core::ConflictAnswer::Choice::Replace
                                                         : core::ConflictAnswer::Choice::Skip;
        return answer;
    }

    bool AlreadyPublished(const std::string& title, const std::string& question) override
    {
        return server::AskAlreadyPublished(question, m_owner);
    }

    void Progress(const core::PublishProgress& progress) override
    {
        // Once stopped, the next document is not begun: it is not named.
        if (progress.index != m_shownIndex && !StopRequested()) {
            m_shownIndex = progress.index;
            const std::u16string source = m_parser.DocumentPath(progress.index);
            m_progressWindow.ShowDocument(progress.index + 1, progress.count,
                                          QString::fromStdU16String(cmdline::CmdLineParser::FileNameOf(source, false)));
        }
        m_progress.SetInfo(progress.info);
        // Bars a document has not set yet stay where the run left them.
        if (progress.overall >= 0)
            m_progress.SetOverall(progress.overall);
        if (progress.document >= 0)
            m_progress.SetDocument(progress.document);
        m_progress.Update();
    }

    void Row(const core::DocumentOutcome& outcome) override
    {
        m_lastRow = outcome.index;
        using Status = core::DocumentOutcome::Status;
        // A document the stop kept from being begun was skipped, as the user
        // asked; one whose request the user cancelled says so.
        if ((outcome.status == Status::Stopped && !outcome.cancelled) || outcome.status == Status::NotStarted) {
            AddSkippedRow(outcome.index);
            return;
        }
        m_status.AddRow(Text(outcome.source), Text(outcome.output), Text(outcome.StatusText()), Text(outcome.detail),
                        outcome.documentId);
    }

    void AddSkippedRow(int index)
    {
        m_status.AddRow(QString::fromStdU16String(m_parser.DocumentPath(index)), QString(),
                        QStringLiteral("failed - Skipped"));
    }

    // "Stop after this document": the run stops before the next document is
    // begun, never between the build and the registration of the current
    // one (which has had no row yet then). Pressed before the run's first
    // row, while the run gets ready, it stops after the first document.
    bool StopRequested() override
    {
        return m_progressWindow.StopRequested() && m_lastRow >= 0 && m_lastRow >= m_shownIndex;
    }

private:
    StatusWindow& m_status;
    ProgressView& m_progress;
    ProgressWindow& m_progressWindow;
    const cmdline::CmdLineParser& m_parser;
    void* m_owner;
    int m_shownIndex = -1;  // the document the progress window names
    int m_lastRow = -1;
};

// Opens the publish ledger on a worker thread while the progress window looks
// after its messages: the open checks every page of the file, which grows
// with each document published, lays a new file out with the disk flushed,
// and waits while another process writes to it.
std::unique_ptr<core::PublishLedger> OpenLedger(ProgressView& view)
{
    std::future<std::unique_ptr<core::PublishLedger>> opening =
        std::async(std::launch::async, [] { return std::make_unique<core::PublishLedger>(); });
    while (opening.wait_for(std::chrono::milliseconds(kWaitStepMs)) != std::future_status::ready)
        view.Update();
    return opening.get();
}

}  // namespace

void MainWindow::ButtOKClick(QObject* sender)
{
    const std::vector<int> selected = SelectedFileRows();
    if (selected.empty())
        return;
    const bool publishAll = sender == ui->ButtOKAll;
    const int start = selected.front();
    const int count = m_parser->DocumentCount();

    if (!m_statusWindow)
        m_statusWindow = std::make_unique<StatusWindow>();
    std::unique_ptr<ProgressWindow> progressOwner(new ProgressWindow(kApplyingText));
    ProgressWindow* progress = progressOwner.get();
    progress->ProgressBar2()->setValue(10);
    ProgressView view(*progress);
    WindowClient client(*m_statusWindow, view, *progress, *m_parser, m_server->OwnerWindow());
    std::optional<core::PublishEngine> engine;
    try {
        engine.emplace(*m_server, client);
    } catch (const std::bad_alloc&) {
        ShowError(platform::LowMemoryError());
        return;
    }
    engine->SetReplaceAllFlag(&m_parser->CommandLineRecord().overwriteAll);
    progressOwner.release();  // the window deletes itself when closed

    // With more than one document to go, the run can be ended after the
    // current one.
    if (publishAll && count - start > 1)
        progress->OfferStop();
    SaveSettings();
    hide();
    progress->show();

    // What the run registers is kept in the ledger, so a run the machine
    // lost is finished by the next one; without a ledger publishing goes on.
    std::unique_ptr<core::PublishLedger> ledger;
    try {
        const ServerInUse inUse(*this);
        ledger = OpenLedger(view);
        if (!ledger->Problem().empty())
            core::AppendDebugLog(ledger->Problem(), false);
        engine->SetLedger(ledger.get());
        WindowList list(*m_parser);
        if (core::PublishInTurn(*engine, list, start, publishAll) == core::RunEnd::Stopped) {
            for (int later = client.LastRow() + 1; later < count; ++later)
                client.AddSkippedRow(later);
        }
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
