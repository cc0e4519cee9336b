// The account password change on the offscreen platform: the window's
// enabling rule and the whole flow against the reference server.

#include "gui/server/PasswordWindow.h"

#include "ExtrasTestSupport.h"
#include "GuiTestSupport.h"
#include "RefServer.h"
#include "TestSupport.h"
#include "UpdateTestSupport.h"

#include "common/Md5.h"
#include "platform/Application.h"
#include "platform/MessageBox.h"
#include "gui/widgets/ElidedLabel.h"
#include "gui/publish/BusyWindow.h"
#include "core/server/OrvanServer.h"
#include "core/server/ServerConfig.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using extrastest::OnNextModal;
using guitest::Control;
using server::PasswordWindow;
using testsupport::RefServer;

constexpr const char* kSuccess = "Password successfully changed.";

// Types both texts; an empty text is typed as "x" and erased, as a user
// emptying the edit would.
void TypePasswords(PasswordWindow* window, const QString& password, const QString& confirmation)
{
    // The password edit is filled first, then the confirmation. An empty text goes through "x" and
    // Backspace because typing nothing sends no key events, so the window would never react to the
    // edit. Going through a change leaves the edit empty but lets the window's enabling rule run
    // for it.
    for (const auto& [name, text] : {std::pair{"EditPass", password}, std::pair{"EditPassConfirm", confirmation}}) {
        QLineEdit* edit = Control<QLineEdit>(*window, name);
        QTest::keyClicks(edit, text.isEmpty() ? QStringLiteral("x") : text);
        if (text.isEmpty())
            QTest::keyClick(edit, Qt::Key_Backspace);
    }
}

// A publication list that throws away every row. It lets GetGroups2 be called only to see whether
// the server accepts the client's credentials; only the call's return value is checked.
struct IgnoredList : server::PublicationListView {
    void Clear() override {}
    void AddRow(const std::string&, const std::string&) override {}
};

class ChangePassWindowTest : public guitest::GuiTest {
protected:
    // Each call builds an independent client. So a second Client() in a test shows what a newly
    // started client picks up from the stored account, not the first client's in-memory state.
    static std::unique_ptr<server::OrvanServer> Client()
    {
        auto client = std::make_unique<server::OrvanServer>();
        platform::ClearTerminate();
        return client;
    }

    // Runs the flow, typing the two texts and pressing OK.
    static bool ChangeTo(server::OrvanServer& client, const QString& password, const QString& confirmation)
    {
        // The handler must be registered before ChangeAccountPassword, which blocks while the
        // window is modal. [=] copies both QStrings into the handler.
        OnNextModal<PasswordWindow>([=](PasswordWindow* window) {
            TypePasswords(window, password, confirmation);
            QTest::mouseClick(Control<QPushButton>(*window, "ButtOk"), Qt::LeftButton);
        });
        return server::ChangeAccountPassword(client, 0);
    }

    // Reads the account back through LoadAccount, so it checks what was persisted rather than the
    // client's in-memory copy.
    static std::string StoredPassword()
    {
        server::AccountRecord account;
        server::LoadAccount(account);
        return account.password;
    }
};

// OK starts disabled even though both edits are empty, unlike the typed empty/empty case in
// OkNeedsEqualTrimmedTexts. So the rule is applied when the edits change, not when the window is
// built.
TEST_F(ChangePassWindowTest, ControlsAndTheirTexts)
{
    PasswordWindow window;
    EXPECT_EQ(window.windowTitle(), "Orvanta Reelward Change Account Password");
    EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "fixed size";
    EXPECT_EQ(guitest::Shown(Control<QLabel>(window, "Label1")->text()), "New password:");
    EXPECT_EQ(guitest::Shown(Control<QLabel>(window, "Label2")->text()), "Confirm new password:");
    EXPECT_EQ(Control<QLineEdit>(window, "EditPass")->toolTip(), "Enter your new password.");
    EXPECT_EQ(Control<QLineEdit>(window, "EditPassConfirm")->toolTip(), "Reenter the new password for verification.");
    EXPECT_EQ(Control<QLineEdit>(window, "EditPass")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Control<QLineEdit>(window, "EditPassConfirm")->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(Control<QPushButton>(window, "ButtOk")->isEnabled());
    EXPECT_EQ(guitest::Shown(Control<QPushButton>(window, "ButtCancel")->text()), "Cancel");
}

TEST_F(ChangePassWindowTest, OkNeedsEqualTrimmedTexts)
{
    struct Case {
        QString password;
        QString confirmation;
        bool enabled;
    };
    // "word " and " word" both trim to "word", so OK is enabled. "Word" and "word" differ only in
    // case, so OK stays disabled. "" and "" go through "x" then Backspace and end up enabled.
    const Case cases[] = {
        {"word ", " word", true},
        {"same", "same", true},
        {"Word", "word", false},
        {"word", "words", false},
        {"", "", true},
        {"a", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password.toStdString() + "|" + c.confirmation.toStdString());
        // Each case gets a new window, so text typed in an earlier case cannot carry over.
        PasswordWindow window;
        TypePasswords(&window, c.password, c.confirmation);
        EXPECT_EQ(Control<QPushButton>(window, "ButtOk")->isEnabled(), c.enabled);
        // Trimming is only for the comparison: for "word " NewPassword still returns "word " with
        // its trailing blank.
        EXPECT_EQ(window.NewPassword(), c.password.toStdString()) << "the new password is taken as typed";
    }
}

TEST_F(ChangePassWindowTest, AcceptedChangeIsStoredAndAnnounced)
{
    struct Case {
        QString password;
        QString confirmation;
    };
    // One case has blanks around a trimmed match; the other changes to the empty password.
    const Case cases[] = {{"new secret ", " new secret"}, {"", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password.toStdString());
        // Server and client are scoped to one iteration, so the second case starts from the
        // server's initial password again.
        RefServer refServer;
        auto client = Client();
        boxes.Clear();
        // The expected digest is taken over the untrimmed password, including its blanks, as
        // uppercase hex MD5.
        const std::string digest = common::Md5HexUpper(c.password.toStdString());
        EXPECT_TRUE(ChangeTo(*client, c.password, c.confirmation));
        EXPECT_EQ(client->Account().password, digest) << "the digest covers the text with its blanks";
        EXPECT_EQ(StoredPassword(), digest);
        // ExpectOnlyBox requires exactly one box with this text, title and icon. The failure test
        // compares its last box against kSuccess.
        updatetest::ExpectOnlyBox(boxes, kSuccess, "Orvanta Reelward Writer", platform::MsgIcon::Information);

        IgnoredList list;
        // A new client reads the account file, so this succeeds only if the file and the server
        // now share the same digest.
        EXPECT_TRUE(Client()->GetGroups2(list)) << "a new client authenticates with the stored digest";
    }
}

// Letters beyond ASCII: the digest is taken over the typed text in UTF-8, the
// bytes the reference server digests when it is given the same password, so
// the account file and the server agree.
TEST_F(ChangePassWindowTest, PasswordsBeyondAsciiAreDigestedAsUtf8AsTheServerDoes)
{
    // Key presses that carry letters beyond ASCII, as a keyboard layout sends them.
    const auto type = [](QWidget* edit, const QString& text) {
        // Each character is sent as a press/release pair with Key_unknown. The character travels
        // only as the event text, which the edit inserts as typed.
        for (const QChar c : text)
            for (const QEvent::Type kind : {QEvent::KeyPress, QEvent::KeyRelease}) {
                QKeyEvent key(kind, Qt::Key_unknown, Qt::NoModifier, QString(c));
                QApplication::sendEvent(edit, &key);
            }
    };
    const auto typeBoth = [&](PasswordWindow* window, const QString& text) {
        type(Control<QLineEdit>(*window, "EditPass"), text);
        type(Control<QLineEdit>(*window, "EditPassConfirm"), text);
    };
    // The reference server starts with this text as the account password, so it holds its own
    // digest of the same letters.
    RefServer refServer({.password = "Gr\u00FC\u00DFe \u20AC"});
    {
        // The inner block destroys the window and the first client before the change flow starts.
        PasswordWindow window;
        typeBoth(&window, QString::fromUtf8("Gr\u00FC\u00DFe \u20AC"));
        // ASSERT stops the test if the edit does not yield these UTF-8 bytes, since every later
        // digest comparison depends on them.
        ASSERT_EQ(window.NewPassword(), "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC");
        auto client = Client();
        // The digest is placed straight into the client's account, so GetGroups2 tests only
        // whether the two sides digest the same bytes.
        client->Account().password = common::Md5HexUpper(window.NewPassword());
        IgnoredList list;
        EXPECT_TRUE(client->GetGroups2(list)) << "the server given the same text accepts the digest";
    }
    auto client = Client();
    boxes.Clear();
    OnNextModal<PasswordWindow>([&](PasswordWindow* window) {
        typeBoth(window, QString::fromUtf8("N\u00F6ch \u00E9in"));
        QTest::mouseClick(Control<QPushButton>(*window, "ButtOk"), Qt::LeftButton);
    });
    EXPECT_TRUE(server::ChangeAccountPassword(*client, 0));
    // The stored digest must equal the MD5 of the new text's UTF-8 bytes, written out as escapes
    // here.
    EXPECT_EQ(StoredPassword(), common::Md5HexUpper("N\xC3\xB6" "ch \xC3\xA9in"));
    IgnoredList list;
    EXPECT_TRUE(Client()->GetGroups2(list)) << "a new client authenticates with the stored digest";
}

TEST_F(ChangePassWindowTest, BusyWindowShowsWhileTheServerIsAsked)
{
    RefServer refServer;
    auto client = Client();
    QString busyText;
    OnNextModal<PasswordWindow>([&](PasswordWindow* window) {
        TypePasswords(window, "patience", "patience");
        // This is registered inside the password handler, before OK is clicked. It is therefore
        // waiting when the busy window opens during the server request, and it records the label
        // text at that moment.
        OnNextModal<BusyWindow>([&](BusyWindow* busy) { busyText = busy->LblInfo()->text(); });
        QTest::mouseClick(Control<QPushButton>(*window, "ButtOk"), Qt::LeftButton);
    });
    // Unlike the other flows, this call passes 1000; the busy window is expected here.
    EXPECT_TRUE(server::ChangeAccountPassword(*client, 1000));
    EXPECT_EQ(busyText, "Changing your password, please wait...");
    // Once the call returns, no modal window is left, so the busy window was closed after the
    // answer.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the busy window closed";
}

TEST_F(ChangePassWindowTest, FailedChangeKeepsTheOldPassword)
{
    struct Case {
        const char* name;
        RefServer::Options options;
        bool stopServer;
    };
    // In "refused", the server answers the change request with status 200 and an error message. In
    // "server down", the server is stopped so the request reaches nobody.
    const Case cases[] = {
        {"refused", {.answers = {"/ChangeWriterPassword=200:Invalid password"}}, false},
        {"server down", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefServer refServer(c.options);
        auto client = Client();
        // The digest is captured before the server is stopped and before the attempt, so it is the
        // baseline both checks compare against.
        const std::string oldDigest = client->Account().password;
        if (c.stopServer)
            refServer.Stop();
        boxes.Clear();
        EXPECT_FALSE(ChangeTo(*client, "rejected", "rejected"));
        EXPECT_EQ(client->Account().password, oldDigest);
        EXPECT_EQ(StoredPassword(), oldDigest);
        // The number of boxes is not fixed; at least one must explain the failure, and the last
        // one must not be the success text.
        EXPECT_GE(boxes.Count(), 1u) << "the request told why";
        EXPECT_NE(boxes.LastText(), kSuccess);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the busy window closed";
    }
}

TEST_F(ChangePassWindowTest, CancelSendsNothing)
{
    RefServer refServer;
    auto client = Client();
    OnNextModal<PasswordWindow>([](PasswordWindow* window) {
        TypePasswords(window, "never", "never");
        QTest::mouseClick(Control<QPushButton>(*window, "ButtCancel"), Qt::LeftButton);
    });
    EXPECT_FALSE(server::ChangeAccountPassword(*client, 0));
    // The server log must never contain the change request path, so Cancel sent nothing.
    EXPECT_EQ(refServer.Log().find("/ChangeWriterPassword"), std::string::npos);
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(ChangePassWindowTest, WithoutAnAccountItSaysSoBeforeAskingAnything)
{
    // No reference server, and no account file an earlier test of this
    // program left behind.
    std::remove(server::AccountFilePath().c_str());
    auto client = Client();
    ASSERT_FALSE(client->HasAccount());
    bool asked = false;
    // A 10 ms timer polls for a modal password window. If one appears it is flagged and rejected,
    // so a wrong flow cannot leave the test stuck in its modal loop.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* window = qobject_cast<PasswordWindow*>(QApplication::activeModalWidget())) {
            asked = true;
            window->reject();
        }
    });
    watch.start(10);
    EXPECT_FALSE(server::ChangeAccountPassword(*client, 0));
    EXPECT_FALSE(asked);
    // Exactly one box: the error about the missing account, shown before any password window.
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, server::NoAccountMessage());
    EXPECT_EQ(boxes.Shown()[0].icon, platform::MsgIcon::Error);
}

}  // namespace
