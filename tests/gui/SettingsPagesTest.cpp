// The settings pages: the edit copy into the selected documents, the
// selection copy into the pages, the rules of the controls, the viewer-logo
// check, the publish checks, adding documents and the help pages.

#include "GuiTestSupport.h"

#include "platform/Application.h"
#include "platform/FileSystem.h"
#include "platform/Utf.h"
#include "gui/widgets/ElidedLabel.h"
#include "gui/widgets/PublishButton.h"
#include "gui/mainwindow/SettingsFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFocusEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QWindow>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

namespace {

using guitest::Control;
using guitest::SelectedRows;

// Fixture adding three static helpers to guitest::GuiTest; the tests also use the window starters
// and the recorders for message boxes, file dialogs and opened pages (boxes, dialogs, opened) that
// come with the base class.
class SettingsPagesTest : public guitest::GuiTest {
protected:
    // Selects exactly these rows of the document list, as clicks would.
    static void SelectRows(MainWindow& window, const std::vector<int>& rows)
    {
        // Clearing first means any row not named ends up unselected, so the selection is exactly
        // the given rows and not the union with what was selected before.
        auto* list = Control<QTreeWidget>(window, "LvPDFFiles");
        list->clearSelection();
        // Rows are not checked: an index outside the list makes topLevelItem return null, and the
        // call on it would crash.
        for (int row : rows)
            list->topLevelItem(row)->setSelected(true);
    }

    // Reads the title from the parser's record rather than from the edit field, so a test can tell
    // what was copied into the record apart from what the page merely shows.
    static std::u16string Title(MainWindow& window, int index)
    {
        return core::WideField(window.Parser().Document(index).title);
    }

    // Sends a synthetic FocusOut straight to the field without moving real focus; Tab is the
    // default reason so it counts as leaving the field, while a test can pass
    // ActiveWindowFocusReason to mimic switching to another window.
    static void LeaveField(QWidget* field, Qt::FocusReason reason = Qt::TabFocusReason)
    {
        QFocusEvent leave(QEvent::FocusOut, reason);
        QCoreApplication::sendEvent(field, &leave);
    }
};

// Two of three rows are selected, so edits go to both selected records, except the title, which is
// only written when exactly one row is selected; the third record is never touched.
TEST_F(SettingsPagesTest, EditCopyReachesEverySelectedDocumentButTheTitleOnlyWhenOneIsSelected)
{
    auto window = StartWithDocuments({Document("a"), Document("b"), Document("c")});
    SelectRows(*window, {0, 1});

    Control<QLineEdit>(*window, "EditTitle")->setText("Shared title");
    Control<QCheckBox>(*window, "CheckAllowScreenCapt")->setChecked(true);
    // The memo holds "\n" line breaks, but the record stores "\r\n": "No licence\nCall us" arrives
    // as "No licence\r\nCall us".
    Control<QPlainTextEdit>(*window, "MemAccessdenied")->setPlainText("No licence\nCall us");
    for (int i : {0, 1}) {
        const core::DocumentSettings& r = window->Parser().Document(i);
        EXPECT_TRUE(r.screenCaptureAllowed) << i;
        EXPECT_EQ(core::NarrowField(r.unauthorisedMessage), "No licence\r\nCall us") << i;
    }
    // The records keep "a" and "b" although the title field now says "Shared title", because two
    // rows were selected when it was typed.
    EXPECT_EQ(Title(*window, 0), u"a");
    EXPECT_EQ(Title(*window, 1), u"b");
    EXPECT_FALSE(window->Parser().Document(2).screenCaptureAllowed) << "an unselected document is untouched";
    EXPECT_EQ(core::NarrowField(window->Parser().Document(2).unauthorisedMessage), "");

    // Selecting a single row first copies that record into the page, so the title field shows "c"
    // before any edit.
    SelectRows(*window, {2});
    auto* title = Control<QLineEdit>(*window, "EditTitle");
    EXPECT_EQ(title->text(), "c");
    title->setText("Third document");
    EXPECT_EQ(Title(*window, 2), u"Third document");
    // An empty title is refused by the copy, so the record keeps "Third document", and the
    // neighbour's "b" is unaffected either way.
    title->clear();
    EXPECT_EQ(Title(*window, 2), u"Third document") << "an empty title is not copied";
    EXPECT_EQ(Title(*window, 1), u"b");
}

// Fills record b directly, snapshots both records, then selects row 1 and checks that every
// control shows b's values and that showing them wrote nothing back into either record.
TEST_F(SettingsPagesTest, SelectionCopyShowsTheRecordAndChangesNoRecord)
{
    const std::string splash = Document("splash.jpg", "jpg");
    auto window = StartWithDocuments({Document("a"), Document("b")});
    core::DocumentSettings& b = window->Parser().Document(1);
    core::SetWideField(b.title, u"Film B");
    core::SetNarrowField(b.unauthorisedMessage, "first\r\nsecond");
    core::SetWideField(b.splashImagePath, platform::Utf8ToUtf16(splash));
    // An opacity of 0 is below 1, which the page shows as the full 255.
    b.viewTextOpacity = 0;
    // Both an expiry date nine days ahead and a 30-day expiry are set; the page picks the "after
    // days" choice and leaves the date picker disabled.
    b.expiryDate = settings::DayNumber(QDateTime::currentDateTime().addDays(9));
    b.expireAfterDays = 30;
    b.validityDays = 5;
    b.printAllowed = 1;
    b.printLimit = 4;
    b.printSystems = 2;
    b.viewLimitOn = 1;
    b.viewLimit = 7;
    b.accessChoice = 1;
    b.pageView = 2;
    b.zoomPercent = 175;
    // Raw byte snapshots, so the later memcmp catches a change to any field of either record, not
    // only to the fields asserted here.
    core::DocumentSettings before[2];
    std::memcpy(&before[0], &window->Parser().Document(0), sizeof before[0]);
    std::memcpy(&before[1], &b, sizeof before[1]);

    SelectRows(*window, {1});
    // The source label shows the .swf the record was made from, and the destination label shows
    // the same name with .jxd; both as text and as tooltip.
    EXPECT_EQ(Control<ElidedLabel>(*window, "LblFileSource")->text(), QString::fromStdString(folder.File("b.swf")));
    EXPECT_EQ(Control<ElidedLabel>(*window, "LblFileSource")->toolTip(), QString::fromStdString(folder.File("b.swf")));
    EXPECT_EQ(Control<ElidedLabel>(*window, "LblFileDestination")->text(), QString::fromStdString(folder.File("b.jxd")));
    EXPECT_EQ(Control<QLineEdit>(*window, "EditTitle")->text(), "Film B");
    // The record's "\r\n" is shown as a single "\n" in the memo.
    EXPECT_EQ(Control<QPlainTextEdit>(*window, "MemAccessdenied")->toPlainText(), "first\nsecond");
    EXPECT_EQ(Control<QLineEdit>(*window, "EditSplash")->text(), QString::fromStdString(splash));
    EXPECT_EQ(Control<QSlider>(*window, "TrackWTextOpacity")->value(), 255) << "an opacity below 1 shows 255";
    EXPECT_TRUE(Control<QRadioButton>(*window, "RadioExpAfter")->isChecked()) << "days win over the date";
    EXPECT_EQ(Control<QSpinBox>(*window, "SpinExpDays")->value(), 30);
    EXPECT_TRUE(Control<QSpinBox>(*window, "SpinExpDays")->isEnabled());
    EXPECT_FALSE(Control<QDateTimeEdit>(*window, "DateExpAt")->isEnabled());
    EXPECT_TRUE(Control<QRadioButton>(*window, "RadioCheckEvery")->isChecked());
    EXPECT_EQ(Control<QSpinBox>(*window, "SpinCheckValidity")->value(), 5);
    EXPECT_TRUE(Control<QSpinBox>(*window, "SpinCheckValidity")->isEnabled());
    EXPECT_TRUE(Control<QCheckBox>(*window, "CheckAllowPrint")->isChecked());
    EXPECT_TRUE(Control<QCheckBox>(*window, "CheckLimitPrinting")->isChecked());
    EXPECT_EQ(Control<QSpinBox>(*window, "SpinPrintLimit")->value(), 4);
    // printSystems 2 maps straight onto combo index 2, and accessChoice 1 onto index 1, which also
    // disables the publication list.
    EXPECT_EQ(Control<QComboBox>(*window, "CmbUserCanPrint")->currentIndex(), 2);
    EXPECT_TRUE(Control<QSpinBox>(*window, "SpinViewsLimit")->isEnabled());
    EXPECT_EQ(Control<QSpinBox>(*window, "SpinViewsLimit")->value(), 7);
    EXPECT_EQ(Control<QComboBox>(*window, "CmbDocAccess")->currentIndex(), 1);
    EXPECT_FALSE(Control<QTreeWidget>(*window, "LvPublications")->isEnabled());
    EXPECT_EQ(Control<QComboBox>(*window, "CmbDSPageView")->currentIndex(), 2);
    EXPECT_EQ(Control<QSpinBox>(*window, "SpinDSZoomFactor")->value(), 175);
    // Showing a record must not write to any record: both snapshots still match byte for byte.
    EXPECT_EQ(std::memcmp(&before[0], &window->Parser().Document(0), sizeof before[0]), 0);
    EXPECT_EQ(std::memcmp(&before[1], &b, sizeof before[1]), 0);

    // Back to the first document: its own values come back.
    SelectRows(*window, {0});
    // Selecting row 0 refills the page from record a, whose zeroed expiry and print fields give
    // "never" and an unchecked print box.
    EXPECT_EQ(Control<QLineEdit>(*window, "EditTitle")->text(), "a");
    EXPECT_TRUE(Control<QRadioButton>(*window, "RadioExpNever")->isChecked());
    EXPECT_FALSE(Control<QCheckBox>(*window, "CheckAllowPrint")->isChecked());
    // Filling the page with a's values did not copy them into b.
    EXPECT_EQ(std::memcmp(&before[1], &b, sizeof before[1]), 0);

    // Unchecking "Allow Printing" keeps the document's print limit and systems.
    SelectRows(*window, {1});
    // Unchecking clears only printAllowed; the limit of 4 and the systems choice of 2 stay in the
    // record.
    Control<QCheckBox>(*window, "CheckAllowPrint")->setChecked(false);
    EXPECT_FALSE(b.printAllowed);
    EXPECT_EQ(b.printLimit, 4);
    EXPECT_EQ(b.printSystems, 2);
}

// Each expiry, validity and view-limit choice enables only its own field and writes its value into
// the record at once, without a separate save step.
TEST_F(SettingsPagesTest, ChoicesEnableTheirFieldsAndReachTheRecord)
{
    auto window = StartWithDocuments({Document("a")});
    const core::DocumentSettings& r = window->Parser().Document(0);
    auto* picker = Control<QDateTimeEdit>(*window, "DateExpAt");
    auto* days = Control<QSpinBox>(*window, "SpinExpDays");
    auto* every = Control<QSpinBox>(*window, "SpinCheckValidity");
    auto* views = Control<QSpinBox>(*window, "SpinViewsLimit");

    Control<QRadioButton>(*window, "RadioExpAt")->setChecked(true);
    EXPECT_TRUE(picker->isEnabled());
    EXPECT_FALSE(days->isEnabled());
    // Choosing "expire at" writes the picker's current date as a day number right away and zeroes
    // expireAfterDays; a new date is written as soon as it is set.
    EXPECT_EQ(r.expiryDate, settings::DayNumber(picker->dateTime()));
    picker->setDate(QDate::currentDate().addDays(60));
    EXPECT_EQ(r.expiryDate, settings::DayNumber(picker->dateTime()));
    EXPECT_EQ(r.expireAfterDays, 0);

    Control<QRadioButton>(*window, "RadioExpAfter")->setChecked(true);
    days->setValue(45);
    EXPECT_FALSE(picker->isEnabled());
    EXPECT_TRUE(days->isEnabled());
    EXPECT_EQ(r.expireAfterDays, 45);
    // Switching to "after days" writes 45 but leaves the earlier expiryDate in the record rather
    // than clearing it.
    EXPECT_NE(r.expiryDate, 0) << "the picker's date stays in the record";

    Control<QRadioButton>(*window, "RadioExpNever")->setChecked(true);
    EXPECT_FALSE(days->isEnabled());
    // Only "never" clears both the date and the day count.
    EXPECT_EQ(r.expiryDate, 0);
    EXPECT_EQ(r.expireAfterDays, 0);

    Control<QRadioButton>(*window, "RadioCheckEvery")->setChecked(true);
    every->setValue(3);
    EXPECT_TRUE(every->isEnabled());
    EXPECT_EQ(r.validityDays, 3);
    Control<QRadioButton>(*window, "RadioCheckEachTime")->setChecked(true);
    EXPECT_FALSE(every->isEnabled());
    // The validity choice is stored in one field: "every N days" as N, "each time" as -1, "never"
    // as 0.
    EXPECT_EQ(r.validityDays, -1);
    Control<QRadioButton>(*window, "RadioCheckNever")->setChecked(true);
    EXPECT_EQ(r.validityDays, 0);

    Control<QCheckBox>(*window, "CheckLimitViews")->setChecked(true);
    views->setValue(12);
    EXPECT_TRUE(views->isEnabled());
    EXPECT_TRUE(r.viewLimitOn);
    EXPECT_EQ(r.viewLimit, 12);
    Control<QCheckBox>(*window, "CheckLimitViews")->setChecked(false);
    EXPECT_FALSE(views->isEnabled());
    EXPECT_FALSE(r.viewLimitOn);
    // Unchecking disables the spin box and clears viewLimitOn, but the count of 12 stays for when
    // the box is checked again.
    EXPECT_EQ(r.viewLimit, 12);

    // "Selected customers" keeps the publication list off and empty.
    auto* access = Control<QComboBox>(*window, "CmbDocAccess");
    // Focus plus the Down key moves the combo from index 0 to 1 as a keyboard user would, going
    // through the same signal path as a real choice.
    access->setFocus();
    QTest::keyClick(access, Qt::Key_Down);
    EXPECT_EQ(access->currentIndex(), 1);
    EXPECT_EQ(r.accessChoice, 1);
    EXPECT_FALSE(Control<QTreeWidget>(*window, "LvPublications")->isEnabled());
    EXPECT_FALSE(Control<QPushButton>(*window, "ButtRefresh")->isEnabled());
    // With selected customers the refresh button is off too and the publications text stays empty.
    EXPECT_EQ(core::NarrowField(r.publicationsText), "");
}

TEST_F(SettingsPagesTest, ViewerLogoLinkMustEndInJpg)
{
    auto window = StartWithDocuments({Document("a")});
    auto* edit = Control<QLineEdit>(*window, "EditViewerLogo");
    struct Case {
        QString text;
        bool warned;
    };
    // Empty or blank text never warns; a link ending in .jpg passes after surrounding spaces are
    // trimmed and regardless of case; .png, a bare "jp" and .jpeg each warn.
    const Case cases[] = {
        {"", false},
        {"   ", false},
        {"https://cdn.example.com/logo.jpg", false},
        {" https://cdn.example.com/LOGO.JPG  ", false},
        {"https://cdn.example.com/logo.png", true},
        {"jp", true},
        {"https://cdn.example.com/logo.jpeg", true},
    };
    for (const Case& c : cases) {
        // Cleared per case so the count covers only this case's focus-out.
        boxes.Clear();
        edit->setText(c.text);
        // Deselecting first lets the later selectedText check prove that the warning path selected
        // the whole text again.
        edit->deselect();
        LeaveField(edit);
        // Lets any work posted by the focus-out run before the boxes are counted.
        guitest::ProcessEvents();
        ASSERT_EQ(boxes.Count(), c.warned ? 1u : 0u) << c.text.toStdString();
        EXPECT_EQ(edit->text(), c.text) << "the text is kept";
        if (!c.warned)
            continue;
        const platform::MessageRequest shown = boxes.Shown()[0];
        EXPECT_EQ(shown.text, "Viewer branding image must be a valid JPG image file link.\nExample: "
                              "https://www.example.com/images/viewer-logo.jpg");
        EXPECT_EQ(shown.caption, "Orvanta Reelward Writer");
        EXPECT_EQ(shown.icon, platform::MsgIcon::Warning);
        // After the warning the whole text is selected, ready to be retyped.
        EXPECT_EQ(edit->selectedText(), c.text) << "the whole text is selected again";
    }

    // Switching to another window is not leaving the field.
    boxes.Clear();
    edit->setText("logo.gif");
    // "logo.gif" would warn on Tab, but a focus-out caused by window activation is not treated as
    // leaving the field.
    LeaveField(edit, Qt::ActiveWindowFocusReason);
    guitest::ProcessEvents();
    EXPECT_EQ(boxes.Count(), 0u);

    // The record takes the trimmed link when it is longer than 8 characters.
    edit->setText("  https://x.example/a.jpg ");
    EXPECT_EQ(core::NarrowField(window->Parser().Document(0).viewerLogoLink), "https://x.example/a.jpg");
    // " abcd.jpg " trims to "abcd.jpg", exactly 8 characters and not longer than 8, so the record
    // gets an empty link.
    edit->setText(" abcd.jpg ");
    EXPECT_EQ(core::NarrowField(window->Parser().Document(0).viewerLogoLink), "");
}

// Each way a Publish button can be activated.
struct Activation {
    // Label put in front of each failure message.
    const char* name;
    // Object name of the button to activate: ButtOK for Publish, ButtOKAll for Publish All.
    const char* button;
    // Drives the button as the chosen input would.
    std::function<void(PublishButton*)> activate;
};

// Six activations covering both buttons, the mouse, the space bar, a programmatic click and Return
// or keypad Enter; both publish tests run every check under each of them.
std::vector<Activation> Activations()
{
    return {
        {"mouse on Publish", "ButtOK", [](PublishButton* b) { QTest::mouseClick(b, Qt::LeftButton); }},
        {"mouse on Publish All", "ButtOKAll", [](PublishButton* b) { QTest::mouseClick(b, Qt::LeftButton); }},
        {"space bar", "ButtOK", [](PublishButton* b) { QTest::keyClick(b, Qt::Key_Space); }},
        {"programmatic click", "ButtOKAll", [](PublishButton* b) { b->click(); }},
        // Enter on a focused button presses that button.
        {"Enter on Publish", "ButtOK",
         [](PublishButton* b) {
             // Focused first so the key is handled as a press of this button.
             b->setFocus();
             QTest::keyClick(b, Qt::Key_Return);
         }},
        {"Enter on Publish All", "ButtOKAll",
         [](PublishButton* b) {
             b->setFocus();
             // A numeric keypad Enter arrives with KeypadModifier, as the real key does.
             QTest::keyClick(b, Qt::Key_Enter, Qt::KeypadModifier);
         }},
    };
}

TEST_F(SettingsPagesTest, FailedPublishCheckShowsWhyAndKeepsTheRunFromStarting)
{
    // Never created, so any check that looks for it fails.
    const std::string missing = folder.File("missing.png");
    struct Case {
        const char* name;
        std::function<void(core::DocumentSettings&)> spoil;
        std::string message;
    };
    // Four ways to spoil record 1; each message is a reason, "\r\n", then the offending path, and
    // the print case leaves the print image path empty, so its message ends at the "\r\n".
    const Case cases[] = {
        {"splash file missing", [&](core::DocumentSettings& r) { core::SetWideField(r.splashImagePath, platform::Utf8ToUtf16(missing)); },
         "Splash file not found.\r\n" + missing},
        {"splash names a folder",
         [&](core::DocumentSettings& r) { core::SetWideField(r.splashImagePath, platform::Utf8ToUtf16(folder.Path())); },
         "Splash file not found.\r\n" + folder.Path()},
        {"view watermark image missing",
         [&](core::DocumentSettings& r) {
             r.viewImageOn = 1;
             core::SetWideField(r.viewImagePath, platform::Utf8ToUtf16(missing));
         },
         "Can't find the watermark image file used on view.\r\n" + missing},
        {"print watermark image missing",
         [&](core::DocumentSettings& r) { r.printImageOn = 1; },
         "Can't find the watermark image file used on print.\r\n"},
    };
    // Six activations times four cases gives 24 runs, each on a fresh window so one case's state
    // cannot leak into the next.
    for (const Activation& how : Activations()) {
        for (const Case& c : cases) {
            const std::string what = std::string(how.name) + ", " + c.name;
            auto window = StartWithDocuments({Document("a"), Document("b")});
            // Only the second document is spoiled; after the failure the list selects row 1 and
            // the page shows its title "b", which puts the user on the faulty document.
            c.spoil(window->Parser().Document(1));
            boxes.Clear();
            how.activate(Control<PublishButton>(*window, how.button));
            ASSERT_EQ(boxes.Count(), 1u) << what;
            const platform::MessageRequest shown = boxes.Shown()[0];
            EXPECT_EQ(shown.text, c.message) << what;
            EXPECT_EQ(shown.caption, "Warning") << what;
            EXPECT_EQ(shown.icon, platform::MsgIcon::Warning) << what;
            EXPECT_TRUE(shown.topmost) << what;
            EXPECT_EQ(SelectedRows(*window), std::vector<int>({1})) << what;
            EXPECT_EQ(Control<QLineEdit>(*window, "EditTitle")->text(), "b") << what;
            // A started run stores a Splash value in the settings, so "<missing>" shows the run
            // never began.
            EXPECT_EQ(StoredValue("Splash"), "<missing>") << what << ": the run started";
        }
    }
}

TEST_F(SettingsPagesTest, PassingPublishChecksStartTheRunWhicheverWayTheButtonIsActivated)
{
    // A real view watermark file, so the view-image check passes.
    const std::string image = Document("view.png", "png");
    for (const Activation& how : Activations()) {
        // Removing the settings file each round keeps a Splash value stored by the previous round
        // from making this round pass.
        platform::RemoveFile(SettingsFile());
        // Two documents are needed because the Publish All cases press ButtOKAll.
        auto window = StartWithDocuments({Document("a"), Document("b")});  // Publish All needs two
        window->Parser().Document(1).viewImageOn = 1;
        core::SetWideField(window->Parser().Document(1).viewImagePath, platform::Utf8ToUtf16(image));
        boxes.Clear();
        // Held for the rest of the round, across the activation and the run it starts.
        const guitest::StatusWindowCloser closer;
        how.activate(Control<PublishButton>(*window, how.button));
        // Other boxes may appear during a run; only a "Warning" caption marks a failed check.
        for (const platform::MessageRequest& box : boxes.Shown())
            EXPECT_NE(box.caption, "Warning") << how.name << ": a check failed: " << box.text;
        EXPECT_NE(StoredValue("Splash"), "<missing>") << how.name << ": the run did not start";
    }
}

TEST_F(SettingsPagesTest, PublishWithAnEmptyListWarnsAndThenAsksForDocuments)
{
    // A path too long for the document list leaves the list empty.
    dialogs.QueueAnswer({folder.File(std::string(300, 'n') + ".swf")});
    auto window = StartWindow({});
    // The failed start must not shut the application down.
    ASSERT_FALSE(platform::IsTerminating());
    ASSERT_EQ(window->Parser().DocumentCount(), 0);
    boxes.Clear();

    const std::string added = Document("late");
    // This second answer is used by the file dialog that opens after the empty-list warning.
    dialogs.QueueAnswer({added});
    QTest::mouseClick(Control<PublishButton>(*window, "ButtOK"), Qt::LeftButton);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, "No swf files to protect. Please add at least one file to protect.");
    EXPECT_EQ(boxes.Shown()[0].caption, "Warning");
    // Two requests: the one at start and the one after the warning.
    ASSERT_EQ(dialogs.Requests().size(), 2u);
    EXPECT_EQ(dialogs.Requests()[1].title, "Select your flash files");
    ASSERT_EQ(window->Parser().DocumentCount(), 1);
    EXPECT_EQ(SelectedRows(*window), std::vector<int>({0}));
    // Although a document is now listed, the press that found the list empty does not go on to
    // publish.
    EXPECT_EQ(StoredValue("Splash"), "<missing>") << "the run did not start";
}

TEST_F(SettingsPagesTest, AddedDocumentsAreListedSelectedAndMadeFromTheTemplate)
{
    // The settings file acts as the template for new documents, so each added document gets a view
    // limit of 25.
    WriteSettings({"ViewLimitTo=25"});
    auto window = StartWithDocuments({Document("first")});
    // A 2048-byte file, which the list shows as 2048 / 1024 = "2.00 KB".
    const std::string again = Document("again", std::string(2048, 'x'));
    // The same file chosen twice is listed twice; duplicates are not merged, so the count goes
    // from 1 to 3.
    dialogs.QueueAnswer({again, again});
    Control<QPushButton>(*window, "ButtAddFiles")->click();

    ASSERT_EQ(window->Parser().DocumentCount(), 3);
    auto* list = Control<QTreeWidget>(*window, "LvPDFFiles");
    ASSERT_EQ(list->topLevelItemCount(), 3);
    for (int row : {1, 2}) {
        EXPECT_EQ(list->topLevelItem(row)->text(0), "again.swf");
        EXPECT_EQ(list->topLevelItem(row)->text(1), "2.00 KB");
        EXPECT_EQ(list->topLevelItem(row)->text(2), QString::fromStdString(folder.Path()));
        EXPECT_EQ(window->Parser().Document(row).viewLimit, 25);
    }
    // After adding, every row is selected, the first document included.
    EXPECT_EQ(SelectedRows(*window), std::vector<int>({0, 1, 2}));
    EXPECT_EQ(window->Parser().DocumentPath(2), platform::Utf8ToUtf16(again));
}

// Drags files from a file manager onto `target` of the window, as the window
// system delivers it: to the window, which hands it to the control under the
// pointer that takes drops. True when the drop was taken.
bool DropFiles(MainWindow& window, QWidget* target, const std::vector<std::string>& files)
{
    // Each file becomes a file URL, and the same URLs are joined into text, one per line ending in
    // "\n".
    QList<QUrl> urls;
    QString text;
    for (const std::string& file : files) {
        urls << QUrl::fromLocalFile(QString::fromStdString(file));
        text += urls.back().toString() + "\n";
    }
    QMimeData data;
    data.setUrls(urls);
    data.setText(text);  // file managers offer the addresses as text too
    // Events go to the window handle, which routes them by position, so the point is the target's
    // centre mapped into window coordinates.
    const QPoint at = target->mapTo(&window, target->rect().center());
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    // The native window is the receiver, as with a drag from another application.
    QWindow* handle = window.windowHandle();
    QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &enter);
    QDragMoveEvent move(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    // A move is only sent after the enter was accepted, and a drop only after both were accepted.
    if (enter.isAccepted())
        QCoreApplication::sendEvent(handle, &move);
    // Either refusal ends the drag with a leave event and reports false.
    if (!enter.isAccepted() || !move.isAccepted()) {
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(handle, &leave);
        return false;
    }
    // QDropEvent takes a QPointF position.
    QDropEvent drop(QPointF(at), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &drop);
    return drop.isAccepted();
}

// A movie dropped anywhere on the window is listed as if chosen in the Open
// dialog; anything else is refused by name; no field takes the address.
TEST_F(SettingsPagesTest, FilesDroppedAnywhereAreListedOrRefusedAndNoFieldTakesThem)
{
    auto window = StartWithDocuments({Document("first")});
    const std::string folderNamedLikeAMovie = folder.File("folder.swf");
    // A folder with a .swf name, which must be refused even though its extension matches.
    std::filesystem::create_directory(folderNamedLikeAMovie);
    const std::string notes = Document("notes.txt", "some notes");
    auto* memo = Control<QPlainTextEdit>(*window, "MemAccessdenied");
    auto* title = Control<QLineEdit>(*window, "EditTitle");
    auto* splash = Control<QLineEdit>(*window, "EditSplash");
    const QString memoText = memo->toPlainText();

    // Text fields, a button, the page control and the status bar: each drop must reach the
    // window's handler instead of a field taking the text.
    const char* targets[] = {"MemAccessdenied", "EditTitle", "EditSplash", "ButtOK", "PageControl1", "StatusBar"};
    // Counts the listed documents, starting with "first".
    int count = 1;
    for (const char* target : targets) {
        boxes.Clear();
        // The upper-case .SWF extension is accepted, and the title becomes the file name without
        // it, such as "dropped on EditTitle".
        const std::string movie = Document(std::string("dropped on ") + target + ".SWF");
        // Every drop mixes one movie with two files that must be refused.
        EXPECT_TRUE(DropFiles(*window, Control<QWidget>(*window, target), {movie, notes, folderNamedLikeAMovie}))
            << target;

        ASSERT_EQ(window->Parser().DocumentCount(), ++count) << target;
        EXPECT_EQ(window->Parser().DocumentPath(count - 1), platform::Utf8ToUtf16(movie)) << target;
        auto* list = Control<QTreeWidget>(*window, "LvPDFFiles");
        ASSERT_EQ(list->topLevelItemCount(), count) << target;
        EXPECT_TRUE(list->topLevelItem(count - 1)->isSelected()) << target;
        // One warning lists both refused paths and leaves out the accepted movie.
        ASSERT_EQ(boxes.Count(), 1u) << target;
        const platform::MessageRequest refused = boxes.Shown()[0];
        EXPECT_NE(refused.text.find(notes), std::string::npos) << target << ": " << refused.text;
        EXPECT_NE(refused.text.find(folderNamedLikeAMovie), std::string::npos) << target << ": " << refused.text;
        EXPECT_EQ(refused.text.find(movie), std::string::npos) << target << ": " << refused.text;
        EXPECT_EQ(refused.icon, platform::MsgIcon::Warning) << target;
        // The memo still has its text; none of the dropped addresses reached it.
        EXPECT_EQ(memo->toPlainText(), memoText) << target;
        // The new row is selected, so the page shows the new document.
        EXPECT_EQ(title->text(), QString("dropped on ") + target) << target;
        EXPECT_EQ(splash->text(), "") << target;
    }
    // Nothing of a drop reached the records either.
    EXPECT_EQ(core::NarrowField(window->Parser().Document(0).unauthorisedMessage), memoText.toStdString());

    // Only refused files: nothing is listed.
    boxes.Clear();
    // A drop of only refused files is still taken, but it lists nothing and leaves the page on the
    // last document.
    EXPECT_TRUE(DropFiles(*window, title, {notes}));
    EXPECT_EQ(window->Parser().DocumentCount(), count);
    EXPECT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(title->text(), "dropped on StatusBar");
}

TEST_F(SettingsPagesTest, HelpButtonsOpenTheHelpPageOfTheirPage)
{
    auto window = StartWithDocuments({Document("a")});
    // Each help button is paired with the help context it should open, 17 down to 13.
    const std::pair<const char*, int> buttons[] = {{"ButtHelpCustomization", 17}, {"ButtHelpAccess", 16},
                                                   {"ButtHelpExpiry", 15},        {"ButtHelpEnvironment", 14},
                                                   {"ButtHelpPrinting", 13}};
    std::set<std::string> addresses;
    for (const auto& [name, context] : buttons) {
        opened.clear();
        Control<QToolButton>(*window, name)->click();
        ASSERT_EQ(opened.size(), 1u) << name;
        EXPECT_EQ(opened[0].first, MainWindow::HelpPageAddress(context)) << name;
        EXPECT_EQ(opened[0].second, "/");
        EXPECT_EQ(opened[0].first.rfind("https://", 0), 0u) << name;
        addresses.insert(opened[0].first);
    }
    // Five distinct addresses, one per button.
    EXPECT_EQ(addresses.size(), 5u) << "every page has a page of its own";
    // Context 12 has no page, and its address is the empty string.
    EXPECT_EQ(MainWindow::HelpPageAddress(12), "");
}

TEST_F(SettingsPagesTest, SplashBrowseTakesTheChosenPicture)
{
    auto window = StartWithDocuments({Document("a")});
    const std::string picture = Document("brand.png", "png");
    dialogs.QueueAnswer({picture});
    Control<QPushButton>(*window, "ButtBrowseForSplash")->click();
    ASSERT_EQ(dialogs.Requests().size(), 1u);
    const platform::OpenFileRequest request = dialogs.Requests()[0];
    EXPECT_EQ(request.title, "Select your image");
    // Filter pairs are separated by "|": a label, then its patterns separated by ";".
    EXPECT_EQ(request.filter,
              "All supported (*.jpg;*.png)|*.png;*.jpg|PNG Image File (*.png)|*.png|JPEG Image File (*.jpg)|*.jpg");
    // Only one picture can be chosen.
    EXPECT_FALSE(request.multiSelect);
    EXPECT_EQ(Control<QLineEdit>(*window, "EditSplash")->text(), QString::fromStdString(picture));
    // The chosen path goes into both the field and the record.
    EXPECT_EQ(core::WideField(window->Parser().Document(0).splashImagePath), platform::Utf8ToUtf16(picture));

    // No answer is queued, so the dialog returns nothing and the field keeps the earlier picture.
    Control<QPushButton>(*window, "ButtBrowseForSplash")->click();  // cancelled
    EXPECT_EQ(Control<QLineEdit>(*window, "EditSplash")->text(), QString::fromStdString(picture));
}

}  // namespace

namespace {

// Text the program puts into a field reaches the record whole: a title taken
// from a long file name, a long splash path from the settings file. Only
// typing is limited (100 characters for the title, 255 for the paths).
TEST_F(SettingsPagesTest, TextPutInByTheProgramReachesTheRecordWholeOnlyTypingIsLimited)
{
    std::string title = "A report whose file name is long";
    // Appends until the title has at least 150 characters, then cuts it to exactly 150.
    while (title.size() < 150)
        title += " and longer";
    title.resize(150);
    const std::string base = folder.Path() + "/";
    // Sized so the full splash path is exactly 258 characters: for a 40-character base, 258 - 40 -
    // 11 leaves a 207-character folder name.
    const std::size_t folderLength = 258 - base.size() - std::string("/splash.png").size();
    ASSERT_GT(folderLength, 0u);
    // The folder name must fit in a single 255-character path component.
    ASSERT_LE(folderLength, 255u);
    const std::string longFolder = base + std::string(folderLength, 'd');
    ASSERT_TRUE(std::filesystem::create_directory(longFolder));
    const std::string splash = longFolder + "/splash.png";
    ASSERT_EQ(splash.size(), 258u);
    testsupport::WriteFile(splash, "png");
    // The 258-character path comes from the settings file, over the 255 allowed for typing.
    WriteSettings({"Splash=" + splash});
    auto window = StartWithDocuments({Document(title)});

    auto* titleEdit = Control<QLineEdit>(*window, "EditTitle");
    auto* splashEdit = Control<QLineEdit>(*window, "EditSplash");
    EXPECT_EQ(titleEdit->text().toStdString(), title);
    EXPECT_EQ(splashEdit->text().toStdString(), splash);
    // Any edit copies every control into the record.
    Control<QCheckBox>(*window, "CheckLimitViews")->click();
    EXPECT_EQ(Title(*window, 0), platform::Utf8ToUtf16(title));
    EXPECT_EQ(core::WideField(window->Parser().Document(0).splashImagePath), platform::Utf8ToUtf16(splash));
    // Pressing Publish must pass with no box shown, so the 258-character splash path is found on
    // disk.
    EXPECT_TRUE(window->ButtOKMouseDown(nullptr)) << boxes.LastText();
    EXPECT_EQ(boxes.Count(), 0u);

    // Typing adds nothing to a text at or over its limit; deleting works.
    titleEdit->setFocus();
    // Moves the cursor to the end without selecting, so typed keys are appended.
    titleEdit->end(false);
    QTest::keyClicks(titleEdit, "xy");
    // The 150-character title is already over the 100-character limit, so "xy" is dropped.
    EXPECT_EQ(titleEdit->text().toStdString(), title);
    QTest::keyClick(titleEdit, Qt::Key_Backspace);
    // Backspace still works: 150 - 1 = 149 characters, and the record follows.
    EXPECT_EQ(titleEdit->text().size(), 149);
    EXPECT_EQ(Title(*window, 0), platform::Utf8ToUtf16(title.substr(0, 149)));
    titleEdit->setText("Short");
    QTest::keyClicks(titleEdit, QString(120, QLatin1Char('y')));
    // "Short" has 5 characters, and 120 typed keys stop at 100.
    EXPECT_EQ(titleEdit->text().size(), 100);
    splashEdit->clear();
    QTest::keyClicks(splashEdit, QString(300, QLatin1Char('p')));
    // 300 typed characters stop at the 255-character limit for paths.
    EXPECT_EQ(splashEdit->text().size(), 255);
}

}  // namespace
