// Publish All through the main window against the reference server: many
// small documents, and a few large ones. The time runs from the click to the
// moment the status window appears, and is split into the builder threads,
// the server requests (both as the run measures them itself) and the rest:
// window work, message loops and waiting.
//
//   bench_publish [--small N] [--small-kib K] [--large N] [--large-mib M] [--runs R]
//
// The window runs on Qt's offscreen platform in this process. Sources,
// documents and the server's database are written under $TMPDIR (default
// /tmp) and removed at the end; each run publishes fresh sources, registered
// under hashes of their own.

#include "RefServer.h"
#include "core/publish/PublishEngine.h"
#include "TestSupport.h"
#include "platform/Application.h"
#include "platform/FileDescriptor.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "platform/Utf.h"
#include "platform/qt/QtPlatform.h"
#include "gui/mainwindow/MainWindow.h"
#include "gui/publish/StatusWindow.h"
#include "gui/widgets/PublishButton.h"
#include "gui/WriterApplication.h"

#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int small = 200;
    std::size_t smallKiB = 16;
    int large = 4;
    std::size_t largeMiB = 256;
    int runs = 3;
};

struct RunFigures {
    double total = 0;  // seconds from the click to the status window
    double building = 0;
    double server = 0;
    double saving = 0;  // one save of the settings, which each run begins with (part of the rest)
    int rows = 0;  // rows of the status window that say "succeeded"
    double Rest() const { return total - building - server; }
};

double Seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// A source whose first bytes make it a document of its own (its own hash).
void WriteSource(const std::string& path, std::size_t bytes, const std::string& tag)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string head = "FWS\x0A " + tag + "\n";
    out << head;
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    for (std::size_t written = head.size(); written < bytes;) {
        const std::size_t n = std::min(block.size(), bytes - written);
        out.write(block.data(), static_cast<std::streamsize>(n));
        written += n;
    }
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// Closes the status window as soon as it shows and notes when that was.
class StatusWatch : public QObject {
public:
    StatusWatch() { QCoreApplication::instance()->installEventFilter(this); }

    std::optional<Clock::time_point> shownAt;
    int succeeded = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && !shownAt) {
            if (auto* status = qobject_cast<StatusWindow*>(watched)) {
                shownAt = Clock::now();
                QTreeWidget* rows = status->LVStat();
                for (int row = 0; row < rows->topLevelItemCount(); ++row)
                    succeeded += rows->topLevelItem(row)->text(StatusWindow::ColumnStatus) == "succeeded";
                QTimer::singleShot(0, status, [status] { status->accept(); });
            }
        }
        return false;
    }
};

// Keeps the times of the last publish run, as the run measures them itself.
class RunTimes : public core::PublishTimingRecorder {
public:
    RunTimes() { core::InstallPublishTimingRecorder(this); }
    ~RunTimes() override { core::InstallPublishTimingRecorder(nullptr); }
    void RunEnded(const core::PublishRunTimes& times) override { last = times; }

    core::PublishRunTimes last;
};

// Lets the application's own loop run once, so that the exit the ending run
// asked for does not cut short the next run's windows.
void SettleEventLoops()
{
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

RunFigures PublishAll(const std::vector<std::string>& sources)
{
    std::vector<std::u16string> arguments{platform::Utf8ToUtf16(platform::ProgramPath())};
    for (const std::string& source : sources)
        arguments.push_back(platform::Utf8ToUtf16(source));
    MainWindow window(arguments);
    window.show();
    QCoreApplication::processEvents();

    RunFigures figures;
    const Clock::time_point saveStarted = Clock::now();
    window.SaveSettings();
    figures.saving = Seconds(Clock::now() - saveStarted);

    StatusWatch watch;
    RunTimes times;
    auto* button = window.findChild<PublishButton*>("ButtOKAll");
    const Clock::time_point clicked = Clock::now();
    button->click();

    figures.total = watch.shownAt ? Seconds(*watch.shownAt - clicked) : 0;
    figures.building = Seconds(times.last.building);
    figures.server = Seconds(times.last.serverRequests);
    figures.rows = watch.succeeded;
    SettleEventLoops();
    return figures;
}

// The settings file on a window without documents: a load (the window's first
// showing) and a save (every Publish) of every key, each the best of `times`.
void ReportSettingsFile(int times)
{
    MainWindow window({platform::Utf8ToUtf16(platform::ProgramPath())});
    window.SaveSettings();  // a file that holds every key
    double load = std::numeric_limits<double>::max();
    double save = load;
    for (int i = 0; i < times; ++i) {
        const Clock::time_point loadStarted = Clock::now();
        window.LoadSettings();
        const Clock::time_point saveStarted = Clock::now();
        window.SaveSettings();
        load = std::min(load, Seconds(saveStarted - loadStarted));
        save = std::min(save, Seconds(Clock::now() - saveStarted));
    }
    std::printf("Settings file: load %.2f ms, save %.2f ms (best of %d)\n\n", load * 1e3, save * 1e3, times);
}

void Report(const std::string& name, int documents, const std::vector<RunFigures>& runs)
{
    // The run least disturbed by other work on the machine, and the median.
    std::vector<RunFigures> sorted = runs;
    std::sort(sorted.begin(), sorted.end(), [](const RunFigures& a, const RunFigures& b) { return a.total < b.total; });
    for (const auto& [label, figures] : {std::pair{"best", sorted.front()}, {"median", sorted[sorted.size() / 2]}}) {
        const double total = figures.total;
        std::printf("%-14s %-6s %9.1f ms %9.1f ms %5.1f %% %9.1f ms %5.1f %% %9.1f ms %5.1f %% %7.1f ms  %d/%d\n",
                    name.c_str(), label, total * 1e3, figures.building * 1e3, 100 * figures.building / total,
                    figures.server * 1e3, 100 * figures.server / total, figures.Rest() * 1e3,
                    100 * figures.Rest() / total, figures.saving * 1e3, figures.rows, documents);
    }
}

void RunSet(int runCount, int count, std::size_t bytes, const std::string& name)
{
    if (count <= 0)
        return;
    std::vector<RunFigures> runs;
    for (int run = 0; run < runCount; ++run) {
        const testsupport::TempDir folder;
        std::vector<std::string> sources;
        for (int i = 0; i < count; ++i) {
            sources.push_back(folder.File("doc" + std::to_string(i) + ".swf"));
            WriteSource(sources.back(), bytes, name + " run " + std::to_string(run) + " document " + std::to_string(i));
        }
        runs.push_back(PublishAll(sources));
    }
    Report(name, count, runs);
}

Options Parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!value) {
            std::fprintf(stderr, "%s needs a value\n", arg.c_str());
            std::exit(2);
        }
        ++i;
        if (arg == "--small")
            options.small = std::atoi(value);
        else if (arg == "--small-kib")
            options.smallKiB = std::strtoul(value, nullptr, 10);
        else if (arg == "--large")
            options.large = std::atoi(value);
        else if (arg == "--large-mib")
            options.largeMiB = std::strtoul(value, nullptr, 10);
        else if (arg == "--runs")
            options.runs = std::max(1, std::atoi(value));
        else {
            std::fprintf(stderr, "unknown option %s\n", arg.c_str());
            std::exit(2);
        }
    }
    return options;
}

}  // namespace

int main(int argc, char** argv)
{
    platform::OpenStandardDescriptors();
    const Options options = Parse(argc, argv);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    testsupport::UseFreshDataFolder();
    int appArgc = 1;
    WriterApplication app(appArgc, argv);
    platform::QtPlatform qtPlatform;
    // Nothing may wait for an answer: every message is written out instead.
    platform::StreamMessageBoxes messages(std::cerr);
    platform::InstallMessageBoxes(&messages);

    testsupport::RefServer server;

    ReportSettingsFile(20);
    std::printf("%-14s %-6s %12s %12s %7s %12s %7s %12s %7s %10s  %s\n", "Publish All", "run", "total", "building",
                "", "server", "", "rest", "", "settings", "succeeded");
    RunSet(options.runs, options.small, options.smallKiB << 10,
           std::to_string(options.small) + " x " + std::to_string(options.smallKiB) + " KiB");
    RunSet(options.runs, options.large, options.largeMiB << 20,
           std::to_string(options.large) + " x " + std::to_string(options.largeMiB) + " MiB");
    platform::InstallMessageBoxes(nullptr);
    return 0;
}
