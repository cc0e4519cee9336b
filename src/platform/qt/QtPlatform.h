#pragma once
// Installs the Qt implementations of the platform interfaces for the windowed
// program: message boxes, the message pump, the terminate hook and the shell
// opener. The file dialogs are the Qt ones unless a test installs others.

#include "platform/qt/QtMessageBoxes.h"

#include <functional>
#include <string>

class QObject;
class QUrl;

namespace platform {

// Create after the QApplication, on the window thread; the previous defaults
// come back when it is destroyed.
class QtPlatform {
public:
    QtPlatform();
    ~QtPlatform();
    QtPlatform(const QtPlatform&) = delete;
    QtPlatform& operator=(const QtPlatform&) = delete;

private:
    QtMessageBoxes m_boxes;
};

// Lets Qt process the pending events of the window thread; does nothing on
// any other thread.
void ProcessQtEvents();

// Runs `action` on the thread of `object` and returns once it has run: at once
// on that thread, else through its event queue.
void RunOnThreadOf(QObject* object, const std::function<void()>& action);

// Leaves every running event loop once control returns to it. Safe from any
// thread.
void QuitEventLoops();

// True on Qt's offscreen and minimal platforms, whose windows nobody sees.
bool IsInvisiblePlatform();

// What the desktop is asked to open: a web address as it is, anything else as
// a local file.
QUrl OpenTarget(const std::string& target);

}  // namespace platform
