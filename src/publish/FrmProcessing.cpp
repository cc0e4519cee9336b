/*
 * Sets up the frameless progress window from its designer form and passes its label, busy
 * indicator and text to StartBusyWindow. The accessors expose the designer widgets to the run, and
 * paintEvent draws only the window edge, through DrawWindowEdge.
 */
#include "publish/FrmProcessing.h"

#include "publish/Resources.h"
#include "publish/SmallWindows.h"
#include "ui_FrmProcessing.h"

TFrmProcessing::TFrmProcessing(const QString& text, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), ui(new Ui::TFrmProcessing)
{
    LoadWriterResources();
    ui->setupUi(this);
    StartBusyWindow(this, ui->LblInfo, ui->Animate1, text);
}

TFrmProcessing::~TFrmProcessing() = default;

ElidedLabel* TFrmProcessing::LblInfo() const
{
    return ui->LblInfo;
}

BusyIndicator* TFrmProcessing::Animate1() const
{
    return ui->Animate1;
}

QProgressBar* TFrmProcessing::ProgressBar1() const
{
    return ui->ProgressBar1;
}

QProgressBar* TFrmProcessing::ProgressBar2() const
{
    return ui->ProgressBar2;
}

void TFrmProcessing::paintEvent(QPaintEvent*)
{
    DrawWindowEdge(this);
}
