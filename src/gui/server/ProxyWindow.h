#pragma once
// The proxy settings window: edits a copy of the server client's connection
// settings and can fill the proxy in from an automatic configuration script.

#include "core/server/ServerConfig.h"

#include <QDialog>

#include <memory>
#include <string>

namespace Ui {
class ProxyWindow;
}

namespace server {

class OrvanServer;

class ProxyWindow : public QDialog {
    Q_OBJECT
public:
    explicit ProxyWindow(QWidget* owner);
    ~ProxyWindow() override;

    // Fills the controls from the settings; the enabling rule follows.
    void LoadSettings(const ConnectionSettings& settings);
    // Copies the controls into the settings, disabled ones too.
    void StoreSettings(ConnectionSettings& settings) const;

    // The enabling rule, run by both check boxes.
    void CheckUseProxyClick();
    // Loads the configuration script named in EditAutoScript; also run by
    // Enter in that edit.
    void ReloadClick();

protected:
    // Enter in EditAutoScript.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Opens centred on its owner (on the screen without a shown one).
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::ProxyWindow> ui;
    std::string m_certificateFile;  // private authority of an https script address
};

// The main window's "Connection Settings" and the "/configproxy" verb: shows
// the window over `owner` with the server client's settings; on OK copies the
// edited settings back and saves them. True when confirmed with OK.
bool ButtConnectSettingsClick(OrvanServer& server, QWidget* owner);

}  // namespace server
