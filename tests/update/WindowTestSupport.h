#pragma once
// Window tests on Qt's offscreen platform: the application object, scripting
// the next modal window, and a shell opener that records what it was asked to
// open.

#include "platform/Shell.h"

#include <QApplication>
#include <QTimer>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace windowtest {

// The application every window test needs, made once per program; waiting
// for a worker processes its events.
QApplication& Application();

// Runs `action` on the next modal window of type T once it is shown (polled
// from the event loop of its modal run).
template <class T>
void OnNextModal(std::function<void(T*)> action)
{
    auto* timer = new QTimer(&Application());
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

// Records every shell open instead of starting a program.
class ShellRecorder {
public:
    struct Open {
        std::string target;
        std::string workingFolder;
    };
    ShellRecorder();
    ~ShellRecorder();
    std::vector<Open> Opened() const;

private:
    mutable std::mutex m_lock;
    std::vector<Open> m_opened;
};

}  // namespace windowtest
