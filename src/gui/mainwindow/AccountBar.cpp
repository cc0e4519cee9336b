// The main window's account bar: what the window says and offers at start
// when no publisher account is set up, or a trial account is in use.

#include "gui/mainwindow/MainWindow.h"

#include "core/server/AccountFile.h"
#include "core/server/LocalTestServer.h"
#include "core/server/ServerConfig.h"
#include "platform/qt/FileDialogs.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QStyle>

// The dialog and both buttons are set up first, then one of three cases applies: a trial resumed
// with its server restarted, an account in place with no bar, or no account with an invitation to
// import one.
void MainWindow::ShowAccountBar()
{
    OpenDialogAccount.title = "Import account file";
    OpenDialogAccount.filter = "Account files (*.ini)|*.ini|All Files (*)|*";
    OpenDialogAccount.multiSelect = false;
    OpenDialogAccount.owner = static_cast<QWidget*>(this);
    connect(ui->ButtImportAccount, &QPushButton::clicked, this, &MainWindow::ButtImportAccountClick);
    connect(ui->ButtTryLocalServer, &QPushButton::clicked, this, &MainWindow::ButtTryLocalServerClick);

    // An empty Program() means there is no test server program, so the trial button stays hidden.
    const bool serverInstalled = !server::LocalTestServer::Program().empty();
    ui->ButtTryLocalServer->setVisible(serverInstalled);
    // A trial account without an installed server falls through to the HasAccount test below.
    if (server::LocalTestServer::IsTrialAccount(m_server->Account()) && serverInstalled) {
        // A trial goes on where it was left: its server is started again.
        ui->ButtTryLocalServer->hide();
        m_testServer = std::make_unique<server::LocalTestServer>();
        // Start answers with failure text; an empty string means the server runs.
        const std::string failed = m_testServer->Start(m_server->Account());
        if (!failed.empty()) {
            // The failed server is dropped so that TrialText and later imports see no test server;
            // the account is not loaded.
            m_testServer.reset();
            SetAccountBar("The local test server of your trial could not be started: " +
                              QString::fromStdString(failed),
                          BarLook::Warning);
            return;
        }
        // The account is loaded only after a successful start, the same order
        // ButtTryLocalServerClick keeps.
        server::LoadAccount(m_server->Account());
        SetAccountBar(TrialText(), BarLook::Information);
        return;
    }
    // A working account leaves the bar hidden, as the constructor left it.
    if (m_server->HasAccount())
        return;
    QString text = "No publisher account is set up on this computer, so nothing can be published yet. Import the "
                   "account file your administration server's operator gave you.";
    if (serverInstalled)
        text += " Or try the writer first with a test server on this computer.";
    SetAccountBar(text, BarLook::Information);
}

void MainWindow::SetAccountBar(const QString& text, BarLook look)
{
    // Warning and Success have their own icons; any other look shows the information icon.
    const QStyle::StandardPixmap icon = look == BarLook::Warning   ? QStyle::SP_MessageBoxWarning
                                        : look == BarLook::Success ? QStyle::SP_DialogApplyButton
                                                                   : QStyle::SP_MessageBoxInformation;
    // The pixmap is drawn at the style's small icon size.
    const int size = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    ui->ImgAccount->setPixmap(style()->standardIcon(icon, nullptr, this).pixmap(size, size));
    ui->ImgAccount->setAccessibleName(look == BarLook::Warning   ? QStringLiteral("Warning")
                                      : look == BarLook::Success ? QStringLiteral("Done")
                                                                 : QStringLiteral("Information"));
    ui->LblAccount->setText(text);
    // The panel's description repeats the text so that a screen reader reads it along with the
    // panel.
    ui->PanelAccount->setAccessibleDescription(text);
    ui->PanelAccount->show();
}

QString MainWindow::TrialText() const
{
    // %1 is the running test server's address when there is one, otherwise the account's server
    // address.
    return QStringLiteral("You are trying the writer with a test server on this computer (%1), as \"%2\" with the "
                          "publication \"%3\". It runs while this window is open. Documents published now are "
                          "registered with it only; import the account file of your real server once you have it.")
        .arg(QString::fromStdString(m_testServer ? m_testServer->Address() : m_server->Account().serverAddress),
             QString::fromLatin1(server::LocalTestServer::kUser),
             QString::fromLatin1(server::LocalTestServer::kPublication));
}

void MainWindow::ButtImportAccountClick()
{
    // A cancelled dialog gives no files, and nothing changes.
    const std::vector<std::string> chosen = platform::Dialogs().OpenFiles(OpenDialogAccount);
    if (chosen.empty())
        return;
    // Empty means imported; on failure the trial server, if any, keeps running.
    const std::string failed = server::ImportAccountFile(chosen.front());
    if (!failed.empty()) {
        SetAccountBar(QString::fromStdString(failed), BarLook::Warning);
        return;
    }
    // The account is the publisher's own now: a trial's server is not needed.
    m_testServer.reset();
    server::LoadAccount(m_server->Account());
    // While this guard lives, closeEvent holds back a close; the guard's destructor queues it once
    // TryAccount has returned.
    const ServerInUse inUse(*this);
    std::string why;
    const QString who = QString::fromStdString(m_server->Account().userName);
    const QString where = QString::fromStdString(m_server->Account().serverAddress);
    SetAccountBar(QStringLiteral("Trying the account \"%1\" with %2...").arg(who, where), BarLook::Information);
    // Paints the "Trying" text before TryAccount blocks the event loop.
    QApplication::processEvents();
    // The account stays imported even when refused, and the trial button stays as it is.
    if (!server::TryAccount(*m_server, why)) {
        SetAccountBar(QStringLiteral("The account file was imported, but the server %1 did not accept the account "
                                     "\"%2\": %3")
                          .arg(where, who, QString::fromStdString(why)),
                      BarLook::Warning);
        return;
    }
    ui->ButtTryLocalServer->hide();
    SetAccountBar(QStringLiteral("The account \"%1\" works with %2. You can publish now.").arg(who, where),
                  BarLook::Success);
}

void MainWindow::ButtTryLocalServerClick()
{
    // Kept local until Start succeeds, so a failed start leaves m_testServer untouched.
    auto testServer = std::make_unique<server::LocalTestServer>();
    SetAccountBar("Starting a test server on this computer...", BarLook::Information);
    // Paints the "Starting" text before Start blocks.
    QApplication::processEvents();
    const std::string failed = testServer->Start(m_server->Account());
    if (!failed.empty()) {
        SetAccountBar("The test server could not be started: " + QString::fromStdString(failed), BarLook::Warning);
        return;
    }
    m_testServer = std::move(testServer);
    server::LoadAccount(m_server->Account());
    ui->ButtTryLocalServer->hide();
    SetAccountBar(TrialText(), BarLook::Information);
}
