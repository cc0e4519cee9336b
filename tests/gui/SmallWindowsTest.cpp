// The progress, busy, conflict and status windows.

#include "GuiTestSupport.h"

#include "gui/widgets/BusyIndicator.h"
#include "gui/widgets/ElidedLabel.h"
#include "gui/publish/StatusWindow.h"
#include "gui/publish/ProgressWindow.h"
#include "gui/publish/ConflictWindow.h"
#include "gui/publish/BusyWindow.h"

#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

namespace {

using guitest::Control;

// Empty fixture: every test here runs on guitest::GuiTest's setup as it stands.
class SmallWindowsTest : public guitest::GuiTest {};

TEST_F(SmallWindowsTest, ProgressWindowStartsBusyWithBothBarsAtFiveAndFreesItselfWhenClosed)
{
    // QPointer turns null once the object it watches is destroyed, which is how the last check
    // proves that closing frees the window.
    QPointer<ProgressWindow> window = new ProgressWindow("Applying document rights on ");
    EXPECT_EQ(window->LblInfo()->text(), "Applying document rights on ");
    EXPECT_TRUE(window->Animate1()->isAnimating());
    // Both bars are checked in one loop: each must have the range 0 to 100 and start at 5.
    for (QProgressBar* bar : {window->ProgressBar1(), window->ProgressBar2()}) {
        EXPECT_EQ(bar->minimum(), 0);
        EXPECT_EQ(bar->maximum(), 100);
        EXPECT_EQ(bar->value(), 5);
    }
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // 408 by 78 is the size before any document line or Stop button appears; the next test checks
    // that only the height grows from it.
    EXPECT_EQ(window->size(), QSize(408, 78));
    window->show();
    window->close();
    // The deletion is only seen after pending events have run, so the QPointer is checked after
    // ProcessEvents rather than right after close().
    guitest::ProcessEvents();
    EXPECT_TRUE(window.isNull());
}

TEST_F(SmallWindowsTest, ProgressWindowNamesTheDocumentAndOffersToStopAfterIt)
{
    QPointer<ProgressWindow> window = new ProgressWindow("Applying document rights on ");
    window->show();
    // Until ShowDocument and OfferStop are called, both the document line and the Stop button stay
    // hidden.
    EXPECT_FALSE(window->LblDocument()->isVisible()) << "a batch upgrade shows neither";
    EXPECT_FALSE(window->ButtStop()->isVisible());
    // ShowDocument(2, 4, name) gives "2 of 4: name", and OfferStop reveals the button; events are
    // processed so that the relayout has happened before any geometry is read.
    window->ShowDocument(2, 4, "Product Demo.swf");
    window->OfferStop();
    guitest::ProcessEvents();
    EXPECT_EQ(window->LblDocument()->text(), "2 of 4: Product Demo.swf");
    EXPECT_TRUE(window->LblDocument()->isVisible());
    EXPECT_EQ(guitest::Shown(window->ButtStop()->text()), "Stop after this document");
    EXPECT_GT(window->height(), 78) << "the window grows for the line and the button";
    EXPECT_EQ(window->width(), 408);
    // The Stop button must lie below the second bar, end inside the window and not overlap the
    // document line.
    const QRect bars = window->ProgressBar2()->geometry();
    EXPECT_GT(window->ButtStop()->y(), bars.bottom());
    EXPECT_LE(window->ButtStop()->geometry().bottom(), window->height());
    EXPECT_FALSE(window->LblDocument()->geometry().intersects(window->ButtStop()->geometry()));

    EXPECT_FALSE(window->StopRequested());
    // A click sets StopRequested and disables the button, so it can be pressed once only;
    // ShowDocument goes on updating the line afterwards.
    QTest::mouseClick(window->ButtStop(), Qt::LeftButton);
    EXPECT_TRUE(window->StopRequested());
    EXPECT_FALSE(window->ButtStop()->isEnabled()) << "pressed once";
    window->ShowDocument(3, 4, "Next.swf");
    EXPECT_EQ(window->LblDocument()->text(), "3 of 4: Next.swf");
    window->close();
}

TEST_F(SmallWindowsTest, LongTextsAreCutAtTheEndAndAmpersandsShownAsTheyAre)
{
    auto* window = new ProgressWindow("....");
    window->show();
    // The 200 'x' characters make the text far wider than the 408-pixel window, which forces
    // elision; "R&D" checks that the ampersand is not taken as a mnemonic marker.
    const QString path = "Applying document rights on /home/publisher/R&D/" + QString(200, 'x') + "/end.swf";
    window->LblInfo()->setText(path);
    // The drawn form comes from displayedText(): the prefix must survive, the end is replaced by
    // an ellipsis (U+2026) and the result is shorter than the input.
    const QString shown = window->LblInfo()->displayedText();
    EXPECT_TRUE(shown.startsWith("Applying document rights on /home/publisher/R&D/")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_LT(shown.size(), path.size());
    window->LblInfo()->setText("R&D.swf");
    // A short name fits whole, so it comes back unchanged with its ampersand intact.
    EXPECT_EQ(window->LblInfo()->displayedText(), "R&D.swf");
    window->close();
}

TEST_F(SmallWindowsTest, BusyWindowKeepsItsBarHiddenAndFreesItselfWhenClosed)
{
    // It has the same life cycle as the progress window, but its bar stays hidden, its label is
    // centred and its fixed height is 49 instead of 78.
    QPointer<BusyWindow> window = new BusyWindow("Changing your password, please wait...");
    window->show();
    EXPECT_EQ(window->LblInfo()->text(), "Changing your password, please wait...");
    EXPECT_TRUE(window->LblInfo()->alignment().testFlag(Qt::AlignHCenter));
    EXPECT_FALSE(window->ProgressBar1()->isVisible());
    EXPECT_TRUE(window->Animate1()->isAnimating());
    EXPECT_EQ(window->size(), QSize(408, 49));
    window->close();
    guitest::ProcessEvents();
    EXPECT_TRUE(window.isNull());
}

// Runs the conflict window modally and does `act` once it is up.
int RunRename(ConflictWindow& window, const std::function<void(ConflictWindow&)>& act)
{
    // A zero-delay timer runs act only once the event loop that exec() starts is going; if act ran
    // before exec(), the result it sets would not end the modal loop that begins afterwards. Using
    // window as the context drops the timer if the window is destroyed first.
    QTimer::singleShot(0, &window, [&] { act(window); });
    return window.exec();
}

TEST_F(SmallWindowsTest, ConflictWindowResults)
{
    struct Case {
        const char* name;
        std::function<void(ConflictWindow&)> act;
        int expected;
    };
    // Each case names an input, the action that performs it and the exec() result it must give;
    // Enter and Escape are sent to the new-name field.
    const Case cases[] = {
        {"OK", [](ConflictWindow& w) { Control<QPushButton>(w, "ButtOk")->click(); }, ConflictWindow::ResultOk},
        {"Cancel", [](ConflictWindow& w) { Control<QPushButton>(w, "Button2")->click(); }, ConflictWindow::ResultCancel},
        {"Overwrite All", [](ConflictWindow& w) { w.ButtOverwriteAll()->click(); }, ConflictWindow::ResultAll},
        {"Enter in the new name", [](ConflictWindow& w) { QTest::keyClick(w.EditNew(), Qt::Key_Return); },
         ConflictWindow::ResultOk},
        {"Escape", [](ConflictWindow& w) { QTest::keyClick(w.EditNew(), Qt::Key_Escape); }, ConflictWindow::ResultCancel},
        {"closing the window", [](ConflictWindow& w) { w.close(); }, ConflictWindow::ResultCancel},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh window because exec() has ended the previous one;
        // ButtOverwriteAll is hidden by default (see the layout test), so it is shown to make its
        // case reachable.
        ConflictWindow window;
        window.ButtOverwriteAll()->show();
        EXPECT_EQ(RunRename(window, c.act), c.expected) << c.name;
    }
    // The result codes are pinned to 1, 2 and 8, so changing their values fails here even when
    // every case above still passes.
    EXPECT_EQ(ConflictWindow::ResultOk, 1);
    EXPECT_EQ(ConflictWindow::ResultCancel, 2);
    EXPECT_EQ(ConflictWindow::ResultAll, 8);
}

TEST_F(SmallWindowsTest, ConflictWindowLayout)
{
    ConflictWindow window;
    window.EditExisting()->setText("/docs/a.jxd");
    window.EditNew()->setText("/docs/a.jxd");
    window.show();
    EXPECT_EQ(window.windowTitle(), "Rename File");
    // GE lets the window be larger than 438 by 192 but not smaller.
    EXPECT_GE(window.width(), 438);
    EXPECT_GE(window.height(), 192);
    EXPECT_FALSE(window.ButtOverwriteAll()->isVisible());
    EXPECT_EQ(Control<QLabel>(window, "Label1")->text(),
              "The filename already exists. Select OK to overwrite, or rename the file in the field below and select "
              "OK to confirm.")
        << "no stray blank before the text";
    // Paths too long for their fields are shown whole in their tooltips.
    const QString longPath = "/home/publisher/" + QString(120, 'x') + "/Annual report.jxd";
    // The 120 'x' characters overflow the fields, yet each tooltip holds the whole text; it
    // follows every later change, as the short name below shows.
    window.EditExisting()->setText(longPath);
    window.EditNew()->setText(longPath + "2");
    EXPECT_EQ(window.EditExisting()->toolTip(), longPath);
    EXPECT_EQ(window.EditNew()->toolTip(), longPath + "2");
    window.EditNew()->setText("/docs/b.jxd");
    EXPECT_EQ(window.EditNew()->toolTip(), "/docs/b.jxd") << "the tooltip follows the typed name";
    // The existing name is both disabled and read-only, so it can only be read.
    EXPECT_FALSE(window.EditExisting()->isEnabled());
    EXPECT_TRUE(window.EditExisting()->isReadOnly());
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(Control<QWidget>(window, "Image1")->toolTip(), "The filename already exists.");
}

TEST_F(SmallWindowsTest, StatusColumnIsBoldRedForFailuresGreenForPublishedAndPlainForSkips)
{
    // Neutral means the item has no ForegroundRole data at all, so it keeps the list's own colour
    // instead of an explicit one.
    enum class Look { Green, Red, Neutral };
    struct Case {
        QString status;
        Look look;
    };
    // The cases cover letter case (FAILED, Failed), "failed" that is not at the start, a trailing
    // blank, and "- Skipped" with or without "failed", which stays neutral even though it contains
    // the word.
    const Case cases[] = {
        {"succeeded", Look::Green},
        {"failed - Skipped", Look::Neutral},  // the user chose it: red is for what went wrong
        {"failed ", Look::Red},
        {"FAILED - Output file is in use.", Look::Red},
        {"publishing has Failed", Look::Red},
        {"- Skipped", Look::Neutral},
    };
    StatusWindow window;
    for (const Case& c : cases)
        window.AddRow("/docs/a.swf", "/docs/a.jxd", c.status);
    // Rows keep the order in which they were added, so row i is checked against cases[i].
    for (int row = 0; row < window.LVStat()->topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = window.LVStat()->topLevelItem(row);
        const Case& c = cases[row];
        EXPECT_EQ(item->text(StatusWindow::ColumnStatus), c.status);
        EXPECT_TRUE(item->font(StatusWindow::ColumnStatus).bold());
        if (c.look == Look::Neutral) {
            // The list's own text colour.
            EXPECT_EQ(item->data(StatusWindow::ColumnStatus, Qt::ForegroundRole), QVariant())
                << c.status.toStdString();
        } else {
            // Red or green, as dark or as light as the list's background needs.
            const QColor colour = item->foreground(StatusWindow::ColumnStatus).color();
            // In HSL, hue 0 is red and 120 is green; a saturation above 0 rules out grey, while
            // lightness is left free so the colour can suit the background.
            EXPECT_EQ(colour.hslHue(), c.look == Look::Red ? 0 : 120) << c.status.toStdString();
            EXPECT_GT(colour.hslSaturation(), 0) << c.status.toStdString();
        }
        // Only the status column is styled; source and destination keep the default font and
        // colour.
        for (int column : {StatusWindow::ColumnSource, StatusWindow::ColumnDestination}) {
            EXPECT_FALSE(item->font(column).bold());
            EXPECT_EQ(item->data(column, Qt::ForegroundRole), QVariant());
        }
    }
}


TEST_F(SmallWindowsTest, StatusColoursReadOnLightAndDarkSchemes)
{
    // The scoped palette lasts for one iteration, so a window built inside it picks up that scheme
    // and the next iteration starts clean.
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const guitest::ScopedPalette scheme(dark ? guitest::DarkPalette() : QApplication::palette());
        StatusWindow window;
        window.AddRow("/docs/a.swf", "/docs/a.jxd", "succeeded");
        window.AddRow("/docs/b.swf", "/docs/b.jxd", "failed - Output file is in use.");
        const QColor base = window.LVStat()->palette().color(QPalette::Base);
        for (int row = 0; row < 2; ++row) {
            const QTreeWidgetItem* item = window.LVStat()->topLevelItem(row);
            const QColor colour = item->foreground(StatusWindow::ColumnStatus).color();
            // Text and the list's Base colour must reach a contrast ratio of at least 4.5, while
            // the hue check shows the colour still reads as green or red.
            EXPECT_GE(guitest::Contrast(colour, base), 4.5)
                << item->text(StatusWindow::ColumnStatus).toStdString() << " in " << colour.name().toStdString()
                << " on " << base.name().toStdString();
            EXPECT_EQ(colour.hslHue(), row == 0 ? 120 : 0);
        }
    }
}
TEST_F(SmallWindowsTest, StatusWindowLayoutResizesFromItsDesignedSize)
{
    StatusWindow window;
    window.show();
    EXPECT_EQ(window.windowTitle(), "Protection status");
    // The window starts at 798 by 263; after a resize to 900 by 500, a new window starts at 798 by
    // 263 again.
    EXPECT_EQ(window.size(), QSize(798, 263));
    const QTreeWidget* list = window.LVStat();
    ASSERT_EQ(list->columnCount(), 5);
    const char* titles[] = {"Source", "Destination", "Protection Status", "Reason", "ID"};
    // Only the first three columns have fixed widths; the ID and Reason columns are checked for
    // the room they give.
    const int widths[] = {230, 250, 130};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(list->headerItem()->text(i), titles[i]);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(list->columnWidth(i), widths[i]);
    // At least 100 pixels of the Reason column must lie inside the viewport without scrolling.
    EXPECT_LE(list->header()->sectionPosition(StatusWindow::ColumnReason) + 100, list->viewport()->width())
        << "the reason shows at once, after the document id";
    // The ID column must fit the advance of seven digits plus 8 pixels of margin.
    EXPECT_GE(list->columnWidth(StatusWindow::ColumnDocumentId), list->fontMetrics().horizontalAdvance("1234567") + 8)
        << "room for seven digits";
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list->textElideMode(), Qt::ElideMiddle) << "file names stay visible at both ends";
    EXPECT_EQ(window.LblSummary()->text(), "0 succeeded, 0 failed");

    window.resize(900, 500);
    guitest::ProcessEvents();
    EXPECT_EQ(window.size(), QSize(900, 500));
    EXPECT_GT(list->width(), 850) << "the list takes the room";
    // Button1 is clicked from inside the loop that exec() starts, as in RunRename, and the click
    // must accept the dialog.
    QTimer::singleShot(0, &window, [&] { Control<QPushButton>(window, "Button1")->click(); });
    EXPECT_EQ(window.exec(), QDialog::Accepted);
    StatusWindow again;
    EXPECT_EQ(again.size(), QSize(798, 263)) << "the size is not remembered";
}

TEST_F(SmallWindowsTest, StatusRowsShowTheirReasonAndTheSummaryCountsThem)
{
    struct Row {
        QString status;
        QString reason;    // given by the run
        QString shown;     // in the Reason column
    };
    // The shown reason is the run's own reason when one is given, otherwise the text after "failed
    // - "; a bare "failed " shows none. The status tooltip adds the shown reason on a second line
    // only when there is one.
    const Row rows[] = {
        {"succeeded", "", ""},
        {"succeeded", "", ""},
        {"failed - Skipped", "", "Skipped"},
        {"failed - Output file is in use.", "", "Output file is in use."},
        {"failed - not a Flash movie", "not a Flash movie", "not a Flash movie"},
        {"failed ", "", ""},
    };
    StatusWindow window;
    const QString longSource = "/home/publisher/" + QString(150, 'x') + "/Product Demo.swf";
    for (const Row& row : rows)
        window.AddRow(longSource, "/docs/Product Demo.jxd", row.status, row.reason);
    for (int i = 0; i < 6; ++i) {
        const QTreeWidgetItem* item = window.LVStat()->topLevelItem(i);
        EXPECT_EQ(item->text(StatusWindow::ColumnReason), rows[i].shown) << i;
        EXPECT_EQ(item->toolTip(StatusWindow::ColumnReason), rows[i].shown) << i;
        EXPECT_EQ(item->toolTip(StatusWindow::ColumnStatus),
                  rows[i].shown.isEmpty() ? rows[i].status : rows[i].status + "\n" + rows[i].shown)
            << i;
        EXPECT_EQ(item->toolTip(StatusWindow::ColumnSource), longSource) << "the whole path";
        EXPECT_EQ(item->toolTip(StatusWindow::ColumnDestination), "/docs/Product Demo.jxd");
    }
    // Two rows succeeded, three are failures ("in use", "not a Flash movie" and the bare "failed
    // "), and "failed - Skipped" counts only as skipped, not as failed.
    EXPECT_EQ(window.LblSummary()->text(), "2 succeeded, 3 failed, 1 skipped");
}

TEST_F(SmallWindowsTest, DoubleClickOpensTheDocumentOrShowsItsFolderAndNothingWithoutASelection)
{
    const std::string shown = Document("shown.jxd", "document");
    const std::string unknown = Document("unknown.jxd", "document");
    // Only the path in shown counts as having an application; the lookup is cleared at the end so
    // later tests do not inherit it.
    StatusWindow::SetApplicationLookup([&](const std::string& path) { return path == shown; });
    struct Case {
        const char* what;
        std::string source;
        std::string destination;
        std::pair<std::string, std::string> opened;  // target, working folder
    };
    // Only an existing destination with an application is opened itself; otherwise its folder is
    // opened, and a skipped row with no destination uses its source's folder. The working folder
    // is the document's folder in every case.
    const Case cases[] = {
        {"a document an application opens", "/docs/a.swf", shown, {shown, folder.Path()}},
        {"a document no application opens", "/docs/b.swf", unknown, {folder.Path(), folder.Path()}},
        {"a document that is not there", "/docs/c.swf", folder.File("gone.jxd"), {folder.Path(), folder.Path()}},
        {"a skipped document", folder.File("d.swf"), "", {folder.Path(), folder.Path()}},
    };
    StatusWindow window;
    for (const Case& c : cases)
        window.AddRow(QString::fromStdString(c.source), QString::fromStdString(c.destination), "succeeded");
    window.show();
    QWidget* viewport = window.LVStat()->viewport();
    // This point is 5 pixels above the viewport's bottom, below the four rows, so a double-click
    // there hits no item.
    const QPoint empty(viewport->width() / 2, viewport->height() - 5);  // below the rows
    QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, empty);
    EXPECT_TRUE(opened.empty()) << "nothing without a selected row";

    for (int i = 0; i < 4; ++i) {
        opened.clear();
        const QRect row = window.LVStat()->visualItemRect(window.LVStat()->topLevelItem(i));
        // The single click selects the row, the double-click then acts on it, and exactly one open
        // must be recorded.
        QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, row.center());
        QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, row.center());
        ASSERT_EQ(opened.size(), 1u) << cases[i].what;
        EXPECT_EQ(opened[0], cases[i].opened) << cases[i].what;
    }
    // Beside the rows, the selected row counts.
    opened.clear();
    // The last row is still selected, so a double-click on empty space acts on it and opens its
    // folder.
    QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, empty);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].first, folder.Path());
    StatusWindow::SetApplicationLookup({});
}

}  // namespace
