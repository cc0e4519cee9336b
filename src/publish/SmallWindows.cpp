/*
 * Places the small windows on screen, draws the edge of frameless ones, and opens a busy window
 * that shows a message with a running animation.
 */
#include "publish/SmallWindows.h"

#include "platform/Application.h"
#include "publish/BusyIndicator.h"
#include "publish/ElidedLabel.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QWidget>

void CentreOnScreen(QWidget* window)
{
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    window->setGeometry(
        QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window->size(), screen->availableGeometry()));
}

void DrawWindowEdge(QWidget* window)
{
    QPainter painter(window);
    painter.setPen(window->palette().color(QPalette::Mid));
    // A one-pixel pen draws a rectangle one pixel wider and taller than the one given, so
    // shrinking it by one keeps the edge inside the window.
    painter.drawRect(window->rect().adjusted(0, 0, -1, -1));
}

void StartBusyWindow(QWidget* window, ElidedLabel* info, BusyIndicator* animation, const QString& text)
{
    window->setAttribute(Qt::WA_DeleteOnClose);
    // The size is fixed before centring, so the centred position is worked out from the window's
    // final size.
    window->setFixedSize(window->size());
    CentreOnScreen(window);
    info->setText(text);
    animation->start();
    platform::ProcessMessages();
}
