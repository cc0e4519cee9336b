#pragma once
// The windows' side of a wait on the server (platform/Waiting.h). From the
// start of a wait the pointer shows it and the windows that were open take no
// user input, though they repaint; a close asked of one of them is carried out
// once the wait is over. When the wait goes on, the busy window names what is
// waited for and offers Cancel.
//
// Only waits of the window thread are shown; a worker's wait goes unseen.

#include "platform/Waiting.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <string>
#include <vector>

class QWidget;
class BusyWindow;

class WaitingView : public QObject, public platform::WaitView {
    Q_OBJECT
public:
    // How long a wait goes on before the busy window shows.
    static constexpr int kBusyWindowDelayMs = 1000;

    // Installs itself as the view in use, until it is destroyed. Create on
    // the window thread, after the application.
    explicit WaitingView(int busyWindowDelayMs = kBusyWindowDelayMs);
    ~WaitingView() override;
    WaitingView(const WaitingView&) = delete;
    WaitingView& operator=(const WaitingView&) = delete;

    void Begin(const std::string& what) override;
    bool Step() override;
    void End() override;

    // The busy window of the wait under way; null when none shows.
    BusyWindow* ShownWindow() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static bool OnWindowThread();
    // Whether `receiver` belongs to a window that was open when the wait began.
    bool HeldBack(QObject* receiver) const;

    const int m_busyWindowDelayMs;
    platform::WaitView* m_previous;
    int m_depth = 0;
    std::string m_what;
    QElapsedTimer m_started;
    bool m_cancelled = false;
    QPointer<BusyWindow> m_busyWindow;
    std::vector<QPointer<QWidget>> m_heldWindows;
    std::vector<QPointer<QWidget>> m_closesAsked;
};
