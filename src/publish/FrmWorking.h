#pragma once
// The busy window: shown modally while a worker thread does a server task;
// the worker closes it. Frameless, always on top, centred; closing it frees
// it.

#include <QDialog>

#include <memory>

class BusyIndicator;
class ElidedLabel;
class QProgressBar;
namespace Ui {
class TFormWorking;
}

class TFormWorking : public QDialog {
    Q_OBJECT
public:
    explicit TFormWorking(const QString& text, QWidget* parent = nullptr);
    ~TFormWorking() override;

    ElidedLabel* LblInfo() const;
    BusyIndicator* Animate1() const;
    QProgressBar* ProgressBar1() const;  // kept hidden

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<Ui::TFormWorking> ui;
};
