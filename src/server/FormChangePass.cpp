/*
 * A dialog that asks for a new password twice. OK stays enabled only while both entries agree
 * after trimming. OK and Cancel close the dialog through accept and reject, and the caller then
 * reads the first entry through NewPassword.
 */
#include "server/FormChangePass.h"

#include "ui_FormChangePass.h"

#include "common/Text.h"
#include "update/CompanyLogo.h"

namespace server {

TFrmChangePass::TFrmChangePass(QWidget* owner) : QDialog(owner), ui(std::make_unique<Ui::TFrmChangePass>())
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Orvanta Reelward Change Account Password"));
    ui->ImgLLogo->setPixmap(update::CompanyLogo(64));
    connect(ui->EditPass, &QLineEdit::textChanged, this, &TFrmChangePass::EditPassChange);
    connect(ui->EditPassConfirm, &QLineEdit::textChanged, this, &TFrmChangePass::EditPassChange);
    connect(ui->ButtOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->ButtCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Fixes the window at the size its laid-out form asks for, so it cannot be resized.
    setFixedSize(sizeHint());
}

TFrmChangePass::~TFrmChangePass() = default;

std::string TFrmChangePass::NewPassword() const
{
    return ui->EditPass->text().toStdString();
}

void TFrmChangePass::EditPassChange()
{
    // Leading and trailing blanks do not count in the comparison, and two empty fields count as
    // matching.
    ui->ButtOk->setEnabled(common::Trim(ui->EditPass->text().toStdString()) ==
                           common::Trim(ui->EditPassConfirm->text().toStdString()));
}

}  // namespace server
