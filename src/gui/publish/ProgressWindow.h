#pragma once
// The progress window of a publish run, a batch upgrade and of adding
// documents: a text, a busy indicator and two bars (per document and
// overall). Frameless, always on top, centred; closing it frees it.

#include <QWidget>

#include <memory>

class BusyIndicator;
class ElidedLabel;
class QProgressBar;
class QPushButton;
namespace Ui {
class ProgressWindow;
}

class ProgressWindow : public QWidget {
    Q_OBJECT
public:
    explicit ProgressWindow(const QString& text, QWidget* parent = nullptr);
    ~ProgressWindow() override;

    ElidedLabel* LblInfo() const;
    BusyIndicator* Animate1() const;
    QProgressBar* ProgressBar1() const;  // per document
    QProgressBar* ProgressBar2() const;  // overall
    ElidedLabel* LblDocument() const;     // "2 of 4: Product Demo.swf"
    QPushButton* ButtStop() const;

    // Names the document being worked on and its place in the run, on a
    // line under the bars (shown from the first call).
    void ShowDocument(int number, int count, const QString& name);
    // Shows "Stop after this document" under the bars; once pressed, it is
    // disabled and StopRequested() is true.
    void OfferStop();
    bool StopRequested() const { return m_stopRequested; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Makes room under the bars for the document line and the Stop button.
    void GrowForFooter();

    std::unique_ptr<Ui::ProgressWindow> ui;
    bool m_stopRequested = false;
};
