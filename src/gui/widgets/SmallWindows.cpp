/*
 * Placement and sizing helpers shared by the small windows. They centre a window on a screen or on
 * the window that owns it, widen a fixed window until its title fits, and draw the edge of a
 * frameless one. StartBusyWindow chains several of these in a set order for the progress and busy
 * windows.
 */
#include "gui/widgets/SmallWindows.h"

#include "platform/Application.h"
#include "gui/widgets/BusyIndicator.h"
#include "gui/widgets/ElidedLabel.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QWidget>

void CentreOnScreen(QWidget* window)
{
    // A window not yet shown may have no screen, hence the primary one; with neither there is
    // nothing to centre on and the window stays put.
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    window->setGeometry(
        QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window->size(), screen->availableGeometry()));
}

void CentreOnOwner(QWidget* window)
{
    QWidget* owner = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    if (!owner || !owner->isVisible()) {
        CentreOnScreen(window);
        return;
    }
    // Before the window manager has framed the window, its frame size can be smaller than its
    // client size, so the larger of the two in each direction is centred.
    QRect place(QPoint(), window->frameGeometry().size().expandedTo(window->size()));
    place.moveCenter(owner->frameGeometry().center());
    window->move(place.topLeft());
}

void FitTitle(QWidget* window)
{
    // The title bar's font is the window manager's; the application's bold
    // font with room for the icon and three buttons stands in for it.
    QFont font = window->font();
    font.setBold(true);
    constexpr int kTitleBarButtons = 140;
    const int needed = QFontMetrics(font).horizontalAdvance(window->windowTitle()) + kTitleBarButtons;
    if (window->width() >= needed)
        return;
    // Equal minimum and maximum sizes mean a fixed window, which only setFixedSize can widen; a
    // resizable one just gets a larger minimum width.
    if (window->minimumSize() == window->maximumSize())
        window->setFixedSize(needed, window->height());
    else
        window->setMinimumWidth(needed);
    window->resize(needed, window->height());
}

void DrawWindowEdge(QWidget* window)
{
    QPainter painter(window);
    painter.setPen(window->palette().color(QPalette::Mid));
    // A one-pixel outline of a rectangle reaches one pixel past its right and bottom, so the
    // rectangle is shrunk by one to keep all four lines inside the widget.
    painter.drawRect(window->rect().adjusted(0, 0, -1, -1));
}

void StartBusyWindow(QWidget* window, ElidedLabel* info, BusyIndicator* animation, const QString& text)
{
    window->setAttribute(Qt::WA_DeleteOnClose);
    // The size is fixed before centring so that CentreOnScreen places the final size, and messages
    // are processed last so the text and animation paint before the caller's work holds the event
    // loop.
    window->setFixedSize(window->size());
    CentreOnScreen(window);
    info->setText(text);
    animation->start();
    platform::ProcessMessages();
}
