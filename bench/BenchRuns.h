// What the benchmarks share: timing a child program and summing up repeated runs.
#pragma once

#include "platform/Shell.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

namespace bench {

struct Measure {
    double seconds = 0;
    long peakKiB = 0;
    bool ok = false;
};

// Runs a program (args[0]) and waits for it; its wall time and peak memory.
inline Measure Run(const std::vector<std::string>& args)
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

inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The fastest run: the one least disturbed by whatever else the machine did.
inline double Best(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

}  // namespace bench
