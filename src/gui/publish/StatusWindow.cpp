#include "gui/publish/StatusWindow.h"

#include "platform/Application.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "platform/Shell.h"
#include "platform/qt/FileManager.h"
#include "gui/widgets/ReadableColour.h"
#include "gui/Resources.h"
#include "gui/widgets/SmallWindows.h"
#include "ui_StatusWindow.h"

#include <QEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QMimeDatabase>
#include <QProcess>

#include <mutex>

namespace {

bool IsSkipped(const QString& status)
{
    return status.contains(QLatin1String("Skipped"), Qt::CaseInsensitive);
}

// A row whose status cell takes its look from its text whenever it is drawn.
class StatusItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;

    QVariant data(int column, int role) const override
    {
        if (column == StatusWindow::ColumnStatus) {
            if (role == Qt::FontRole) {
                QFont font = treeWidget() ? treeWidget()->font() : QFont();
                font.setBold(true);
                return font;
            }
            if (role == Qt::ForegroundRole) {
                // Red for what went wrong, green for what was published, as
                // the list's colour scheme lets them be read; a document the
                // user chose to skip went as asked, so it takes the list's
                // own text colour.
                const QString status = text(column);
                if (IsSkipped(status))
                    return QVariant();
                const bool failed = status.contains(QLatin1String("failed"), Qt::CaseInsensitive);
                const QColor base = treeWidget() ? treeWidget()->palette().color(QPalette::Base) : QColor(Qt::white);
                return QBrush(ReadableOn(failed ? QColor(Qt::red) : QColor(0, 128, 0), base));
            }
        }
        if (role == Qt::AccessibleTextRole) {
            // A screen reader reads a cell with its column's heading, and an
            // empty cell as "none".
            const QString shown = text(column).trimmed();
            const QString heading = treeWidget() ? treeWidget()->headerItem()->text(column) : QString();
            const QString said = shown.isEmpty() ? QStringLiteral("none") : shown;
            return heading.isEmpty() ? said : heading + QStringLiteral(": ") + said;
        }
        return QTreeWidgetItem::data(column, role);
    }
};

bool IsFailure(const QString& status)
{
    return status.contains(QLatin1String("failed"), Qt::CaseInsensitive);
}

// The words after "failed", without the dash the publish run puts first.
QString ReasonOf(const QString& status)
{
    const int at = status.indexOf(QLatin1String("failed"), 0, Qt::CaseInsensitive);
    if (at < 0)
        return {};
    QString reason = status.mid(at + 6).trimmed();
    if (reason.startsWith('-'))
        reason = reason.mid(1).trimmed();
    return reason;
}

// The desktop's default application for the kind of document at `path`, as
// the desktop's own MIME tool tells it.
bool DesktopHasApplication(const std::string& path)
{
    const QString type = QMimeDatabase().mimeTypeForFile(QString::fromStdString(path)).name();
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), type});
    if (!query.waitForFinished(3000)) {
        query.kill();
        query.waitForFinished();
        return false;
    }
    return query.exitStatus() == QProcess::NormalExit && query.exitCode() == 0 &&
           !query.readAllStandardOutput().trimmed().isEmpty();
}

std::mutex g_lookupLock;
StatusWindow::ApplicationLookup g_lookup;

bool HasApplication(const std::string& path)
{
    StatusWindow::ApplicationLookup lookup;
    {
        const std::lock_guard<std::mutex> guard(g_lookupLock);
        lookup = g_lookup;
    }
    return lookup ? lookup(path) : DesktopHasApplication(path);
}

}  // namespace

void StatusWindow::SetApplicationLookup(ApplicationLookup lookup)
{
    const std::lock_guard<std::mutex> guard(g_lookupLock);
    g_lookup = std::move(lookup);
}

StatusWindow::StatusWindow(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMaximizeButtonHint | Qt::WindowStaysOnTopHint),
      ui(new Ui::StatusWindow)
{
    LoadWriterResources();
    ui->setupUi(this);
    // Resizable from its designed size; nothing of its size is kept.
    setSizeGripEnabled(true);
    setMinimumSize(minimumSizeHint());
    CentreOnScreen(this);
    QHeaderView* header = ui->LVStat->header();
    header->setStretchLastSection(true);
    // The id (a number, under a short title) stands beside the outcome; the
    // reason, the longest text, keeps the rest of the width.
    header->moveSection(header->visualIndex(ColumnDocumentId), header->visualIndex(ColumnReason));
    ui->LVStat->setColumnWidth(ColumnSource, 230);
    ui->LVStat->setColumnWidth(ColumnDestination, 250);
    ui->LVStat->setColumnWidth(ColumnStatus, 130);
    // Seven digits: the ids of ten million documents.
    ui->LVStat->setColumnWidth(ColumnDocumentId, ui->LVStat->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 12);
    ui->LVStat->headerItem()->setTextAlignment(ColumnDocumentId, Qt::AlignRight | Qt::AlignVCenter);
    UpdateSummary();
    ui->LVStat->viewport()->installEventFilter(this);
    connect(ui->Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->ButtShowInFolder, &QPushButton::clicked, this, &StatusWindow::ButtShowInFolderClick);
    connect(ui->LVStat, &QTreeWidget::itemSelectionChanged, this,
            [this] { ui->ButtShowInFolder->setEnabled(!SelectedFile().isEmpty()); });
}

StatusWindow::~StatusWindow() = default;

void StatusWindow::AddRow(const QString& source, const QString& destination, const QString& status,
                          const QString& reason, int documentId)
{
    const bool failed = IsFailure(status);
    const QString why = failed ? (reason.isEmpty() ? ReasonOf(status) : reason) : QString();
    const QString id = documentId != 0 ? QString::number(documentId) : QString();
    auto* item = new StatusItem(ui->LVStat, QStringList{source, destination, status, why, id});
    item->setTextAlignment(ColumnDocumentId, Qt::AlignRight | Qt::AlignVCenter);
    item->setToolTip(ColumnSource, source);
    item->setToolTip(ColumnDestination, destination);
    item->setToolTip(ColumnStatus, why.isEmpty() ? status : status + "\n" + why);
    item->setToolTip(ColumnReason, why);
    UpdateSummary();
}

QLabel* StatusWindow::LblSummary() const
{
    return ui->LblSummary;
}

void StatusWindow::UpdateSummary()
{
    int succeeded = 0;
    int failed = 0;
    int skipped = 0;
    for (int row = 0; row < ui->LVStat->topLevelItemCount(); ++row) {
        const QString status = ui->LVStat->topLevelItem(row)->text(ColumnStatus);
        if (!IsFailure(status))
            ++succeeded;
        else if (IsSkipped(status))
            ++skipped;
        else
            ++failed;
    }
    QString text = QStringLiteral("%1 succeeded, %2 failed").arg(succeeded).arg(failed);
    if (skipped > 0)
        text += QStringLiteral(", %1 skipped").arg(skipped);
    ui->LblSummary->setText(text);
}

QTreeWidget* StatusWindow::LVStat() const
{
    return ui->LVStat;
}

void StatusWindow::LVStatDblClick()
{
    const QList<QTreeWidgetItem*> selected = ui->LVStat->selectedItems();
    if (selected.isEmpty())
        return;
    const std::string destination = selected.first()->text(ColumnDestination).toStdString();
    const bool document = !destination.empty() && QFileInfo(QString::fromStdString(destination)).isFile();
    if (document && HasApplication(destination) && platform::ShellOpen(destination, platform::FolderOf(destination)))
        return;
    // No application opens it (or it is not there, as after a failure or a
    // skip): its folder is shown instead.
    const std::string path = destination.empty() ? selected.first()->text(ColumnSource).toStdString() : destination;
    const std::string folder = platform::FolderOf(path);
    if (!platform::ShellOpen(folder.empty() ? "." : folder, folder))
        platform::ShowMessage("No application opens " + path + ", and its folder cannot be shown.",
                              platform::ApplicationTitle(), platform::MsgIcon::Warning, platform::MsgButtons::Ok, true,
                              static_cast<QWidget*>(this));
}

QString StatusWindow::SelectedFile() const
{
    const QList<QTreeWidgetItem*> selected = ui->LVStat->selectedItems();
    if (selected.isEmpty())
        return {};
    const QString destination = selected.first()->text(ColumnDestination);
    // A row without a document (a failure, a skip) still names its source.
    if (!destination.isEmpty() && QFileInfo::exists(destination))
        return destination;
    const QString source = selected.first()->text(ColumnSource);
    return source.isEmpty() ? destination : source;
}

QPushButton* StatusWindow::ButtShowInFolder() const
{
    return ui->ButtShowInFolder;
}

void StatusWindow::ButtShowInFolderClick()
{
    const QString file = SelectedFile();
    if (file.isEmpty())
        return;
    if (!platform::ShowInFolder(file.toStdString()))
        platform::ShowMessage("The folder of " + file.toStdString() + " cannot be shown.", platform::ApplicationTitle(),
                              platform::MsgIcon::Warning, platform::MsgButtons::Ok, true,
                              static_cast<QWidget*>(this));
}

bool StatusWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Anywhere in the list, on a row or beside the rows, as the list's own
    // double-click.
    if (watched == ui->LVStat->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        LVStatDblClick();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
