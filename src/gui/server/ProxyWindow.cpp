/*
 * Edits one ConnectionSettings record through its controls. LoadSettings fills them and applies
 * the enabling rule; the user then edits them, or ReloadClick fills host and port from a
 * configuration script. StoreSettings writes every control back. ButtConnectSettingsClick runs
 * these steps on the server's own record and saves it only after OK. The script is fetched on the
 * window thread under a wait cursor, and the event filter catches Enter in the script field to
 * start that fetch.
 */
#include "gui/server/ProxyWindow.h"

#include "ui_ProxyWindow.h"

#include "common/Text.h"
#include "platform/Application.h"
#include "platform/MessageBox.h"
#include "gui/widgets/SmallWindows.h"
#include "core/server/OrvanServer.h"
#include "core/server/ProxyScript.h"
#include "gui/update/CompanyLogo.h"

#include <QApplication>
#include <QKeyEvent>
#include <QRegularExpressionValidator>

#include <algorithm>
#include <cstdint>

namespace server {
namespace {

// The script is fetched on the window thread; the pointer shows the wait.
struct WaitCursor {
    // The destructor restores the override cursor, so it also comes back when the fetch throws.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

ProxyWindow::ProxyWindow(QWidget* owner)
    : QDialog(owner), ui(std::make_unique<Ui::ProxyWindow>())
{
    ui->setupUi(this);
    setWindowTitle(QString::fromStdString(platform::ApplicationTitle() + " proxy settings"));
    ui->ImgLogo->setPixmap(update::CompanyLogo(64));
    // Only digits pass, so a port can never carry a sign; an empty field is still allowed.
    ui->EditProxPort->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), ui->EditProxPort));
    // Without this filter, Enter in the script field would reach the dialog and could end it
    // through the default button.
    ui->EditAutoScript->installEventFilter(this);

    connect(ui->CheckUseProxy, &QCheckBox::toggled, this, &ProxyWindow::CheckUseProxyClick);
    connect(ui->CheckAuthentic, &QCheckBox::toggled, this, &ProxyWindow::CheckUseProxyClick);
    connect(ui->Reload, &QPushButton::clicked, this, &ProxyWindow::ReloadClick);
    connect(ui->Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->Button2, &QPushButton::clicked, this, &QDialog::reject);
    resize(sizeHint());
    FitTitle(this);
}

void ProxyWindow::showEvent(QShowEvent* event)
{
    CentreOnOwner(this);
    QDialog::showEvent(event);
}

ProxyWindow::~ProxyWindow() = default;

void ProxyWindow::LoadSettings(const ConnectionSettings& settings)
{
    ui->EditProxAdress->setText(QString::fromStdString(settings.proxyAddress));
    ui->EditProxPort->setText(settings.proxyPort != 0 ? QString::number(settings.proxyPort) : QString());
    ui->EditProxUser->setText(QString::fromStdString(settings.proxyUserName));
    ui->EditProxPass->setText(QString::fromStdString(settings.proxyPassword));
    ui->EditAutoScript->setText(QString::fromStdString(settings.scriptAddress));
    // Any nonzero type or flag checks the box; StoreSettings writes back only 1 or 0.
    ui->CheckUseProxy->setChecked(settings.connectionType != 0);
    ui->CheckAuthentic->setChecked(settings.proxyAuthentication != 0);
    // Kept only to pass to LoadProxyScript; StoreSettings leaves the record's own value as it was.
    m_certificateFile = settings.certificateFile;
    // setChecked emits toggled only when the state changes, so the rule is run here for the case
    // where neither box changes.
    CheckUseProxyClick();
}

void ProxyWindow::StoreSettings(ConnectionSettings& settings) const
{
    settings.connectionType = ui->CheckUseProxy->isChecked() ? 1 : 0;
    settings.proxyAddress = ui->EditProxAdress->text().toStdString();
    settings.proxyPort = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(common::Atol(ui->EditProxPort->text().toStdString()), INT32_MIN, INT32_MAX));
    settings.proxyAuthentication = ui->CheckAuthentic->isChecked() ? 1 : 0;
    settings.proxyUserName = ui->EditProxUser->text().toStdString();
    settings.proxyPassword = ui->EditProxPass->text().toStdString();
    settings.scriptAddress = ui->EditAutoScript->text().toStdString();
}

void ProxyWindow::CheckUseProxyClick()
{
    const bool useProxy = ui->CheckUseProxy->isChecked();
    ui->EditProxAdress->setEnabled(useProxy);
    ui->EditProxPort->setEnabled(useProxy);
    ui->CheckAuthentic->setEnabled(useProxy);
    const bool credentials = useProxy && ui->CheckAuthentic->isChecked();
    ui->EditProxUser->setEnabled(credentials);
    ui->EditProxPass->setEnabled(credentials);
}

void ProxyWindow::ReloadClick()
{
    ScriptProxy proxy;
    // If the fetch fails, every control stays unchanged; the wait cursor is restored as the scope
    // unwinds.
    try {
        const WaitCursor busy;
        proxy = LoadProxyScript(ui->EditAutoScript->text().toStdString(), m_certificateFile);
    } catch (...) {
        return;  // the window stays as it is
    }
    if (!proxy.downloaded) {
        platform::ShowMessage("Configuration Script not found.", platform::ApplicationTitle(),
                              platform::MsgIcon::Warning, platform::MsgButtons::Ok, true, this);
        return;
    }
    ui->CheckAuthentic->setChecked(false);
    // Port 0 means the script chose no proxy: the box is cleared, and the old address and port
    // stay, disabled by the rule.
    if (proxy.port == 0) {
        ui->CheckUseProxy->setChecked(false);
        return;
    }
    // Checking the box fires the rule through toggled, so address and port are enabled before they
    // are filled.
    ui->CheckUseProxy->setChecked(true);
    ui->EditProxAdress->setText(QString::fromStdString(proxy.host));
    ui->EditProxPort->setText(QString::number(proxy.port));
}

bool ProxyWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->EditAutoScript && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            ReloadClick();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

bool ButtConnectSettingsClick(OrvanServer& server, QWidget* owner)
{
    ProxyWindow window(owner);
    window.LoadSettings(server.Connection());
    if (window.exec() != QDialog::Accepted)
        return false;
    window.StoreSettings(server.Connection());
    // A failed save still returns true, because the edited values already sit in the server's
    // record.
    if (!server.SaveConnectionSettings())
        platform::ShowMessage("The proxy settings could not be saved to " + server.SettingsFile() + ".",
                              platform::ApplicationTitle(), platform::MsgIcon::Warning, platform::MsgButtons::Ok,
                              true, owner);
    return true;
}

}  // namespace server
