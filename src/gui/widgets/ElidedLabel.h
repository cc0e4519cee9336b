#pragma once
// A one-line label that cuts its text with an ellipsis where it does not fit:
// at the end for progress texts, in the middle for paths (the file name stays
// readable). The text is shown as it is: no markup, no mnemonics.

#include <QLabel>

class ElidedLabel : public QLabel {
    Q_OBJECT
    Q_PROPERTY(Qt::TextElideMode elideMode READ elideMode WRITE setElideMode)
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    Qt::TextElideMode elideMode() const { return m_elideMode; }
    void setElideMode(Qt::TextElideMode mode);

    // The text as drawn at the label's present width.
    QString displayedText() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::TextElideMode m_elideMode = Qt::ElideRight;
};
