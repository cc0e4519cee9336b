/*
 * Builds the one QApplication all window tests share, on Qt's offscreen platform, and replaces the
 * platform shell opener with one that records each request under a lock for as long as the
 * recorder lives.
 */
#include "WindowTestSupport.h"

#include "platform/Application.h"

#include <cstdlib>

namespace windowtest {

QApplication& Application()
{
    // These are static because Qt requires argc and argv to stay valid for the whole life of the
    // QApplication made from them.
    static int argc = 1;
    static char name[] = "windowtest";
    static char* argv[] = {name, nullptr};
    static QApplication* application = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        auto* app = new QApplication(argc, argv);
        // Waits for workers let the windows go on handling their events.
        platform::SetMessagePump([] { QCoreApplication::processEvents(); });
        return app;
    }();
    return *application;
}

ShellRecorder::ShellRecorder()
{
    platform::SetShellOpener([this](const std::string& target, const std::string& folder) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_opened.push_back({target, folder});
        return true;
    });
}

ShellRecorder::~ShellRecorder()
{
    // An empty opener is installed so the platform stops calling the lambda that captured this
    // recorder.
    platform::SetShellOpener({});
}

std::vector<ShellRecorder::Open> ShellRecorder::Opened() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_opened;
}

}  // namespace windowtest
