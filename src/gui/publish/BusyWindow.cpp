/*
 * A frameless, always-on-top dialog built from its designer form. StartBusyWindow sets up the text
 * and busy indicator, and the accessors hand the form's widgets to callers. OfferCancel places the
 * Cancel button at the right edge, centred vertically, and narrows the text so it ends one gap
 * before the button. Esc clicks Cancel only while it is shown and enabled; other keys get the
 * dialog's usual handling.
 */
#include "gui/publish/BusyWindow.h"

#include "gui/widgets/SmallWindows.h"
#include "ui_BusyWindow.h"

#include <QKeyEvent>

namespace {

// The space between the Cancel button, the text and the window's edge.
constexpr int kCancelGap = 8;

}  // namespace

BusyWindow::BusyWindow(const QString& text, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), ui(new Ui::BusyWindow)
{
    ui->setupUi(this);
    StartBusyWindow(this, ui->LblInfo, ui->Animate1, text);
}

BusyWindow::~BusyWindow() = default;

ElidedLabel* BusyWindow::LblInfo() const
{
    return ui->LblInfo;
}

BusyIndicator* BusyWindow::Animate1() const
{
    return ui->Animate1;
}

QProgressBar* BusyWindow::ProgressBar1() const
{
    return ui->ProgressBar1;
}

QPushButton* BusyWindow::ButtCancel() const
{
    return ui->ButtCancel;
}

void BusyWindow::OfferCancel()
{
    QPushButton* cancel = ui->ButtCancel;
    const QSize size = cancel->sizeHint();
    // Right-aligned with one gap to the edge: in a 400-wide window, an 80-wide button sits at x =
    // 400 - 8 - 80 = 312, so the text ends at 304.
    cancel->setGeometry(width() - kCancelGap - size.width(), (height() - size.height()) / 2, size.width(),
                        size.height());
    cancel->show();
    QLabel* info = ui->LblInfo;
    info->setGeometry(info->x(), (height() - info->height()) / 2, cancel->x() - kCancelGap - info->x(),
                      info->height());
}

void BusyWindow::paintEvent(QPaintEvent*)
{
    DrawWindowEdge(this);
}

void BusyWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Escape)
        return QDialog::keyPressEvent(event);
    if (ui->ButtCancel->isVisible() && ui->ButtCancel->isEnabled())
        ui->ButtCancel->click();
}
