/*
 * A StopSignals object resets the shared flag and signal, opens a wake pipe and installs a
 * one-shot handler for the three signals. The handler records the signal, sets the flag and writes
 * a byte to the pipe. The destructor restores the saved handlers before it closes the pipe.
 */
#include "platform/StopSignals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<bool> g_stop{false};
std::atomic<int> g_signal{0};
// Saved in the same order as kStopSignals, so the destructor can restore each one.
struct sigaction g_previous[3];
// A pipe whose write end the handler writes one byte to.
int g_wake[2] = {-1, -1};
std::atomic<int> g_wakeWrite{-1};

void OnStopSignal(int signal)
{
    // write() may change errno, and the interrupted code may be reading it.
    const int savedErrno = errno;
    g_signal.store(signal);
    g_stop.store(true);
    const int wake = g_wakeWrite.load();
    if (wake >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake, &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

StopSignals::StopSignals()
{
    g_stop.store(false);
    g_signal.store(0);
    // Non-blocking, so the handler's write never blocks when the pipe is full.
    if (::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) == 0) {
        g_wakeWrite.store(g_wake[1]);
    } else {
        g_wake[0] = g_wake[1] = -1;
    }
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking wait returns; the second signal kills.
    action.sa_flags = SA_RESETHAND;
    for (int i = 0; i < 3; ++i)
        ::sigaction(kStopSignals[i], &action, &g_previous[i]);
}

StopSignals::~StopSignals()
{
    for (int i = 0; i < 3; ++i)
        ::sigaction(kStopSignals[i], &g_previous[i], nullptr);
    // Cleared before the pipe closes, so a late handler finds -1 rather than a closed or reused
    // descriptor.
    g_wakeWrite.store(-1);
    for (int& end : g_wake) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
}

const std::atomic<bool>& StopSignals::Flag() const
{
    return g_stop;
}

int StopSignals::Signal() const
{
    return g_signal.load();
}

int StopSignals::Descriptor() const
{
    return g_wake[0];
}

const char* SignalName(int signal)
{
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}

}  // namespace platform
