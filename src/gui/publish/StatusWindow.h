#pragma once
// The protection status window: one row per published document with its
// source, its destination, the outcome, for a failure its reason, and the
// document id the server registered. The status column is bold, red when the
// outcome says "failed" (in any letter case) and green otherwise; a document
// the user chose to skip keeps the list's own colour. Paths too long for
// their column are shortened in the middle and shown whole in their tooltips;
// a line under the list counts the outcomes. Double-clicking a row opens its
// destination with the desktop's default application, or shows its folder
// when no application opens it; "Show in folder" shows the selected row's
// document (or, without one, its source) selected in the file manager. The
// window can be resized and remembers nothing.

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

class QLabel;
class QPushButton;
class QTreeWidget;
namespace Ui {
class StatusWindow;
}

class StatusWindow : public QDialog {
    Q_OBJECT
public:
    // The id column comes last in the model and is shown before the reason.
    enum Column { ColumnSource = 0, ColumnDestination = 1, ColumnStatus = 2, ColumnReason = 3, ColumnDocumentId = 4 };

    // Whether the desktop has an application that opens the document at a
    // path; tests install their own.
    using ApplicationLookup = std::function<bool(const std::string& path)>;
    static void SetApplicationLookup(ApplicationLookup lookup);  // empty: the desktop's

    explicit StatusWindow(QWidget* parent = nullptr);
    ~StatusWindow() override;

    // A row; without a reason, a failed row's reason is what its status text
    // says after "failed" ("- Skipped" reads "Skipped"). `documentId` 0: the
    // server registered none, and the cell stays empty.
    void AddRow(const QString& source, const QString& destination, const QString& status,
                const QString& reason = QString(), int documentId = 0);
    QTreeWidget* LVStat() const;
    // "3 succeeded, 1 failed", and how many were skipped when any were.
    QLabel* LblSummary() const;

    // Opens the destination of the selected row, or shows its folder; nothing
    // without a selected row.
    void LVStatDblClick();
    // Shows the selected row's document selected in the file manager (its
    // source when the row has no document); nothing without a selected row.
    void ButtShowInFolderClick();
    QPushButton* ButtShowInFolder() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void UpdateSummary();
    // The file the selected row stands for: its document when there is one,
    // else its source; empty without a selection.
    QString SelectedFile() const;

    std::unique_ptr<Ui::StatusWindow> ui;
};
