#include "gui/publish/ConflictWindow.h"

#include "gui/widgets/SmallWindows.h"
#include "ui_ConflictWindow.h"

#include <QStyle>

ConflictWindow::ConflictWindow(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
      ui(new Ui::ConflictWindow)
{
    ui->setupUi(this);
    ui->Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    // The designed size, or what the texts need at a larger font or scale.
    setFixedSize(size().expandedTo(minimumSizeHint()));
    CentreOnScreen(this);
    // A long path does not fit its field: the tooltip shows it whole (Qt
    // shows tooltips on disabled fields too).
    for (QLineEdit* edit : {ui->EditExisting, ui->EditNew}) {
        connect(edit, &QLineEdit::textChanged, edit, [edit](const QString& text) { edit->setToolTip(text); });
    }
    connect(ui->ButtOk, &QPushButton::clicked, this, [this] { done(ResultOk); });
    connect(ui->Button2, &QPushButton::clicked, this, [this] { done(ResultCancel); });
    connect(ui->ButtOverwriteAll, &QPushButton::clicked, this, [this] { done(ResultAll); });
    // Enter in the new name confirms it, as if OK had been clicked.
    connect(ui->EditNew, &QLineEdit::returnPressed, this, [this] { done(ResultOk); });
}

ConflictWindow::~ConflictWindow() = default;

QLineEdit* ConflictWindow::EditExisting() const
{
    return ui->EditExisting;
}

QLineEdit* ConflictWindow::EditNew() const
{
    return ui->EditNew;
}

QPushButton* ConflictWindow::ButtOverwriteAll() const
{
    return ui->ButtOverwriteAll;
}

void ConflictWindow::reject()
{
    done(ResultCancel);
}
