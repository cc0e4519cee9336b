#pragma once
// Shared by the fuzz targets: a scratch folder for the files a target writes,
// whole-file reads and writes, message boxes that answer at once, and the
// failure of a property check.

#include "platform/MessageBox.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unistd.h>

namespace fuzzsupport {

// A failed property: says which, then aborts, so libFuzzer keeps the input.
[[noreturn]] inline void Fail(std::string_view what)
{
    std::fprintf(stderr, "property failed: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

inline void Check(bool holds, std::string_view what)
{
    if (!holds)
        Fail(what);
}

// A folder of this process's own, with the data folders (XDG_CONFIG_HOME,
// XDG_STATE_HOME) pointed into it: under $JXD_FUZZ_SCRATCH when set, else in
// memory (/dev/shm) when there is one, else in the temporary folder. Made
// once, removed at a normal exit (a crash leaves it); with a trailing "/".
inline const std::string& ScratchFolder(const char* name)
{
    static const std::string folder = [name] {
        const char* base = std::getenv("JXD_FUZZ_SCRATCH");
        if (!base || !*base)
            base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
        std::string path = std::string(base) + "/jxd-fuzz-" + name + "-" + std::to_string(::getpid());
        std::string made = path;
        if (std::system(("mkdir -p '" + path + "/config' '" + path + "/state'").c_str()) != 0)
            Fail("cannot make the scratch folder " + path);
        ::setenv("XDG_CONFIG_HOME", (path + "/config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (path + "/state").c_str(), 1);
        static std::string removeCommand;
        removeCommand = "rm -rf '" + path + "'";
        std::atexit([] { (void)std::system(removeCommand.c_str()); });
        return path + "/";
    }();
    return folder;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        Fail("cannot write " + path);
}

// Every box is answered with `answer` at once; credentials are refused.
class SilentBoxes : public platform::MessageBoxes {
public:
    platform::MsgResult answer = platform::MsgResult::Ok;
    int shown = 0;
    platform::MsgResult Show(const platform::MessageRequest&) override
    {
        ++shown;
        return answer;
    }
    bool AskCredentials(const platform::CredentialsRequest&, std::string&, std::string&) override { return false; }
};

}  // namespace fuzzsupport
