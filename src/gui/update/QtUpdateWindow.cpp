/*
 * Forwards each UpdateWindow call to the matching action on m_window's thread; the QPointer turns
 * every call into nothing once the window is destroyed.
 */
#include "gui/update/QtUpdateWindow.h"

#include "platform/qt/QtPlatform.h"

namespace update {

QtUpdateWindow::QtUpdateWindow(QWidget* window, Actions actions) : m_window(window), m_actions(std::move(actions)) {}

void QtUpdateWindow::RunOnWindowThread(const std::function<void()>& action)
{
    if (QWidget* window = m_window.data())
        platform::RunOnThreadOf(window, action);
}

std::string QtUpdateWindow::CheckText()
{
    QString text;
    // Capturing by reference works only because the call waits until the action has run.
    RunOnWindowThread([&] { text = m_actions.text(); });
    return text.toStdString();
}

void QtUpdateWindow::SetCheckText(const std::string& text)
{
    const QString value = QString::fromStdString(text);
    RunOnWindowThread([&] { m_actions.setText(value); });
}

void QtUpdateWindow::SetButtonsEnabled(bool enabled)
{
    RunOnWindowThread([&] { m_actions.setButtonsEnabled(enabled); });
}

void QtUpdateWindow::PostProgress(int percent)
{
    // Queued without waiting, so the action and percent are copied in; nothing on this stack is
    // reached later.
    if (QWidget* window = m_window.data())
        QMetaObject::invokeMethod(window, [show = m_actions.showProgress, percent] { show(percent); },
                                  Qt::QueuedConnection);
}

void QtUpdateWindow::CloseWindow()
{
    RunOnWindowThread([&] { m_actions.close(); });
}

}  // namespace update
