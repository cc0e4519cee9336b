#include "publish/FrmWorking.h"

#include "publish/SmallWindows.h"
#include "ui_FrmWorking.h"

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

void TFormWorking::paintEvent(QPaintEvent*)
{
    DrawWindowEdge(this);
}
