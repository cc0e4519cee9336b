#pragma once
// The busy window: shown while the program waits on a worker thread or on the
// server; whoever shows it closes it. Frameless, always on top, centred;
// closing it frees it. It may offer a Cancel button (Esc clicks it); Esc
// never closes the window itself.

#include <QDialog>

#include <memory>

class BusyIndicator;
class ElidedLabel;
class QProgressBar;
class QPushButton;
namespace Ui {
class BusyWindow;
}

class BusyWindow : public QDialog {
    Q_OBJECT
public:
    explicit BusyWindow(const QString& text, QWidget* parent = nullptr);
    ~BusyWindow() override;

    ElidedLabel* LblInfo() const;
    BusyIndicator* Animate1() const;
    QProgressBar* ProgressBar1() const;  // kept hidden
    // Hidden until OfferCancel shows it beside the text.
    QPushButton* ButtCancel() const;
    void OfferCancel();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::unique_ptr<Ui::BusyWindow> ui;
};
