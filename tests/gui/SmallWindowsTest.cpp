// The progress, busy, conflict and status windows.

#include "GuiTestSupport.h"

#include "publish/BusyIndicator.h"
#include "publish/ElidedLabel.h"
#include "publish/FormProtectionStatus.h"
#include "publish/FrmProcessing.h"
#include "publish/FrmRenameFile.h"
#include "publish/FrmWorking.h"

#include <QFont>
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

class SmallWindowsTest : public guitest::GuiTest {};

TEST_F(SmallWindowsTest, ProgressWindowStartsBusyWithBothBarsAtFiveAndFreesItselfWhenClosed)
{
    QPointer<TFrmProcessing> window = new TFrmProcessing("Applying document rights on ");
    EXPECT_EQ(window->LblInfo()->text(), "Applying document rights on ");
    EXPECT_TRUE(window->Animate1()->isAnimating());
    for (QProgressBar* bar : {window->ProgressBar1(), window->ProgressBar2()}) {
        EXPECT_EQ(bar->minimum(), 0);
        EXPECT_EQ(bar->maximum(), 100);
        EXPECT_EQ(bar->value(), 5);
    }
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(window->size(), QSize(408, 78));
    window->show();
    window->close();
    guitest::ProcessEvents();
    EXPECT_TRUE(window.isNull());
}

TEST_F(SmallWindowsTest, LongTextsAreCutAtTheEndAndAmpersandsShownAsTheyAre)
{
    auto* window = new TFrmProcessing("....");
    window->show();
    const QString path = "Applying document rights on /home/publisher/R&D/" + QString(200, 'x') + "/end.swf";
    window->LblInfo()->setText(path);
    const QString shown = window->LblInfo()->displayedText();
    EXPECT_TRUE(shown.startsWith("Applying document rights on /home/publisher/R&D/")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_LT(shown.size(), path.size());
    window->LblInfo()->setText("R&D.swf");
    EXPECT_EQ(window->LblInfo()->displayedText(), "R&D.swf");
    window->close();
}

TEST_F(SmallWindowsTest, BusyWindowKeepsItsBarHiddenAndFreesItselfWhenClosed)
{
    QPointer<TFormWorking> window = new TFormWorking("Changing your password, please wait...");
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
int RunRename(TFrmRename& window, const std::function<void(TFrmRename&)>& act)
{
    QTimer::singleShot(0, &window, [&] { act(window); });
    return window.exec();
}

TEST_F(SmallWindowsTest, ConflictWindowResults)
{
    struct Case {
        const char* name;
        std::function<void(TFrmRename&)> act;
        int expected;
    };
    const Case cases[] = {
        {"OK", [](TFrmRename& w) { Control<QPushButton>(w, "ButtOk")->click(); }, TFrmRename::ResultOk},
        {"Cancel", [](TFrmRename& w) { Control<QPushButton>(w, "Button2")->click(); }, TFrmRename::ResultCancel},
        {"Overwrite All", [](TFrmRename& w) { w.ButtOverwriteAll()->click(); }, TFrmRename::ResultAll},
        {"Enter in the new name", [](TFrmRename& w) { QTest::keyClick(w.EditNew(), Qt::Key_Return); },
         TFrmRename::ResultOk},
        {"Escape", [](TFrmRename& w) { QTest::keyClick(w.EditNew(), Qt::Key_Escape); }, TFrmRename::ResultCancel},
        {"closing the window", [](TFrmRename& w) { w.close(); }, TFrmRename::ResultCancel},
    };
    for (const Case& c : cases) {
        TFrmRename window;
        window.ButtOverwriteAll()->show();
        EXPECT_EQ(RunRename(window, c.act), c.expected) << c.name;
    }
    EXPECT_EQ(TFrmRename::ResultOk, 1);
    EXPECT_EQ(TFrmRename::ResultCancel, 2);
    EXPECT_EQ(TFrmRename::ResultAll, 8);
}

TEST_F(SmallWindowsTest, ConflictWindowLayout)
{
    TFrmRename window;
    window.EditExisting()->setText("/docs/a.jxd");
    window.EditNew()->setText("/docs/a.jxd");
    window.show();
    EXPECT_EQ(window.windowTitle(), "Rename File");
    EXPECT_GE(window.width(), 438);
    EXPECT_GE(window.height(), 192);
    EXPECT_FALSE(window.ButtOverwriteAll()->isVisible());
    EXPECT_EQ(Control<QLabel>(window, "Label1")->text(),
              "The filename already exists. Select OK to overwrite, or rename the file in the field below and select "
              "OK to confirm.")
        << "no stray blank before the text";
    // Paths too long for their fields are shown whole in their tooltips.
    const QString longPath = "/home/publisher/" + QString(120, 'x') + "/Annual report.jxd";
    window.EditExisting()->setText(longPath);
    window.EditNew()->setText(longPath + "2");
    EXPECT_EQ(window.EditExisting()->toolTip(), longPath);
    EXPECT_EQ(window.EditNew()->toolTip(), longPath + "2");
    window.EditNew()->setText("/docs/b.jxd");
    EXPECT_EQ(window.EditNew()->toolTip(), "/docs/b.jxd") << "the tooltip follows the typed name";
    EXPECT_FALSE(window.EditExisting()->isEnabled());
    EXPECT_TRUE(window.EditExisting()->isReadOnly());
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(Control<QWidget>(window, "Image1")->toolTip(), "The filename already exists.");
}

TEST_F(SmallWindowsTest, StatusColumnIsBoldRedForFailuresInAnyCaseAndGreenOtherwise)
{
    struct Case {
        QString status;
        bool red;
    };
    const Case cases[] = {
        {"succeeded", false},
        {"failed - Skipped", true},
        {"failed ", true},
        {"FAILED - Output file is in use.", true},
        {"publishing has Failed", true},
        {"- Skipped", false},
    };
    TFrmProtStat window;
    for (const Case& c : cases)
        window.AddRow("/docs/a.swf", "/docs/a.jxd", c.status);
    const QColor red(Qt::red);
    for (int row = 0; row < window.LVStat()->topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = window.LVStat()->topLevelItem(row);
        const Case& c = cases[row];
        EXPECT_EQ(item->text(TFrmProtStat::ColumnStatus), c.status);
        const QColor colour = item->foreground(TFrmProtStat::ColumnStatus).color();
        EXPECT_EQ(colour == red, c.red) << c.status.toStdString();
        if (!c.red) {
            EXPECT_GT(colour.green(), colour.red()) << c.status.toStdString();
        }
        EXPECT_TRUE(item->font(TFrmProtStat::ColumnStatus).bold());
        for (int column : {TFrmProtStat::ColumnSource, TFrmProtStat::ColumnDestination}) {
            EXPECT_FALSE(item->font(column).bold());
            EXPECT_EQ(item->data(column, Qt::ForegroundRole), QVariant());
        }
    }
}

TEST_F(SmallWindowsTest, StatusWindowLayout)
{
    TFrmProtStat window;
    window.show();
    EXPECT_EQ(window.windowTitle(), "Protection status");
    EXPECT_EQ(window.size(), QSize(628, 263));
    const QTreeWidget* list = window.LVStat();
    ASSERT_EQ(list->columnCount(), 3);
    const char* titles[] = {"Source", "Destination", "Protection Status"};
    const int widths[] = {230, 250, 130};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list->headerItem()->text(i), titles[i]);
        EXPECT_EQ(list->columnWidth(i), widths[i]);
    }
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    QTimer::singleShot(0, &window, [&] { Control<QPushButton>(window, "Button1")->click(); });
    EXPECT_EQ(window.exec(), QDialog::Accepted);
}

TEST_F(SmallWindowsTest, DoubleClickOpensTheSelectedDestinationAndNothingWithoutASelection)
{
    TFrmProtStat window;
    window.AddRow("/docs/a.swf", "/docs/out/a b.jxd", "succeeded");
    window.AddRow("/docs/c.swf", "/docs/c.jxd", "succeeded");
    window.show();
    QWidget* viewport = window.LVStat()->viewport();
    const QPoint empty(viewport->width() / 2, viewport->height() - 5);  // below the rows

    QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, empty);
    EXPECT_TRUE(opened.empty());

    window.LVStat()->topLevelItem(0)->setSelected(true);
    QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, empty);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].first, "/docs/out/a b.jxd");
    EXPECT_EQ(opened[0].second, "/docs/out");

    const QRect second = window.LVStat()->visualItemRect(window.LVStat()->topLevelItem(1));
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, second.center());
    QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, second.center());
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1].first, "/docs/c.jxd");
}

}  // namespace
