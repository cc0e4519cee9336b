// The main window while it waits on the server: the busy window names the
// wait and cancels it, and the window takes no user input meanwhile; a close
// asked for during a request comes once the request is over. Built on its own
// so that CI runs it under AddressSanitizer.

#include "GuiTestSupport.h"

#include "ClientTestSupport.h"
#include "RefServer.h"

#include "gui/widgets/ElidedLabel.h"
#include "gui/publish/BusyWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

namespace {

using guitest::Control;

testsupport::RefServer::Options ThreePublications()
{
    testsupport::RefServer::Options options;
    options.publications = {{17, "Weekly Review", "Issues of 2026", ""},
                            {23, "Training Films", "Internal use", ""},
                            {5, "Archive", "", ""}};
    return options;
}

// Message boxes that run the window thread's events while they are shown, as
// a modal box does.
class ModalBoxes : public platform::ScriptedMessageBoxes {
public:
    platform::MsgResult Show(const platform::MessageRequest& request) override
    {
        QCoreApplication::processEvents();
        return ScriptedMessageBoxes::Show(request);
    }
};

class ServerWaitTest : public guitest::GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        // The busy window shows at the first step of every wait.
        view = std::make_unique<WaitingView>(0);
    }
    void TearDown() override
    {
        view.reset();
        GuiTest::TearDown();
    }

    // Runs `action` once the busy window of a wait shows.
    void OnBusyWindow(std::function<void(BusyWindow*)> action)
    {
        auto* timer = new QTimer(QCoreApplication::instance());
        timer->setInterval(0);
        QObject::connect(timer, &QTimer::timeout, timer, [this, timer, action] {
            if (BusyWindow* busy = view->ShownWindow(); busy && busy->isVisible()) {
                timer->stop();
                timer->deleteLater();
                action(busy);
            }
        });
        timer->start();
    }

    static void ChooseAccess(MainWindow& window, int choice)
    {
        auto* combo = Control<QComboBox>(window, "CmbDocAccess");
        combo->setCurrentIndex(choice);
        emit combo->activated(choice);
    }

    static QTreeWidget* List(MainWindow& window) { return Control<QTreeWidget>(window, "LvPublications"); }

    static std::vector<std::string> Texts(const platform::ScriptedMessageBoxes& shown)
    {
        std::vector<std::string> texts;
        for (const platform::MessageRequest& request : shown.Shown())
            texts.push_back(request.caption + ": " + request.text);
        return texts;
    }

    std::unique_ptr<WaitingView> view;
};

TEST_F(ServerWaitTest, CancelEndsTheRequestWithoutAnErrorBoxAndLeavesTheListAsItWas)
{
    testsupport::RefServer server(ThreePublications());
    auto window = StartWithDocuments({Document("film")});
    ChooseAccess(*window, 2);
    ASSERT_EQ(List(*window)->topLevelItemCount(), 3);
    const std::string publications = core::NarrowField(window->Parser().Document(0).publicationsText);
    const std::vector<std::string> ids = window->Server()->PublicationIds();

    // The next request goes to a server that never answers.
    clienttest::RawHttpServer silent("", false);
    window->Server()->Account().serverAddress = silent.Address();
    QString waitingFor;
    bool busyPointer = false;
    bool mainWindowTookInput = true;
    OnBusyWindow([&](BusyWindow* busy) {
        waitingFor = busy->LblInfo()->text();
        busyPointer = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::BusyCursor;
        auto* access = Control<QComboBox>(*window, "CmbDocAccess");
        QTest::keyClick(access, Qt::Key_Up);
        mainWindowTookInput = access->currentIndex() != 2;
        QTest::keyClick(busy, Qt::Key_Escape);  // as the Cancel button
    });
    Control<QPushButton>(*window, "ButtRefresh")->click();

    EXPECT_EQ(waitingFor, "Getting publications…");
    EXPECT_TRUE(busyPointer);
    EXPECT_FALSE(mainWindowTookInput);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The user cancelled: no box says the server cannot be reached; the
    // status line says once that the request was cancelled.
    EXPECT_EQ(Texts(boxes), std::vector<std::string>());
    EXPECT_EQ(Control<QStatusBar>(*window, "StatusBar")->currentMessage(), "Getting publications cancelled.");
    EXPECT_EQ(List(*window)->topLevelItemCount(), 3);
    EXPECT_EQ(window->Server()->PublicationIds(), ids);
    EXPECT_EQ(core::NarrowField(window->Parser().Document(0).publicationsText), publications);
    EXPECT_EQ(view->ShownWindow(), nullptr);
}

TEST_F(ServerWaitTest, ClicksAndACloseDuringASlowRequestDoNothingUntilItEnds)
{
    testsupport::RefServer::Options options = ThreePublications();
    options.delayMs = 1000;
    testsupport::RefServer server(options);
    auto window = StartWithDocuments({Document("film")});
    // Should a click start a publish run, it ends.
    const guitest::StatusWindowCloser closer;

    bool closedDuringRequest = false;
    OnBusyWindow([&](BusyWindow*) {
        QCoreApplication::postEvent(window.get(), new QCloseEvent);
        for (const char* button : {"ButtRefresh", "ButtOK", "ButtCancel"})
            QTest::mouseClick(Control<QPushButton>(*window, button), Qt::LeftButton);
        QCoreApplication::processEvents();
        closedDuringRequest = !window->isVisible();
    });
    ChooseAccess(*window, 2);

    EXPECT_FALSE(closedDuringRequest);
    EXPECT_EQ(List(*window)->topLevelItemCount(), 3);
    EXPECT_EQ(Texts(boxes), std::vector<std::string>());
    // One request: the clicks started none of their own.
    const std::string log = server.Log();
    const std::size_t request = log.find("POST /");
    EXPECT_EQ(log.compare(request, 17, "POST /GetGroups2 "), 0) << log;
    EXPECT_EQ(log.find("POST /", request + 1), std::string::npos) << log;
    ASSERT_NE(window->Server(), nullptr);
    guitest::ProcessEvents();
    EXPECT_EQ(window->Server(), nullptr) << "the close comes once the request is over";
}

TEST_F(ServerWaitTest, CloseDuringARequestComesAfterItsMessages)
{
    ModalBoxes modalBoxes;
    const platform::ScopedMessageBoxes installed(modalBoxes);
    testsupport::RefServer server(ThreePublications());
    auto window = StartWithDocuments({Document("film")});
    // The request fails once the silent server has stalled it for a second.
    clienttest::RawHttpServer silent("", false);
    window->Server()->Account().serverAddress = silent.Address();
    window->Server()->SetLimits({.connectSeconds = 20, .stallSeconds = 1});

    OnBusyWindow([&](BusyWindow*) { QCoreApplication::postEvent(window.get(), new QCloseEvent); });
    ChooseAccess(*window, 2);

    // The request and both its messages ran with the server client alive;
    // the close came after them.
    EXPECT_EQ(modalBoxes.Count(), 2u);
    ASSERT_NE(window->Server(), nullptr);
    guitest::ProcessEvents();
    EXPECT_EQ(window->Server(), nullptr);
    EXPECT_FALSE(window->isVisible());
}

}  // namespace
