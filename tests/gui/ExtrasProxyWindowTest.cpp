// The proxy settings window on the offscreen platform: its controls, the
// enabling rule, loading a configuration script, OK and Cancel.

#include "gui/server/ProxyWindow.h"

#include "ExtrasTestSupport.h"
#include "GuiTestSupport.h"
#include "TestSupport.h"
#include "UpdateTestSupport.h"

#include "platform/Application.h"
#include "platform/FileSystem.h"
#include "platform/Ini.h"
#include "platform/MessageBox.h"
#include "core/server/OrvanServer.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using extrastest::OnNextModal;
using guitest::Control;
using server::ProxyWindow;

// Short lookups by object name; Control resolves the child widget of the given type.
QLineEdit* Edit(QWidget* window, const char* name)
{
    return Control<QLineEdit>(*window, name);
}

QCheckBox* Check(QWidget* window, const char* name)
{
    return Control<QCheckBox>(*window, name);
}

// Near the left edge: a check box stretched by its layout takes clicks on its
// box and text only.
void Click(QWidget* widget)
{
    // For a check box 20 pixels high, the click lands at (6, 10).
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(6, widget->height() / 2));
}

class ProxyWindowTest : public guitest::GuiTest {
protected:
    std::string Script(const std::string& answer)
    {
        const std::string path = folder.File("proxy" + std::to_string(++m_scripts) + ".pac");
        testsupport::WriteFile(path, "function FindProxyForURL(url, host) { return \"" + answer + "\"; }\n");
        return "file://" + path;
    }

    // Counts the scripts written by this test instance.
    int m_scripts = 0;
};

TEST_F(ProxyWindowTest, ControlsAndTheirTexts)
{
    ProxyWindow window(nullptr);
    EXPECT_EQ(window.windowTitle(), "Orvanta Reelward Writer proxy settings");
    EXPECT_EQ(guitest::Shown(Check(&window, "CheckUseProxy")->text()), "Use Proxy");
    EXPECT_EQ(guitest::Shown(Check(&window, "CheckAuthentic")->text()), "Proxy authentication");
    EXPECT_EQ(guitest::Shown(Control<QPushButton>(window, "Reload")->text()), "Load");
    EXPECT_EQ(guitest::Shown(Control<QPushButton>(window, "Button1")->text()), "OK");
    EXPECT_EQ(guitest::Shown(Control<QPushButton>(window, "Button2")->text()), "Cancel");
    EXPECT_EQ(Edit(&window, "EditProxPass")->echoMode(), QLineEdit::Password);
    // With Use Proxy unchecked, every proxy field, the authentication box and the credentials
    // start disabled.
    for (const char* name : {"EditProxAdress", "EditProxPort", "CheckAuthentic", "EditProxUser", "EditProxPass"})
        EXPECT_FALSE(Control<QWidget>(window, name)->isEnabled()) << name;

    // The window is shown before Click, so the layout has given the check box the real height that
    // Click aims at.
    window.show();
    Click(Check(&window, "CheckUseProxy"));
    // The port edit drops every non-digit: "80a-8 0" keeps 8, 0, 8, 0 and becomes "8080".
    QTest::keyClicks(Edit(&window, "EditProxPort"), "80a-8 0");
    EXPECT_EQ(Edit(&window, "EditProxPort")->text(), "8080") << "digits only";
}

TEST_F(ProxyWindowTest, EnablingRule)
{
    struct Case {
        bool useProxy;
        bool authentication;
        bool proxyFields;
        bool credentials;
    };
    // Authentication checked under an unchecked Use Proxy still disables everything; the
    // credentials need both boxes checked.
    const Case cases[] = {
        {false, false, false, false},
        {false, true, false, false},
        {true, false, true, false},
        {true, true, true, true},
    };
    ProxyWindow window(nullptr);
    window.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.useProxy) + std::to_string(c.authentication));
        // Clicked by the user: authentication first, so it is enabled to click.
        Check(&window, "CheckUseProxy")->setChecked(true);
        if (Check(&window, "CheckAuthentic")->isChecked() != c.authentication)
            Click(Check(&window, "CheckAuthentic"));
        if (Check(&window, "CheckUseProxy")->isChecked() != c.useProxy)
            Click(Check(&window, "CheckUseProxy"));
        EXPECT_EQ(Edit(&window, "EditProxAdress")->isEnabled(), c.proxyFields);
        EXPECT_EQ(Edit(&window, "EditProxPort")->isEnabled(), c.proxyFields);
        EXPECT_EQ(Check(&window, "CheckAuthentic")->isEnabled(), c.proxyFields);
        EXPECT_EQ(Edit(&window, "EditProxUser")->isEnabled(), c.credentials);
        EXPECT_EQ(Edit(&window, "EditProxPass")->isEnabled(), c.credentials);
    }
}

TEST_F(ProxyWindowTest, LoadAndStoreKeepEveryField)
{
    server::ConnectionSettings in;
    // Type 2 checks Use Proxy on load, and is stored back as 1.
    in.connectionType = 2;
    in.proxyAddress = "old.proxy";
    // Port 0 is shown as an empty edit; StoreSettings still returns 0 for it.
    in.proxyPort = 0;
    in.proxyAuthentication = 1;
    in.proxyUserName = "user";
    in.proxyPassword = "pässword";
    in.scriptAddress = "http://wpad/wpad.dat";
    ProxyWindow window(nullptr);
    window.LoadSettings(in);
    EXPECT_TRUE(Check(&window, "CheckUseProxy")->isChecked());
    EXPECT_EQ(Edit(&window, "EditProxPort")->text(), "") << "port 0 shows as empty";
    EXPECT_TRUE(Edit(&window, "EditProxPass")->isEnabled());

    server::ConnectionSettings out;
    window.StoreSettings(out);
    EXPECT_EQ(out.connectionType, 1) << "only 0 and 1 are stored";
    EXPECT_EQ(out.proxyAddress, in.proxyAddress);
    EXPECT_EQ(out.proxyPort, 0);
    EXPECT_EQ(out.proxyAuthentication, 1);
    EXPECT_EQ(out.proxyUserName, in.proxyUserName);
    EXPECT_EQ(out.proxyPassword, in.proxyPassword);
    EXPECT_EQ(out.scriptAddress, in.scriptAddress);

    // Fields of disabled edits are taken too.
    in.connectionType = 0;
    // With the connection type now 0, the address edit is disabled; the port edit still shows
    // 3128.
    in.proxyPort = 3128;
    window.LoadSettings(in);
    EXPECT_FALSE(Edit(&window, "EditProxAdress")->isEnabled());
    EXPECT_EQ(Edit(&window, "EditProxPort")->text(), "3128");
    // Disabled edits are still read back, so turning the proxy off keeps the address, port and
    // user.
    window.StoreSettings(out);
    EXPECT_EQ(out.connectionType, 0);
    EXPECT_EQ(out.proxyAddress, "old.proxy");
    EXPECT_EQ(out.proxyPort, 3128);
    EXPECT_EQ(out.proxyUserName, "user");
}

TEST_F(ProxyWindowTest, ConfigurationScriptFillsTheProxy)
{
    ProxyWindow window(nullptr);
    server::ConnectionSettings before;
    before.proxyAddress = "kept.proxy";
    before.proxyPort = 81;
    before.proxyAuthentication = 1;
    before.connectionType = 1;
    // The starting state has authentication on, so the test can see the script turn it off.
    window.LoadSettings(before);
    window.show();

    // The first PROXY entry of the answer is taken: host proxy1, port 3128. Use Proxy is checked
    // and authentication is cleared.
    Edit(&window, "EditAutoScript")->setText(QString::fromStdString(Script("PROXY proxy1:3128; PROXY proxy2:3128; DIRECT")));
    Click(Control<QPushButton>(window, "Reload"));
    EXPECT_TRUE(Check(&window, "CheckUseProxy")->isChecked());
    EXPECT_FALSE(Check(&window, "CheckAuthentic")->isChecked());
    EXPECT_EQ(Edit(&window, "EditProxAdress")->text(), "proxy1");
    EXPECT_EQ(Edit(&window, "EditProxPort")->text(), "3128");

    // Enter in the address loads too, and does not close the window.
    for (const char* answer : {"DIRECT", "proxy x:80"}) {
        SCOPED_TRACE(answer);
        // Each answer starts again from the kept.proxy settings.
        window.LoadSettings(before);
        Edit(&window, "EditAutoScript")->setText(QString::fromStdString(Script(answer)));
        // Return in the script edit triggers the load; the window staying visible shows it did not
        // act as OK.
        QTest::keyClick(Edit(&window, "EditAutoScript"), Qt::Key_Return);
        EXPECT_TRUE(window.isVisible());
        // Neither DIRECT nor the lowercase "proxy x:80" gives a proxy. Use Proxy and
        // authentication are cleared, while address and port keep the old texts.
        EXPECT_FALSE(Check(&window, "CheckUseProxy")->isChecked());
        EXPECT_FALSE(Check(&window, "CheckAuthentic")->isChecked());
        EXPECT_EQ(Edit(&window, "EditProxAdress")->text(), "kept.proxy") << "address and port keep their texts";
        EXPECT_EQ(Edit(&window, "EditProxPort")->text(), "81");
    }
    // A successful script load shows no message box.
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(ProxyWindowTest, MissingScriptIsReportedAndChangesNothing)
{
    ProxyWindow window(nullptr);
    server::ConnectionSettings before;
    before.connectionType = 1;
    before.proxyAddress = "kept.proxy";
    before.proxyPort = 81;
    before.proxyAuthentication = 1;
    window.LoadSettings(before);
    Edit(&window, "EditAutoScript")->setText(QString::fromStdString("file://" + folder.File("absent.pac")));
    // ReloadClick is called directly; the window is never shown in this test.
    window.ReloadClick();
    const platform::MessageRequest box = updatetest::ExpectOnlyBox(boxes, "Configuration Script not found.",
                                                                   "Orvanta Reelward Writer", platform::MsgIcon::Warning);
    // The warning is owned by the proxy window, so it appears above it.
    EXPECT_EQ(box.owner, &window);
    EXPECT_TRUE(Check(&window, "CheckUseProxy")->isChecked());
    EXPECT_TRUE(Check(&window, "CheckAuthentic")->isChecked());
    EXPECT_EQ(Edit(&window, "EditProxAdress")->text(), "kept.proxy");
}

// Opening the window for the server client: OK stores and saves, Cancel
// changes nothing.
class ProxyWindowOpenTest : public ProxyWindowTest {
protected:
    // Each test starts with no settings file and default connection settings, except a known proxy
    // address. That address lets Cancel be checked against a value that must survive.
    void SetUp() override
    {
        ProxyWindowTest::SetUp();
        m_client = std::make_unique<server::OrvanServer>();
        platform::ClearTerminate();
        platform::RemoveFile(m_client->SettingsFile());
        m_client->Connection() = {};
        m_client->Connection().proxyAddress = "before.proxy";
    }

    std::unique_ptr<server::OrvanServer> m_client;
};

TEST_F(ProxyWindowOpenTest, OkStoresTheFieldsAndSavesThem)
{
    OnNextModal<ProxyWindow>([](ProxyWindow* window) {
        // Use Proxy is clicked first, because it enables the address, port and authentication
        // controls that follow.
        Click(Check(window, "CheckUseProxy"));
        Edit(window, "EditProxAdress")->setText("new.proxy");
        Edit(window, "EditProxPort")->setText("0");
        Click(Check(window, "CheckAuthentic"));
        Edit(window, "EditProxUser")->setText("someone");
        Edit(window, "EditProxPass")->setText("Secret 1");
        Click(Control<QPushButton>(*window, "Button1"));
    });
    // No owner window is passed; true means OK was pressed and the settings were stored.
    EXPECT_TRUE(server::ButtConnectSettingsClick(*m_client, nullptr));
    const server::ConnectionSettings& now = m_client->Connection();
    EXPECT_EQ(now.connectionType, 1);
    EXPECT_EQ(now.proxyAddress, "new.proxy");
    EXPECT_EQ(now.proxyPort, 0) << "a port 0 is kept with Use Proxy checked";
    EXPECT_EQ(now.proxyAuthentication, 1);
    EXPECT_EQ(now.proxyUserName, "someone");
    EXPECT_EQ(now.proxyPassword, "Secret 1");

    // Reading the settings file back checks what was saved, separately from the client's in-memory
    // settings.
    const server::ConnectionSettings saved = server::LoadConnectionSettings(m_client->SettingsFile());
    EXPECT_EQ(saved.connectionType, 1);
    EXPECT_EQ(saved.proxyAddress, "new.proxy");
    EXPECT_EQ(saved.proxyPassword, "Secret 1");
    EXPECT_EQ(boxes.Count(), 0u) << boxes.LastText();
}

// Proxy settings carried over from Windows hold Windows-1252 text; OK keeps
// every letter and stores UTF-8.
TEST_F(ProxyWindowOpenTest, OkKeepsTheLettersOfSettingsCarriedOverFromWindows)
{
    // Connection settings written with CRLF line endings. The user and password each contain one
    // single-byte non-ASCII character, as a Windows-1252 file would store it.
    testsupport::WriteFile(m_client->SettingsFile(),
                           "[Connection]\r\ncType=1\r\nProxServ=proxy.example\r\nProxPort=8080\r\n"
                           "ProxAuthen=1\r\nProxUser=J\xFCrgen\r\nProxPass=1lh\xFC" "K\r\n");
    // The client loads these settings before the window opens, so the window is filled from them.
    m_client->Connection() = server::LoadConnectionSettings(m_client->SettingsFile());
    OnNextModal<ProxyWindow>([](ProxyWindow* window) {
        EXPECT_EQ(Edit(window, "EditProxUser")->text(), QString::fromUtf8("J\u00FCrgen"));
        // The edit shows the password as the character-reversed form of the stored ProxPass.
        EXPECT_EQ(Edit(window, "EditProxPass")->text(), QString::fromUtf8("K\u00FChl1"));
        Click(Control<QPushButton>(*window, "Button1"));
    });
    EXPECT_TRUE(server::ButtConnectSettingsClick(*m_client, nullptr));
    EXPECT_EQ(m_client->Connection().proxyPassword, "K\u00FChl1");
    const server::ConnectionSettings saved = server::LoadConnectionSettings(m_client->SettingsFile());
    EXPECT_EQ(saved.proxyUserName, "J\u00FCrgen");
    EXPECT_EQ(saved.proxyPassword, "K\u00FChl1");
    // The raw INI value is read, bypassing LoadConnectionSettings, to see the bytes actually
    // written.
    const std::string stored = platform::IniFile(m_client->SettingsFile()).ReadString("Connection", "ProxPass", "");
    EXPECT_EQ(stored, "1lh\u00FCK") << "UTF-8, backwards by character";
    // No lone single-byte character is left anywhere in the file, so every value was rewritten as
    // UTF-8.
    EXPECT_EQ(testsupport::ReadFile(m_client->SettingsFile()).find("\xFC"), std::string::npos);
}

TEST_F(ProxyWindowOpenTest, CancelChangesNothing)
{
    OnNextModal<ProxyWindow>([](ProxyWindow* window) {
        EXPECT_EQ(Edit(window, "EditProxAdress")->text(), "before.proxy");
        Click(Check(window, "CheckUseProxy"));
        Edit(window, "EditProxAdress")->setText("changed.proxy");
        Click(Control<QPushButton>(*window, "Button2"));
    });
    // False means Cancel was pressed and nothing was stored.
    EXPECT_FALSE(server::ButtConnectSettingsClick(*m_client, nullptr));
    EXPECT_EQ(m_client->Connection().connectionType, 0);
    EXPECT_EQ(m_client->Connection().proxyAddress, "before.proxy");
    // SetUp removed the settings file, so its absence shows Cancel wrote nothing.
    EXPECT_FALSE(platform::PathExists(m_client->SettingsFile())) << "nothing is written";
}

}  // namespace
