// Reading a protected document back, side by side with `openssl enc -d
// -aes-128-ctr` deciphering the same amount to /dev/null: the streaming entry
// point (KVQView_StreamContent into /dev/null) and the whole-content load
// (KVQView_Load + KVQView_GetBuffer), each in a child process of its own
// (this program started again), with wall time, peak memory and the ratios
// to openssl from the best runs and from the medians.
//
//   bench_reader [--sizes MiB,MiB,...] [--runs N] [--folder DIR] [--largest]
//
// --largest also builds a document of 4 GiB - 1 bytes (the most
// KVQView_Load hands out) and reads it back through both paths, checking the
// SHA-256 of what comes back against the hash the builder took of the source.

#include "KVQw.h"
#include "KvqLib.h"
#include "KVQwBlocks.h"
#include "platform/DynamicLibrary.h"
#include "platform/FileDescriptor.h"
#include "platform/Shell.h"
#include "../BenchRuns.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <openssl/sha.h>
#include <random>
#include <sstream>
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

// Every build and every child read use this key; KeyBufferOfTheKey copies it into the key text of
// a fresh KeyBuffer.
constexpr std::uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

template <typename Function>
Function Need(platform::DynamicLibrary& library, const char* file, const char* name)
{
    Function function = nullptr;
    if (!library.IsLoaded() && !library.Load(std::string(JXD_BENCH_BIN_DIR "/") + file)) {
        std::fprintf(stderr, "%s\n", library.ErrorText().c_str());
        std::exit(2);
    }
    if (!library.Resolve(name, function)) {
        std::fprintf(stderr, "no %s in %s\n", name, file);
        std::exit(2);
    }
    return function;
}

std::u16string Wide(const std::string& path)
{
    // Widens each byte to one UTF-16 unit on its own, with no UTF-8 decoding; ASCII paths such as
    // the mkdtemp folder under /tmp come through unchanged.
    return std::u16string(path.begin(), path.end());
}

core::KeyBuffer KeyBufferOfTheKey()
{
    // Zero-initialised, so every field other than keyText starts at zero; Build reads hashText
    // back after the builder has filled it.
    core::KeyBuffer keyBuffer{};
    std::memcpy(keyBuffer.keyText, kKey, sizeof kKey);
    return keyBuffer;
}

// Two lowercase digits per byte, high nibble first, 64 characters in all; byte 0xA7 gives "a7".
// The round trip in main compares this text with the hash Build returns.
std::string Hex(const unsigned char* digest)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 15];
    }
    return text;
}

// The children. Each prints the SHA-256 of what it read when `hash` is set.
int StreamOnce(const char* document, bool hash)
{
    // The library lives only as long as this child; the stream call finishes before it goes out of
    // scope.
    platform::DynamicLibrary library;
    const auto stream = Need<KVQView_StreamContent_t>(library, "libKvqLib.so", "KVQView_StreamContent");
    core::KeyBuffer keyBuffer = KeyBufferOfTheKey();
    const std::u16string path = Wide(document);
    std::uint64_t size = 0;
    std::int32_t result = 0;
    // With `hash`, each piece goes to the sink with the SHA-256 context and the descriptor is -1.
    // Without it there is no sink and the content goes to /dev/null.
    if (hash) {
        SHA256_CTX context;
        SHA256_Init(&context);
        // A captureless lambda converts to the plain function pointer type KVQView_ContentSink; it
        // returns 0 for every piece.
        const KVQView_ContentSink sink = [](void* c, const void* data, std::uint32_t length) -> std::int32_t {
            SHA256_Update(static_cast<SHA256_CTX*>(c), data, length);
            return 0;
        };
        result = stream(nullptr, reinterpret_cast<const std::uint16_t*>(path.c_str()), &keyBuffer, sink, &context, -1,
                        &size);
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256_Final(digest, &context);
        // The digest is printed even when the stream failed; the exit status of 1 makes
        // HashFromChild throw that line away.
        std::printf("%s\n", Hex(digest).c_str());
    } else {
        const platform::FileDescriptor null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        result = stream(nullptr, reinterpret_cast<const std::uint16_t*>(path.c_str()), &keyBuffer, nullptr, nullptr,
                        null.get(), &size);
    }
    return result == 0 ? 0 : 1;
}

int LoadOnce(const char* document, bool hash)
{
    platform::DynamicLibrary library;
    const auto load = Need<KVQView_Load_t>(library, "libKvqLib.so", "KVQView_Load");
    const auto buffer = Need<KVQView_GetBuffer_t>(library, "libKvqLib.so", "KVQView_GetBuffer");
    core::KeyBuffer keyBuffer = KeyBufferOfTheKey();
    const std::u16string path = Wide(document);
    std::uint32_t size = 0;
    // `size` is 32 bits wide, which bounds the round trip in main at 4 GiB - 1 bytes.
    if (load(nullptr, reinterpret_cast<const std::uint16_t*>(path.c_str()), &size, &keyBuffer) != 0)
        return 1;
    const void* content = buffer(0);
    if (!content)
        return 1;
    if (hash) {
        unsigned char digest[SHA256_DIGEST_LENGTH];
        // One-shot SHA-256 over the whole loaded buffer of `size` bytes.
        SHA256(static_cast<const unsigned char*>(content), size, digest);
        std::printf("%s\n", Hex(digest).c_str());
    }
    return 0;
}

bool MakeSource(const std::string& path, std::uint64_t bytes)
{
    platform::FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    // A fixed seed gives the same bytes for the same size on every run.
    std::mt19937_64 generator(4242);
    // 131072 words of 8 bytes make a 1 MiB block, refilled with fresh generator output on each
    // pass.
    std::vector<std::uint64_t> block((1u << 20) / 8);
    while (file.IsOpen() && bytes > 0) {
        for (std::uint64_t& word : block)
            word = generator();
        // The last chunk is trimmed: 4 GiB - 1 bytes is 4095 full blocks and then one of 1048575
        // bytes.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, 1u << 20));
        if (!platform::WriteAll(file.get(), block.data(), n))
            return false;
        bytes -= n;
    }
    // False when the open failed (the loop never runs), a write failed, or the close failed.
    return file.IsOpen() && file.Close();
}

// Builds `document` from `source` under the fixed key; gives the source's hash.
std::string Build(const std::string& source, const std::string& document)
{
    platform::DynamicLibrary library;
    const auto build = Need<BuildKVQ_t>(library, "libKVQw.so", "BuildKVQ");
    core::BuildParams params{};
    core::KeyBuffer keyBuffer = KeyBufferOfTheKey();
    // An empty string means the build failed; main treats it as failure.
    if (!build(source.c_str(), document.c_str(), 1, "Bench", "00000000", nullptr, "", "", &params, &keyBuffer, 1,
               "Document ID:              ;"))
        return {};
    return keyBuffer.hashText;
}

void ReadThrough(const std::string& path)
{
    // Reads the whole file in 1 MiB pieces and discards them. The loop stops at end of file or on
    // an error, and at once if the open failed.
    const platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::vector<char> buffer(1u << 20);
    while (fd.IsOpen() && ::read(fd.get(), buffer.data(), buffer.size()) > 0) {
    }
}

// The hash a child prints, or "" when it fails.
std::string HashFromChild(const std::string& self, const std::string& arguments)
{
    // Only the program path is quoted here; callers must quote paths inside `arguments`
    // themselves, as main does.
    const std::string command = "'" + self + "' " + arguments;
    FILE* pipe = ::popen(command.c_str(), "r");
    char line[128] = {};
    // Only the first line is kept, up to 127 characters; a 64-character hash and its newline fit.
    const bool got = pipe && std::fgets(line, sizeof line, pipe) != nullptr;
    const int status = pipe ? ::pclose(pipe) : -1;
    std::string text = got ? line : "";
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    // A nonzero exit gives "" even when the child printed a line.
    return status == 0 ? text : std::string();
}

}  // namespace

int main(int argc, char** argv)
{
    // Run as `--build`, `--stream` or `--load`, this program is a child and returns before any
    // benchmark setup; otherwise it is the parent that makes the documents and times the children.
    platform::OpenStandardDescriptors();
    // Children: this program's own memory stays small, since a child's peak
    // memory starts from its parent's.
    if (argc == 4 && std::strcmp(argv[1], "--build") == 0) {
        // The parent reads this line through HashFromChild.
        const std::string hash = Build(argv[2], argv[3]);
        std::printf("%s\n", hash.c_str());
        return hash.empty() ? 1 : 0;
    }
    if (argc >= 3 && (std::strcmp(argv[1], "--stream") == 0 || std::strcmp(argv[1], "--load") == 0)) {
        // `--hash` is honoured only as the third argument.
        const bool hash = argc >= 4 && std::strcmp(argv[3], "--hash") == 0;
        return std::strcmp(argv[1], "--stream") == 0 ? StreamOnce(argv[2], hash) : LoadOnce(argv[2], hash);
    }

    // Sizes are in MiB.
    std::vector<std::uint64_t> sizes = {512, 2048};
    int runs = 3;
    bool largest = false;
    std::string base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    // Unknown options and options missing their value are ignored without a message.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--largest") == 0) {
            largest = true;
        } else if (i + 1 < argc && std::strcmp(argv[i], "--runs") == 0) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (i + 1 < argc && std::strcmp(argv[i], "--folder") == 0) {
            base = argv[++i];
        } else if (i + 1 < argc && std::strcmp(argv[i], "--sizes") == 0) {
            sizes.clear();
            std::stringstream list(argv[++i]);
            for (std::string size; std::getline(list, size, ',');)
                sizes.push_back(std::strtoull(size.c_str(), nullptr, 10));
        }
    }
    std::string folder = base + "/bench-reader-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, which is why the string's writable buffer is passed.
    if (!::mkdtemp(folder.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    char self[4096] = {};
    // readlink does not terminate the text; the zeroed array and the size less one keep a
    // terminator.
    if (::readlink("/proc/self/exe", self, sizeof self - 1) < 0)
        return 1;
    const std::string source = folder + "/source";
    const std::string document = folder + "/document.jxd";
    const std::string enciphered = folder + "/enciphered";
    int failures = 0;

    for (const std::uint64_t mebibytes : sizes) {
        if (!MakeSource(source, mebibytes << 20) ||
            HashFromChild(self, "--build '" + source + "' '" + document + "'").empty()) {
            std::fprintf(stderr, "cannot make the %llu MiB document\n", static_cast<unsigned long long>(mebibytes));
            return 1;
        }
        // openssl enciphers the same source, so its decipher run reads as many bytes as the
        // document holds.
        const std::vector<std::string> encipher = {"openssl", "enc", "-aes-128-ctr", "-K",
                                                   "000102030405060708090a0b0c0d0e0f", "-iv",
                                                   "0f0e0d0c0b0a09080706050403020100", "-in", source, "-out",
                                                   enciphered};
        if (!Run(encipher).ok)
            return 1;
        ::unlink(source.c_str());
        // Each file is read once before timing starts, so the first timed run of each contender
        // does not pay for a first read from disk.
        ReadThrough(document);
        ReadThrough(enciphered);
        // `seconds` holds one entry per run; `peakKiB` keeps the largest peak over all runs.
        struct Contender {
            const char* name;
            std::vector<std::string> args;
            std::vector<double> seconds = {};
            long peakKiB = 0;
        };
        std::vector<Contender> contenders = {
            {"openssl enc -d -aes-128-ctr > /dev/null",
             {"openssl", "enc", "-d", "-aes-128-ctr", "-K", "000102030405060708090a0b0c0d0e0f", "-iv",
              "0f0e0d0c0b0a09080706050403020100", "-in", enciphered, "-out", "/dev/null"}},
            {"KVQView_StreamContent > /dev/null", {self, "--stream", document}},
            {"KVQView_Load + GetBuffer", {self, "--load", document}},
        };
        // Contenders take turns within each run, so a slow spell on the machine is spread over all
        // three rather than landing on one.
        for (int run = 0; run < runs; ++run) {
            for (Contender& c : contenders) {
                const Measure m = Run(c.args);
                if (!m.ok) {
                    std::fprintf(stderr, "%s failed\n", c.name);
                    return 1;
                }
                c.seconds.push_back(m.seconds);
                // One failed run ends the whole program with status 1.
                c.peakKiB = std::max(c.peakKiB, m.peakKiB);
            }
        }
        ::unlink(document.c_str());
        ::unlink(enciphered.c_str());
        std::printf("\n%llu MiB, %d runs each\n", static_cast<unsigned long long>(mebibytes), runs);
        std::printf("%-42s %8s %8s %12s %12s\n", "", "median s", "best s", "best MB/s", "peak memory");
        for (const Contender& c : contenders)
            std::printf("%-42s %8.3f %8.3f %12.0f %8ld KiB\n", c.name, Median(c.seconds), Best(c.seconds),
                        (mebibytes << 20) / 1e6 / Best(c.seconds), c.peakKiB);
        // Index 0 is openssl, 1 is streaming and 2 is load, as listed in `contenders`; the ratios
        // below depend on that order.
        const Contender& openssl = contenders[0];
        std::printf("time / openssl enc -d time                 %8s %8s   target\n", "best", "median");
        // A ratio below 1 means faster than openssl enc -d.
        std::printf("  streaming                                %8.2f %8.2f   at most 1.0, memory under 16 MiB\n",
                    Best(contenders[1].seconds) / Best(openssl.seconds),
                    Median(contenders[1].seconds) / Median(openssl.seconds));
        std::printf("  KVQView_Load + GetBuffer                 %8.2f %8.2f   at most 1.5\n",
                    Best(contenders[2].seconds) / Best(openssl.seconds),
                    Median(contenders[2].seconds) / Median(openssl.seconds));
    }

    if (largest) {
        // 2^32 - 1 = 4294967295 bytes, the largest value the 32-bit size of KVQView_Load can hold.
        const std::uint64_t bytes = (std::uint64_t{1} << 32) - 1;
        std::printf("\nround trip of %llu bytes (4 GiB - 1):\n", static_cast<unsigned long long>(bytes));
        // When the source or build fails, `hash` is empty; both reads are then skipped and both
        // report DIFFERS.
        const std::string hash =
            MakeSource(source, bytes) ? HashFromChild(self, "--build '" + source + "' '" + document + "'") : "";
        ::unlink(source.c_str());
        const std::string streamed = hash.empty() ? "" : HashFromChild(self, "--stream '" + document + "' --hash");
        const std::string loaded = hash.empty() ? "" : HashFromChild(self, "--load '" + document + "' --hash");
        const bool streamOk = !hash.empty() && streamed == hash;
        const bool loadOk = !hash.empty() && loaded == hash;
        std::printf("  built: %s\n  streamed back: %s\n  loaded back: %s\n", hash.empty() ? "FAILED" : "ok",
                    streamOk ? "same SHA-256 as the source" : "DIFFERS", loadOk ? "same SHA-256 as the source" : "DIFFERS");
        // Only the round trip adds to `failures`; a failure in the size loop has already returned
        // 1.
        failures += streamOk && loadOk ? 0 : 1;
        ::unlink(document.c_str());
    }
    // Removes the temporary folder and anything left in it.
    std::filesystem::remove_all(folder);
    return failures == 0 ? 0 : 1;
}
