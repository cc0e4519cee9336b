#pragma once
// The conflict window: asks what to do when a protected document would
// overwrite an existing file. The caller fills both fields, shows "Overwrite
// All" when there is more than one document, runs it modally and reads the
// result: OK, Cancel or All. Closing the window is Cancel.

#include <QDialog>

#include <memory>

class QLineEdit;
class QPushButton;
namespace Ui {
class ConflictWindow;
}

class ConflictWindow : public QDialog {
    Q_OBJECT
public:
    // The results, as the classic dialog results number them.
    enum Result { ResultOk = 1, ResultCancel = 2, ResultAll = 8 };

    explicit ConflictWindow(QWidget* parent = nullptr);
    ~ConflictWindow() override;

    QLineEdit* EditExisting() const;
    QLineEdit* EditNew() const;
    QPushButton* ButtOverwriteAll() const;

    // Closing by the title bar or Escape gives Cancel.
    void reject() override;

private:
    std::unique_ptr<Ui::ConflictWindow> ui;
};
