/*
 * A push button that runs an optional check before a click counts. A mouse press runs it and a
 * refused press is swallowed; a click that did not pass the check on its press (keyboard,
 * programmatic) runs it in OnClicked. Only a passed click emits confirmedClick.
 */
#include "gui/widgets/PublishButton.h"

#include <QMouseEvent>

PublishButton::PublishButton(QWidget* parent) : QPushButton(parent)
{
    connect(this, &QPushButton::clicked, this, &PublishButton::OnClicked);
}

bool PublishButton::RunCheck()
{
    // With no check set, every activation passes.
    return !m_check || m_check(this);
}

void PublishButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        if (!RunCheck()) {
            event->accept();  // swallowed: the button never goes down
            return;
        }
        // Marks that this click has already passed, so OnClicked does not run the check a second
        // time.
        m_passedOnPress = true;
    }
    QPushButton::mousePressEvent(event);
}

void PublishButton::mouseReleaseEvent(QMouseEvent* event)
{
    // The base class emits clicked here, while the flag is still set, and only then is it cleared.
    QPushButton::mouseReleaseEvent(event);  // reports the click, if any
    if (event->button() == Qt::LeftButton)
        m_passedOnPress = false;
}

void PublishButton::OnClicked()
{
    // Keyboard and programmatic clicks reach this point with the flag clear, so their check runs
    // here; a refused one emits nothing.
    if (m_passedOnPress || RunCheck())
        emit confirmedClick();
}
