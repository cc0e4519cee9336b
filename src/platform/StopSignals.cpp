#include "platform/StopSignals.h"

#include <csignal>

namespace platform {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<bool> g_stop{false};
std::atomic<int> g_signal{0};
struct sigaction g_previous[3];

void OnStopSignal(int signal)
{
    g_signal.store(signal);
    g_stop.store(true);
}

}  // namespace

StopSignals::StopSignals()
{
    g_stop.store(false);
    g_signal.store(0);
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
}

const std::atomic<bool>& StopSignals::Flag() const
{
    return g_stop;
}

int StopSignals::Signal() const
{
    return g_signal.load();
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
