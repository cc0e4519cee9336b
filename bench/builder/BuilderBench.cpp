// Protecting a large source, side by side with a plain copy, a copy flushed to
// disk and `openssl enc -aes-128-ctr` on the same file: wall time, throughput
// and peak memory (the maximum resident set of each child process).
//
//   bench_builder [--size MiB] [--runs N] [--folder DIR]
//
// The builder runs in a child process of its own (this program started again
// with --build), so its peak memory is its own.

#include "KVQw.h"
#include "core/BuildBlocks.h"
#include "platform/DynamicLibrary.h"
#include "platform/FileDescriptor.h"
#include "platform/Shell.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Measure {
    double seconds = 0;
    long peakKiB = 0;
    bool ok = false;
};

// Runs a program (args[0]) and waits for it; its wall time and peak memory.
Measure Run(const std::vector<std::string>& args)
{
    Measure m;
    const auto start = std::chrono::steady_clock::now();
    const int pid = platform::StartProgram(args.front(), std::vector<std::string>(args.begin() + 1, args.end()));
    if (pid < 0)
        return m;
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.peakKiB = usage.ru_maxrss;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

// The child: one BuildKVQ call without images or print block.
int BuildOnce(const char* source, const char* output)
{
    platform::DynamicLibrary library;
    BuildKVQ_t build = nullptr;
    if (!library.Load(JXD_BENCH_BIN_DIR "/libKVQw.so") || !library.Resolve("BuildKVQ", build)) {
        std::fprintf(stderr, "%s\n", library.ErrorText().c_str());
        return 2;
    }
    core::BuildParams params{};
    core::KeyBuffer keyBuffer{};
    const bool built = build(source, output, 1, "Bench", "00000000", nullptr, "", "", &params, &keyBuffer, 1,
                             "Document ID:              ;");
    return built ? 0 : 1;
}

bool MakeSource(const std::string& path, std::size_t mebibytes)
{
    platform::FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    if (!file.IsOpen())
        return false;
    std::mt19937_64 generator(424);
    std::vector<std::uint64_t> block((1u << 20) / 8);
    bool ok = true;
    for (std::size_t i = 0; i < mebibytes && ok; ++i) {
        for (std::uint64_t& word : block)
            word = generator();
        ok = platform::WriteAll(file.get(), block.data(), 1u << 20);
    }
    return ::fsync(file.get()) == 0 && file.Close() && ok;
}

// Reads a file once, so every contender finds it in the page cache.
void ReadThrough(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    std::vector<char> buffer(1u << 20);
    while (fd >= 0 && ::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    if (fd >= 0)
        ::close(fd);
}

// Writes the dirty pages of the folder's file system out, so one run's
// writing does not slow the next.
void Settle(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The fastest run: the one least disturbed by whatever else the machine did.
double Best(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--build") == 0)
        return BuildOnce(argv[2], argv[3]);

    std::size_t mebibytes = 512;
    int runs = 3;
    std::string base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size") == 0)
            mebibytes = std::strtoul(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--folder") == 0)
            base = argv[i + 1];
    }

    std::string folder = base + "/bench-builder-XXXXXX";
    if (!::mkdtemp(folder.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string source = folder + "/source.swf";
    const std::string output = folder + "/output";
    std::printf("source: %zu MiB in %s, %d runs each\n", mebibytes, folder.c_str(), runs);
    if (!MakeSource(source, mebibytes)) {
        std::perror("making the source");
        return 1;
    }

    char selfPath[4096] = {};
    if (::readlink("/proc/self/exe", selfPath, sizeof selfPath - 1) < 0)
        return 1;
    struct Contender {
        const char* name;
        std::vector<std::string> args;
        std::vector<double> seconds = {};
        long peakKiB = 0;
    };
    std::vector<Contender> contenders = {
        {"plain copy (cp)", {"cp", source, output}},
        {"copy flushed to disk (dd conv=fsync)",
         {"dd", "if=" + source, "of=" + output, "bs=1M", "conv=fsync", "status=none"}},
        {"openssl enc -aes-128-ctr",
         {"openssl", "enc", "-aes-128-ctr", "-K", "000102030405060708090a0b0c0d0e0f", "-iv",
          "0f0e0d0c0b0a09080706050403020100", "-in", source, "-out", output}},
        {"BuildKVQ (hash + AES-128-GCM)", {selfPath, "--build", source, output}},
    };
    ReadThrough(source);
    for (int run = 0; run < runs; ++run) {
        for (Contender& c : contenders) {
            ::unlink(output.c_str());
            Settle(folder);
            const Measure m = Run(c.args);
            if (!m.ok) {
                std::fprintf(stderr, "%s failed\n", c.name);
                return 1;
            }
            c.seconds.push_back(m.seconds);
            c.peakKiB = std::max(c.peakKiB, m.peakKiB);
        }
    }
    ::unlink(output.c_str());
    ::unlink(source.c_str());
    ::rmdir(folder.c_str());

    std::printf("%-40s %8s %8s %12s %14s\n", "", "median s", "best s", "best MB/s", "peak memory");
    for (const Contender& c : contenders) {
        std::printf("%-40s %8.3f %8.3f %12.0f %10ld KiB\n", c.name, Median(c.seconds), Best(c.seconds),
                    mebibytes * 1048576.0 / 1e6 / Best(c.seconds), c.peakKiB);
    }
    const double copy = Best(contenders[0].seconds);
    const double flushedCopy = Best(contenders[1].seconds);
    const double openssl = Best(contenders[2].seconds);
    const double builder = Best(contenders[3].seconds);
    std::printf("\nfrom the best runs:\n");
    std::printf("builder throughput / openssl enc throughput: %.2f (target at least 1.2)\n", openssl / builder);
    std::printf("builder time / plain copy time:             %.2f (target at most 2)\n", builder / copy);
    std::printf("builder time / flushed copy time:           %.2f\n", builder / flushedCopy);
    std::printf("builder peak memory:                        %.1f MiB (target under 32)\n",
                contenders[3].peakKiB / 1024.0);
    return 0;
}
