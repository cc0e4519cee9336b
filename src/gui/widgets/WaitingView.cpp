/*
 * Shows the window thread's waits. Begin records every window open at that moment and installs an
 * application-wide event filter that swallows their user input and defers their close requests.
 * Step pumps events, and once the delay has passed it shows a busy window whose Cancel sets the
 * flag Step returns. End removes the filter and replays the deferred closes. Nested Begin and End
 * calls only move a depth count, so only the outermost pair does this work.
 */
#include "gui/widgets/WaitingView.h"

#include "gui/publish/BusyWindow.h"

#include <QApplication>
#include <QPushButton>
#include <QThread>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace {

// Only these user events are swallowed; paint, resize and timer events pass, which is why held
// windows still repaint.
bool IsUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

// The window a receiver of events belongs to: a widget's own window, the
// window of the widget that owns a shortcut, or the widget of a platform
// window.
QWidget* WindowOf(QObject* receiver)
{
    // An event sent to a platform window is matched to the top-level widget that owns that handle;
    // a window with no such widget is never held back.
    if (auto* window = qobject_cast<QWindow*>(receiver)) {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->windowHandle() == window)
                return widget;
        return nullptr;
    }
    // Walks up the parents because an object such as a shortcut is not a widget itself but belongs
    // to one.
    for (QObject* object = receiver; object; object = object->parent())
        if (auto* widget = qobject_cast<QWidget*>(object))
            return widget->window();
    return nullptr;
}

}  // namespace

WaitingView::WaitingView(int busyWindowDelayMs)
    : m_busyWindowDelayMs(busyWindowDelayMs), m_previous(platform::InstallWaitView(this))
{
}

WaitingView::~WaitingView()
{
    platform::InstallWaitView(m_previous);
    // m_busyWindow is a QPointer, so it is already null when the window freed itself on closing,
    // and the delete then does nothing.
    delete m_busyWindow;
}

BusyWindow* WaitingView::ShownWindow() const
{
    return m_busyWindow;
}

bool WaitingView::OnWindowThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void WaitingView::Begin(const std::string& what)
{
    // A call off the window thread leaves m_depth untouched here and in End, so the count stays
    // balanced; only the call that raises it from zero starts the wait.
    if (!OnWindowThread() || m_depth++ > 0)
        return;
    m_what = what;
    m_cancelled = false;
    m_started.start();
    // Windows opened after this point, the busy window among them, are not on the list and keep
    // taking input, which lets Cancel be clicked.
    m_heldWindows.clear();
    for (QWidget* window : QApplication::topLevelWidgets())
        m_heldWindows.emplace_back(window);
    qApp->installEventFilter(this);
    QApplication::setOverrideCursor(Qt::BusyCursor);
}

bool WaitingView::Step()
{
    if (!OnWindowThread() || m_depth == 0)
        return false;
    // The window appears on the first Step at or after the delay; with the default 1000 ms and a
    // step every 300 ms, that is the fourth step, at 1200 ms.
    if (!m_busyWindow && m_started.elapsed() >= m_busyWindowDelayMs) {
        m_busyWindow = new BusyWindow(QString::fromStdString(m_what));
        m_busyWindow->OfferCancel();
        QPushButton* cancel = m_busyWindow->ButtCancel();
        connect(cancel, &QPushButton::clicked, this, [this, cancel] {
            m_cancelled = true;
            cancel->setEnabled(false);
        });
        m_busyWindow->show();
    }
    // The filter is active while these events are processed.
    QCoreApplication::processEvents();
    return m_cancelled;
}

void WaitingView::End()
{
    if (!OnWindowThread() || --m_depth > 0)
        return;
    qApp->removeEventFilter(this);
    QApplication::restoreOverrideCursor();
    if (m_busyWindow)
        m_busyWindow->close();  // which frees it
    m_busyWindow = nullptr;
    m_heldWindows.clear();
    // Each window asked to close does so once control is back in an event
    // loop, unless it is gone by then.
    for (const QPointer<QWidget>& window : std::exchange(m_closesAsked, {}))
        if (window)
            QMetaObject::invokeMethod(window.data(), [window] { window->close(); }, Qt::QueuedConnection);
}

bool WaitingView::HeldBack(QObject* receiver) const
{
    const QWidget* window = WindowOf(receiver);
    // A window freed during the wait leaves a null QPointer, which matches no receiver.
    return window && std::find(m_heldWindows.begin(), m_heldWindows.end(), window) != m_heldWindows.end();
}

bool WaitingView::eventFilter(QObject* watched, QEvent* event)
{
    // A close asked of a held window is recorded once and refused, so the window stays open until
    // End asks it again.
    if (event->type() == QEvent::Close && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow() &&
        HeldBack(watched)) {
        auto* window = static_cast<QWidget*>(watched);
        if (std::find(m_closesAsked.begin(), m_closesAsked.end(), window) == m_closesAsked.end())
            m_closesAsked.emplace_back(window);
        event->ignore();
        return true;
    }
    if (IsUserInput(event->type()) && HeldBack(watched))
        return true;
    return QObject::eventFilter(watched, event);
}
