#pragma once
// The protection status window: one row per published document with its
// source, its destination and the outcome. The status column is bold, red
// when the outcome says "failed" (in any letter case) and green otherwise.
// Double-clicking a row opens its destination with the desktop's default
// application.

#include <QDialog>

#include <memory>

class QTreeWidget;
namespace Ui {
class TFrmProtStat;
}

class TFrmProtStat : public QDialog {
    Q_OBJECT
public:
    enum Column { ColumnSource = 0, ColumnDestination = 1, ColumnStatus = 2 };

    explicit TFrmProtStat(QWidget* parent = nullptr);
    ~TFrmProtStat() override;

    void AddRow(const QString& source, const QString& destination, const QString& status);
    QTreeWidget* LVStat() const;

    // Opens the destination of the selected row; nothing without one.
    void LVStatDblClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<Ui::TFrmProtStat> ui;
};
