#include "gui/upgrade/BatchUpgradeVerb.h"

#include "core/cmdline/CmdLineParser.h"
#include "common/Text.h"
#include "platform/Application.h"
#include "platform/MessageBox.h"
#include "platform/StopSignals.h"
#include "platform/Utf.h"
#include "gui/upgrade/BatchUpgradeWindow.h"
#include "core/upgrade/BatchUpgrade.h"
#include "core/upgrade/DocumentNames.h"
#include "core/upgrade/UpgradeStatus.h"

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>

#include <cstdlib>
#include <iostream>
#include <memory>

namespace upgrade {
namespace {

// How many documents that are not up to date the final message names.
constexpr int kListedFailures = 10;

int s_exitStatus = kExitUpToDate;

bool IsSet(const char* variable)
{
    const char* value = std::getenv(variable);
    return value && *value;
}

void ShowVerbMessage(const std::string& text, platform::MsgIcon icon)
{
    platform::ShowMessage(text, platform::ApplicationTitle(), icon);
}

std::string NothingFoundText(const std::vector<std::string>& names)
{
    std::string quoted;
    for (const std::string& name : names)
        quoted += (quoted.empty() ? "\"" : " \"") + name + "\"";
    return "No documents upgraded. Nothing found in : " + quoted +
           "\nPlease use wildcard (*.kvq) or a full document path.";
}

// Tells the outcome of an unattended run whose rows are written already;
// gives the exit status.
int TellOutcome(const BatchUpgradeWindow& window, const upgrade::BatchSummary& summary,
                const platform::StopSignals& stopSignals)
{
    std::string failures;
    int listed = 0;
    for (int row = 0; row < window.RowCount() && listed < kListedFailures; ++row) {
        const std::string status = window.RowStatus(row);
        if (IsUpToDate(status) || status == kStatusNotStarted || upgrade::IsNotProtected(status))
            continue;
        ++listed;
        failures += "\n" + window.RowPath(row) + ": " + status;
    }
    const std::size_t failed = summary.notUpToDate - summary.notStarted;
    if (failed > static_cast<std::size_t>(listed))
        failures += "\n... and " + std::to_string(failed - listed) + " more.";
    if (summary.stopped) {
        ShowVerbMessage("Batch document upgrade stopped by " + std::string(platform::SignalName(stopSignals.Signal())) +
                            ": " + std::to_string(summary.documents - summary.notStarted) + " of " +
                            std::to_string(summary.documents) + " documents done, " +
                            std::to_string(summary.notStarted) + " not started." + failures,
                        platform::MsgIcon::Warning);
        return stopSignals.ExitStatus();
    }
    if (failed == 0) {
        ShowVerbMessage("Batch document upgrade done. Documents are up to date.", platform::MsgIcon::Information);
        return kExitUpToDate;
    }
    ShowVerbMessage("Batch document upgrade done. " + std::to_string(failed) + " of " +
                        std::to_string(summary.documents - summary.notProtected) +
                        " documents are not up to date:" + failures,
                    platform::MsgIcon::Warning);
    return kExitNotUpToDate;
}

// A stop signal ends the waiting of an unattended run too: a box that waits
// for a click is closed with its cautious answer, and every later box is
// written to standard error, as where nobody sees a window. The run itself
// stops between two documents, as it always does.
class NoWaitingAfterStop {
public:
    explicit NoWaitingAfterStop(const platform::StopSignals& stopSignals)
        : m_stopSignals(stopSignals), m_console(std::cerr)
    {
        if (stopSignals.Descriptor() < 0)
            return;
        m_notifier = std::make_unique<QSocketNotifier>(stopSignals.Descriptor(), QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { Stopped(); });
    }
    ~NoWaitingAfterStop()
    {
        if (m_installed)
            platform::InstallMessageBoxes(m_previous);
    }
    NoWaitingAfterStop(const NoWaitingAfterStop&) = delete;
    NoWaitingAfterStop& operator=(const NoWaitingAfterStop&) = delete;

    // For a box about to be shown: the signal may have come while the window
    // thread was busy, before its event loop could notice it.
    void BeforeBox()
    {
        if (m_stopSignals.Signal() != 0)
            Stopped();
    }

private:
    void Stopped()
    {
        if (m_notifier)
            m_notifier->setEnabled(false);
        if (!m_installed) {
            m_previous = platform::InstalledMessageBoxes();
            platform::InstallMessageBoxes(&m_console);
            m_installed = true;
        }
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(window);
            if (dialog && dialog->isVisible() && dialog->isModal())
                dialog->reject();
        }
    }

    const platform::StopSignals& m_stopSignals;
    platform::StreamMessageBoxes m_console;
    std::unique_ptr<QSocketNotifier> m_notifier;
    platform::MessageBoxes* m_previous = nullptr;
    bool m_installed = false;
};

}  // namespace

void PrepareUnattendedRun(const std::vector<std::u16string>& arguments)
{
    // An empty QT_QPA_PLATFORM names no platform: it counts as unset.
    if (BatchUpgradeNames(arguments).empty() || IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") ||
        IsSet("QT_QPA_PLATFORM"))
        return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

void RunBatchUpgradeVerb(cmdline::CmdLineParser& parser, server::OrvanServer& server, QWidget* owner)
{
    std::vector<std::u16string> arguments;
    for (int i = 0; i < parser.ArgumentCount(); ++i)
        arguments.push_back(parser.Argument(i));
    const std::vector<std::string> names = BatchUpgradeNames(arguments);
    s_exitStatus = kExitUpToDate;
    const bool unattended = !names.empty();
    const core::DocumentSettings& flags = parser.CommandLineRecord();
    if (!unattended) {
        BatchUpgradeWindow window(owner, flags.makeBackup != 0, flags.showProgress != 0, server);
        // Without the reader library the program is ending already.
        if (!platform::IsTerminating())
            window.exec();
        return;
    }
    // A scheduler's time-out or Ctrl+C ends the run between two documents,
    // and ends at once any box that waits for a person at a display; each
    // line goes out as soon as its document is done, so even a killed run
    // has told what it did.
    const platform::StopSignals stopSignals;
    NoWaitingAfterStop noWaiting(stopSignals);
    BatchUpgradeWindow window(owner, flags.makeBackup != 0, flags.showProgress != 0, server);
    for (const std::string& name : names)
        window.AddFilesFromSpec(name);
    if (window.RowCount() == 0) {
        noWaiting.BeforeBox();
        ShowVerbMessage(NothingFoundText(names), platform::MsgIcon::Information);
        s_exitStatus = stopSignals.Signal() != 0 ? stopSignals.ExitStatus() : kExitNothingFound;
        return;
    }
    const upgrade::BatchSummary summary = window.UpgradeAll(&stopSignals.Flag(), [](const DocumentReport& report) {
        std::cout << ReportLine(report) << '\n' << std::flush;
    });
    noWaiting.BeforeBox();
    s_exitStatus = TellOutcome(window, summary, stopSignals);
    // A signal while the final box waited: the run was stopped all the same.
    if (stopSignals.Signal() != 0)
        s_exitStatus = stopSignals.ExitStatus();
}

int BatchUpgradeExitStatus()
{
    return s_exitStatus;
}

}  // namespace upgrade
