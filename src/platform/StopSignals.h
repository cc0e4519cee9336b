#pragma once
// The signals that ask a run to stop: SIGTERM (a service stop, a scheduler's
// time-out), SIGINT (Ctrl+C) and SIGHUP (the terminal went away). While a
// StopSignals object lives, the first of them only sets a flag, which the run
// looks at between two items so it can end cleanly and say what it did; the
// handler is then back to the default, so a second signal ends the program
// at once. A window thread that waits in its event loop rather than between
// two items watches Descriptor(), which becomes readable when the signal
// comes.

#include <atomic>

namespace platform {

class StopSignals {
public:
    StopSignals();
    // Puts the earlier handlers back.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Set once a stop signal came.
    const std::atomic<bool>& Flag() const;
    // The signal that came; 0 for none.
    int Signal() const;
    // A descriptor that becomes readable once a stop signal came (for an
    // event loop to watch); -1 when it could not be made.
    int Descriptor() const;
    // The exit status that tells a script the run was stopped by the signal:
    // 128 + its number, as the shell reports a program the signal ended.
    int ExitStatus() const { return 128 + Signal(); }
};

// The name of a signal ("SIGTERM").
const char* SignalName(int signal);

}  // namespace platform
