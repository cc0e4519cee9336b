// How long the window thread goes without running its event loop while the
// main window publishes many documents: Publish All clicked in the real main
// window, on Qt's offscreen platform, against the server and account the
// environment names (XDG_CONFIG_HOME, XDG_STATE_HOME; bench/gui/window.sh
// sets them). A timer of the window thread, armed again at every tick,
// measures its own lateness (the time from arming to the tick, less the
// interval) from the click until the status window has been closed. Each run
// publishes fresh sources with a fresh main window; the first run also makes
// the publish ledger and the settings file. Then the same timer runs over the
// idle main window for as long as the longest run: the baseline.
//
// On a shared machine much of the lateness is the machine's: the window
// thread ready to run but waiting for a processor (the kernel's run delay of
// the thread), or the whole process held off (a bystander thread that only
// sleeps is held off at the same time). The "own" figures leave that part
// out: what is left is the time the window thread spent on the program's own
// work or waits.
//
//   bench_window_lateness [--documents N] [--kib K] [--runs R] [--interval-ms I]
//                         [--history H] [--cold 1] [--worst W] [--stacks MS]
//
// Defaults: 200 documents of 16 KiB, 2 runs, a tick every 5 ms. --history H
// writes H documents of earlier runs into the publish ledger first, as a
// publisher's history; --cold 1 drops the ledger's pages from the page cache
// before each click, as after a while of other work. --worst W
// lists the W latest ticks of each run with the time since the click.
// --stacks MS takes the window thread's stack whenever it has gone MS
// milliseconds without a tick, and again every MS milliseconds while that
// lasts, and prints them: what the window thread did instead of looking after
// its messages. The signal that takes a stack cuts short the thread's waits,
// so the figures of such a run are not the window's own.
//
// Sources are written under $TMPDIR (default /tmp) and removed at the end,
// with the documents made from them.

#include "TestSupport.h"
#include "core/publish/PublishLedger.h"
#include "platform/Application.h"
#include "platform/FileDescriptor.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "platform/Utf.h"
#include "platform/qt/QtPlatform.h"
#include "gui/mainwindow/MainWindow.h"
#include "gui/publish/StatusWindow.h"
#include "gui/widgets/PublishButton.h"
#include "gui/widgets/WaitingView.h"
#include "gui/WriterApplication.h"

#include <QApplication>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <filesystem>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int documents = 200;
    std::size_t kib = 16;
    int runs = 2;
    int history = 0;  // rows of earlier runs in the ledger before the first run
    bool cold = false;  // the ledger's pages dropped from the page cache before each click
    int intervalMs = 5;
    int stacksMs = 0;  // 0: no stacks taken
    int worst = 0;
};

double Ms(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// A source whose first bytes make it a document of its own (its own hash).
void WriteSource(const std::string& path, std::size_t bytes, const std::string& tag)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string head = "FWS\x0A " + tag + "\n";
    out << head;
    std::string block(std::max<std::size_t>(bytes, 1), '\0');
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    if (bytes > head.size())
        out.write(block.data(), static_cast<std::streamsize>(bytes - head.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// Where the window thread stands: the time of its latest tick, read by the
// stack sampler's thread.
std::atomic<Clock::rep> g_lastTick{0};

// One tick of the lateness timer.
struct Tick {
    Clock::time_point armed;
    Clock::time_point at;
    double lateMs;
    double waitedMs;  // of the lateness, ready to run but waiting for a processor
    QString window;  // the active window's class when noted
    double machineMs = 0;  // of the lateness, the machine's: waitedMs and the process held off
    double OwnMs() const { return std::max(0.0, lateMs - machineMs); }
};

// The time the calling thread has spent ready to run but waiting for a
// processor, by the kernel's count (its schedstat run delay); read again
// from any thread, it stays that thread's.
class RunDelay {
public:
    RunDelay() : m_fd(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}
    ~RunDelay()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RunDelay(const RunDelay&) = delete;
    RunDelay& operator=(const RunDelay&) = delete;

    bool Known() const { return m_fd >= 0; }

    // Milliseconds; 0 when the kernel keeps no count.
    double Ms() const
    {
        char text[128];
        const ssize_t n = m_fd >= 0 ? ::pread(m_fd, text, sizeof text - 1, 0) : -1;
        if (n <= 0)
            return 0;
        text[n] = '\0';
        unsigned long long running = 0, waiting = 0;
        return std::sscanf(text, "%llu %llu", &running, &waiting) == 2 ? waiting / 1e6 : 0;
    }

private:
    int m_fd;
};

// A single-shot timer of the window thread, armed again at every tick: each
// tick's lateness is the time from arming to the tick, less the interval.
class LatenessTimer : public QObject {
public:
    LatenessTimer(int intervalMs, bool noteWindows) : m_intervalMs(intervalMs), m_noteWindows(noteWindows)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setSingleShot(true);
        m_timer.setInterval(intervalMs);
        connect(&m_timer, &QTimer::timeout, this, [this] { Fire(); });
    }

    void Start()
    {
        m_ticks.clear();
        m_ticks.reserve(1 << 16);
        Arm(Clock::now());
    }

    // Stops and counts a tick that is due but not yet run as late until now.
    void Stop()
    {
        const Clock::time_point now = Clock::now();
        m_timer.stop();
        const double late = Ms(now - m_armed) - m_intervalMs;
        if (late > 0)
            m_ticks.push_back({m_armed, now, late, std::min(late, m_runDelay.Ms() - m_armedDelay), {}});
    }

    bool RunDelayKnown() const { return m_runDelay.Known(); }

    const std::vector<Tick>& Ticks() const { return m_ticks; }

private:
    void Arm(Clock::time_point now)
    {
        m_armed = now;
        m_armedDelay = m_runDelay.Ms();
        g_lastTick.store(now.time_since_epoch().count());
        m_timer.start();
    }

    void Fire()
    {
        const Clock::time_point now = Clock::now();
        const double late = Ms(now - m_armed) - m_intervalMs;
        Tick tick{m_armed, now, late, std::clamp(m_runDelay.Ms() - m_armedDelay, 0.0, std::max(late, 0.0)), {}};
        if (m_noteWindows)
            if (const QWidget* active = QApplication::activeWindow())
                tick.window = active->metaObject()->className();
        m_ticks.push_back(std::move(tick));
        Arm(now);
    }

    const int m_intervalMs;
    const bool m_noteWindows;
    QTimer m_timer;
    const RunDelay m_runDelay;  // of the window thread, which makes the timer
    Clock::time_point m_armed;
    double m_armedDelay = 0;
    std::vector<Tick> m_ticks;
};

// A thread of the process that only sleeps 2 ms at a time: the time it is
// held off beyond its sleep and its own wait for a processor is time the
// whole process was not run (the machine's host took the processors away),
// which the window thread loses too.
class Bystander {
public:
    Bystander()
    {
        m_thread = std::thread([this] { Watch(); });
    }
    ~Bystander()
    {
        m_stop.store(true);
        m_thread.join();
    }

    // Notes for each tick the part of its lateness the machine caused: its
    // wait for a processor and the times the process was held off meanwhile.
    void Attribute(std::vector<Tick>& ticks)
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        for (Tick& tick : ticks) {
            double heldOff = 0;
            for (const auto& [from, to] : m_heldOff) {
                const Clock::time_point start = std::max(from, tick.armed);
                const Clock::time_point end = std::min(to, tick.at);
                if (end > start)
                    heldOff += Ms(end - start);
            }
            tick.machineMs = std::min(std::max(tick.lateMs, 0.0), tick.waitedMs + heldOff);
        }
    }

private:
    void Watch()
    {
        const RunDelay runDelay;  // this thread's
        constexpr auto kSleep = std::chrono::milliseconds(2);
        while (!m_stop.load()) {
            const Clock::time_point before = Clock::now();
            const double delayBefore = runDelay.Ms();
            std::this_thread::sleep_for(kSleep);
            const Clock::time_point after = Clock::now();
            const double heldOff = Ms(after - before - kSleep) - (runDelay.Ms() - delayBefore);
            if (heldOff > 1.0) {
                const auto held = std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double, std::milli>(heldOff));
                const std::lock_guard<std::mutex> lock(m_lock);
                m_heldOff.emplace_back(after - held, after);
            }
        }
    }

    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> m_heldOff;
    std::thread m_thread;
};

// Takes the window thread's stack, by a signal to it, whenever it has gone a
// given time without a tick; once at that time, and again each such time
// while the stall lasts.
class StackSampler {
public:
    struct Sample {
        Clock::time_point stallFrom;  // the last tick before the stall
        Clock::time_point at;
        std::vector<void*> frames;
    };

    explicit StackSampler(int afterMs) : m_after(std::chrono::milliseconds(afterMs)), m_target(::pthread_self())
    {
        // The first backtrace loads the unwinder: not in the signal handler.
        void* warm[4];
        ::backtrace(warm, 4);
        struct sigaction action {};
        action.sa_handler = &StackSampler::OnSignal;
        action.sa_flags = SA_RESTART;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(kSignal, &action, &m_previous);
        m_thread = std::thread([this] { Watch(); });
    }

    ~StackSampler()
    {
        m_stop.store(true);
        m_thread.join();
        ::sigaction(kSignal, &m_previous, nullptr);
    }

    std::vector<Sample> Samples()
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_samples;
    }

private:
    static inline const int kSignal = SIGRTMIN + 5;
    static constexpr int kMaxFrames = 64;
    static inline void* s_frames[kMaxFrames];
    static inline std::atomic<int> s_depth{-1};

    static void OnSignal(int)
    {
        const int saved = errno;
        s_depth.store(::backtrace(s_frames, kMaxFrames));
        errno = saved;
    }

    void Watch()
    {
        Clock::rep sampledStall = 0;
        Clock::time_point next{};
        while (!m_stop.load()) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            const Clock::rep last = g_lastTick.load();
            if (last == 0)
                continue;
            const Clock::time_point lastTick{Clock::duration(last)};
            const Clock::time_point now = Clock::now();
            if (now - lastTick < m_after)
                continue;
            if (last != sampledStall) {
                sampledStall = last;
                next = now;
            }
            if (now < next)
                continue;
            next = now + m_after;
            s_depth.store(-1);
            ::pthread_kill(m_target, kSignal);
            for (int wait = 0; wait < 200 && s_depth.load() < 0; ++wait)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            const int depth = s_depth.load();
            if (depth <= 0)
                continue;
            const std::lock_guard<std::mutex> lock(m_lock);
            m_samples.push_back({lastTick, now, std::vector<void*>(s_frames, s_frames + depth)});
        }
    }

    const Clock::duration m_after;
    const pthread_t m_target;
    struct sigaction m_previous {};
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<Sample> m_samples;
    std::thread m_thread;
};

std::string FrameName(void* address)
{
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || !info.dli_fname)
        return "?";
    std::string module = info.dli_fname;
    module = module.substr(module.rfind('/') + 1);
    if (!info.dli_sname) {
        char offset[32];
        std::snprintf(offset, sizeof offset, "+0x%lx",
                      static_cast<unsigned long>(static_cast<char*>(address) - static_cast<char*>(info.dli_fbase)));
        return module + offset;
    }
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status), &std::free);
    std::string name = status == 0 && demangled ? demangled.get() : info.dli_sname;
    if (name.size() > 160)
        name = name.substr(0, 157) + "...";
    return name + " (" + module + ")";
}

void PrintStalls(const std::vector<StackSampler::Sample>& samples, Clock::time_point clicked)
{
    std::printf("Stacks of the window thread in its stalls (times since the click):\n");
    Clock::time_point stall{};
    for (const StackSampler::Sample& sample : samples) {
        if (sample.stallFrom != stall) {
            stall = sample.stallFrom;
            std::printf("stall from %.1f ms:\n", Ms(stall - clicked));
        }
        std::printf("  at %.1f ms (%.1f ms into it):\n", Ms(sample.at - clicked), Ms(sample.at - stall));
        // The first frames are the handler's and the signal trampoline's.
        for (std::size_t i = 2; i < sample.frames.size(); ++i)
            std::printf("    %s\n", FrameName(sample.frames[i]).c_str());
    }
    if (samples.empty())
        std::printf("  none\n");
}

struct Figures {
    double seconds = 0;
    std::size_t samples = 0;
    double max = 0, p99 = 0, p95 = 0, median = 0;
};

double Percentile(const std::vector<double>& sorted, int percent)
{
    if (sorted.empty())
        return 0;
    const std::size_t rank = (sorted.size() * static_cast<std::size_t>(percent) + 99) / 100;
    return sorted[std::max<std::size_t>(rank, 1) - 1];
}

// The ticks' lateness; `own`: less the part the machine caused (Bystander).
Figures Summarise(const std::vector<Tick>& ticks, double seconds, bool own)
{
    std::vector<double> late;
    for (const Tick& tick : ticks)
        late.push_back(own ? tick.OwnMs() : tick.lateMs);
    std::sort(late.begin(), late.end());
    Figures figures;
    figures.seconds = seconds;
    figures.samples = late.size();
    if (!late.empty()) {
        figures.max = late.back();
        figures.p99 = Percentile(late, 99);
        figures.p95 = Percentile(late, 95);
        figures.median = Percentile(late, 50);
    }
    return figures;
}

void PrintHeading()
{
    std::printf("%-10s %10s %8s %9s %9s %9s %9s\n", "lateness", "time", "samples", "max ms", "p99 ms", "p95 ms",
                "median ms");
}

void PrintFigures(const char* label, const Figures& figures)
{
    std::printf("%-10s %8.2f s %8zu %9.1f %9.1f %9.1f %9.2f\n", label, figures.seconds, figures.samples, figures.max,
                figures.p99, figures.p95, figures.median);
}

void PrintWorst(std::vector<Tick> ticks, int count, Clock::time_point clicked)
{
    std::sort(ticks.begin(), ticks.end(), [](const Tick& a, const Tick& b) { return a.lateMs > b.lateMs; });
    std::printf("The %d latest ticks of the run (the stall ended at the tick):\n", count);
    for (int i = 0; i < count && i < static_cast<int>(ticks.size()); ++i)
        std::printf("  %7.1f ms late (%5.1f ms of it the machine's), tick at %8.1f ms since the click, "
                    "active window %s\n",
                    ticks[i].lateMs, ticks[i].machineMs, Ms(ticks[i].at - clicked),
                    ticks[i].window.isEmpty() ? "none" : qPrintable(ticks[i].window));
}

// Answers the status window as soon as it shows and notes how the run went.
class StatusWatch : public QObject {
public:
    StatusWatch() { QCoreApplication::instance()->installEventFilter(this); }
    ~StatusWatch() override { QCoreApplication::instance()->removeEventFilter(this); }

    std::optional<Clock::time_point> shownAt;
    int succeeded = 0;
    int rows = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && !shownAt)
            if (auto* status = qobject_cast<StatusWindow*>(watched)) {
                shownAt = Clock::now();
                QTreeWidget* list = status->LVStat();
                rows = list->topLevelItemCount();
                for (int row = 0; row < rows; ++row)
                    succeeded += list->topLevelItem(row)->text(StatusWindow::ColumnStatus) == "succeeded";
                QTimer::singleShot(0, status, [status] { status->accept(); });
            }
        return false;
    }
};

// Counts the messages a run gives; each is written to standard error too.
class CountedBoxes : public platform::StreamMessageBoxes {
public:
    CountedBoxes() : StreamMessageBoxes(std::cerr) {}
    platform::MsgResult Show(const platform::MessageRequest& request) override
    {
        ++shown;
        return StreamMessageBoxes::Show(request);
    }
    int shown = 0;
};

std::unique_ptr<MainWindow> ShowWindow(const std::vector<std::string>& sources)
{
    std::vector<std::u16string> arguments{platform::Utf8ToUtf16(platform::ProgramPath())};
    for (const std::string& source : sources)
        arguments.push_back(platform::Utf8ToUtf16(source));
    auto window = std::make_unique<MainWindow>(arguments);
    window->show();
    return window;
}

// Runs the application's own loop for `ms` milliseconds.
void RunLoopFor(int ms)
{
    QTimer::singleShot(ms, Qt::PreciseTimer, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

std::vector<std::string> WriteSources(const testsupport::TempDir& folder, int run, const Options& options)
{
    const std::string runFolder = folder.File("run " + std::to_string(run));
    std::filesystem::create_directory(runFolder);
    std::vector<std::string> sources;
    for (int i = 0; i < options.documents; ++i) {
        sources.push_back(runFolder + "/film " + std::to_string(i) + ".swf");
        WriteSource(sources.back(), options.kib << 10, runFolder + " document " + std::to_string(i));
    }
    return sources;
}

// A publisher's history: `rows` documents of earlier runs in the ledger, as
// a run leaves them (begun, registered, done), with paths and hashes of their
// own.
void WriteHistory(int rows)
{
    core::PublishLedger ledger;
    for (int i = 0; i < rows; ++i) {
        char hash[65];
        char digest[65];
        for (int part = 0; part < 8; ++part) {
            std::snprintf(hash + part * 8, 9, "%08x", static_cast<unsigned>(i * 2654435761u + part * 40503u));
            std::snprintf(digest + part * 8, 9, "%08x", static_cast<unsigned>(i * 2246822519u + part * 3266489917u));
        }
        char folder[96];
        std::snprintf(folder, sizeof folder, "/home/publisher/films/catalogue/shelf-%03d/box-%d/", i / 1000,
                      i / 100 % 10);
        core::LedgerEntry entry;
        entry.source = std::string(folder) + "film " + std::to_string(i % 100) + ".swf";
        entry.sourceHash = hash;
        entry.settingsDigest = digest;
        entry.output = std::string(folder) + "film " + std::to_string(i % 100) + ".jxd";
        entry.publication = "7";
        entry.title = "film " + std::to_string(i % 100);
        entry.rights = "groups=7 validity=0 expire_after=0 checkat=0 printcode=-1 openlimit=0";
        const std::int64_t row = ledger.Begin(entry);
        ledger.Registered(row, 100000 + i);
        ledger.Done(row, entry.output);
    }
}

// Drops the ledger's pages from the page cache, as after a while of other
// work on the machine.
void DropLedgerFromCache()
{
    for (const char* suffix : {"", "-wal"}) {
        const int fd = ::open((core::PublishLedger::DefaultPath() + suffix).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

struct RunResult {
    Clock::time_point clicked;
    double seconds = 0;  // from the click until it returned, the status window closed
    std::chrono::duration<double> toStatus{};
    int succeeded = 0;
    std::vector<Tick> ticks;
    bool runDelayKnown = false;
    std::vector<StackSampler::Sample> stalls;
};

// Publish All clicked from the window's event loop, as a user's click is. The
// click returns once the status window is closed.
RunResult PublishAll(const std::vector<std::string>& sources, const Options& options, Bystander& bystander)
{
    RunResult result;
    std::unique_ptr<MainWindow> window = ShowWindow(sources);
    RunLoopFor(200);  // the window shown and settled
    auto* button = window->findChild<PublishButton*>("ButtOKAll");
    if (!button) {
        std::fprintf(stderr, "bench_window_lateness: the window has no Publish All button\n");
        std::exit(1);
    }
    if (options.cold)
        DropLedgerFromCache();
    StatusWatch watch;
    LatenessTimer timer(options.intervalMs, options.worst > 0);
    std::unique_ptr<StackSampler> sampler;
    if (options.stacksMs > 0)
        sampler = std::make_unique<StackSampler>(options.stacksMs);
    Clock::time_point returned;
    QTimer::singleShot(0, button, [&] {
        timer.Start();
        result.clicked = Clock::now();
        button->click();
        timer.Stop();
        returned = Clock::now();
        QCoreApplication::exit(0);
    });
    QCoreApplication::exec();
    if (sampler) {
        result.stalls = sampler->Samples();
        sampler.reset();
    }
    window.reset();
    // A close at the run's end may have asked every loop to end: let that
    // pass before the next loop runs.
    RunLoopFor(0);
    result.seconds = std::chrono::duration<double>(returned - result.clicked).count();
    if (watch.shownAt)
        result.toStatus = *watch.shownAt - result.clicked;
    result.succeeded = watch.succeeded;
    result.ticks = timer.Ticks();
    bystander.Attribute(result.ticks);
    result.runDelayKnown = timer.RunDelayKnown();
    return result;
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
        if (arg == "--documents")
            options.documents = std::max(1, std::atoi(value));
        else if (arg == "--kib")
            options.kib = std::strtoul(value, nullptr, 10);
        else if (arg == "--history")
            options.history = std::max(0, std::atoi(value));
        else if (arg == "--cold")
            options.cold = std::string(value) == "1";
        else if (arg == "--runs")
            options.runs = std::max(1, std::atoi(value));
        else if (arg == "--interval-ms")
            options.intervalMs = std::max(1, std::atoi(value));
        else if (arg == "--stacks")
            options.stacksMs = std::max(0, std::atoi(value));
        else if (arg == "--worst")
            options.worst = std::max(0, std::atoi(value));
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
    if (!std::getenv("XDG_CONFIG_HOME") || !std::getenv("XDG_STATE_HOME")) {
        std::fprintf(stderr, "bench_window_lateness: XDG_CONFIG_HOME must hold the account and XDG_STATE_HOME the "
                             "log (bench/gui/window.sh sets both)\n");
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    platform::SetProgramPath(testsupport::BinFolder() + "/jxdwriter");
    // As the program sets itself up on an invisible platform: every message
    // is written out, no box waits for an answer.
    int appArgc = 1;
    WriterApplication app(appArgc, argv);
    platform::QtPlatform qtPlatform;
    const WaitingView waitingView;
    CountedBoxes boxes;
    platform::InstallMessageBoxes(&boxes);

    std::printf("Publish All of %d documents of %zu KiB through the main window, %d runs; the window thread's "
                "timer every %d ms\n",
                options.documents, options.kib, options.runs, options.intervalMs);
    if (options.history > 0) {
        const Clock::time_point started = Clock::now();
        WriteHistory(options.history);
        std::printf("a history of %d documents written into the publish ledger in %.1f s\n", options.history,
                    std::chrono::duration<double>(Clock::now() - started).count());
    }
    Bystander bystander;
    const testsupport::TempDir folder;
    bool allPublished = true;
    double longest = 0;
    std::vector<std::string> sources;
    for (int run = 1; run <= options.runs; ++run) {
        sources = WriteSources(folder, run, options);
        const RunResult result = PublishAll(sources, options, bystander);
        const double toStatus = result.toStatus.count();
        std::printf("\nrun %d%s: %d of %d rows succeeded, %d messages so far; %.2f s from the click to the status "
                    "window, %.1f documents/s\n",
                    run,
                    run > 1                ? ""
                    : options.history == 0 ? " (the first: the publish ledger and the settings file are made)"
                                           : " (the first: the settings file is made)",
                    result.succeeded, options.documents, boxes.shown, toStatus,
                    toStatus > 0 ? result.succeeded / toStatus : 0.0);
        PrintHeading();
        PrintFigures("run", Summarise(result.ticks, result.seconds, false));
        if (result.runDelayKnown)
            PrintFigures("run, own", Summarise(result.ticks, result.seconds, true));
        if (options.worst > 0)
            PrintWorst(result.ticks, options.worst, result.clicked);
        if (options.stacksMs > 0)
            PrintStalls(result.stalls, result.clicked);
        allPublished = allPublished && result.succeeded == options.documents;
        longest = std::max(longest, result.seconds);
    }

    // The baseline: the same timer over the main window, idle, as long as
    // the longest run.
    std::unique_ptr<MainWindow> window = ShowWindow(sources);
    RunLoopFor(200);
    LatenessTimer idleTimer(options.intervalMs, false);
    idleTimer.Start();
    const Clock::time_point idleFrom = Clock::now();
    RunLoopFor(static_cast<int>(longest * 1000));
    idleTimer.Stop();
    const double idleSeconds = std::chrono::duration<double>(Clock::now() - idleFrom).count();
    window.reset();
    RunLoopFor(0);
    std::printf("\nbaseline: the main window idle\n");
    PrintHeading();
    std::vector<Tick> idleTicks = idleTimer.Ticks();
    bystander.Attribute(idleTicks);
    PrintFigures("idle", Summarise(idleTicks, idleSeconds, false));
    if (idleTimer.RunDelayKnown())
        PrintFigures("idle, own", Summarise(idleTicks, idleSeconds, true));
    platform::InstallMessageBoxes(nullptr);
    return allPublished && boxes.shown == 0 ? 0 : 1;
}
