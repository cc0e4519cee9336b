#pragma once
// The application as the core sees it: its title, the request to terminate,
// and letting the window system process pending messages while the calling
// thread waits for a worker.

#include <functional>
#include <string>

namespace platform {

// "Orvanta Reelward Writer": the caption of the main window and of most boxes.
const std::string& ApplicationTitle();

// The windowed program installs the function that processes pending window
// messages; without one, ProcessMessages does nothing.
void SetMessagePump(std::function<void()> pump);
void ProcessMessages();

// Processes pending messages and sleeps, in steps of `stepMs`, until `done`
// gives true.
void WaitProcessingMessages(const std::function<bool()>& done, int stepMs = 10);

void SleepMs(int milliseconds);

// "Tell the application to terminate": the program ends as soon as control
// returns to its message loop (or, before the loop, instead of running it).
void RequestTerminate();
bool IsTerminating();
void ClearTerminate();  // tests only

// The windowed program installs a hook that is told when termination is
// requested (it quits its event loop).
void SetTerminateHook(std::function<void()> hook);

}  // namespace platform
