#include "publish/SmallWindows.h"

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
    painter.drawRect(window->rect().adjusted(0, 0, -1, -1));
}
