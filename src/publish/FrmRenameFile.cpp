#include "publish/FrmRenameFile.h"

#include "publish/SmallWindows.h"
#include "ui_FrmRenameFile.h"

#include <QStyle>

TFrmRename::TFrmRename(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
      ui(new Ui::TFrmRename)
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

TFrmRename::~TFrmRename() = default;

QLineEdit* TFrmRename::EditExisting() const
{
    return ui->EditExisting;
}

QLineEdit* TFrmRename::EditNew() const
{
    return ui->EditNew;
}

QPushButton* TFrmRename::ButtOverwriteAll() const
{
    return ui->ButtOverwriteAll;
}

void TFrmRename::reject()
{
    done(ResultCancel);
}
