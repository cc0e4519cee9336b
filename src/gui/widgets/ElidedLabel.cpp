/*
 * A plain-text label that paints its own text, elided to the width it has been given, and reports
 * no minimum width, so long texts never push its layout wider.
 */
#include "gui/widgets/ElidedLabel.h"

#include <QPainter>

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    // A long text must not widen the window: the label takes the width it gets.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    m_elideMode = mode;
    update();
}

QString ElidedLabel::displayedText() const
{
    // Elided in the label's mode to the width inside its frame and margins.
    return fontMetrics().elidedText(text(), m_elideMode, contentsRect().width());
}

QSize ElidedLabel::minimumSizeHint() const
{
    // A minimum width of 0 lets layouts shrink the label freely; only the height is kept.
    return QSize(0, QLabel::minimumSizeHint().height());
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawFrame(&painter);
    // Uses the disabled colours when the label is disabled, as QLabel does.
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    painter.drawText(contentsRect(), static_cast<int>(alignment()) | Qt::TextSingleLine, displayedText());
}
