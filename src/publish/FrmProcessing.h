#pragma once
// The progress window of a publish run, a batch upgrade and of adding
// documents: a text, a busy indicator and two bars (per document and
// overall). Frameless, always on top, centred; closing it frees it.

#include <QWidget>

#include <memory>

class BusyIndicator;
class ElidedLabel;
class QProgressBar;
namespace Ui {
class TFrmProcessing;
}

class TFrmProcessing : public QWidget {
    Q_OBJECT
public:
    explicit TFrmProcessing(const QString& text, QWidget* parent = nullptr);
    ~TFrmProcessing() override;

    ElidedLabel* LblInfo() const;
    BusyIndicator* Animate1() const;
    QProgressBar* ProgressBar1() const;  // per document
    QProgressBar* ProgressBar2() const;  // overall

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<Ui::TFrmProcessing> ui;
};
