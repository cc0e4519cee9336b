#pragma once
// What the windows do while the window thread waits on a transfer: they
// repaint but take no user input, the pointer shows the wait at once, and a
// wait that goes on names what is waited for and offers to cancel it. The
// windowed program installs the view that does this; without one a wait is
// only a wait and cannot be cancelled.

#include <string>

namespace platform {

// A waiting thread looks after its windows at least this often.
inline constexpr int kWaitStepMs = 20;

class WaitView {
public:
    virtual ~WaitView() = default;
    // A wait begins; `what` names what is waited for ("Getting publications…").
    virtual void Begin(const std::string& what) = 0;
    // Called at least every kWaitStepMs while the wait lasts. True once the
    // user has asked to cancel the wait.
    virtual bool Step() = 0;
    virtual void End() = 0;
};

// Makes `view` the view in use (null: none) and gives the one it replaces.
WaitView* InstallWaitView(WaitView* view);

// One wait, from construction to destruction, on the calling thread.
class Waiting {
public:
    explicit Waiting(const std::string& what);
    ~Waiting();
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

    // Lets the windows repaint; true once the user has asked to cancel.
    bool Cancelled();

private:
    WaitView* m_view;
};

}  // namespace platform
