/*
 * Runs one password change on its own thread. The constructor starts Execute, which waits the
 * delay, asks the server for the change and stores the outcome. It then closes the busy window and
 * clears the running flag. The destructor joins, so Execute never outlives the fields it reads.
 */
#include "core/server/ChangePassThread.h"

#include "platform/Application.h"
#include "core/server/OrvanServer.h"

namespace server {

ChangePassThread::ChangePassThread(CloseBusyWindow closeBusyWindow, std::string newPasswordDigest,
                                   OrvanServer& server, int delayMs)
    : m_server(server),
      m_newPasswordDigest(std::move(newPasswordDigest)),
      m_closeBusyWindow(std::move(closeBusyWindow)),
      m_delayMs(delayMs),
      m_thread(&ChangePassThread::Execute, this)
{
}

ChangePassThread::~ChangePassThread()
{
    if (m_thread.joinable())
        m_thread.join();
}

void ChangePassThread::Execute()
{
    platform::SleepMs(m_delayMs);
    try {
        m_result.store(m_server.ChangeWriterPassword(m_newPasswordDigest));
    } catch (...) {
        // Whatever went wrong, the busy window must still close; the
        // password stays the old one.
        m_result.store(false);
    }
    if (m_closeBusyWindow)
        m_closeBusyWindow();
    // Cleared only after the busy window's close has returned, so Running() stays true until then.
    m_running.store(false);
}

}  // namespace server
