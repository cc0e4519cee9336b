/*
 * Holds process-wide state: a message pump and a terminate hook, both guarded by one mutex, and an
 * atomic termination flag. Each caller copies the function under the lock and calls the copy after
 * releasing it, so a pump or hook may itself call SetMessagePump, SetTerminateHook or
 * RequestTerminate without blocking on the non-recursive mutex.
 */
#include "platform/Application.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace platform {
namespace {

std::mutex g_lock;
std::function<void()> g_pump;
std::function<void()> g_terminateHook;
std::atomic<bool> g_terminating{false};

}  // namespace

const std::string& ApplicationTitle()
{
    static const std::string title = "Orvanta Reelward Writer";
    return title;
}

void SetMessagePump(std::function<void()> pump)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_pump = std::move(pump);
}

void ProcessMessages()
{
    std::function<void()> pump;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        pump = g_pump;
    }
    if (pump)
        pump();
}

void WaitProcessingMessages(const std::function<bool()>& done, int stepMs)
{
    while (!done()) {
        ProcessMessages();
        // Checking again after the pump means a condition met while messages were processed
        // returns at once instead of costing one more sleep of stepMs.
        if (done())
            break;
        SleepMs(stepMs);
    }
}

void SleepMs(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void RequestTerminate()
{
    // The flag is set before the hook runs, so IsTerminating already gives true inside the hook.
    g_terminating.store(true);
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        hook = g_terminateHook;
    }
    if (hook)
        hook();
}

bool IsTerminating()
{
    return g_terminating.load();
}

void ClearTerminate()
{
    g_terminating.store(false);
}

void SetTerminateHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_terminateHook = std::move(hook);
}

}  // namespace platform
