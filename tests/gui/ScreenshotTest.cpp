// Renders every window, and every page of the main window, to PNG files in
// <build>/screenshots/<scale>/ so that their look can be reviewed; the scale
// is the QT_SCALE_FACTOR the test runs with (ctest runs it at 1.0 and 1.5).

#include "GuiTestSupport.h"
#include "ExtrasTestSupport.h"
#include "WindowChecks.h"

#include "platform/Application.h"
#include "platform/qt/QtMessageBoxes.h"
#include "gui/publish/StatusWindow.h"
#include "gui/publish/ProgressWindow.h"
#include "gui/publish/ConflictWindow.h"
#include "gui/publish/BusyWindow.h"
#include "gui/server/PasswordWindow.h"
#include "gui/server/ProxyWindow.h"
#include "core/server/OrvanServer.h"
#include "gui/update/AboutWindow.h"
#include "gui/upgrade/BatchUpgradeWindow.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>

#include <functional>

namespace {

using guitest::Control;

// "1.0" or "1.5": the scale the windows are drawn at.
QString ScaleName()
{
    const double scale = qEnvironmentVariable("QT_SCALE_FACTOR", "1").toDouble();
    return QString::number(scale > 0 ? scale : 1.0, 'f', 1);
}

QString ScreenshotFolder()
{
    // Each scale gets its own subfolder under the folder named by the JXD_SCREENSHOT_DIR macro.
    return QString(JXD_SCREENSHOT_DIR) + "/" + ScaleName();
}

class ScreenshotTest : public guitest::GuiTest {
protected:
    // Shows the window, saves what it shows as <name>.png and gives its size.
    static QSize Save(QWidget& window, const QString& name)
    {
        window.show();
        // Events are processed after show, so layout and painting are done before grab captures
        // the widget.
        guitest::ProcessEvents();
        const QImage picture = window.grab().toImage();
        // mkpath creates the folder and any missing parents.
        QDir().mkpath(ScreenshotFolder());
        EXPECT_TRUE(picture.save(ScreenshotFolder() + "/" + name + ".png")) << name.toStdString();
        Inspect(window, name);
        return window.size();
    }

    // What a user would trip over in the window as it is shown.
    static void Inspect(QWidget& window, const QString& name)
    {
        const std::string where = name.toStdString() + " at " + ScaleName().toStdString() + ": ";
        // Each check returns a list of problems, and each problem becomes its own non-fatal
        // failure. All problems from all three checks are reported in one run.
        for (const auto& check : {guitest::AcceleratorProblems, guitest::TabOrderProblems, guitest::LayoutProblems})
            for (const std::string& problem : check(window))
                ADD_FAILURE() << where << problem;
    }
};

TEST_F(ScreenshotTest, MainWindowEveryVisiblePageAtDefaultAndLargerSize)
{
    const std::string splash = Document("splash.png", "picture");
    auto window = StartWithDocuments({Document("Annual report 2024"), Document("brochure")});
    auto* pages = Control<QTabWidget>(*window, "PageControl1");
    // The splash document's path goes into the splash field, so the page showing it is not empty.
    Control<QLineEdit>(*window, "EditSplash")->setText(QString::fromStdString(splash));
    for (int i = 0; i < pages->count(); ++i) {
        // Hidden tabs are skipped, so only pages a user can reach are drawn.
        if (!pages->isTabVisible(i))
            continue;
        pages->setCurrentIndex(i);
        // The file name is the page's object name with its first three characters dropped, in
        // lower case.
        const QString name = pages->widget(i)->objectName().mid(3).toLower();
        const QSize size = Save(*window, "main-" + name);
        EXPECT_GE(size.width(), 500);
        // Each page is saved at its own size and again at 900x640. Resizing back to 680x480 gives
        // the next page the same starting size.
        window->resize(900, 640);
        EXPECT_EQ(Save(*window, "main-" + name + "-large"), QSize(900, 640));
        window->resize(680, 480);
    }
}

TEST_F(ScreenshotTest, SmallWindowsAtTheirFixedSizes)
{
    // QPointer becomes null once the widget is deleted.
    QPointer<ProgressWindow> processing = new ProgressWindow("Applying document rights on Annual report 2024.swf");
    processing->ProgressBar1()->setValue(40);
    processing->ProgressBar2()->setValue(60);
    // The fixed sizes are compared exactly, so any change to these windows' layout fails the test.
    EXPECT_EQ(Save(*processing, "processing"), QSize(408, 78));
    processing->close();

    QPointer<ProgressWindow> publishing = new ProgressWindow("Applying document rights on Product Demo.swf");
    publishing->ShowDocument(2, 4, "Product Demo.swf");
    publishing->OfferStop();
    EXPECT_EQ(Save(*publishing, "processing-publish").width(), 408);
    publishing->close();

    QPointer<BusyWindow> working = new BusyWindow("Changing your password, please wait...");
    EXPECT_EQ(Save(*working, "working"), QSize(408, 49));
    working->close();

    QPointer<BusyWindow> waiting = new BusyWindow("Getting publications…");
    waiting->OfferCancel();
    EXPECT_EQ(Save(*waiting, "working-cancel"), QSize(408, 49));
    waiting->close();

    ConflictWindow rename;
    rename.EditExisting()->setText("/home/publisher/documents/Annual report 2024.jxd");
    rename.EditNew()->setText("/home/publisher/documents/a folder with a rather long name/Annual report 2024.jxd");
    // The overwrite-all button is shown by hand so the picture includes it.
    rename.ButtOverwriteAll()->show();
    EXPECT_EQ(Save(rename, "rename"), QSize(438, 192));

    StatusWindow status;
    status.AddRow("/home/publisher/documents/Annual report 2024.swf",
                  "/home/publisher/documents/Annual report 2024.jxd", "succeeded", QString(), 104217);
    status.AddRow("/home/publisher/documents/brochure.swf", "", "failed - Skipped");
    status.AddRow("/home/publisher/documents/a folder with a rather long name/Product Demo.swf",
                  "/home/publisher/documents/a folder with a rather long name/Product Demo.jxd", "failed ",
                  "not a Flash movie");
    EXPECT_EQ(Save(status, "status"), QSize(798, 263));
}

TEST_F(ScreenshotTest, ServerAndAboutWindows)
{
    server::ProxyWindow proxy(nullptr);
    server::ConnectionSettings settings;
    settings.connectionType = 1;
    settings.proxyAddress = "proxy.example.com";
    settings.proxyPort = 3128;
    proxy.LoadSettings(settings);
    Save(proxy, "proxy");

    server::PasswordWindow password;
    Save(password, "password");
    password.findChild<QLineEdit*>("EditPass")->setText("secret");
    Save(password, "password-differ");

    update::AboutWindow about(nullptr);
    Save(about, "about");
}

TEST_F(ScreenshotTest, BatchUpgradeWindowEmptyAndWithRows)
{
    server::OrvanServer client;
    // Clears any terminate request left in the process before the upgrade window is built.
    platform::ClearTerminate();
    BatchUpgradeWindow empty(nullptr, true, true, client);
    Save(empty, "batch-empty");

    BatchUpgradeWindow rows(nullptr, true, true, client);
    rows.AddFile(Document("Annual report 2024.kvq", "not a protected document"));
    rows.AddFile(folder.File("missing.kvq"));
    Save(rows, "batch-rows");
}

TEST_F(ScreenshotTest, CredentialsPrompt)
{
    platform::QtMessageBoxes qtBoxes;
    // Real Qt boxes are installed for this test only, within the scope of this object.
    const platform::ScopedMessageBoxes installed(qtBoxes);
    // The prompt is saved while it is open and then rejected, so AskCredentials returns false.
    extrastest::OnNextModal<QDialog>([](QDialog* dialog) {
        Save(*dialog, "credentials");
        dialog->reject();
    });
    platform::CredentialsRequest request;
    request.caption = platform::ApplicationTitle();
    request.text = "Error 407 - Proxy authentication required.\n"
                   "Please enter your user name and password for the proxy server.";
    request.user = "publisher";
    request.proxy = true;
    std::string user;
    std::string password;
    EXPECT_FALSE(platform::Boxes().AskCredentials(request, user, password));
}

}  // namespace
