/*
 * Draws twelve spokes round the widget's centre, each fainter the further it lies behind the
 * present step, and a timer advances that step, so the wheel turns while the timer runs. start and
 * stop only drive the timer, and tell screen readers only when its running state actually changes.
 */
#include "gui/widgets/BusyIndicator.h"

#include <QAccessible>
#include <QPainter>

namespace {

constexpr int kSpokes = 12;
// Twelve steps of 80 ms make one full turn in about 960 ms.
constexpr int kStepMs = 80;

}  // namespace

BusyIndicator::BusyIndicator(QWidget* parent) : QWidget(parent)
{
    m_timer.setInterval(kStepMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // The step wraps round within 0..11.
        m_step = (m_step + 1) % kSpokes;
        update();
    });
}

void BusyIndicator::start()
{
    // Restarting a running timer is not announced again.
    const bool was = m_timer.isActive();
    m_timer.start();
    if (!was)
        TellScreenReaders();
}

void BusyIndicator::stop()
{
    const bool was = m_timer.isActive();
    m_timer.stop();
    if (was)
        TellScreenReaders();
}

void BusyIndicator::TellScreenReaders()
{
    // Its accessible interface (gui/widgets/WidgetAccessibility) reports
    // the busy and animated states from the timer.
    QAccessible::State changed;
    changed.busy = true;
    changed.animated = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void BusyIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The smaller side is used so the wheel stays round in a widget that is not square.
    const qreal side = qMin(width(), height());
    painter.translate(width() / 2.0, height() / 2.0);
    QPen pen(palette().color(QPalette::Highlight));
    pen.setWidthF(side / 10.0);
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < kSpokes; ++i) {
        // The spoke of the present step is opaque; the ones behind it fade.
        const int age = (m_step - i + kSpokes) % kSpokes;
        QColor colour = pen.color();
        colour.setAlphaF(1.0 - age / static_cast<qreal>(kSpokes));
        pen.setColor(colour);
        painter.setPen(pen);
        // Each spoke runs from 22% to 42% of the side out from the centre; the rotation after it
        // turns the next spoke by 30 degrees.
        painter.drawLine(QPointF(0, side * 0.22), QPointF(0, side * 0.42));
        painter.rotate(360.0 / kSpokes);
    }
}
