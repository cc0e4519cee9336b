#pragma once
// Scripting modal windows: the about box, the proxy settings and the password
// windows are shown with exec(), so a test acts on them from a timer.

#include <QApplication>
#include <QTimer>

#include <functional>

namespace extrastest {

// Runs `action` on the next modal window of type T once it is shown (polled
// from the event loop of its modal run).
template <class T>
void OnNextModal(std::function<void(T*)> action)
{
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, action] {
        if (T* window = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            action(window);
        }
    });
    timer->start();
}

}  // namespace extrastest
