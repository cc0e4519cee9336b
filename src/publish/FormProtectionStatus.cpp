/*
 * Builds the protection status dialog and colours its status cells. Each row is a StatusItem whose
 * data override works out the bold font and the red or green brush for the status column every
 * time the view asks, so a row's look follows the text it holds. The dialog filters the list
 * viewport's events, so a double-click anywhere in it opens the selected row's destination through
 * the shell.
 */
#include "publish/FormProtectionStatus.h"

#include "platform/Paths.h"
#include "platform/Shell.h"
#include "publish/Resources.h"
#include "publish/SmallWindows.h"
#include "ui_FormProtectionStatus.h"

#include <QEvent>
#include <QHeaderView>

namespace {

// A row whose status cell takes its look from its text whenever it is drawn.
class StatusItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;

    QVariant data(int column, int role) const override
    {
        if (column == TFrmProtStat::ColumnStatus) {
            if (role == Qt::FontRole) {
                // The tree's own font is the base, so the bold cell matches the other cells; an
                // item outside a tree uses the default font.
                QFont font = treeWidget() ? treeWidget()->font() : QFont();
                font.setBold(true);
                return font;
            }
            if (role == Qt::ForegroundRole) {
                // "failed - Skipped" is drawn red; "succeeded" is drawn green.
                const bool failed = text(column).contains(QLatin1String("failed"), Qt::CaseInsensitive);
                return QBrush(failed ? QColor(Qt::red) : QColor(0, 128, 0));
            }
        }
        return QTreeWidgetItem::data(column, role);
    }
};

}  // namespace

TFrmProtStat::TFrmProtStat(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
      ui(new Ui::TFrmProtStat)
{
    LoadWriterResources();
    ui->setupUi(this);
    // Fixed at the designed size before centring, so the centring uses the final size.
    setFixedSize(size());
    CentreOnScreen(this);
    // Without the last-column stretch, the three widths below (230 + 250 + 130) stay as set.
    ui->LVStat->header()->setStretchLastSection(false);
    ui->LVStat->setColumnWidth(ColumnSource, 230);
    ui->LVStat->setColumnWidth(ColumnDestination, 250);
    ui->LVStat->setColumnWidth(ColumnStatus, 130);
    ui->LVStat->viewport()->installEventFilter(this);
    connect(ui->Button1, &QPushButton::clicked, this, &QDialog::accept);
}

TFrmProtStat::~TFrmProtStat() = default;

void TFrmProtStat::AddRow(const QString& source, const QString& destination, const QString& status)
{
    // The tree widget takes ownership of the item and deletes it with the list.
    new StatusItem(ui->LVStat, QStringList{source, destination, status});
}

QTreeWidget* TFrmProtStat::LVStat() const
{
    return ui->LVStat;
}

void TFrmProtStat::LVStatDblClick()
{
    const QList<QTreeWidgetItem*> selected = ui->LVStat->selectedItems();
    if (selected.isEmpty())
        return;
    const std::string destination = selected.first()->text(ColumnDestination).toStdString();
    // The destination's folder is passed as the folder the opened application starts in.
    platform::ShellOpen(destination, platform::FolderOf(destination));
}

bool TFrmProtStat::eventFilter(QObject* watched, QEvent* event)
{
    // Anywhere in the list, on a row or beside the rows, as the list's own
    // double-click.
    if (watched == ui->LVStat->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        LVStatDblClick();
        // Returning true consumes the event, so the list does not also handle the double-click
        // itself.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
