#pragma once
// A button whose checks run whenever it is activated, before the activation
// takes effect: on the mouse press (a refused press never becomes a click),
// and for the keyboard and programmatic clicks before the click is reported.
// Listeners connect to confirmedClick, never to clicked.

#include <QPushButton>

#include <functional>

class PublishButton : public QPushButton {
    Q_OBJECT
public:
    using Check = std::function<bool(PublishButton*)>;

    explicit PublishButton(QWidget* parent = nullptr);

    void setActivationCheck(Check check) { m_check = std::move(check); }

signals:
    // The button was clicked and its checks passed.
    void confirmedClick();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool RunCheck();
    void OnClicked();

    Check m_check;
    bool m_passedOnPress = false;  // the checks ran on the press of the click under way
};
