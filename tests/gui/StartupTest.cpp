// Start-up and the main window's life: construction, the first showing with
// documents from the command line or the Open dialog, the installer check,
// the status line and closing; the program entry's error handling.

#include "GuiTestSupport.h"

#include "platform/Application.h"
#include "platform/Utf.h"
#include "gui/widgets/ElidedLabel.h"
#include "gui/widgets/PublishButton.h"
#include "gui/WriterApplication.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeWidget>

#include <stdexcept>

namespace {

using guitest::Control;

// Adds one helper that lists the visible tab titles in the form guitest::Shown gives them.
class StartupTest : public guitest::GuiTest {
protected:
    // A tab can be hidden without being removed, so count() alone would include pages the user
    // never sees.
    static QStringList VisibleTabs(QTabWidget* pages)
    {
        QStringList titles;
        for (int i = 0; i < pages->count(); ++i)
            if (pages->isTabVisible(i))
                titles << guitest::Shown(pages->tabText(i));
        return titles;
    }
};

TEST_F(StartupTest, OneDocumentShowsTheWindowForFlashWithItsSettingsAndPublishAllDisabled)
{
    // These stored settings must reach both the page's controls and the parsed document, as the
    // checks at the end show.
    WriteSettings({"AllowScreenCap=1", "ViewLimit=1", "ViewLimitTo=25"});
    const std::string document = Document("film");
    auto window = StartWithDocuments({document});

    EXPECT_EQ(window->windowTitle(), "Orvanta Reelward Writer");
    EXPECT_FALSE(window->windowIcon().isNull());
    auto* pages = Control<QTabWidget>(*window, "PageControl1");
    EXPECT_EQ(VisibleTabs(pages), QStringList({"Customization", "Flash Access", "Expiry and Validity",
                                               "Environment Controls", "Printing and Viewing"}));
    EXPECT_EQ(pages->currentWidget()->objectName(), "TabCustomization");
    EXPECT_EQ(guitest::Shown(Control<QLabel>(*window, "LblDocAccess")->text()), "Flash files can be used by:");
    EXPECT_TRUE(Control<QLabel>(*window, "LblExpires")->text().startsWith("Flash Expires ----"));
    EXPECT_EQ(guitest::Shown(Control<QWidget>(*window, "RadioCheckEachTime")->property("text").toString()),
              "each time the flash is opened");
    EXPECT_EQ(window->DocumentDialog().filter, "Flash Files (*.swf)|*.swf");
    EXPECT_EQ(window->DocumentDialog().title, "Select your flash files");
    // The first list of controls must be hidden for this document and the second visible; isHidden
    // reads each control's own flag, not its parents'.
    for (const char* hidden : {"CmbUserCanPrint", "LblUserCanPrint", "CheckLimitPrinting", "SpinPrintLimit",
                               "CheckNoAccessAfterPrint", "Bevel6", "CheckDisallowMac", "CheckEMEC"})
        EXPECT_TRUE(Control<QWidget>(*window, hidden)->isHidden()) << hidden;
    for (const char* shown : {"CheckAllowPrint", "CheckLimitViews", "SpinViewsLimit", "PanelViewerLogo"})
        EXPECT_FALSE(Control<QWidget>(*window, shown)->isHidden()) << shown;
    // The spin boxes must carry the digits-only input-method hint.
    for (const char* spin : {"SpinPrintLimit", "SpinCheckValidity", "SpinViewsLimit"})
        EXPECT_TRUE(Control<QSpinBox>(*window, spin)->inputMethodHints().testFlag(Qt::ImhDigitsOnly)) << spin;

    // With one document, ButtOKAll is disabled while ButtOK stays enabled.
    EXPECT_FALSE(Control<PublishButton>(*window, "ButtOKAll")->isEnabled());
    EXPECT_TRUE(Control<PublishButton>(*window, "ButtOK")->isEnabled());
    auto* files = Control<QTreeWidget>(*window, "LvPDFFiles");
    ASSERT_EQ(files->topLevelItemCount(), 1);
    EXPECT_TRUE(files->topLevelItem(0)->isSelected());
    EXPECT_EQ(Control<ElidedLabel>(*window, "LblFileSource")->text(), QString::fromStdString(document));
    // The destination is film.jxd in the source's folder, and the label's tooltip holds the whole
    // path.
    EXPECT_EQ(Control<ElidedLabel>(*window, "LblFileDestination")->toolTip(), QString::fromStdString(folder.File("film.jxd")));

    // The settings of the last run reached the page and the document.
    EXPECT_TRUE(Control<QCheckBox>(*window, "CheckAllowScreenCapt")->isChecked());
    EXPECT_EQ(Control<QSpinBox>(*window, "SpinViewsLimit")->value(), 25);
    EXPECT_EQ(window->Parser().Document(0).screenCaptureAllowed, 1);
    EXPECT_EQ(window->Parser().Document(0).viewLimit, 25);
    // With the document given on the command line, no Open dialog is asked for and no message box
    // appears.
    EXPECT_TRUE(dialogs.Requests().empty());
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(StartupTest, SeveralDocumentsAreListedInOrderWithSizeAndFolder)
{
    // 532 bytes of content make the Size column read "532 bytes"; b.SWF checks that the extension
    // matches in any case.
    const std::string a = Document("a.swf", std::string(532, 'x'));
    const std::string b = Document("b.SWF", "FWS");
    const std::string pdf = Document("c.pdf");
    // Five paths give three rows: the missing file and the PDF are dropped, and the repeated a.swf
    // is kept as a row of its own.
    auto window = StartWindow({a, folder.File("missing.swf"), pdf, b, a});
    ASSERT_FALSE(platform::IsTerminating());
    auto* files = Control<QTreeWidget>(*window, "LvPDFFiles");
    ASSERT_EQ(files->topLevelItemCount(), 3);
    const char* names[] = {"a.swf", "b.SWF", "a.swf"};
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(files->topLevelItem(row)->text(0), names[row]);
        EXPECT_EQ(files->topLevelItem(row)->text(2), QString::fromStdString(folder.Path()));
    }
    EXPECT_EQ(files->topLevelItem(0)->text(1), "532 bytes");
    EXPECT_TRUE(files->topLevelItem(0)->isSelected());
    EXPECT_FALSE(files->topLevelItem(1)->isSelected());
    EXPECT_TRUE(Control<PublishButton>(*window, "ButtOKAll")->isEnabled());
    const QStringList headers{files->headerItem()->text(0), files->headerItem()->text(1), files->headerItem()->text(2)};
    // The column headers are checked exactly as they stand.
    EXPECT_EQ(headers, QStringList({"PDF Files", "Size", "Source"}));

    // The page says which document it shows.
    auto* shown = Control<QLabel>(*window, "LblFileBeingProcessed");
    EXPECT_EQ(shown->text(), "File being processed (1 of 3):");
    // Adding row 3 to the selection makes it the shown row, so the counter reads 3 of 3; the
    // source is a's path again because that row is a.swf too.
    files->topLevelItem(2)->setSelected(true);  // joins the selection and is shown
    EXPECT_EQ(shown->text(), "File being processed (3 of 3):");
    EXPECT_EQ(Control<ElidedLabel>(*window, "LblFileSource")->text(), QString::fromStdString(a));
    files->topLevelItem(2)->setSelected(false);
    // Deselecting falls back to the row that is still selected; with none selected, the counter
    // loses its numbers.
    EXPECT_EQ(shown->text(), "File being processed (1 of 3):") << "back to the one still selected";
    files->clearSelection();
    EXPECT_EQ(shown->text(), "File being processed:");
}

TEST_F(StartupTest, WithoutDocumentsTheOpenDialogAsksForThem)
{
    const std::string a = Document("first");
    const std::string b = Document("second");
    // The queued answer is returned by the next Open dialog. Although a is on the command line,
    // the dialog is asked once, and its two paths become the documents.
    dialogs.QueueAnswer({a, b});
    auto window = StartWindow({"protect", a});
    ASSERT_FALSE(platform::IsTerminating());
    ASSERT_EQ(dialogs.Requests().size(), 1u);
    const platform::OpenFileRequest request = dialogs.Requests()[0];
    EXPECT_EQ(request.filter, "Flash Files (*.swf)|*.swf");
    EXPECT_EQ(request.title, "Select your flash files");
    EXPECT_TRUE(request.multiSelect);
    ASSERT_EQ(window->Parser().DocumentCount(), 2);
    EXPECT_EQ(window->Parser().DocumentPath(1), platform::Utf8ToUtf16(b));
    EXPECT_TRUE(Control<QTreeWidget>(*window, "LvPDFFiles")->topLevelItem(0)->isSelected());
}

TEST_F(StartupTest, CancellingTheOpenDialogEndsTheProgramSilently)
{
    // With no documents and no queued answer, the dialog is cancelled: the program is marked as
    // terminating, nothing is loaded and no box is shown.
    auto window = StartWindow({});
    EXPECT_EQ(dialogs.Requests().size(), 1u);
    EXPECT_TRUE(platform::IsTerminating());
    EXPECT_EQ(window->Parser().DocumentCount(), 0);
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(StartupTest, InstallerFileInTheProgramFolderStopsEveryStart)
{
    struct Case {
        std::string file;
        bool blocks;
    };
    // Only is-<anything>.tmp, with the extension in any case, blocks the start; another prefix, an
    // added suffix or another extension does not.
    const Case cases[] = {
        {"is-1.tmp", true}, {"is-ABCD.TMP", true}, {"this-1.tmp", false}, {"is-1.tmp.bak", false}, {"is-1.txt", false},
    };
    for (const Case& c : cases) {
        const testsupport::TempDir programFolder;
        UseProgramFolder(programFolder, {c.file});
        // Each start can set the terminate flag and record boxes, so both are reset for every
        // case.
        platform::ClearTerminate();
        boxes.Clear();
        const std::string document = Document("film");
        auto window = StartWindow({document});
        EXPECT_EQ(platform::IsTerminating(), c.blocks) << c.file;
        if (!c.blocks) {
            EXPECT_EQ(boxes.Count(), 0u) << c.file;
            continue;
        }
        ASSERT_EQ(boxes.Count(), 1u) << c.file;
        const platform::MessageRequest shown = boxes.Shown()[0];
        EXPECT_EQ(shown.text, "New version Install/Upgrade detected.\n Please restart your system before using the "
                              "new version of Orvanta Reelward Writer.");
        EXPECT_EQ(shown.caption, "Orvanta Reelward Writer");
        EXPECT_EQ(shown.icon, platform::MsgIcon::Warning);
        EXPECT_TRUE(shown.topmost);
        // The start stops before any document is loaded, and Form1 stays null.
        EXPECT_EQ(window->Parser().DocumentCount(), 0) << "the window is never shown";
        EXPECT_EQ(Form1, nullptr);
    }
}

TEST_F(StartupTest, MissingBuilderLibraryEndsTheProgram)
{
    const testsupport::TempDir programFolder;
    // The false argument leads to the library-loading error checked below.
    UseProgramFolder(programFolder, {}, false);
    auto window = StartWindow({Document("film")});
    EXPECT_TRUE(platform::IsTerminating());
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_NE(boxes.LastText().find("Error Loading KVQW Library. Please reinstall application."), std::string::npos);
    EXPECT_EQ(window->Parser().DocumentCount(), 0);
}

TEST_F(StartupTest, StatusLineShowsUpdateProgressUntilTheWindowIsAskedToClose)
{
    auto window = StartWithDocuments({Document("film")});
    auto* status = Control<QStatusBar>(*window, "StatusBar");
    struct Case {
        int percent;
        QString text;
    };
    // 0 and 37 show a percentage; 100 and the negative value both give "Done.".
    const Case cases[] = {
        {0, "Downloading updates please wait... (0%)"}, {37, "Downloading updates please wait... (37%)"},
        {100, "Done."},
        {-1, "Done."},
    };
    for (const Case& c : cases) {
        window->UpdateProgressMessage(c.percent);
        EXPECT_EQ(status->currentMessage(), c.text) << c.percent;
    }
    EXPECT_EQ(Form1, window.get());
    EXPECT_NE(window->Server(), nullptr);

    // ButtCancel hides the window and destroys the server client; after that, progress updates no
    // longer reach the status line, which keeps "Done.".
    Control<QPushButton>(*window, "ButtCancel")->click();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->Server(), nullptr) << "closing destroys the server client";
    window->UpdateProgressMessage(50);
    EXPECT_EQ(status->currentMessage(), "Done.") << "the hook is gone once the window was asked to close";
}

TEST_F(StartupTest, PublishSavesTheSettings)
{
    auto window = StartWithDocuments({Document("film")});
    Control<QCheckBox>(*window, "CheckAllowScreenCapt")->setChecked(true);
    // The closer is held across the publish click so the status window that publishing brings up
    // does not stop the test.
    const guitest::StatusWindowCloser closer;
    Control<PublishButton>(*window, "ButtOK")->click();
    // The checked box is stored as "1".
    EXPECT_EQ(StoredValue("AllowScreenCap"), "1");
}

TEST_F(StartupTest, EscapingExceptionsAreShownUnlessTheCommandLineAsksForNoErrorBoxes)
{
    struct Case {
        std::vector<std::string> arguments;
        bool suppressed;
    };
    // Only an exact, upper-case "/NOERRORS" argument turns the boxes off, whether or not a
    // document comes before it; lower case or a prefix does not.
    const Case cases[] = {
        {{"jxdwriter", "a.swf", "/NOERRORS"}, true},
        {{"jxdwriter", "/NOERRORS"}, true},
        {{"jxdwriter", "/noerrors"}, false},
        {{"jxdwriter", "x/NOERRORS"}, false},
        {{"jxdwriter"}, false},
    };
    for (const Case& c : cases) {
        // argv points into the strings' own buffers, which outlive the call; const_cast only
        // matches the char* parameter.
        std::vector<char*> argv;
        for (const std::string& argument : c.arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        EXPECT_EQ(SuppressesErrors(static_cast<int>(argv.size()), argv.data()), c.suppressed) << c.arguments.back();
    }

    WriterApplication& app = guitest::App();
    QObject thrower;
    const auto throwFromHandler = [&] {
        // A queued call makes the throw happen during event dispatch, where the application
        // catches it and shows it in a box.
        QMetaObject::invokeMethod(&thrower, [] { throw std::runtime_error("Disk on fire."); }, Qt::QueuedConnection);
        guitest::ProcessEvents();
    };
    throwFromHandler();
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, "Disk on fire.");
    EXPECT_EQ(boxes.Shown()[0].caption, "Orvanta Reelward Writer");
    EXPECT_EQ(boxes.Shown()[0].icon, platform::MsgIcon::Error);

    // With boxes turned off, the same throw adds none, so the count stays at 1; they are turned
    // back on at once for later tests.
    app.SetShowsErrors(false);
    throwFromHandler();
    app.SetShowsErrors(true);
    EXPECT_EQ(boxes.Count(), 1u);
}

}  // namespace
