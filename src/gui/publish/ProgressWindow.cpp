/*
 * A frameless, always-on-top window with a text, a busy indicator and two progress bars, set up by
 * StartBusyWindow once the writer resources are loaded. ShowDocument and OfferStop each reveal
 * their footer control the first time they are called and then call GrowForFooter. GrowForFooter
 * lays out the document line and the Stop button under the overall bar, then resizes and recentres
 * the window. Pressing Stop only sets a flag, which callers poll through StopRequested, and
 * disables the button.
 */
#include "gui/publish/ProgressWindow.h"

#include "gui/Resources.h"
#include "gui/widgets/SmallWindows.h"
#include "ui_ProgressWindow.h"

#include <QPushButton>

#include <algorithm>

namespace {

// The space between the footer's controls and the window's edges.
constexpr int kFooterGap = 8;

}  // namespace

ProgressWindow::ProgressWindow(const QString& text, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), ui(new Ui::ProgressWindow)
{
    LoadWriterResources();
    ui->setupUi(this);
    StartBusyWindow(this, ui->LblInfo, ui->Animate1, text);
    connect(ui->ButtStop, &QPushButton::clicked, this, [this] {
        m_stopRequested = true;
        ui->ButtStop->setEnabled(false);
        ui->ButtStop->setToolTip(QStringLiteral("The run ends once this document is done."));
    });
}

ElidedLabel* ProgressWindow::LblDocument() const
{
    return ui->LblDocument;
}

QPushButton* ProgressWindow::ButtStop() const
{
    return ui->ButtStop;
}

void ProgressWindow::ShowDocument(int number, int count, const QString& name)
{
    ui->LblDocument->setText(QStringLiteral("%1 of %2: %3").arg(number).arg(count).arg(name));
    // isVisibleTo works before the window itself is shown. Only the first call grows the window;
    // later calls only change the text.
    if (!ui->LblDocument->isVisibleTo(this)) {
        ui->LblDocument->show();
        GrowForFooter();
    }
}

void ProgressWindow::OfferStop()
{
    if (ui->ButtStop->isVisibleTo(this))
        return;
    ui->ButtStop->show();
    GrowForFooter();
}

void ProgressWindow::GrowForFooter()
{
    // Under the overall bar: the document line, with the Stop button at its
    // right when it is offered.
    const int top = ui->ProgressBar2->geometry().bottom() + kFooterGap;
    QPushButton* stop = ui->ButtStop;
    const QSize button = stop->isVisibleTo(this) ? stop->sizeHint() : QSize(0, 0);
    const int line = ui->LblDocument->sizeHint().height();
    // The footer row is as tall as the taller of the button and the line. Without Stop, the zero
    // size leaves the line's height.
    const int height = std::max(button.height(), line);
    const int right = ui->ProgressBar2->geometry().right();
    if (stop->isVisibleTo(this))
        stop->setGeometry(right + 1 - button.width(), top, button.width(), button.height());
    const int labelRight = stop->isVisibleTo(this) ? stop->x() - kFooterGap : right + 1;
    ui->LblDocument->setGeometry(ui->LblInfo->x(), top + (height - line) / 2, labelRight - ui->LblInfo->x(), line);
    // The width stays the same. With top 120 and a 30-high row, the window becomes 158 high.
    setFixedSize(width(), top + height + kFooterGap);
    CentreOnScreen(this);
}

ProgressWindow::~ProgressWindow() = default;

ElidedLabel* ProgressWindow::LblInfo() const
{
    return ui->LblInfo;
}

BusyIndicator* ProgressWindow::Animate1() const
{
    return ui->Animate1;
}

QProgressBar* ProgressWindow::ProgressBar1() const
{
    return ui->ProgressBar1;
}

QProgressBar* ProgressWindow::ProgressBar2() const
{
    return ui->ProgressBar2;
}

void ProgressWindow::paintEvent(QPaintEvent*)
{
    DrawWindowEdge(this);
}
