// jxd publish side by side against one document at a time: the same number
// of sources published by `jxd publish --jobs 1` and by `jxd publish --jobs N`
// against the reference server with a wait before every answer (a far
// server), in one run. Prints both rates, their ratio and the CPU time each
// took (user and system, of jxd and its threads; the server's own is not
// counted).
//
//   bench_publish_jobs [--documents D] [--kib K] [--delay-ms M] [--jobs N]
//
// Defaults: 500 documents of 64 KiB, 50 ms, 8 jobs. Sources, documents and
// the server's database are written under $TMPDIR (default /tmp) and removed
// at the end.

#include "RefServer.h"
#include "TestSupport.h"
#include "platform/FileDescriptor.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int documents = 500;
    std::size_t kib = 64;
    int delayMs = 50;
    int jobs = 8;
};

struct RunFigures {
    double seconds = 0;
    double cpuSeconds = 0;
    int exitStatus = -1;
    int published = 0;
};

double Seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Sources whose bytes differ, so each is a document of its own.
std::vector<std::string> WriteSources(const std::string& folder, int count, std::size_t bytes, const std::string& tag)
{
    std::vector<std::string> paths;
    std::string block(bytes, '\0');
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    for (int i = 0; i < count; ++i) {
        const std::string head = "FWS\x0A " + tag + " " + std::to_string(i) + "\n";
        std::string content = head + block.substr(head.size());
        paths.push_back(folder + "/" + tag + "-" + std::to_string(i) + ".swf");
        std::ofstream(paths.back(), std::ios::binary) << content;
    }
    return paths;
}

RunFigures RunJxd(int jobs, const std::vector<std::string>& sources)
{
    std::vector<std::string> arguments{testsupport::BinFolder() + "/jxd", "publish", "--jobs", std::to_string(jobs)};
    arguments.insert(arguments.end(), sources.begin(), sources.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    RunFigures figures;
    const Clock::time_point started = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        std::exit(1);
    }
    int status = 0;
    rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    figures.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    figures.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    figures.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    posix_spawn_file_actions_destroy(&actions);
    for (const std::string& source : sources)
        figures.published += std::filesystem::exists(source.substr(0, source.rfind('.')) + ".jxd");
    return figures;
}

Options Parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--documents")
            options.documents = std::atoi(value);
        else if (name == "--kib")
            options.kib = std::strtoul(value, nullptr, 10);
        else if (name == "--delay-ms")
            options.delayMs = std::atoi(value);
        else if (name == "--jobs")
            options.jobs = std::atoi(value);
        else {
            std::fprintf(stderr, "unknown option %s\n", name.c_str());
            std::exit(2);
        }
    }
    if (argc % 2 == 0) {
        std::fprintf(stderr, "%s needs a value\n", argv[argc - 1]);
        std::exit(2);
    }
    return options;
}

void Report(const char* label, int documents, const RunFigures& figures)
{
    std::printf("%-10s %4d/%d published  %8.2f s  %7.1f documents/s  CPU %6.2f s (%5.1f %% of one core)  exit %d\n",
                label, figures.published, documents, figures.seconds, figures.published / figures.seconds,
                figures.cpuSeconds, 100 * figures.cpuSeconds / figures.seconds, figures.exitStatus);
}

}  // namespace

int main(int argc, char** argv)
{
    platform::OpenStandardDescriptors();
    const Options options = Parse(argc, argv);
    testsupport::UseFreshDataFolder();
    testsupport::RefServer server({.delayMs = options.delayMs});
    const testsupport::TempDir folder;
    const std::size_t bytes = options.kib << 10;
    std::printf("jxd publish: %d documents of %zu KiB, server answers after %d ms, %u cores\n", options.documents,
                options.kib, options.delayMs, std::thread::hardware_concurrency());

    std::filesystem::create_directory(folder.File("one"));
    std::filesystem::create_directory(folder.File("many"));
    const RunFigures one = RunJxd(1, WriteSources(folder.File("one"), options.documents, bytes, "one"));
    Report("--jobs 1", options.documents, one);
    const RunFigures many =
        RunJxd(options.jobs, WriteSources(folder.File("many"), options.documents, bytes, "many"));
    const std::string label = "--jobs " + std::to_string(options.jobs);
    Report(label.c_str(), options.documents, many);

    const double ratio = (many.published / many.seconds) / (one.published / one.seconds);
    std::printf("ratio %.2fx (target at least 6x)\n", ratio);
    return one.exitStatus == 0 && many.exitStatus == 0 ? 0 : 1;
}
