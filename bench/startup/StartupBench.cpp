// Start-up with many documents: the main window started with 100 and with
// 1,000 source files on its command line, shown, and ended as soon as its
// first events are processed; and, for scale, a trivial Qt Widgets program
// that shows one empty window the same way. Each start is a process of its
// own (this program started again), on Qt's offscreen platform; the table
// gives the median and the best wall time, and the ratios.
//
//   bench_startup [--runs N]

#include "TestSupport.h"
#include "platform/FileDescriptor.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "platform/Shell.h"
#include "platform/Utf.h"
#include "platform/qt/QtPlatform.h"
#include "../BenchRuns.h"
#include "gui/mainwindow/MainWindow.h"
#include "gui/WriterApplication.h"

#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using bench::Best;
using bench::Median;

// The child: the main window with the documents named after the options.
int StartWindow(int argc, char** argv)
{
    testsupport::UseFreshDataFolder();
    int appArgc = 1;
    WriterApplication app(appArgc, argv);
    platform::QtPlatform qtPlatform;
    platform::StreamMessageBoxes messages(std::cerr);
    platform::InstallMessageBoxes(&messages);
    std::vector<std::u16string> arguments{platform::Utf8ToUtf16(platform::ProgramPath())};
    for (int i = 2; i < argc; ++i)
        arguments.push_back(platform::Utf8ToUtf16(argv[i]));
    MainWindow window(arguments);
    window.show();
    QTimer::singleShot(0, &app, &QApplication::quit);
    const int result = app.exec();
    platform::InstallMessageBoxes(nullptr);
    return window.Parser().DocumentCount() == argc - 2 ? result : 1;
}

int StartTrivial(int argc, char** argv)
{
    int appArgc = 1;
    QApplication app(appArgc, argv);
    QWidget window;
    window.show();
    QTimer::singleShot(0, &app, &QApplication::quit);
    return app.exec();
}

double RunSeconds(const std::string& program, const std::vector<std::string>& arguments)
{
    const auto start = std::chrono::steady_clock::now();
    const int pid = platform::StartProgram(program, arguments);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    platform::OpenStandardDescriptors();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (argc >= 2 && std::strcmp(argv[1], "--window") == 0)
        return StartWindow(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--trivial") == 0)
        return StartTrivial(argc, argv);

    int runs = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) < 0)
        return 1;
    const testsupport::TempDir folder;
    std::vector<std::string> sources;
    for (int i = 0; i < 1000; ++i) {
        sources.push_back(folder.File("source-" + std::to_string(i) + ".swf"));
        testsupport::WriteFile(sources.back(), "FWS source " + std::to_string(i));
    }
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<double> seconds = {};
    };
    std::vector<std::string> hundred = {"--window"};
    hundred.insert(hundred.end(), sources.begin(), sources.begin() + 100);
    std::vector<std::string> thousand = {"--window"};
    thousand.insert(thousand.end(), sources.begin(), sources.end());
    std::vector<Case> cases = {
        {"trivial Qt Widgets program", {"--trivial"}},
        {"main window, 100 documents", hundred},
        {"main window, 1,000 documents", thousand},
    };
    for (int run = 0; run < runs; ++run) {
        for (Case& c : cases) {
            const double seconds = RunSeconds(self, c.arguments);
            if (seconds < 0) {
                std::fprintf(stderr, "%s failed\n", c.name);
                return 1;
            }
            c.seconds.push_back(seconds);
        }
    }
    std::printf("%-32s %9s %9s\n", "", "median s", "best s");
    for (const Case& c : cases)
        std::printf("%-32s %9.3f %9.3f\n", c.name, Median(c.seconds), Best(c.seconds));
    std::printf("\n%-44s %6s %8s   target\n", "", "best", "median");
    std::printf("%-44s %6.2f %8.2f   at most 1.5\n", "1,000 documents / 100 documents", Best(cases[2].seconds) / Best(cases[1].seconds),
                Median(cases[2].seconds) / Median(cases[1].seconds));
    std::printf("%-44s %6.2f %8.2f\n", "100 documents / trivial program", Best(cases[1].seconds) / Best(cases[0].seconds),
                Median(cases[1].seconds) / Median(cases[0].seconds));
    return 0;
}
