// The Qt implementations of the platform interfaces: message boxes from the
// window thread and from workers, the credentials prompt, the file dialogs'
// filters, the message pump, termination and what the desktop is asked to
// open.

#include "ExtrasTestSupport.h"
#include "GuiTestSupport.h"

#include "platform/Application.h"
#include "platform/qt/QtMessageBoxes.h"
#include "platform/qt/QtPlatform.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <thread>

namespace {

using extrastest::OnNextModal;
using platform::MsgButtons;
using platform::MsgIcon;
using platform::MsgResult;

// Clicking the standard button closes the box with that result. The box must offer that button,
// since QMessageBox::button returns null otherwise.
void ClickButton(QMessageBox* box, QMessageBox::StandardButton which)
{
    box->button(which)->click();
}

// Installs the real Qt message boxes, so ShowMessage and platform::Boxes() reach real dialogs,
// which OnNextModal answers.
class QtPlatformTest : public guitest::GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        platform::InstallMessageBoxes(&qtBoxes);  // the fixture's TearDown takes it out again
    }

    // Held as a member so it outlives every box shown during a test.
    platform::QtMessageBoxes qtBoxes;
};

TEST_F(QtPlatformTest, NameFiltersTakeThePatternsOfEachPair)
{
    struct Case {
        std::string filter;
        std::vector<std::string> expected;
    };
    // Each pair is description|patterns, and ';' between patterns becomes a space. A description's
    // own parentheses are replaced by the pair's patterns, so "(*.jpg;*.png)" with "*.png;*.jpg"
    // gives "(*.png *.jpg)". A description without parentheses has the patterns appended. A
    // description with no pattern part gives nothing.
    const Case cases[] = {
        {"Flash Files (*.swf)|*.swf", {"Flash Files (*.swf)"}},
        {"All supported (*.jpg;*.png)|*.png;*.jpg|PNG Image File (*.png)|*.png|JPEG Image File (*.jpg)|*.jpg",
         {"All supported (*.png *.jpg)", "PNG Image File (*.png)", "JPEG Image File (*.jpg)"}},
        {"Documents|*.swf", {"Documents (*.swf)"}},
        {"Dangling description", {}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::QtNameFilters(c.filter), c.expected) << c.filter;
}

TEST_F(QtPlatformTest, BoxShowsItsRequestAndGivesTheClickedButton)
{
    struct Case {
        MsgButtons buttons;
        QMessageBox::StandardButton click;
        MsgResult expected;
    };
    // Each case pairs the buttons offered with the one clicked and the result expected from it.
    const Case cases[] = {
        {MsgButtons::Ok, QMessageBox::Ok, MsgResult::Ok},
        {MsgButtons::OkCancel, QMessageBox::Cancel, MsgResult::Cancel},
        {MsgButtons::YesNo, QMessageBox::Yes, MsgResult::Yes},
        {MsgButtons::YesNo, QMessageBox::No, MsgResult::No},
        {MsgButtons::RetryCancel, QMessageBox::Retry, MsgResult::Retry},
    };
    for (const Case& c : cases) {
        QString caption;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        bool onTop = false;
        // The lambda runs once the next modal box shows. It reads the box while it is open, and
        // then its click closes the box.
        OnNextModal<QMessageBox>([&](QMessageBox* box) {
            caption = box->windowTitle();
            text = box->text();
            icon = box->icon();
            onTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            ClickButton(box, c.click);
        });
        // The text holds markup, a backslash and a newline, which must reach the box unchanged.
        // The final argument asks for the box to stay on top.
        const MsgResult result = platform::ShowMessage("Overwrite <b>C:\\x</b>?\nSecond line", "Caption",
                                                       MsgIcon::Question, c.buttons, true);
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(caption, "Caption");
        EXPECT_EQ(text, "Overwrite <b>C:\\x</b>?\nSecond line");
        EXPECT_EQ(icon, QMessageBox::Question);
        EXPECT_TRUE(onTop);
    }
}

TEST_F(QtPlatformTest, BoxTextIsNeverReadAsMarkup)
{
    // Starts at RichText, so the check fails if the lambda never ran.
    Qt::TextFormat format = Qt::RichText;
    OnNextModal<QMessageBox>([&](QMessageBox* box) {
        format = box->textFormat();
        ClickButton(box, QMessageBox::Ok);
    });
    platform::ShowMessage("<img src=x>", "Caption", MsgIcon::Warning);
    EXPECT_EQ(format, Qt::PlainText);
}

TEST_F(QtPlatformTest, BoxFromAWorkerRunsOnTheWindowThreadAndTheWorkerWaits)
{
    QThread* boxThread = nullptr;
    OnNextModal<QMessageBox>([&](QMessageBox* box) {
        boxThread = box->thread();
        ClickButton(box, QMessageBox::No);
    });
    std::atomic<bool> done{false};
    MsgResult result = MsgResult::None;
    // The worker calls Show directly. The box must still be created on the window thread, and the
    // worker blocks until the box is answered.
    std::thread worker([&] {
        result = platform::Boxes().Show({"Abort the download?", "Update in progress", MsgIcon::Information,
                                         MsgButtons::YesNo, true});
        done = true;
    });
    // The window thread keeps processing events until the worker is done. Without that, the box
    // handed to it would never show and the worker would wait forever.
    platform::WaitProcessingMessages([&] { return done.load(); });
    worker.join();
    EXPECT_EQ(result, MsgResult::No);
    EXPECT_EQ(boxThread, QApplication::instance()->thread());
}

TEST_F(QtPlatformTest, CredentialsPromptHidesThePasswordAndGivesWhatWasTyped)
{
    // Starts at Normal, so the check passes only if the prompt sets password echo.
    QLineEdit::EchoMode echo = QLineEdit::Normal;
    QString shownUser;
    OnNextModal<QDialog>([&](QDialog* dialog) {
        auto* user = dialog->findChild<QLineEdit*>("EditUser");
        auto* password = dialog->findChild<QLineEdit*>("EditPassword");
        ASSERT_TRUE(user && password);
        shownUser = user->text();
        echo = password->echoMode();
        user->setText("proxyuser");
        password->setText("s3cret pass");
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    std::string user;
    std::string password;
    // The request's user "preset" fills the user field. The typed values come back through the out
    // parameters.
    EXPECT_TRUE(platform::Boxes().AskCredentials({"Proxy", "The proxy asks for a password.", "preset", true},
                                                 user, password));
    EXPECT_EQ(shownUser, "preset");
    EXPECT_EQ(echo, QLineEdit::Password);
    EXPECT_EQ(user, "proxyuser");
    EXPECT_EQ(password, "s3cret pass");

    OnNextModal<QDialog>([](QDialog* dialog) { dialog->reject(); });
    user = "kept";
    // A rejected prompt returns false and leaves the out parameters as they were, as the "kept"
    // user shows.
    EXPECT_FALSE(platform::Boxes().AskCredentials({"Proxy", "Again", "", true}, user, password));
    EXPECT_EQ(user, "kept");
}

TEST_F(QtPlatformTest, MessagePumpWorksOnTheWindowThreadOnly)
{
    int delivered = 0;
    QObject receiver;
    // Queued, so the lambda runs only when the window thread processes its events.
    QMetaObject::invokeMethod(&receiver, [&] { ++delivered; }, Qt::QueuedConnection);
    // Called from another thread, ProcessQtEvents delivers nothing, so the count stays 0 until
    // ProcessMessages runs on the window thread.
    std::thread([] { platform::ProcessQtEvents(); }).join();
    EXPECT_EQ(delivered, 0);
    platform::ProcessMessages();
    EXPECT_EQ(delivered, 1);
}

TEST_F(QtPlatformTest, TerminateFromAWorkerLeavesTheRunningLoop)
{
    QEventLoop loop;
    // The terminate request comes from a worker thread while the loop runs, and it must end that
    // loop with code 0.
    QTimer::singleShot(0, [] { std::thread([] { platform::RequestTerminate(); }).join(); });
    QTimer::singleShot(5000, &loop, [&] { loop.exit(1); });  // never reached when the hook works
    EXPECT_EQ(loop.exec(), 0);
    EXPECT_TRUE(platform::IsTerminating());
}

TEST_F(QtPlatformTest, DesktopOpensWebAddressesAsThemAndEverythingElseAsLocalFiles)
{
    struct Case {
        std::string target;
        QUrl expected;
    };
    // Only http and https targets open as web addresses. Anything else becomes a local file path,
    // even text that looks like an option, a script or a file URL.
    const Case cases[] = {
        {"https://help.orvanta.example/jxdwriter/access.html",
         QUrl("https://help.orvanta.example/jxdwriter/access.html")},
        {"http://127.0.0.1:8080/writer_admin.jsp?un=a&pw=B", QUrl("http://127.0.0.1:8080/writer_admin.jsp?un=a&pw=B")},
        {"/home/publisher/Annual report.jxd", QUrl::fromLocalFile("/home/publisher/Annual report.jxd")},
        {"-rf.jxd", QUrl::fromLocalFile("-rf.jxd")},
        {"javascript:alert(1)", QUrl::fromLocalFile("javascript:alert(1)")},
        {"file:///etc/passwd?x", QUrl::fromLocalFile("file:///etc/passwd?x")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::OpenTarget(c.target), c.expected) << c.target;
}

}  // namespace
