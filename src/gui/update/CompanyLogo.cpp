/*
 * Paints the pictures with QPainter on transparent pixmaps, each scaled from its size arguments;
 * AboutBanner draws a CompanyLogo inside itself, so both share one design.
 */
#include "gui/update/CompanyLogo.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace update {
namespace {

const QColor kOrange(255, 102, 0);
const QColor kDeepOrange(204, 51, 0);

// A new QPixmap's pixels are undefined, so each picture starts from a transparent fill.
QPixmap Transparent(int width, int height)
{
    QPixmap pixmap(width, height);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

}  // namespace

QPixmap CompanyLogo(int size)
{
    QPixmap pixmap = Transparent(size, size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, size, size);
    gradient.setColorAt(0, kOrange);
    gradient.setColorAt(1, kDeepOrange);
    painter.setBrush(gradient);
    painter.setPen(Qt::NoPen);
    // The corner radius is a sixth of the side: about 10.7 pixels at size 64.
    painter.drawRoundedRect(QRectF(0, 0, size, size), size / 6.0, size / 6.0);
    painter.setPen(QPen(Qt::white, size / 9.0));
    painter.setBrush(Qt::NoBrush);
    // At size 64 the margin is 15.36, giving a ring about 33.3 wide drawn with a pen of about 7.1.
    const qreal margin = size * 0.24;
    painter.drawEllipse(QRectF(margin, margin, size - 2 * margin, size - 2 * margin));
    return pixmap;
}

QPixmap AboutBanner(int width, int height)
{
    QPixmap pixmap = Transparent(width, height);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, width, 0);
    gradient.setColorAt(0, kDeepOrange);
    gradient.setColorAt(1, kOrange);
    painter.fillRect(pixmap.rect(), gradient);
    // At height 64 the logo is 48 pixels, with an 8-pixel border on each side, inside a square as
    // wide as the banner is high; the text starts right of that square.
    const int logo = height * 3 / 4;
    painter.drawPixmap((height - logo) / 2, (height - logo) / 2, CompanyLogo(logo));
    QFont font = painter.font();
    font.setBold(true);
    // Integer arithmetic: height 64 gives a 25-pixel font.
    font.setPixelSize(height * 2 / 5);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(height, 0, width - height, height), Qt::AlignVCenter | Qt::AlignLeft,
                     QStringLiteral("Orvanta Reelward Writer"));
    return pixmap;
}

QPixmap ProductPicture(int size)
{
    QPixmap pixmap = Transparent(size, size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // A sheet with a folded corner and a play mark: a flash document.
    const qreal fold = size * 0.25;
    QPainterPath sheet;
    sheet.moveTo(size * 0.15, 0);
    sheet.lineTo(size * 0.85 - fold, 0);
    sheet.lineTo(size * 0.85, fold);
    sheet.lineTo(size * 0.85, size);
    sheet.lineTo(size * 0.15, size);
    sheet.closeSubpath();
    painter.setPen(QPen(kDeepOrange, size / 32.0));
    painter.setBrush(Qt::white);
    painter.drawPath(sheet);
    QPainterPath play;
    play.moveTo(size * 0.38, size * 0.4);
    play.lineTo(size * 0.66, size * 0.6);
    play.lineTo(size * 0.38, size * 0.8);
    play.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(kOrange);
    painter.drawPath(play);
    return pixmap;
}

}  // namespace update
