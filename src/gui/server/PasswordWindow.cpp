#include "gui/server/PasswordWindow.h"

#include "ui_PasswordWindow.h"

#include "common/Md5.h"
#include "common/Text.h"
#include "platform/Application.h"
#include "platform/MessageBox.h"
#include "gui/publish/BusyWindow.h"
#include "gui/widgets/SmallWindows.h"
#include "core/server/ServerConfig.h"
#include "core/server/OrvanServer.h"
#include "gui/update/CompanyLogo.h"

#include <QApplication>
#include <QPointer>

namespace server {
namespace {

// Why OK is disabled.
const QString kTypeBoth = QStringLiteral("Type the same new password in both fields.");

}  // namespace

PasswordWindow::PasswordWindow(QWidget* owner) : QDialog(owner), ui(std::make_unique<Ui::PasswordWindow>())
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Orvanta Reelward Change Account Password"));
    ui->ImgLLogo->setPixmap(update::CompanyLogo(64));
    connect(ui->EditPass, &QLineEdit::textChanged, this, &PasswordWindow::EditPassChange);
    connect(ui->EditPassConfirm, &QLineEdit::textChanged, this, &PasswordWindow::EditPassChange);
    connect(ui->ButtOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->ButtCancel, &QPushButton::clicked, this, &QDialog::reject);
    // The line that says the entries differ keeps its room while hidden, so
    // the window does not jump when it appears.
    QSizePolicy keep = ui->LblDiffer->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    ui->LblDiffer->setSizePolicy(keep);
    ui->LblDiffer->hide();
    ui->ButtOk->setToolTip(kTypeBoth);
    setFixedSize(sizeHint());
    FitTitle(this);
}

void PasswordWindow::showEvent(QShowEvent* event)
{
    CentreOnOwner(this);
    QDialog::showEvent(event);
}

PasswordWindow::~PasswordWindow() = default;

std::string PasswordWindow::NewPassword() const
{
    return ui->EditPass->text().toStdString();
}

void PasswordWindow::EditPassChange()
{
    const bool same = common::Trim(ui->EditPass->text().toStdString()) ==
                      common::Trim(ui->EditPassConfirm->text().toStdString());
    ui->ButtOk->setEnabled(same);
    ui->ButtOk->setToolTip(same ? QString() : kTypeBoth);
    ui->LblDiffer->setVisible(!same);
}

bool ChangeAccountPassword(OrvanServer& server, int delayMs)
{
    // Without an account there is no password to change: told before any
    // question.
    if (!server.HasAccount()) {
        platform::ShowMessage(NoAccountMessage(), platform::ApplicationTitle(), platform::MsgIcon::Error);
        return false;
    }
    PasswordWindow window;
    if (window.exec() != QDialog::Accepted)
        return false;
    const std::string digest = common::Md5HexUpper(window.NewPassword());

    // The busy window frees itself when it closes.
    QPointer<BusyWindow> busy = new BusyWindow(QStringLiteral("Changing your password, please wait..."));
    bool changed = false;
    {
        // The worker's close waits in the window thread's queue until the
        // busy window's modal loop runs, so it cannot come too early.
        ChangePassThread thread(
            [busy] {
                QMetaObject::invokeMethod(
                    qApp,
                    [busy] {
                        if (busy)
                            busy->close();
                    },
                    Qt::BlockingQueuedConnection);
            },
            digest, server, delayMs);
        busy->exec();
        changed = thread.Result();
    }
    if (!changed)
        return false;

    server.Account().password = digest;
    if (!server.StoreAccount()) {
        platform::ShowMessage("Your password was changed on the server, but it could not be stored in " +
                                  AccountFilePath() + ".\nPlease keep your new password safe.",
                              platform::ApplicationTitle(), platform::MsgIcon::Error);
        return true;
    }
    platform::ShowMessage("Password successfully changed.", platform::ApplicationTitle(),
                          platform::MsgIcon::Information);
    return true;
}

}  // namespace server
