/*
 * Keeps a tree of documents, one row per file with its name, folder and format status, and drives
 * their upgrade through upgrade::UpgradeDocuments. Every way of adding rows ends in AddFile, which
 * stores the full path as bytes under kPathRole so RowPath returns it unchanged. UpgradeAll
 * collects those paths in row order and hands the batch call callbacks (starting, progress,
 * beforeBuild, done) that move the highlighted row, the progress bars and the status column. The
 * window stays disabled for the whole run, then is re-enabled and, when shown, reports a summary.
 */
#include "gui/upgrade/BatchUpgradeWindow.h"

#include "platform/Application.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "gui/widgets/ElidedLabel.h"
#include "gui/publish/ProgressWindow.h"
#include "gui/widgets/SmallWindows.h"
#include "core/server/OrvanServer.h"
#include "core/server/ServerConfig.h"
#include "core/upgrade/DocumentNames.h"
#include "core/upgrade/UpgradeStatus.h"
#include "ui_BatchUpgradeWindow.h"

#include <QEvent>
#include <QHeaderView>
#include <QProgressBar>
#include <QTreeWidget>

#include <algorithm>

namespace {

// Caption of the progress window, and the start of its label while a document is built.
constexpr const char* kUpgradingText = "Upgrading document ";
// The full path of a row, as bytes: the file system's names need not be
// valid text.
constexpr int kPathRole = Qt::UserRole;

// Reads the bytes as UTF-8.
QString Text(const std::string& text)
{
    return QString::fromStdString(text);
}

// Gives a button room for its caption.
void FitWidth(QWidget* control)
{
    // Takes the larger of the present width and the size hint, so a control is widened when needed
    // and never narrowed.
    control->resize(std::max(control->width(), control->sizeHint().width()), control->height());
}

}  // namespace

// The buttons are widened first and placed after, because the placement reads their final widths.
BatchUpgradeWindow::BatchUpgradeWindow(QWidget* owner, bool makeBackup, bool showProgress, server::OrvanServer& server)
    : QDialog(owner), ui(new Ui::BatchUpgradeWindow), m_server(server), m_showProgress(showProgress)
{
    ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // FormCanResize: no width below kMinimumWidth.
    setMinimumWidth(kMinimumWidth);
    // Centred on the screen whatever the owner is.
    CentreOnScreen(this);

    // Name and folder follow their contents; the status column starts at its minimum and is held
    // there from below by LVFilesSectionResized.
    QHeaderView* header = ui->LVFiles->header();
    header->setSectionResizeMode(ColumnFileName, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(ColumnSourcePath, QHeaderView::ResizeToContents);
    header->resizeSection(ColumnStatus, kMinimumStatusWidth);
    connect(header, &QHeaderView::sectionResized, this,
            [this](int column, int, int newWidth) { LVFilesSectionResized(column, newWidth); });

    for (QWidget* control : std::initializer_list<QWidget*>{ui->Button1, ui->Button2, ui->CheckBackup, ui->ButtUpgrade})
        FitWidth(control);
    // Button2 is put 7 pixels right of Button1 after Button1 may have grown, so the two never
    // overlap.
    ui->Button2->move(ui->Button1->geometry().right() + 7, ui->Button2->y());
    ui->CheckBackup->setChecked(makeBackup);
    // The filter re-places the right-hand controls on each resize of the bottom panel; FormResize
    // places them once now.
    ui->Panel1->installEventFilter(this);
    FormResize();

    // "Remove" needs a selected row and "Upgrade all" a row; each says so
    // while it is disabled.
    connect(ui->LVFiles->model(), &QAbstractItemModel::rowsInserted, this, &BatchUpgradeWindow::UpdateButtons);
    connect(ui->LVFiles->model(), &QAbstractItemModel::rowsRemoved, this, &BatchUpgradeWindow::UpdateButtons);
    connect(ui->LVFiles, &QTreeWidget::itemSelectionChanged, this, &BatchUpgradeWindow::UpdateButtons);
    // Sets the starting state: with no rows and no selection both buttons begin disabled.
    UpdateButtons();

    connect(ui->Button1, &QPushButton::clicked, this, &BatchUpgradeWindow::Button1Click);
    connect(ui->Button2, &QPushButton::clicked, this, &BatchUpgradeWindow::Button2Click);
    connect(ui->ButtUpgrade, &QPushButton::clicked, this, &BatchUpgradeWindow::ButtUpgradeClick);

    m_openDialogKVQ.title = "Select your PDF Files";
    // Both lines' documents at once first, then each, then any file (whose
    // row then says whether it is a protected document).
    m_openDialogKVQ.filter = "Protected Documents (*.jxd;*.kvq)|*.jxd;*.kvq|KVQ Document (*.kvq)|*.kvq|"
                             "Protected Document (*.jxd)|*.jxd|All Files (*)|*";
    m_openDialogKVQ.multiSelect = true;
    m_openDialogKVQ.owner = static_cast<QWidget*>(this);

    // When the library cannot be loaded, termination is requested and pending events are handled,
    // but construction carries on and the window still exists.
    if (!m_reader.LoadReaderLibrary(static_cast<QWidget*>(this))) {
        platform::RequestTerminate();
        platform::ProcessMessages();
    }
}

// m_progress is a QPointer and reads null once the progress window has been destroyed elsewhere,
// so only a live one is deleted.
BatchUpgradeWindow::~BatchUpgradeWindow()
{
    if (m_progress)
        delete m_progress;
}

// Only a resize of Panel1 is acted on, and every event is passed on, so none is consumed here.
bool BatchUpgradeWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->Panel1 && event->type() == QEvent::Resize)
        FormResize();
    return QDialog::eventFilter(watched, event);
}

// Runs on every row insert, row removal and selection change, so the buttons follow the list.
void BatchUpgradeWindow::UpdateButtons()
{
    const bool selected = !ui->LVFiles->selectedItems().isEmpty();
    ui->Button1->setEnabled(selected);
    ui->Button1->setToolTip(selected ? QString() : QStringLiteral("Select the documents to remove first."));
    const bool listed = RowCount() > 0;
    ui->ButtUpgrade->setEnabled(listed);
    ui->ButtUpgrade->setToolTip(listed ? QString() : QStringLiteral("Add documents with \"Add files...\" first."));
}

// Example: a panel 500 wide and an upgrade button 100 wide give right = 475 and the button at x =
// 375; a check box 90 wide then lands at 375 - 35 - 90 = 250.
void BatchUpgradeWindow::FormResize()
{
    const int right = ui->Panel1->width() - kUpgradeRightGap;
    ui->ButtUpgrade->move(right - ui->ButtUpgrade->width(), ui->ButtUpgrade->y());
    ui->CheckBackup->move(ui->ButtUpgrade->x() - kBackupGap - ui->CheckBackup->width(), ui->CheckBackup->y());
}

void BatchUpgradeWindow::LVFilesSectionResized(int column, int newWidth)
{
    // Resizing back to the minimum emits sectionResized again, but with the minimum width, so this
    // does not loop.
    if (column == ColumnStatus && newWidth < kMinimumStatusWidth)
        ui->LVFiles->header()->resizeSection(ColumnStatus, kMinimumStatusWidth);
}

void BatchUpgradeWindow::AddFile(const std::string& path)
{
    // "/home/a/doc.kvq" splits into "doc.kvq" and "/home/a/"; with no slash rfind gives npos, npos
    // + 1 is 0, and the whole path becomes the name with an empty folder.
    const std::string absolute = platform::AbsolutePath(path);
    const std::size_t slash = absolute.rfind('/');
    // The status is read once, when the row is added. Adding the same file again gives a second
    // row.
    auto* item = new QTreeWidgetItem(ui->LVFiles, QStringList{Text(absolute.substr(slash + 1)),
                                                              Text(absolute.substr(0, slash + 1)),
                                                              Text(upgrade::DocumentStatus(absolute))});
    item->setData(ColumnFileName, kPathRole, QByteArray::fromStdString(absolute));
}

void BatchUpgradeWindow::AddFilesFromSpec(const std::string& names)
{
    for (const std::string& file : upgrade::ListDocuments({names}))
        AddFile(file);
}

void BatchUpgradeWindow::AddFilesFromPattern(const std::string& pattern)
{
    for (const std::string& file : upgrade::FilesMatching(pattern))
        AddFile(file);
}

void BatchUpgradeWindow::Button2Click()
{
    for (const std::string& file : platform::Dialogs().OpenFiles(m_openDialogKVQ))
        AddFile(file);
}

void BatchUpgradeWindow::Button1Click()
{
    // Deleting an item takes it out of the tree, which fires rowsRemoved and so updates the
    // buttons.
    qDeleteAll(ui->LVFiles->selectedItems());
}

int BatchUpgradeWindow::RowCount() const
{
    return ui->LVFiles->topLevelItemCount();
}

QTreeWidgetItem* BatchUpgradeWindow::Row(int row) const
{
    return ui->LVFiles->topLevelItem(row);
}

std::string BatchUpgradeWindow::RowPath(int row) const
{
    // Row must be in range. The bytes come back as stored, with no text conversion.
    return Row(row)->data(ColumnFileName, kPathRole).toByteArray().toStdString();
}

std::string BatchUpgradeWindow::RowStatus(int row) const
{
    return Row(row)->text(ColumnStatus).toStdString();
}

void BatchUpgradeWindow::SetCurrentRow(int row)
{
    // Clearing the data restores the view's default colour and font; Row(-1) is null, so -1 clears
    // the old row and marks none.
    if (QTreeWidgetItem* previous = Row(m_currentRow)) {
        for (int column = 0; column < ui->LVFiles->columnCount(); ++column) {
            previous->setData(column, Qt::ForegroundRole, QVariant());
            previous->setData(column, Qt::FontRole, QVariant());
        }
    }
    m_currentRow = row;
    if (QTreeWidgetItem* current = Row(row)) {
        QFont bold = ui->LVFiles->font();
        bold.setBold(true);
        for (int column = 0; column < ui->LVFiles->columnCount(); ++column) {
            current->setForeground(column, QColor(Qt::red));
            current->setFont(column, bold);
        }
    }
}

void BatchUpgradeWindow::ButtUpgradeClick()
{
    // No stop flag and no per-document callback: the run goes through every row.
    UpgradeAll(nullptr, {});
}

upgrade::BatchSummary BatchUpgradeWindow::UpgradeAll(const std::atomic<bool>* stop,
                                                   const std::function<void(const upgrade::DocumentReport&)>& done)
{
    // Told once here rather than by every document's key request.
    if (RowCount() > 0 && !m_server.HasAccount())
        platform::ShowMessage(server::NoAccountMessage(), platform::ApplicationTitle(), platform::MsgIcon::Error,
                              platform::MsgButtons::Ok, true, static_cast<QWidget*>(this));
    if (m_showProgress) {
        m_progress = new ProgressWindow(kUpgradingText);
        m_progress->show();
    }
    // Disabled so no row can be added or removed while indexes into the list are in use; the
    // ProcessMessages calls below still deliver events.
    setEnabled(false);

    // The paths are taken in row order, so each index the callbacks receive is also the row
    // number.
    std::vector<std::string> paths;
    for (int row = 0; row < RowCount(); ++row)
        paths.push_back(RowPath(row));
    upgrade::BatchOptions options;
    options.makeBackup = ui->CheckBackup->isChecked();
    options.stop = stop;
    options.starting = [this](std::size_t index) {
        const int row = static_cast<int>(index);
        if (m_progress)
            m_progress->ProgressBar2()->setValue((row + 1) * 100 / RowCount());
        // Only a shown window is highlighted and scrolled; an unattended run skips this.
        if (isVisible()) {
            SetCurrentRow(row);
            ui->LVFiles->scrollToItem(Row(row));
            Row(row)->setText(ColumnStatus, upgrade::kStatusUpgrading);
            // Painted at once, because the run holds the event loop until its next
            // ProcessMessages.
            ui->LVFiles->repaint();
        }
        platform::ProcessMessages();
        // The per-document bar starts again from zero for each document.
        if (m_progress)
            m_progress->ProgressBar1()->setValue(0);
    };
    if (m_progress) {
        QProgressBar* bar = m_progress->ProgressBar1();
        // The builder reports on its own thread; the bar is set on the window
        // thread (Qt drops the call when the bar is gone by then).
        options.progress = [bar](std::size_t, int percent) {
            QMetaObject::invokeMethod(
                bar, [bar, percent] { bar->setValue(percent); }, Qt::QueuedConnection);
        };
        // Updates the label with the document's file name before its build begins.
        options.beforeBuild = [this](std::size_t index) {
            if (m_progress)
                m_progress->LblInfo()->setText(Text(kUpgradingText + platform::NameOf(RowPath(static_cast<int>(index)))));
            platform::ProcessMessages();
        };
    }
    // done is captured by reference; that holds because UpgradeDocuments returns before UpgradeAll
    // does.
    options.done = [this, &done](std::size_t index, const upgrade::DocumentReport& report) {
        // Written even when the window is hidden, so RowStatus gives each document's final status
        // afterwards.
        Row(static_cast<int>(index))->setText(ColumnStatus, Text(report.status));
        if (done)
            done(report);
    };
    const upgrade::BatchSummary summary = upgrade::UpgradeDocuments(m_reader, m_server, paths, options);

    setEnabled(true);
    if (m_progress)
        m_progress->close();
    // Clears the highlight once the run is over.
    SetCurrentRow(-1);
    ui->LVFiles->repaint();
    platform::ProcessMessages();
    if (isVisible()) {
        // As the unattended run does, the message counts the documents that
        // are not up to date; their rows say why.
        // Files that are no protected documents are not among them.
        std::string text = "All done.";
        // Example: 5 documents, 1 of them not protected and 2 not up to date give "All done. 2 of
        // 4 documents are not up to date. 1 file is not a protected document." with the warning
        // icon.
        if (summary.notUpToDate > 0)
            text += " " + std::to_string(summary.notUpToDate) + " of " +
                    std::to_string(summary.documents - summary.notProtected) + " documents are not up to date.";
        if (summary.notProtected > 0)
            text += " " + std::to_string(summary.notProtected) +
                    (summary.notProtected == 1 ? " file is" : " files are") + " not a protected document.";
        platform::ShowMessage(text, platform::ApplicationTitle(),
                              summary.notUpToDate > 0 ? platform::MsgIcon::Warning : platform::MsgIcon::Information,
                              platform::MsgButtons::Ok, true, static_cast<QWidget*>(this));
    }
    // The summary is returned whether or not the message was shown.
    return summary;
}
