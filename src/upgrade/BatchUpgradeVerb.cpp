/*
 * Runs the batch upgrade verb from the command line, either as an interactive window or
 * unattended. BatchUpgradeNames finds "/batchup" as the first argument after the program and
 * collects the names that follow it. PrepareUnattendedRun only changes the environment, so it has
 * to run before the Qt application reads QT_QPA_PLATFORM. RunBatchUpgradeVerb fills and runs the
 * window, prints one row per document and shows a summary message. The exit status it decides is
 * kept in a file-level variable that BatchUpgradeExitStatus hands out afterwards.
 */
#include "upgrade/BatchUpgradeVerb.h"

#include "cmdline/CmdLineParser.h"
#include "common/Text.h"
#include "platform/Application.h"
#include "platform/MessageBox.h"
#include "platform/Utf.h"
#include "upgrade/BatchKVQUpgrade.h"
#include "upgrade/UpgradeStatus.h"

#include <cstdlib>
#include <iostream>

namespace upgrade {
namespace {

// How many documents that are not up to date the final message names.
constexpr int kListedFailures = 10;

// Reset at the start of every run. It stays kExitUpToDate for interactive runs.
int s_exitStatus = kExitUpToDate;

// An unset variable and an empty one both count as not set.
bool IsSet(const char* variable)
{
    const char* value = std::getenv(variable);
    return value && *value;
}

void ShowVerbMessage(const std::string& text, platform::MsgIcon icon)
{
    platform::ShowMessage(text, platform::ApplicationTitle(), icon);
}

// For the names {"*.kvq", "a b"} the quoted list is "*.kvq" "a b": each name is in quotes and they
// are separated by single spaces.
std::string NothingFoundText(const std::vector<std::string>& names)
{
    std::string quoted;
    for (const std::string& name : names)
        quoted += (quoted.empty() ? "\"" : " \"") + name + "\"";
    return "No documents upgraded. Nothing found in : " + quoted +
           "\nPlease use wildcard (*.kvq) or a full document path.";
}

// Writes each row to standard output and tells the outcome; gives the exit
// status.
int ReportUnattendedRun(const TFrmBatchUpgrade& window)
{
    std::string failures;
    int failed = 0;
    for (int row = 0; row < window.RowCount(); ++row) {
        const std::string status = window.RowStatus(row);
        std::cout << window.RowPath(row) << '\t' << status << '\n';
        if (IsUpToDate(status))
            continue;
        // Only the first kListedFailures documents are named in the message. With 13 failures, 10
        // are listed and the text ends with "... and 3 more."
        if (++failed <= kListedFailures)
            failures += "\n" + window.RowPath(row) + ": " + status;
    }
    // The rows reach standard output before the message is shown.
    std::cout.flush();
    if (failed == 0) {
        ShowVerbMessage("Batch document upgrade done. Documents are up to date.", platform::MsgIcon::Information);
        return kExitUpToDate;
    }
    if (failed > kListedFailures)
        failures += "\n... and " + std::to_string(failed - kListedFailures) + " more.";
    ShowVerbMessage("Batch document upgrade done. " + std::to_string(failed) + " of " +
                        std::to_string(window.RowCount()) + " documents are not up to date:" + failures,
                    platform::MsgIcon::Warning);
    return kExitNotUpToDate;
}

}  // namespace

// Argument 0 is the program. The verb must be arguments[1], matched in any ASCII case. The
// /noprogress and /nobackup switches are left out in any case, and every other argument is kept as
// typed. The result is empty both when the verb is absent and when it has no names, and either
// case leads to the interactive window.
std::vector<std::string> BatchUpgradeNames(const std::vector<std::u16string>& arguments)
{
    std::vector<std::string> names;
    if (arguments.size() < 2 || common::LowerAscii(platform::Utf16ToUtf8(arguments[1])) != "/batchup")
        return names;
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        const std::string argument = platform::Utf16ToUtf8(arguments[i]);
        const std::string lower = common::LowerAscii(argument);
        if (lower != "/noprogress" && lower != "/nobackup")
            names.push_back(argument);
    }
    return names;
}

void PrepareUnattendedRun(const std::vector<std::u16string>& arguments)
{
    // Only unattended runs with no X or Wayland display get the offscreen platform. The last
    // argument 0 keeps any value the user has already set.
    if (BatchUpgradeNames(arguments).empty() || IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY"))
        return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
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
    // makeBackup and showProgress come from the parser's record, which the batch switches have
    // already cleared.
    TFrmBatchUpgrade window(owner, flags.makeBackup != 0, flags.showProgress != 0, server);
    if (!unattended) {
        // Without the reader library the program is ending already.
        if (!platform::IsTerminating())
            window.exec();
        return;
    }
    for (const std::string& name : names)
        window.AddFilesFromSpec(name);
    // Starts the upgrade of every listed row without user input. The rows hold their statuses when
    // it returns.
    window.ButtUpgradeClick();
    // No rows means that no name matched an existing file.
    if (window.RowCount() == 0) {
        ShowVerbMessage(NothingFoundText(names), platform::MsgIcon::Information);
        s_exitStatus = kExitNothingFound;
        return;
    }
    s_exitStatus = ReportUnattendedRun(window);
}

int BatchUpgradeExitStatus()
{
    return s_exitStatus;
}

}  // namespace upgrade
