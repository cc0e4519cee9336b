#pragma once
// A small spinning indicator that shows that the program is busy.

#include <QTimer>
#include <QWidget>

class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    explicit BusyIndicator(QWidget* parent = nullptr);

    void start();
    void stop();
    bool isAnimating() const { return m_timer.isActive(); }

    QSize sizeHint() const override { return QSize(32, 32); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Tells a screen reader that the indicator started or stopped.
    void TellScreenReaders();

    QTimer m_timer;
    int m_step = 0;
};
