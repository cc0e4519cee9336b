// Protecting a large source, side by side with a plain copy, a copy flushed to
// disk, `openssl dgst -sha256`, `openssl enc -aes-128-ctr`, `age -r` and
// `gpg --symmetric` on the same file: wall time, throughput and peak memory
// (the maximum resident set of each child process), and the builder's time as
// a ratio of each, from the best runs and from the medians.
//
//   bench_builder [--size MiB] [--runs N] [--folder DIR] [--memory MiB,MiB,...]
//
// --memory builds one source of each size once more and prints the builder's
// peak memory for each (the flat line from 64 MiB to 4 GiB).
//
// The builder runs in a child process of its own (this program started again
// with --build), so its peak memory is its own.

#include "KVQw.h"
#include "KVQwBlocks.h"
#include "platform/DynamicLibrary.h"
#include "platform/FileDescriptor.h"
#include "platform/Shell.h"
#include "../BenchRuns.h"

#include <algorithm>
#include <array>
#include <sstream>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using bench::Best;
using bench::Measure;
using bench::Median;
using bench::Run;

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

// The first line a command prints ("" when it cannot be run).
std::string FirstLineOf(const std::string& command)
{
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::array<char, 512> line{};
    const bool got = std::fgets(line.data(), line.size(), pipe) != nullptr;
    ::pclose(pipe);
    std::string text = got ? line.data() : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

bool Installed(const char* program)
{
    return !FirstLineOf(std::string("command -v ") + program).empty();
}

}  // namespace

int main(int argc, char** argv)
{
    platform::OpenStandardDescriptors();
    if (argc == 4 && std::strcmp(argv[1], "--build") == 0)
        return BuildOnce(argv[2], argv[3]);

    std::size_t mebibytes = 512;
    int runs = 3;
    std::string base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    std::vector<std::size_t> memorySizes;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size") == 0)
            mebibytes = std::strtoul(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--folder") == 0)
            base = argv[i + 1];
        else if (std::strcmp(argv[i], "--memory") == 0) {
            std::stringstream list(argv[i + 1]);
            for (std::string size; std::getline(list, size, ',');)
                memorySizes.push_back(std::strtoul(size.c_str(), nullptr, 10));
        }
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
        std::string name;
        std::vector<std::string> args;
        std::vector<double> seconds = {};
        long peakKiB = 0;
    };
    std::vector<Contender> contenders = {
        {"BuildKVQ (hash + AES-128-GCM)", {selfPath, "--build", source, output}},
        {"plain copy (cp)", {"cp", source, output}},
        {"copy flushed to disk (dd conv=fsync)",
         {"dd", "if=" + source, "of=" + output, "bs=1M", "conv=fsync", "status=none"}},
        {"openssl dgst -sha256", {"openssl", "dgst", "-sha256", "-out", output, source}},
        {"openssl enc -aes-128-ctr",
         {"openssl", "enc", "-aes-128-ctr", "-K", "000102030405060708090a0b0c0d0e0f", "-iv",
          "0f0e0d0c0b0a09080706050403020100", "-in", source, "-out", output}},
    };
    if (Installed("age") && Installed("age-keygen")) {
        const std::string identity = folder + "/age-identity";
        const std::string recipient = FirstLineOf("age-keygen -o '" + identity + "' 2>/dev/null; age-keygen -y '" +
                                                  identity + "'");
        if (!recipient.empty())
            contenders.push_back({"age -r (X25519 recipient)", {"age", "-r", recipient, "-o", output, source}});
    } else {
        std::printf("age is not installed: skipped\n");
    }
    const std::string gpgHome = folder + "/gnupg";
    if (Installed("gpg") && ::mkdir(gpgHome.c_str(), 0700) == 0) {
        contenders.push_back({"gpg --symmetric AES128, no compression",
                              {"gpg", "--homedir", gpgHome, "--batch", "--yes", "--quiet", "--pinentry-mode",
                               "loopback", "--passphrase", "bench", "--symmetric", "--cipher-algo", "AES128",
                               "--compress-algo", "none", "-o", output, source}});
    } else {
        std::printf("gpg is not installed: skipped\n");
    }
    ReadThrough(source);
    for (int run = 0; run < runs; ++run) {
        for (Contender& c : contenders) {
            ::unlink(output.c_str());
            Settle(folder);
            const Measure m = Run(c.args);
            if (!m.ok) {
                std::fprintf(stderr, "%s failed\n", c.name.c_str());
                return 1;
            }
            c.seconds.push_back(m.seconds);
            c.peakKiB = std::max(c.peakKiB, m.peakKiB);
        }
    }
    ::unlink(output.c_str());
    ::unlink(source.c_str());

    std::printf("%-40s %8s %8s %12s %14s\n", "", "median s", "best s", "best MB/s", "peak memory");
    for (const Contender& c : contenders) {
        std::printf("%-40s %8.3f %8.3f %12.0f %10ld KiB\n", c.name.c_str(), Median(c.seconds), Best(c.seconds),
                    mebibytes * 1048576.0 / 1e6 / Best(c.seconds), c.peakKiB);
    }
    const Contender& builder = contenders[0];
    std::printf("\nbuilder time / other time   %8s %8s   target\n", "best", "median");
    for (std::size_t i = 1; i < contenders.size(); ++i) {
        const Contender& c = contenders[i];
        const char* target = "";
        if (c.name == "openssl dgst -sha256")
            target = "at most 0.75";
        else if (c.name == "openssl enc -aes-128-ctr")
            target = "at most 0.55";
        else if (c.name.rfind("age", 0) == 0 || c.name.rfind("gpg", 0) == 0)
            target = "below 1";
        std::printf("  / %-36s %6.2f %8.2f   %s\n", c.name.c_str(), Best(builder.seconds) / Best(c.seconds),
                    Median(builder.seconds) / Median(c.seconds), target);
    }
    std::printf("builder peak memory: %.1f MiB (target under 16, flat)\n", builder.peakKiB / 1024.0);

    if (!memorySizes.empty())
        std::printf("\nbuilder peak memory by source size:\n");
    for (const std::size_t size : memorySizes) {
        if (!MakeSource(source, size)) {
            std::perror("making the source");
            break;
        }
        ::unlink(output.c_str());
        const Measure m = Run({selfPath, "--build", source, output});
        std::printf("  %6zu MiB: %s, %.3f s, peak %.1f MiB\n", size, m.ok ? "built" : "FAILED", m.seconds,
                    m.peakKiB / 1024.0);
        ::unlink(output.c_str());
        ::unlink(source.c_str());
        Settle(folder);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
