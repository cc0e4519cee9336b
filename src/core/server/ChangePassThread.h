#pragma once
// The worker of an account password change: sends the new password digest to
// the server while the window thread shows the busy window, then has the busy
// window closed.

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace server {

class OrvanServer;

class ChangePassThread {
public:
    // How long the thread waits before it sends the request.
    static constexpr int kDefaultDelayMs = 3000;

    // Closes the busy window on the window thread and returns once that is done.
    using CloseBusyWindow = std::function<void()>;

    // Starts the thread at once.
    ChangePassThread(CloseBusyWindow closeBusyWindow, std::string newPasswordDigest, OrvanServer& server,
                     int delayMs = kDefaultDelayMs);
    // Waits until the thread has finished.
    ~ChangePassThread();
    ChangePassThread(const ChangePassThread&) = delete;
    ChangePassThread& operator=(const ChangePassThread&) = delete;

    // The server accepted the new password. Read it once the busy window has closed.
    bool Result() const { return m_result.load(); }
    bool Running() const { return m_running.load(); }

private:
    void Execute();

    OrvanServer& m_server;
    std::atomic<bool> m_result{false};
    std::atomic<bool> m_running{true};
    std::string m_newPasswordDigest;
    CloseBusyWindow m_closeBusyWindow;
    int m_delayMs;
    std::thread m_thread;  // last: starts once the fields above are set
};

}  // namespace server
