#pragma once
// The batch upgrade window: a list of protected documents with their format
// status, and "Upgrade all", which rebuilds every document of an older format
// version with the current builder (DocumentUpgrade.h), row by row.
//
// It is reached through the start-up verb "/batchup" only (BatchUpgradeVerb.h):
// shown modally for the user to add and upgrade documents, or, unattended,
// filled from the command line and run without being shown.

#include "platform/qt/FileDialogs.h"
#include "core/upgrade/BatchUpgrade.h"
#include "core/upgrade/ReaderLibrary.h"

#include <QDialog>
#include <QPointer>

#include <memory>
#include <string>

class QTreeWidgetItem;
class ProgressWindow;
namespace server {
class OrvanServer;
}
namespace Ui {
class BatchUpgradeWindow;
}

class BatchUpgradeWindow : public QDialog {
    Q_OBJECT
public:
    enum Column { ColumnFileName, ColumnSourcePath, ColumnStatus };
    // "Make Backup" and "Upgrade all" keep this distance from the right edge.
    static constexpr int kUpgradeRightGap = 25;
    static constexpr int kBackupGap = 35;
    static constexpr int kMinimumWidth = 430;
    static constexpr int kMinimumStatusWidth = 120;

    // Loads the reader library; when it is missing the user is told and the
    // application is told to terminate, but the window is still made.
    BatchUpgradeWindow(QWidget* owner, bool makeBackup, bool showProgress, server::OrvanServer& server);
    ~BatchUpgradeWindow() override;

    // A row for one document: its name, its folder (with a trailing "/") and
    // its status. A relative path is taken from the current folder.
    void AddFile(const std::string& path);
    // Rows for the names and patterns joined in one argument (DocumentNames.h);
    // a name that is no existing file is skipped.
    void AddFilesFromSpec(const std::string& names);
    // Rows for the files of one folder that match a wildcard pattern.
    void AddFilesFromPattern(const std::string& pattern);

    // "Upgrade all": upgrades every row in turn, whatever its status.
    void ButtUpgradeClick();
    // The same for an unattended run: stops between two documents once
    // `stop` is set (may be null), and tells each row's outcome to `done` as
    // soon as it is known.
    upgrade::BatchSummary UpgradeAll(const std::atomic<bool>* stop,
                                     const std::function<void(const upgrade::DocumentReport&)>& done);
    // "Add files...": rows for the documents chosen in OpenDialogKVQ.
    void Button2Click();
    // "Remove": deletes the selected rows.
    void Button1Click();

    int RowCount() const;
    // The full path and the status of a row.
    std::string RowPath(int row) const;
    std::string RowStatus(int row) const;
    // The row being upgraded; -1 when none.
    int CurrentRow() const { return m_currentRow; }
    const upgrade::ReaderLibrary& Reader() const { return m_reader; }
    const platform::OpenFileRequest& OpenDialogKVQ() const { return m_openDialogKVQ; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTreeWidgetItem* Row(int row) const;
    // The current row is drawn red and bold, the others as usual.
    void SetCurrentRow(int row);
    // Places "Upgrade all" and "Make Backup" at the right of the bottom panel.
    void FormResize();
    // "Remove" with a selected row, "Upgrade all" with a row.
    void UpdateButtons();
    // Keeps the status column at least kMinimumStatusWidth wide.
    void LVFilesSectionResized(int column, int newWidth);

    std::unique_ptr<Ui::BatchUpgradeWindow> ui;
    upgrade::ReaderLibrary m_reader;
    server::OrvanServer& m_server;
    const bool m_showProgress;
    QPointer<ProgressWindow> m_progress;  // while "Upgrade all" runs with progress shown
    int m_currentRow = -1;
    platform::OpenFileRequest m_openDialogKVQ;
};
