// The unattended batch upgrade against the reference server: many small
// documents of format version 11, and a few large ones. For each set the real
// program (jxdwriter /batchup ... /NOPROGRESS) runs as a child process
// without a display; the table gives documents per second, the time per
// document, the time the builder alone takes for the same document, the
// difference (what the upgrade adds around the build) and the peak memory of
// the program (its maximum resident set).
//
//   bench_upgrade [--small N] [--small-kib K] [--large N] [--large-mib M] [--backup]
//
// Everything is written under $TMPDIR (default /tmp) and removed at the end.
// The time per document is taken from two runs, one over a single document
// and one over the rest (so a set needs 3 documents or more; 0 skips it), so
// the program's start is not counted.

#include "RefServer.h"
#include "TestDocumentWriter.h"
#include "TestSupport.h"
#include "common/Text.h"
#include "core/publish/BuildParams.h"
#include "platform/FileDescriptor.h"
#include "platform/FileSystem.h"
#include "platform/LowMemory.h"
#include "platform/Paths.h"
#include "core/server/OrvanServer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tuple>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr kvq::DocumentKey kKey = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 22, 33, 44, 55, 66};
const std::string kViewPng = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(20000, 'v');
const std::string kSplashJpeg = "\xFF\xD8\xFF\xE0" + std::string(30000, 's');

struct Options {
    int small = 200;
    std::size_t smallKiB = 256;
    int large = 20;
    std::size_t largeMiB = 64;
    bool backup = false;
    std::string folder;
};

struct ProgramRun {
    double seconds = 0;
    long peakKiB = 0;
    int upToDate = 0;  // lines of standard output that end in "up to date"
    bool ok = false;
};

struct SetResult {
    std::string name;
    int documents = 0;
    ProgramRun single;
    ProgramRun rest;
    double buildSeconds = 0;  // the builder alone, per document
};

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

std::string Content(std::size_t bytes, unsigned seed)
{
    std::string content(bytes, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : content) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return content;
}

kvqtest::TestDocument Document(const std::string& hash, std::string content)
{
    kvqtest::TestDocument document;
    document.formatVersion = 11;
    document.key = kKey;
    document.hashText = hash;
    document.content = std::move(content);
    std::strcpy(document.buildParams.viewText, "Licensed copy");
    std::strcpy(document.buildParams.unauthorisedMessage, "Ask the publisher for access.");
    document.buildParams.printAllowed = 1;
    const unsigned oldVersion[4] = {1, 0, 9, 300};
    std::copy(std::begin(oldVersion), std::end(oldVersion), document.buildParams.writerVersion);
    document.viewImage = kViewPng;
    document.splashImage = kSplashJpeg;
    return document;
}

// Writes `count` documents named doc-<i>.kvq into `folder` and registers each
// on the server.
bool MakeDocuments(server::OrvanServer& client, const std::string& folder, const std::string& set, int count,
                   std::size_t bytes)
{
    platform::CreateFolders(folder);
    for (int i = 0; i < count; ++i) {
        const std::string hash = set + "-" + std::to_string(i);
        std::string error;
        if (!kvqtest::WriteTestDocument(folder + "/doc-" + std::to_string(i) + ".kvq",
                                        Document(hash, Content(bytes, static_cast<unsigned>(i))), &error)) {
            std::fprintf(stderr, "cannot write a document: %s\n", error.c_str());
            return false;
        }
        client.docHash = hash;
        client.docKey = kvqtest::KeyText(kKey);
        client.docTitle = hash;
        if (!client.PublishDocument()) {
            std::fprintf(stderr, "cannot register a document: %s\n", client.ResponseText().c_str());
            return false;
        }
    }
    return true;
}

// The builder alone on what an upgrade hands it: a source of the same size,
// the images, the print block, the key and hash to keep. Seconds per build.
double BuildAlone(const server::OrvanServer& client, const std::string& folder, std::size_t bytes, int builds)
{
    const std::string source = folder + "/source.swf";
    const std::string view = folder + "/view.png";
    const std::string splash = folder + "/splash.jpg";
    testsupport::WriteFile(source, Content(bytes, 99));
    testsupport::WriteFile(view, kViewPng);
    testsupport::WriteFile(splash, kSplashJpeg);
    platform::LowBlock<core::PrintWatermarkParams> print;
    core::BuildParams params = Document("", "").buildParams;
    common::CopyToArray(params.viewImagePath, sizeof params.viewImagePath, view);
    common::CopyToArray(print->printImagePath, sizeof print->printImagePath, view);
    core::AttachPrintBlock(params, print);
    const std::string summary(600, 's');
    const auto start = Clock::now();
    for (int i = 0; i < builds; ++i) {
        core::KeyBuffer keyBuffer{};
        std::memcpy(keyBuffer.keyText, kKey.data(), kKey.size());
        common::CopyToArray(keyBuffer.hashText, sizeof keyBuffer.hashText, "kept-hash");
        keyBuffer.rebuild = 1;
        core::BuildParams copy = params;
        if (!client.Builder().BuildKVQ(source.c_str(), (folder + "/built.jxd").c_str(), 7, "Bench", "10000001",
                                       nullptr, params.unauthorisedMessage, splash.c_str(), &copy, &keyBuffer, 1,
                                       summary.c_str())) {
            std::fprintf(stderr, "the builder failed\n");
            return 0;
        }
    }
    const double perBuild = Seconds(start) / builds;
    for (const std::string& file : {source, view, splash, folder + "/built.jxd"})
        platform::RemoveFile(file);
    return perBuild;
}

// Runs the program unattended over `documents` without a display; its wall
// time, peak memory and how many documents it reports up to date.
ProgramRun Upgrade(const std::vector<std::string>& documents, bool backup, const std::string& outputFile)
{
    std::vector<std::string> arguments = {testsupport::BinFolder() + "/jxdwriter", "/batchup"};
    arguments.insert(arguments.end(), documents.begin(), documents.end());
    arguments.push_back("/NOPROGRESS");
    if (!backup)
        arguments.push_back("/NOBACKUP");
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // A real fork, not posix_spawn: a spawn that shares this process's memory
    // until exec hands the program this process's high-water mark, which the
    // kernel keeps across exec, and the peak would be the bench's (it held the
    // documents it wrote). A forked copy starts from what is resident now.
    ProgramRun run;
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (out < 0 || null < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(null, STDERR_FILENO) < 0)
            ::_exit(127);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = Seconds(start);
    run.peakKiB = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    for (const std::string& line : common::SplitLines(testsupport::ReadFile(outputFile)))
        run.upToDate += common::EndsWith(line, "\tup to date") ? 1 : 0;
    return run;
}

bool RunSet(server::OrvanServer& client, const Options& options, const std::string& name, int count,
            std::size_t bytes, SetResult& result)
{
    const std::string folder = options.folder + "/" + name;
    result.name = name;
    result.documents = count;
    std::fprintf(stderr, "%s: writing and registering %d documents of %zu KiB\n", name.c_str(), count, bytes >> 10);
    if (count < 3 || !MakeDocuments(client, folder, name, count, bytes))
        return false;
    // The documents just written go to the disk first: their writeback would
    // otherwise throttle the program's own writes.
    ::sync();
    std::vector<std::string> rest;
    for (int i = 1; i < count; ++i)
        rest.push_back(folder + "/doc-" + std::to_string(i) + ".kvq");
    std::fprintf(stderr, "%s: upgrading\n", name.c_str());
    // A first start over a name that matches nothing loads what a cold start
    // loads (libraries, fonts), so both timed runs start alike.
    Upgrade({folder + "/none-*.kvq"}, options.backup, folder + "/warm.out");
    result.single = Upgrade({folder + "/doc-0.kvq"}, options.backup, folder + "/single.out");
    result.rest = Upgrade(rest, options.backup, folder + "/rest.out");
    std::fprintf(stderr, "%s: the builder alone\n", name.c_str());
    result.buildSeconds = BuildAlone(client, folder, bytes, std::min(count, 20));
    std::filesystem::remove_all(folder);
    return result.single.ok && result.rest.ok && result.single.upToDate == 1 && result.rest.upToDate == count - 1 &&
           result.buildSeconds > 0;
}

void PrintTable(const std::vector<SetResult>& results)
{
    std::printf("%-6s %6s %9s %8s %12s %10s %11s %10s\n", "set", "docs", "total s", "docs/s", "ms per doc",
                "build ms", "overhead ms", "peak MiB");
    for (const SetResult& r : results) {
        const double total = r.single.seconds + r.rest.seconds;
        const double perDocument = (r.rest.seconds - r.single.seconds) / (r.documents - 2);
        std::printf("%-6s %6d %9.2f %8.1f %12.1f %10.1f %11.1f %10.1f\n", r.name.c_str(), r.documents, total,
                    r.documents / total, perDocument * 1000, r.buildSeconds * 1000,
                    (perDocument - r.buildSeconds) * 1000,
                    static_cast<double>(std::max(r.single.peakKiB, r.rest.peakKiB)) / 1024);
    }
    std::printf("\n");
    for (const SetResult& r : results) {
        const double perDocument = (r.rest.seconds - r.single.seconds) / (r.documents - 2);
        const double overhead = perDocument - r.buildSeconds;
        std::printf("%-6s overhead / build time %6.2f (large set: target under 0.25); overhead per document "
                    "%.2f ms (small set: target under 1.5); peak %.1f MiB (large set: target under 64)\n",
                    r.name.c_str(), overhead / r.buildSeconds, overhead * 1000,
                    static_cast<double>(std::max(r.single.peakKiB, r.rest.peakKiB)) / 1024);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    platform::OpenStandardDescriptors();
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--small" && hasValue)
            options.small = std::atoi(argv[++i]);
        else if (arg == "--small-kib" && hasValue)
            options.smallKiB = std::strtoul(argv[++i], nullptr, 10);
        else if (arg == "--large" && hasValue)
            options.large = std::atoi(argv[++i]);
        else if (arg == "--large-mib" && hasValue)
            options.largeMiB = std::strtoul(argv[++i], nullptr, 10);
        else if (arg == "--backup")
            options.backup = true;
        else {
            std::fprintf(stderr,
                         "usage: %s [--small N] [--small-kib K] [--large N] [--large-mib M] [--backup]\n",
                         argv[0]);
            return 2;
        }
    }
    try {
        const testsupport::TempDir work;
        options.folder = work.Path();
        // A data folder of the bench's own, with the account of the server.
        ::setenv("XDG_CONFIG_HOME", work.File("config").c_str(), 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("QT_QPA_PLATFORM");
        platform::SetProgramPath(testsupport::BinFolder() + "/jxdwriter");
        testsupport::RefServer refServer;
        server::OrvanServer client;
        std::vector<SetResult> results;
        for (const auto& [name, count, bytes] : {std::tuple{"small", options.small, options.smallKiB << 10},
                                                 std::tuple{"large", options.large, options.largeMiB << 20}}) {
            if (count == 0)
                continue;
            results.emplace_back();
            if (!RunSet(client, options, name, count, bytes, results.back())) {
                std::fprintf(stderr, "the %s run failed\n", name);
                return 1;
            }
        }
        PrintTable(results);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
