/*
 * Sets up the frameless busy dialog in the same way as the progress window, plus a Cancel button.
 * OfferCancel places that button at the right edge, centred vertically, and narrows the text so it
 * ends kCancelGap before the button. Escape is passed to that button, and only while the button is
 * visible and enabled.
 */
#include "publish/FrmWorking.h"

#include "publish/SmallWindows.h"
#include "ui_FrmWorking.h"

#include <QKeyEvent>

namespace {

// The space between the Cancel button, the text and the window's edge.
constexpr int kCancelGap = 8;

}  // namespace

TFormWorking::TFormWorking(const QString& text, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), ui(new Ui::TFormWorking)
{
    ui->setupUi(this);
    StartBusyWindow(this, ui->LblInfo, ui->Animate1, text);
}

TFormWorking::~TFormWorking() = default;

ElidedLabel* TFormWorking::LblInfo() const
{
    return ui->LblInfo;
}

BusyIndicator* TFormWorking::Animate1() const
{
    return ui->Animate1;
}

QProgressBar* TFormWorking::ProgressBar1() const
{
    return ui->ProgressBar1;
}

QPushButton* TFormWorking::ButtCancel() const
{
    return ui->ButtCancel;
}

void TFormWorking::OfferCancel()
{
    QPushButton* cancel = ui->ButtCancel;
    const QSize size = cancel->sizeHint();
    // With a width of 400, a height of 60 and a button hint of 80x24, the button lands at x 312, y
    // 18.
    cancel->setGeometry(width() - kCancelGap - size.width(), (height() - size.height()) / 2, size.width(),
                        size.height());
    cancel->show();
    QLabel* info = ui->LblInfo;
    // The text keeps its left edge and height; only its width shrinks to end a gap before the
    // button.
    info->setGeometry(info->x(), (height() - info->height()) / 2, cancel->x() - kCancelGap - info->x(),
                      info->height());
}

void TFormWorking::paintEvent(QPaintEvent*)
{
    DrawWindowEdge(this);
}

void TFormWorking::keyPressEvent(QKeyEvent* event)
{
    // Escape never reaches QDialog, so it never rejects the dialog; at most it clicks Cancel.
    if (event->key() != Qt::Key_Escape)
        return QDialog::keyPressEvent(event);
    if (ui->ButtCancel->isVisible() && ui->ButtCancel->isEnabled())
        ui->ButtCancel->click();
}
