// The windows from the keyboard: in the dialogs Enter and Esc press the
// default and the cancel button; in the main window Enter confirms a field and
// presses only a focused button; the accelerators reach their controls.

#include "GuiTestSupport.h"

#include "platform/FileSystem.h"
#include "gui/publish/StatusWindow.h"
#include "gui/publish/ConflictWindow.h"
#include "gui/server/PasswordWindow.h"
#include "gui/server/ProxyWindow.h"
#include "gui/update/AboutWindow.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include <functional>

namespace {

using guitest::Control;

class KeyboardTest : public guitest::GuiTest {
protected:
    // Enter, Esc and the Alt accelerators act only in an active window, so each test waits until
    // the window really is active. A failed wait ends this helper early, not the calling test.
    static void ShowActive(QWidget& window)
    {
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
};

// A run is detected through the settings file: the checks treat a stored "Splash" key as proof
// that a publish run started.
TEST_F(KeyboardTest, MainWindowEnterInAMemoIsANewLine)
{
    auto window = StartWithDocuments({Document("a"), Document("b")});
    auto* memo = Control<QPlainTextEdit>(*window, "MemAccessdenied");
    memo->setFocus();
    QTest::keyClicks(memo, "one");
    QTest::keyClick(memo, Qt::Key_Return);
    QTest::keyClicks(memo, "two");
    EXPECT_EQ(memo->toPlainText(), "one\ntwo");
    EXPECT_EQ(StoredValue("Splash"), "<missing>") << "Enter in the memo started a run";
    EXPECT_TRUE(window->isVisible());
}

// Enter in a field confirms what was typed there and publishes nothing; Esc
// anywhere keeps the window and its edits. Only a focused button is pressed
// by Enter. One document: a run started by mistake would publish the last
// document and end the program.
TEST_F(KeyboardTest, MainWindowFieldsTakeEnterAsConfirmingAndEscClosesNothing)
{
    // Should a key start a publish run, it ends.
    const guitest::StatusWindowCloser closer;
    // Each row names a field; prepare optionally makes a change in the window before the key is
    // sent, and confirmed checks the resulting document settings.
    struct Case {
        const char* field;
        const char* typed;  // selects the field's text and types this; null: types nothing
        std::function<void(MainWindow&)> prepare;
        std::function<bool(const core::DocumentSettings&)> confirmed;  // null: nothing to confirm
    };
    // The spin-box rows first click the option they belong to, and confirmed then expects that
    // option to be on as well. The rows with only a field name check that the keys neither publish
    // nor close.
    const Case cases[] = {
        {"EditTitle", "Spring reel", nullptr,
         [](const core::DocumentSettings& r) { return core::WideField(r.title) == u"Spring reel"; }},
        {"SpinViewsLimit", "30", [](MainWindow& w) { Control<QCheckBox>(w, "CheckLimitViews")->click(); },
         [](const core::DocumentSettings& r) { return r.viewLimitOn && r.viewLimit == 30; }},
        {"SpinExpDays", "45", [](MainWindow& w) { Control<QRadioButton>(w, "RadioExpAfter")->click(); },
         [](const core::DocumentSettings& r) { return r.expireAfterDays == 45; }},
        {"EditSplash", nullptr, nullptr, nullptr},
        {"CmbDocAccess", nullptr, nullptr, nullptr},
        {"CheckAllowPrint", nullptr, nullptr, nullptr},
    };
    // Six fields times three keys gives eighteen fresh windows. Removing the settings file each
    // time means a "Splash" key can only come from the current key press.
    for (const Case& c : cases) {
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            // The key is printed as its Qt number, so Return shows as 16777220 and Escape as
            // 16777216.
            const std::string what = std::string(c.field) + ", key " + std::to_string(key);
            platform::RemoveFile(SettingsFile());
            auto window = StartWithDocuments({Document("film")});
            ShowActive(*window);
            if (c.prepare)
                c.prepare(*window);
            QWidget* field = Control<QWidget>(*window, c.field);
            field->setFocus();
            if (c.typed) {
                // Ctrl+A selects the field's current text, so the typed text replaces it instead
                // of being appended.
                QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
                QTest::keyClicks(field, c.typed);
            }
            QTest::keyClick(field, key);
            // Lets queued reactions to the key run before anything is checked.
            guitest::ProcessEvents();
            EXPECT_EQ(StoredValue("Splash"), "<missing>") << what << ": a publish run started";
            EXPECT_TRUE(window->isVisible()) << what;
            // One document is still loaded: a run would have published it and ended the program.
            EXPECT_EQ(window->Parser().DocumentCount(), 1) << what;
            if (c.confirmed) {
                // This is checked after Escape as well as Enter, so Esc must also leave the typed
                // value in the document.
                EXPECT_TRUE(c.confirmed(window->Parser().Document(0))) << what << ": the typed value is kept";
            }
        }
    }

    // A focused button is pressed by Enter.
    auto window = StartWithDocuments({Document("film")});
    ShowActive(*window);
    auto* cancel = Control<QPushButton>(*window, "ButtCancel");
    cancel->setFocus();
    // In contrast to the fields above, Enter on a focused push button presses it; Cancel then
    // hides the window.
    QTest::keyClick(cancel, Qt::Key_Return);
    EXPECT_FALSE(window->isVisible()) << "Enter on Cancel closes the window";
}

TEST_F(KeyboardTest, MainWindowAcceleratorsChooseTabsAndControls)
{
    auto window = StartWithDocuments({Document("a")});
    ShowActive(*window);
    auto* pages = Control<QTabWidget>(*window, "PageControl1");
    // Alt+X and Alt+U switch the tab page. Alt+T moves focus through a label to the field it
    // names.
    QTest::keyClick(window.get(), Qt::Key_X, Qt::AltModifier);
    EXPECT_EQ(pages->currentWidget()->objectName(), "TabExpiry");
    QTest::keyClick(window.get(), Qt::Key_U, Qt::AltModifier);
    EXPECT_EQ(pages->currentWidget()->objectName(), "TabCustomization");
    QTest::keyClick(window.get(), Qt::Key_T, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), Control<QWidget>(*window, "EditTitle")) << "a label leads to its field";
    QTest::keyClick(window.get(), Qt::Key_I, Qt::AltModifier);
    auto* print = Control<QCheckBox>(*window, "CheckAllowPrint");
    const bool printing = print->isChecked();
    // The press is animated, so the toggle arrives later; qWaitFor keeps polling the event loop
    // until it does.
    QTest::keyClick(window.get(), Qt::Key_R, Qt::AltModifier);
    // A button's letter clicks it as the mouse would, with the press shown
    // for a moment.
    EXPECT_TRUE(QTest::qWaitFor([&] { return print->isChecked() != printing; })) << "a check box's letter toggles it";
    // The document's printAllowed setting follows the check box: any nonzero value counts as
    // checked.
    EXPECT_EQ(window->Parser().Document(0).printAllowed != 0, print->isChecked());
}

TEST_F(KeyboardTest, DialogsTakeEnterAsTheirDefaultButtonAndEscAsCancel)
{
    struct Case {
        const char* window;
        std::function<QDialog*()> make;
        const char* focus;  // where the key goes
        int key;
        // Rejected is 0, which is also a new dialog's result, so 602 presets -1; otherwise an Esc
        // case could pass without the key doing anything.
        int result;  // -1: the window stays open
    };
    server::PasswordWindow* password = nullptr;
    const auto matchingPasswords = [&] {
        password = new server::PasswordWindow;
        Control<QLineEdit>(*password, "EditPass")->setText("secret");
        Control<QLineEdit>(*password, "EditPassConfirm")->setText("secret");
        return password;
    };
    // The two texts differ only in letter case, so Enter must refuse them and leave the window
    // open.
    const auto differingPasswords = [&] {
        password = new server::PasswordWindow;
        Control<QLineEdit>(*password, "EditPass")->setText("secret");
        Control<QLineEdit>(*password, "EditPassConfirm")->setText("Secret");
        return password;
    };
    const auto proxy = [] { return new server::ProxyWindow(nullptr); };
    const auto rename = [] { return new ConflictWindow; };
    const Case cases[] = {
        {"proxy", proxy, "EditProxAdress", Qt::Key_Return, QDialog::Accepted},
        {"proxy", proxy, "CheckUseProxy", Qt::Key_Escape, QDialog::Rejected},
        {"password", matchingPasswords, "EditPassConfirm", Qt::Key_Return, QDialog::Accepted},
        {"password", differingPasswords, "EditPassConfirm", Qt::Key_Return, -1},
        {"password", differingPasswords, "EditPass", Qt::Key_Escape, QDialog::Rejected},
        {"conflict", rename, "EditNew", Qt::Key_Return, ConflictWindow::ResultOk},
        {"conflict", rename, "EditNew", Qt::Key_Escape, ConflictWindow::ResultCancel},
        {"conflict", rename, "Button2", Qt::Key_Return, ConflictWindow::ResultCancel},
        {"status", [] { return new StatusWindow; }, "LVStat", Qt::Key_Return, QDialog::Accepted},
        {"about", [] { return new update::AboutWindow(nullptr); }, "ButtManual", Qt::Key_Escape,
         QDialog::Rejected},
    };
    for (const Case& c : cases) {
        // The unique_ptr owns each window that make returns, and deletes it at the end of the
        // round.
        const std::unique_ptr<QDialog> window(c.make());
        window->setResult(-1);
        window->show();
        // The window is shown and its show events processed before focus is set, because setFocus
        // on a hidden widget does not take effect.
        guitest::ProcessEvents();
        QWidget* target = Control<QWidget>(*window, c.focus);
        target->setFocus();
        QTest::keyClick(target, static_cast<Qt::Key>(c.key));
        const std::string what = std::string(c.window) + ", key " + std::to_string(c.key) + " in " + c.focus;
        EXPECT_EQ(window->result(), c.result) << what;
        // Every case that sets a result must also hide its window; only the -1 case stays visible.
        EXPECT_EQ(window->isVisible(), c.result == -1) << what;
    }
}

TEST_F(KeyboardTest, ConflictWindowAcceleratorsReachTheNameAndOverwriteAll)
{
    ConflictWindow window;
    // The button is shown before the window, so that its Alt+A accelerator has a visible button to
    // reach.
    window.ButtOverwriteAll()->show();
    ShowActive(window);
    QTest::keyClick(&window, Qt::Key_R, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), window.EditNew());
    QTest::keyClick(&window, Qt::Key_A, Qt::AltModifier);
    // Like the main window's buttons, the accelerator's click is animated, so the result is
    // polled; a failure prints the result actually reached.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.result() == ConflictWindow::ResultAll; })) << window.result();
}

}  // namespace
