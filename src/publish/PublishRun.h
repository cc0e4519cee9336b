#pragma once
// Where the time of a publish run went. The main window keeps the figures of
// its last run; whatever a run spends outside these two is window work and
// waiting.

#include <chrono>

struct PublishRunTimes {
    using Duration = std::chrono::steady_clock::duration;
    // From the start of each builder thread until its build has returned.
    Duration building{};
    // The publication key, registration and key storage requests, with any
    // question they asked.
    Duration serverRequests{};
    // Builder threads started.
    int builds = 0;
};
