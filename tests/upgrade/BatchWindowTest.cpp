// The batch upgrade window on the offscreen platform: its controls and
// resize rules, the rows that names, patterns and the Open dialog add, the
// status of every format version, and what the user sees while "Upgrade all"
// runs.

#include "BatchTestSupport.h"

#include "ExtrasTestSupport.h"
#include "TestSupport.h"
#include "platform/Application.h"
#include "platform/Paths.h"
#include "platform/qt/QtPlatform.h"
#include "gui/widgets/ElidedLabel.h"
#include "gui/publish/ProgressWindow.h"
#include "core/upgrade/UpgradeStatus.h"

#include <QApplication>
#include <QCheckBox>
#include <QLayout>
#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>

namespace {

using guitest::Control;
using testsupport::WriteFile;

using BatchWindow = batchtest::BatchUpgradeTest;

// The file name of each row's path, from the first row to the last.
std::vector<std::string> RowNames(const BatchUpgradeWindow& window)
{
    std::vector<std::string> names;
    for (int row = 0; row < window.RowCount(); ++row)
        names.push_back(platform::NameOf(window.RowPath(row)));
    return names;
}

// True only when all three columns are red and bold, which is how a row looks while it is being
// upgraded.
bool IsMarked(const QTreeWidgetItem* item)
{
    for (int column = 0; column < 3; ++column)
        if (item->foreground(column).color() != QColor(Qt::red) || !item->font(column).bold())
            return false;
    return true;
}

// The first visible ProgressWindow among the top-level widgets, or null when none is showing.
ProgressWindow* ShownProgressWindow()
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* progress = qobject_cast<ProgressWindow*>(window); progress && progress->isVisible())
            return progress;
    return nullptr;
}

TEST_F(BatchWindow, ControlsAndTheirTexts)
{
    // Both backup settings build the same window; only the Make Backup check box follows the
    // setting.
    for (const bool makeBackup : {true, false}) {
        const auto window = Window(makeBackup);
        EXPECT_EQ(window->windowTitle(), "Batch Document Upgrade");
        EXPECT_EQ(window->size(), QSize(767, 442));
        QTreeWidget* list = Control<QTreeWidget>(*window, "LVFiles");
        ASSERT_EQ(list->columnCount(), 3);
        EXPECT_EQ(list->headerItem()->text(0), "File name");
        EXPECT_EQ(list->headerItem()->text(1), "Source path");
        EXPECT_EQ(list->headerItem()->text(2), "Status");
        // The status column starts at least 120 pixels wide.
        EXPECT_GE(list->header()->sectionSize(2), 120);
        EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
        EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
        EXPECT_EQ(guitest::Shown(Control<QPushButton>(*window, "Button1")->text()), "Remove");
        EXPECT_EQ(guitest::Shown(Control<QPushButton>(*window, "Button2")->text()), "Add files...");
        EXPECT_EQ(guitest::Shown(Control<QPushButton>(*window, "ButtUpgrade")->text()), "Upgrade all");
        EXPECT_EQ(guitest::Shown(Control<QCheckBox>(*window, "CheckBackup")->text()), "Make Backup");
        EXPECT_EQ(Control<QCheckBox>(*window, "CheckBackup")->isChecked(), makeBackup);
        EXPECT_EQ(window->RowCount(), 0);
        EXPECT_EQ(window->CurrentRow(), -1);
    }
}

// At every width the Upgrade all button stays 25 pixels from the panel's right edge and 35 pixels
// from the check box, and the list spans the window between the layout margins.
TEST_F(BatchWindow, ResizeRules)
{
    const auto window = Window();
    window->show();
    QTreeWidget* list = Control<QTreeWidget>(*window, "LVFiles");
    QWidget* panel = Control<QWidget>(*window, "Panel1");
    QPushButton* upgradeAll = Control<QPushButton>(*window, "ButtUpgrade");
    QCheckBox* backup = Control<QCheckBox>(*window, "CheckBackup");
    for (const int width : {767, 980, 500}) {
        SCOPED_TRACE(width);
        window->resize(width, 442);
        guitest::ProcessEvents();
        EXPECT_EQ(panel->width() - (upgradeAll->x() + upgradeAll->width()), 25);
        EXPECT_EQ(upgradeAll->x() - (backup->x() + backup->width()), 35);
        const QMargins margins = window->layout()->contentsMargins();
        EXPECT_GT(margins.left(), 0) << "the window has the style's margins";
        EXPECT_EQ(list->width(), width - margins.left() - margins.right())
            << "the list fills the window above the bottom panel";
    }
    // A request for 300 pixels is clamped to the 430-pixel minimum width.
    window->resize(300, 442);
    EXPECT_EQ(window->width(), 430) << "no window narrower than 430 pixels";
    // Long names and folders take the room; the status column keeps its own.
    const std::string deep = folder.File(std::string(80, 'f') + "/" + std::string(60, 'g'));
    ASSERT_TRUE(platform::CreateFolders(deep));
    WriteFile(deep + "/" + std::string(60, 'n') + ".kvq", "not a document");
    window->AddFile(deep + "/" + std::string(60, 'n') + ".kvq");
    guitest::ProcessEvents();
    EXPECT_GE(list->header()->sectionSize(2), 120);
    // Shrinking the status column to 40 pixels is undone, and it goes back to 120.
    list->header()->resizeSection(2, 40);
    EXPECT_EQ(list->header()->sectionSize(2), 120) << "the status column keeps 120 pixels";
}

TEST_F(BatchWindow, StatusOfEveryFormatVersion)
{
    struct Case {
        std::string name;
        std::string status;
    };
    std::vector<Case> cases;
    for (std::int32_t version = 1; version <= 16; ++version) {
        const std::string name = "v" + std::to_string(version) + ".kvq";
        Write(name, Sample(version), nullptr);
        // Versions 1 to 3 are unsupported, 4 to 13 upgradable, 14 up to date, and 15 and 16 newer
        // than the program.
        cases.push_back({name, version < 4     ? upgrade::kStatusUnsupported
                               : version < 14  ? upgrade::kStatusUpgradable
                               : version == 14 ? upgrade::kStatusUpToDate
                                               : upgrade::kStatusNewer});
    }
    WriteFile(folder.File("text.kvq"), "a text file with the extension of a document");
    cases.push_back({"text.kvq", "Error loading document info. Invalid Document. (not a protected document)"});
    WriteFile(folder.File("empty.kvq"), "");
    cases.push_back({"empty.kvq", "Error loading document info. Invalid Document. (not a protected document)"});
    // A named pipe with no writer must still be classified, and it is listed as not a protected
    // document.
    ASSERT_EQ(::mkfifo(folder.File("pipe.kvq").c_str(), 0600), 0);
    cases.push_back({"pipe.kvq", "Error loading document info. Invalid Document. (not a protected document)"});
    cases.push_back({"missing.kvq", "Error loading document info. 2"});

    const auto window = Window();
    for (const Case& c : cases)
        window->AddFile(folder.File(c.name));
    ASSERT_EQ(window->RowCount(), static_cast<int>(cases.size()));
    QTreeWidget* list = Control<QTreeWidget>(*window, "LVFiles");
    for (int row = 0; row < window->RowCount(); ++row) {
        SCOPED_TRACE(cases[row].name);
        EXPECT_EQ(window->RowStatus(row), cases[row].status);
        EXPECT_EQ(list->topLevelItem(row)->text(0).toStdString(), cases[row].name);
        // The Source path column shows the folder with a trailing slash.
        EXPECT_EQ(list->topLevelItem(row)->text(1).toStdString(), folder.Path() + "/");
        EXPECT_EQ(window->RowPath(row), folder.File(cases[row].name));
    }
}

// Colon-separated entries keep their order, missing names and empty entries are dropped, "?" and
// ".*" match within the last part only, folder parts are taken literally, case matters, and a
// folder named like a document is not added.
TEST_F(BatchWindow, NamesAndPatterns)
{
    const std::string dir = folder.Path();
    for (const char* name : {"a.kvq", "b.kvq", "c.txt", ".hidden.kvq", "sub.kvq/d.kvq", "*/e.kvq"}) {
        platform::CreateFolders(platform::FolderOf(folder.File(name)));
        WriteFile(folder.File(name), "not a document");
    }
    struct Case {
        std::string argument;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {dir + "/*.kvq", {"a.kvq", "b.kvq"}},
        {dir + "/?.kvq:" + dir + "/c.txt", {"a.kvq", "b.kvq", "c.txt"}},
        {dir + "/b.kvq:" + dir + "/a.kvq", {"b.kvq", "a.kvq"}},
        {dir + "/missing.kvq:" + dir + "/b.kvq:", {"b.kvq"}},
        {dir + "/.*.kvq", {".hidden.kvq"}},
        {dir + "/sub.kvq", {}},
        {dir + "/*/d.kvq", {}},
        {dir + "/*/e.kvq", {"e.kvq"}},
        {dir + "/*.KVQ", {}},
        {dir + "/nothing*.kvq", {}},
        {dir + "/missing/*.kvq", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        const auto window = Window();
        window->AddFilesFromSpec(c.argument);
        EXPECT_EQ(RowNames(*window), c.rows);
    }
}

TEST_F(BatchWindow, AddFilesAndRemove)
{
    const std::string a = Write("a.kvq", Sample(14), nullptr);
    const std::string b = Write("b.kvq", Sample(7), nullptr);
    const std::string c = Write("c.kvq", Sample(2), nullptr);
    const auto window = Window();
    // The dialog stub returns this answer to the next request; the rows keep the answer's order b,
    // a, c and are not sorted.
    dialogs.QueueAnswer({b, a, c});
    QTest::mouseClick(Control<QPushButton>(*window, "Button2"), Qt::LeftButton);

    ASSERT_EQ(dialogs.Requests().size(), 1u);
    const platform::OpenFileRequest request = dialogs.Requests()[0];
    EXPECT_EQ(request.title, "Select your PDF Files");
    // Both lines' documents, each line's own, and any file.
    EXPECT_EQ(request.filter,
              "Protected Documents (*.jxd;*.kvq)|*.jxd;*.kvq|KVQ Document (*.kvq)|*.kvq|"
              "Protected Document (*.jxd)|*.jxd|All Files (*)|*");
    EXPECT_TRUE(request.multiSelect);
    EXPECT_EQ(request.owner, static_cast<QWidget*>(window.get()));
    EXPECT_EQ(RowNames(*window), (std::vector<std::string>{"b.kvq", "a.kvq", "c.kvq"}));
    EXPECT_EQ(window->RowStatus(0), upgrade::kStatusUpgradable);

    QTreeWidget* list = Control<QTreeWidget>(*window, "LVFiles");
    list->topLevelItem(0)->setSelected(true);
    // Rows 0 and 2 (b and c) are selected, so only a is left after Remove.
    list->topLevelItem(2)->setSelected(true);
    QTest::mouseClick(Control<QPushButton>(*window, "Button1"), Qt::LeftButton);
    EXPECT_EQ(RowNames(*window), std::vector<std::string>{"a.kvq"});

    // No answer is queued this time, so the dialog returns nothing and the rows stay as they were.
    QTest::mouseClick(Control<QPushButton>(*window, "Button2"), Qt::LeftButton);  // cancelled
    EXPECT_EQ(RowNames(*window), std::vector<std::string>{"a.kvq"});
}

// The pump records what each state of the window shows during the run: the marked rows, the
// progress texts and the bar values.
TEST_F(BatchWindow, WhatTheUserSeesWhileUpgradeAllRuns)
{
    struct Case {
        const char* what;
        bool visible;
        bool showProgress;
    };
    const Case cases[] = {{"shown, with progress", true, true}, {"not shown, no progress", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.Clear();
        const testsupport::TempDir dir;
        const std::vector<std::string> names = {"first.kvq", "second.kvq"};
        const auto window = Window(false, c.showProgress);
        for (const std::string& name : names) {
            const kvqtest::TestDocument old = Sample(10);
            Register(old.hashText, batchtest::kKey);
            ASSERT_TRUE(kvqtest::WriteTestDocument(dir.File(name), old));
            window->AddFile(dir.File(name));
        }
        if (c.visible)
            window->show();

        // What the window shows each time it lets messages be processed.
        std::set<std::pair<int, std::string>> marked;  // row, its status
        std::set<std::string> labels;
        std::set<int> overall;
        int perDocument = -1;
        bool enabledWhileMarked = false;
        QTreeWidget* list = Control<QTreeWidget>(*window, "LVFiles");
        platform::SetMessagePump([&] {
            platform::ProcessQtEvents();
            for (int row = 0; row < list->topLevelItemCount(); ++row) {
                if (IsMarked(list->topLevelItem(row))) {
                    marked.emplace(row, window->RowStatus(row));
                    enabledWhileMarked = enabledWhileMarked || window->isEnabled();
                }
            }
            if (ProgressWindow* progress = ShownProgressWindow()) {
                labels.insert(progress->LblInfo()->text().toStdString());
                overall.insert(progress->ProgressBar2()->value());
                perDocument = std::max(perDocument, progress->ProgressBar1()->value());
            }
        });
        // The whole run happens inside this call; the recording pump is active only while it
        // lasts.
        window->ButtUpgradeClick();
        platform::SetMessagePump(&platform::ProcessQtEvents);
        guitest::ProcessEvents();

        EXPECT_FALSE(enabledWhileMarked) << "the window is disabled while a row is upgraded";
        EXPECT_EQ(window->RowStatus(0), upgrade::kStatusUpToDate);
        EXPECT_EQ(window->RowStatus(1), upgrade::kStatusUpToDate);
        EXPECT_TRUE(window->isEnabled());
        // After the run no row is current and none stays marked.
        EXPECT_EQ(window->CurrentRow(), -1);
        EXPECT_FALSE(IsMarked(list->topLevelItem(0)) || IsMarked(list->topLevelItem(1)));
        EXPECT_EQ(ShownProgressWindow(), nullptr) << "the progress window is closed at the end";
        if (c.visible) {
            EXPECT_EQ(marked, (std::set<std::pair<int, std::string>>{{0, upgrade::kStatusUpgrading},
                                                                     {1, upgrade::kStatusUpgrading}}));
            ASSERT_EQ(boxes.Count(), 1u);
            EXPECT_EQ(boxes.Shown()[0].text, "All done.");
            EXPECT_EQ(boxes.Shown()[0].icon, platform::MsgIcon::Information);
        } else {
            EXPECT_TRUE(marked.empty());
            EXPECT_EQ(boxes.Count(), 0u);
        }
        if (c.showProgress) {
            // The label "Upgrading document " without a name is the progress window's text before
            // the first document's name is set.
            EXPECT_EQ(labels, (std::set<std::string>{"Upgrading document ", "Upgrading document first.kvq",
                                                     "Upgrading document second.kvq"}));
            // With two documents the overall bar reads 1/2 = 50 after the first and 2/2 = 100
            // after the second.
            EXPECT_EQ(overall, (std::set<int>{50, 100}));
            EXPECT_EQ(perDocument, 100) << "the builder's progress reaches the per-document bar";
        } else {
            EXPECT_TRUE(labels.empty()) << "no progress window";
        }
    }
}

// Without rows both buttons are disabled and their tooltips say why; Remove also needs a
// selection.
TEST_F(BatchWindow, RemoveAndUpgradeAllNeedRowsAndTheLastMessageCountsWhatIsNotUpToDate)
{
    const auto window = Window();
    window->show();
    auto* remove = Control<QPushButton>(*window, "Button1");
    auto* upgradeAll = Control<QPushButton>(*window, "ButtUpgrade");
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_FALSE(upgradeAll->isEnabled());
    EXPECT_EQ(upgradeAll->toolTip(), "Add documents with \"Add files...\" first.") << "a disabled button says why";
    EXPECT_EQ(remove->toolTip(), "Select the documents to remove first.");

    // Version 3 is unsupported, so the run finishes with it not up to date.
    Write("old.kvq", Sample(3), nullptr);
    window->AddFile(folder.File("old.kvq"));
    EXPECT_TRUE(upgradeAll->isEnabled());
    EXPECT_EQ(upgradeAll->toolTip(), "");
    EXPECT_FALSE(remove->isEnabled()) << "nothing selected";
    Control<QTreeWidget>(*window, "LVFiles")->topLevelItem(0)->setSelected(true);
    EXPECT_TRUE(remove->isEnabled());

    boxes.Clear();
    window->ButtUpgradeClick();
    ASSERT_GE(boxes.Count(), 1u);
    const platform::MessageRequest last = boxes.Shown().back();
    // One failed document turns the closing message into a count with a Warning icon.
    EXPECT_EQ(last.text, "All done. 1 of 1 documents are not up to date.");
    EXPECT_EQ(last.icon, platform::MsgIcon::Warning);

    // Files that are no protected documents (any file can be added) say so,
    // and are not counted among the documents.
    WriteFile(folder.File("notes.txt"), "meeting notes");
    window->AddFile(folder.File("notes.txt"));
    // A ".jxd" document is handled like a ".kvq" one.
    Write("current.jxd", Sample(14), nullptr);
    window->AddFile(folder.File("current.jxd"));
    EXPECT_EQ(window->RowStatus(1), "Error loading document info. Invalid Document. (not a protected document)");
    boxes.Clear();
    window->ButtUpgradeClick();
    ASSERT_GE(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Shown().back().text,
              "All done. 1 of 2 documents are not up to date. 1 file is not a protected document.");
    EXPECT_EQ(window->RowStatus(1), "Error loading document info. Invalid Document. (not a protected document)");
    EXPECT_EQ(window->RowStatus(2), upgrade::kStatusUpToDate);
    // Deleting a QTreeWidgetItem also removes it from the tree; the loop leaves only old.kvq.
    while (window->RowCount() > 1)
        delete Control<QTreeWidget>(*window, "LVFiles")->topLevelItem(1);

    Control<QTreeWidget>(*window, "LVFiles")->topLevelItem(0)->setSelected(true);
    // Removing the last row disables both buttons again.
    remove->click();
    EXPECT_EQ(window->RowCount(), 0);
    EXPECT_FALSE(upgradeAll->isEnabled());
    EXPECT_FALSE(remove->isEnabled());
}

}  // namespace
