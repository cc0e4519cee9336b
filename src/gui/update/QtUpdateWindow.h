#pragma once
// An update check's view of a Qt window: every change the check's worker
// thread asks for is carried out on the window's thread. The window says what
// each change does; the main window and the about box each make one.

#include "core/update/Updater.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace update {

class QtUpdateWindow : public UpdateWindow {
public:
    struct Actions {
        std::function<QString()> text;
        std::function<void(const QString&)> setText;
        std::function<void(bool)> setButtonsEnabled;
        std::function<void(int)> showProgress;
        std::function<void()> close;
    };

    // `window` must outlive the check, or the changes are dropped.
    QtUpdateWindow(QWidget* window, Actions actions);

    std::string CheckText() override;
    void SetCheckText(const std::string& text) override;
    void SetButtonsEnabled(bool enabled) override;
    void PostProgress(int percent) override;
    void CloseWindow() override;

private:
    // Runs `action` on the window's thread and returns once it has run.
    void RunOnWindowThread(const std::function<void()>& action);

    QPointer<QWidget> m_window;
    Actions m_actions;
};

}  // namespace update
