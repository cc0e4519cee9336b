/*
 * Waiting reads the installed view once, at construction, so installing another view during a wait
 * does not change which view receives End().
 */
#include "platform/Waiting.h"

#include <atomic>

namespace platform {
namespace {

std::atomic<WaitView*> g_view{nullptr};

}  // namespace

WaitView* InstallWaitView(WaitView* view)
{
    return g_view.exchange(view);
}

Waiting::Waiting(const std::string& what) : m_view(g_view.load())
{
    if (m_view)
        m_view->Begin(what);
}

Waiting::~Waiting()
{
    if (m_view)
        m_view->End();
}

bool Waiting::Cancelled()
{
    return m_view && m_view->Step();
}

}  // namespace platform
