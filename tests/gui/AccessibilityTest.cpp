// Every control a user can reach in every window has a name and a role that a
// screen reader speaks. The windows are walked through Qt's accessibility
// interfaces, as an assistive technology sees them: from the window's
// interface down its children, tab pages and list cells included.

#include "GuiTestSupport.h"
#include "ExtrasTestSupport.h"

#include "platform/Application.h"
#include "platform/qt/QtMessageBoxes.h"
#include "core/server/OrvanServer.h"
#include "gui/publish/BusyWindow.h"
#include "gui/publish/ConflictWindow.h"
#include "gui/publish/ProgressWindow.h"
#include "gui/publish/StatusWindow.h"
#include "gui/server/PasswordWindow.h"
#include "gui/server/ProxyWindow.h"
#include "gui/update/AboutWindow.h"
#include "gui/upgrade/BatchUpgradeWindow.h"
#include "gui/widgets/BusyIndicator.h"
#include "gui/widgets/ColorBox.h"
#include "gui/widgets/ElidedLabel.h"
#include "gui/widgets/MemoEdit.h"
#include "gui/widgets/PublishButton.h"
#include "gui/widgets/WidgetAccessibility.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaEnum>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <functional>
#include <set>

namespace {

using guitest::Control;

// The walk needs no events; the handler stands in for a screen reader's
// bridge, so that nothing of Qt's own goes out on the offscreen platform
// (which has no accessibility bridge and so never counts accessibility as
// in use: the interfaces are asked directly).
void IgnoreUpdate(QAccessibleEvent*) {}

std::string RoleName(QAccessible::Role role)
{
    const char* key = QMetaEnum::fromType<QAccessible::Role>().valueToKey(role);
    return key ? key : "role " + std::to_string(static_cast<int>(role));
}

bool HasWords(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

// The roles of what a user reads or operates, whether or not it takes focus.
const std::set<QAccessible::Role> kControlRoles = {
    QAccessible::PushButton, QAccessible::CheckBox,     QAccessible::RadioButton, QAccessible::ComboBox,
    QAccessible::EditableText, QAccessible::SpinBox,    QAccessible::Slider,      QAccessible::Dial,
    QAccessible::ProgressBar, QAccessible::Animation,   QAccessible::PageTab,     QAccessible::TreeItem,
    QAccessible::ListItem,   QAccessible::Cell,         QAccessible::Graphic,     QAccessible::Link,
    QAccessible::ButtonMenu, QAccessible::ButtonDropDown, QAccessible::Tree,      QAccessible::List,
    QAccessible::Table,      QAccessible::MenuItem,     QAccessible::ColumnHeader, QAccessible::HotkeyField,
};

// Roles that tell a screen reader nothing of what a control is.
const std::set<QAccessible::Role> kUnknownRoles = {
    QAccessible::NoRole, QAccessible::Client, QAccessible::Pane, QAccessible::Window,
    QAccessible::Grouping, QAccessible::Separator, QAccessible::Whitespace, QAccessible::UserRole,
};

// The roles a widget of a class may have; the first class the widget
// inherits decides.
struct ExpectedRoles {
    const char* className;
    std::set<QAccessible::Role> roles;
};

const ExpectedRoles kExpectedRoles[] = {
    {"ColorBox", {QAccessible::PushButton}},
    {"BusyIndicator", {QAccessible::Animation}},
    {"PublishButton", {QAccessible::PushButton}},
    {"MemoEdit", {QAccessible::EditableText}},
    {"ElidedLabel", {QAccessible::StaticText}},
    {"QCheckBox", {QAccessible::CheckBox}},
    {"QRadioButton", {QAccessible::RadioButton}},
    {"QAbstractButton", {QAccessible::PushButton, QAccessible::ButtonMenu, QAccessible::ButtonDropDown}},
    {"QComboBox", {QAccessible::ComboBox}},
    {"QLineEdit", {QAccessible::EditableText}},
    {"QAbstractSpinBox", {QAccessible::SpinBox}},
    {"QScrollBar", {QAccessible::ScrollBar}},
    {"QAbstractSlider", {QAccessible::Slider, QAccessible::Dial}},
    {"QProgressBar", {QAccessible::ProgressBar}},
    {"QTextBrowser", {QAccessible::EditableText, QAccessible::StaticText, QAccessible::Document}},
    {"QPlainTextEdit", {QAccessible::EditableText}},
    {"QTextEdit", {QAccessible::EditableText}},
    {"QTreeView", {QAccessible::Tree, QAccessible::List, QAccessible::Table}},
    {"QTabBar", {QAccessible::PageTabList}},
    {"QLabel", {QAccessible::StaticText, QAccessible::Graphic, QAccessible::Link}},
};

const ExpectedRoles* ExpectedFor(const QObject* object)
{
    for (const ExpectedRoles& expected : kExpectedRoles)
        if (object->inherits(expected.className))
            return &expected;
    return nullptr;
}

// The roles of a part that is no object of its own: a tab of a tab bar, a
// cell or header of a list.
const std::set<QAccessible::Role> kPartRoles = {
    QAccessible::PageTab, QAccessible::TreeItem, QAccessible::ListItem, QAccessible::Cell,
    QAccessible::ColumnHeader, QAccessible::RowHeader, QAccessible::Row,
};

// How an offender is named in a report: the object's name (its class when
// it has none), or the view and the place of a cell.
std::string Describe(QAccessibleInterface* iface)
{
    if (QObject* object = iface->object()) {
        QString name = object->objectName();
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_")))
            name = QString::fromLatin1(object->metaObject()->className()) +
                   (name.isEmpty() ? QString() : QLatin1Char(' ') + name);
        return name.toStdString();
    }
    std::string where = iface->parent() ? Describe(iface->parent()) : std::string("?");
    if (QAccessibleTableCellInterface* cell = iface->tableCellInterface())
        return where + " row " + std::to_string(cell->rowIndex()) + " column " + std::to_string(cell->columnIndex());
    if (iface->parent())
        return where + " child " + std::to_string(iface->parent()->indexOfChild(iface));
    return where;
}

// A widget class of the program's own (Qt's all begin with "Q").
bool OwnClass(const QObject* object)
{
    return object && object->metaObject()->className()[0] != 'Q';
}

bool Reachable(QAccessibleInterface* iface)
{
    const auto* widget = qobject_cast<const QWidget*>(iface->object());
    // A widget that hands its focus on (a tab widget to its tab bar) is
    // reached through the one it hands it to.
    const bool focusable = iface->state().focusable && !(widget && widget->focusProxy());
    if (focusable || kControlRoles.count(iface->role()) || OwnClass(widget))
        return true;
    if (QAccessibleActionInterface* actions = iface->actionInterface()) {
        for (const QString& action : actions->actionNames())
            if (action != QAccessibleActionInterface::setFocusAction())
                return true;
    }
    return false;
}

void Walk(QAccessibleInterface* iface, const std::string& window, int depth, std::vector<std::string>& problems)
{
    if (!iface || !iface->isValid() || depth > 40)
        return;
    if (iface->state().invisible)
        return;
    const QAccessible::Role role = iface->role();
    if (depth > 0 && Reachable(iface)) {
        const std::string what = window + ": " + Describe(iface) + " (" + RoleName(role) + ")";
        const QString name = iface->text(QAccessible::Name);
        if (!HasWords(name))
            problems.push_back(what + " has no name" + (name.isEmpty() ? "" : ", only \"" + name.toStdString() + "\""));
        // A choice list speaks its current choice as its name; the label
        // that says what is chosen comes through the label relation.
        if (role == QAccessible::ComboBox && iface->relations(QAccessible::Label).isEmpty() &&
            iface->object() && static_cast<QWidget*>(iface->object())->accessibleName().isEmpty())
            problems.push_back(what + " has no label");
        if (kUnknownRoles.count(role))
            problems.push_back(what + " has a role that says nothing of what it is");
        if (QObject* object = iface->object()) {
            const ExpectedRoles* expected = ExpectedFor(object);
            if (!expected)
                problems.push_back(what + " is of a class the walk does not know: " + object->metaObject()->className());
            else if (!expected->roles.count(role))
                problems.push_back(what + " has the wrong role for a " + expected->className);
        } else if (!kPartRoles.count(role)) {
            problems.push_back(what + " is a part with the wrong role");
        }
    }
    // A part of a list or a tab bar is no window of its own: the walk stops
    // at windows other than the one it walks (their own walk covers them).
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface* child = iface->child(i);
        if (!child)
            continue;
        if (auto* widget = qobject_cast<QWidget*>(child->object()); widget && widget->isWindow())
            continue;
        Walk(child, window, depth + 1, problems);
    }
}

// What a screen reader would trip over in a shown window: each reachable
// control without a name, with a role that says nothing, or with the wrong
// role for its kind; one line per problem, naming the window and the control.
std::vector<std::string> AccessibilityProblems(QWidget& window, const std::string& name)
{
    std::vector<std::string> problems;
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&window);
    if (!root) {
        problems.push_back(name + ": no accessible interface");
        return problems;
    }
    if (!HasWords(root->text(QAccessible::Name)))
        problems.push_back(name + ": the window has no name");
    Walk(root, name, 0, problems);
    return problems;
}

class AccessibilityTest : public guitest::GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        QAccessible::installUpdateHandler(&IgnoreUpdate);
        QAccessible::setActive(true);
        InstallWidgetAccessibility();
    }
    void TearDown() override
    {
        QAccessible::installUpdateHandler(nullptr);
        GuiTest::TearDown();
    }

    // Shows the window and reports each problem as a failure.
    static void Check(QWidget& window, const std::string& name)
    {
        window.show();
        guitest::ProcessEvents();
        for (const std::string& problem : AccessibilityProblems(window, name))
            ADD_FAILURE() << problem;
    }
};

TEST_F(AccessibilityTest, MainWindowEveryPageAndEveryControlOfTheProductLines)
{
    auto window = StartWithDocuments({Document("Annual report 2024"), Document("brochure")});
    ASSERT_TRUE(window);
    auto* pages = Control<QTabWidget>(*window, "PageControl1");
    // The pages and controls one product line hides are shown by another:
    // they are walked too, with the document list's page.
    for (int i = 0; i < pages->count(); ++i)
        pages->setTabVisible(i, true);
    for (const char* hidden : {"CmbUserCanPrint", "LblUserCanPrint", "CheckLimitPrinting", "SpinPrintLimit",
                               "CheckNoAccessAfterPrint", "Bevel6", "CheckDisallowMac"})
        Control<QWidget>(*window, hidden)->show();
    for (int i = 0; i < pages->count(); ++i) {
        pages->setCurrentIndex(i);
        const std::string page = "main window, page " + pages->widget(i)->objectName().toStdString();
        const QList<QTabWidget*> inner = pages->widget(i)->findChildren<QTabWidget*>();
        if (inner.isEmpty()) {
            Check(*window, page);
            continue;
        }
        for (QTabWidget* tabs : inner)
            for (int j = 0; j < tabs->count(); ++j) {
                tabs->setCurrentIndex(j);
                Check(*window, page + " / " + tabs->widget(j)->objectName().toStdString());
            }
    }
}

TEST_F(AccessibilityTest, PublishRunWindows)
{
    QPointer<ProgressWindow> progress = new ProgressWindow("Applying document rights on Annual report 2024.swf");
    progress->ShowDocument(2, 4, "Product Demo.swf");
    progress->OfferStop();
    Check(*progress, "progress");
    progress->close();

    QPointer<BusyWindow> busy = new BusyWindow("Getting publications…");
    busy->OfferCancel();
    Check(*busy, "busy");
    busy->close();

    ConflictWindow rename;
    rename.EditExisting()->setText("/home/publisher/documents/Annual report 2024.jxd");
    rename.EditNew()->setText("/home/publisher/documents/Annual report 2024-1.jxd");
    rename.ButtOverwriteAll()->show();
    Check(rename, "conflict");

    StatusWindow status;
    status.AddRow("/home/publisher/documents/Annual report 2024.swf",
                  "/home/publisher/documents/Annual report 2024.jxd", "succeeded");
    status.AddRow("/home/publisher/documents/brochure.swf", "", "failed - Skipped");
    status.AddRow("/home/publisher/documents/Product Demo.swf", "/home/publisher/documents/Product Demo.jxd",
                  "failed ", "not a Flash movie");
    Check(status, "status");
}

// A screen reader moving through the status list reads each cell with the
// heading of its column, empty cells included.
TEST_F(AccessibilityTest, StatusCellsReadWithTheirColumnHeading)
{
    StatusWindow status;
    status.AddRow("/docs/a.swf", "/docs/a.jxd", "succeeded");
    status.AddRow("/docs/b.swf", "", "failed ", "not a Flash movie");
    status.show();
    guitest::ProcessEvents();
    QTreeWidget* list = status.LVStat();
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(table, nullptr);
    ASSERT_NE(table->tableInterface(), nullptr);
    const QTreeWidgetItem* header = list->headerItem();
    struct Case {
        int row;
        int column;
        QString name;
    };
    const Case cases[] = {
        {0, StatusWindow::ColumnSource, "Source: /docs/a.swf"},
        {0, StatusWindow::ColumnDestination, "Destination: /docs/a.jxd"},
        {0, StatusWindow::ColumnStatus, "Protection Status: succeeded"},
        {0, StatusWindow::ColumnReason, "Reason: none"},
        {1, StatusWindow::ColumnDestination, "Destination: none"},
        {1, StatusWindow::ColumnStatus, "Protection Status: failed"},
        {1, StatusWindow::ColumnReason, "Reason: not a Flash movie"},
    };
    for (const Case& c : cases) {
        QAccessibleInterface* cell = table->tableInterface()->cellAt(c.row, c.column);
        ASSERT_NE(cell, nullptr) << c.row << "," << c.column;
        EXPECT_EQ(cell->text(QAccessible::Name), c.name) << c.row << "," << c.column;
        ASSERT_NE(cell->tableCellInterface(), nullptr);
        const QList<QAccessibleInterface*> headings = cell->tableCellInterface()->columnHeaderCells();
        ASSERT_EQ(headings.size(), 1);
        EXPECT_EQ(headings.front()->text(QAccessible::Name), header->text(c.column));
    }
}

TEST_F(AccessibilityTest, ServerUpgradeAndAboutWindows)
{
    server::ProxyWindow proxy(nullptr);
    server::ConnectionSettings settings;
    settings.connectionType = 1;
    settings.proxyAddress = "proxy.example.com";
    settings.proxyPort = 3128;
    proxy.LoadSettings(settings);
    Control<QCheckBox>(proxy, "CheckAuthentic")->setChecked(true);
    Check(proxy, "proxy");

    server::PasswordWindow password;
    Control<QLineEdit>(password, "EditPass")->setText("secret");
    Check(password, "password");

    update::AboutWindow about(nullptr);
    Check(about, "about");

    server::OrvanServer client;
    platform::ClearTerminate();
    BatchUpgradeWindow upgrade(nullptr, true, true, client);
    upgrade.AddFile(Document("Annual report 2024.kvq", "not a protected document"));
    upgrade.AddFile(folder.File("missing.kvq"));
    Check(upgrade, "batch upgrade");
}

TEST_F(AccessibilityTest, CredentialsPromptAndMessageBox)
{
    platform::QtMessageBoxes qtBoxes;
    const platform::ScopedMessageBoxes installed(qtBoxes);
    extrastest::OnNextModal<QDialog>([](QDialog* dialog) {
        Check(*dialog, "credentials");
        dialog->reject();
    });
    platform::CredentialsRequest request;
    request.caption = platform::ApplicationTitle();
    request.text = "Error 407 - Proxy authentication required.";
    request.user = "publisher";
    request.proxy = true;
    std::string user;
    std::string secret;
    EXPECT_FALSE(platform::Boxes().AskCredentials(request, user, secret));

    extrastest::OnNextModal<QMessageBox>([](QMessageBox* box) {
        Check(*box, "message box");
        box->reject();
    });
    platform::ShowMessage("Publish the selected documents?", platform::ApplicationTitle(), platform::MsgIcon::Question,
                          platform::MsgButtons::YesNo);
}

// The walk finds what it is there for: a field whose label no longer names
// it, a list cell without a word, and a focusable widget nothing describes.
TEST_F(AccessibilityTest, TheWalkReportsAnUnnamedControlWithItsWindowAndName)
{
    server::PasswordWindow password;
    Control<QLabel>(password, "Label1")->setBuddy(nullptr);
    password.show();
    guitest::ProcessEvents();
    const std::vector<std::string> problems = AccessibilityProblems(password, "password");
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems.front(), "password: EditPass (EditableText) has no name");

    QTreeWidget list;
    list.setObjectName("LvList");
    list.setHeaderLabels({"Name", "Size"});
    new QTreeWidgetItem(&list, QStringList{"a.swf", ""});
    list.show();
    guitest::ProcessEvents();
    const std::vector<std::string> cells = AccessibilityProblems(list, "list");
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[0], "list: the window has no name");
    EXPECT_EQ(cells[1], "list: LvList row 0 column 1 (TreeItem) has no name");

    // A widget of its own kind without an interface of its own is a
    // nameless client area to a screen reader.
    QWidget window;
    window.setWindowTitle("Custom");
    auto* custom = new QWidget(&window);
    custom->setObjectName("Custom");
    custom->setFocusPolicy(Qt::StrongFocus);
    window.show();
    guitest::ProcessEvents();
    const std::vector<std::string> unknown = AccessibilityProblems(window, "custom");
    ASSERT_EQ(unknown.size(), 3u);
    EXPECT_EQ(unknown[0], "custom: Custom (Client) has no name");
    EXPECT_EQ(unknown[1], "custom: Custom (Client) has a role that says nothing of what it is");
    EXPECT_EQ(unknown[2], "custom: Custom (Client) is of a class the walk does not know: QWidget");
}

TEST_F(AccessibilityTest, OwnWidgetsSayWhatTheyAreAndTheWholeOfTheirText)
{
    QWidget window;
    window.resize(200, 200);
    auto* path = new ElidedLabel(&window);
    path->setElideMode(Qt::ElideMiddle);
    path->setText("/home/publisher/documents/a folder with a rather long name/Annual report 2024.swf");
    path->setGeometry(0, 0, 80, 20);
    auto* memoLabel = new QLabel("&Message displayed on unauthorized use:", &window);
    auto* memo = new MemoEdit(&window);
    memoLabel->setBuddy(memo);
    auto* publish = new PublishButton(&window);
    publish->setText("&Publish");
    window.show();
    guitest::ProcessEvents();
    ASSERT_NE(path->displayedText(), path->text()) << "the label is cut on screen";
    struct Case {
        QWidget* widget;
        QAccessible::Role role;
        QString name;
    };
    const Case cases[] = {
        {path, QAccessible::StaticText, path->text()},
        {memo, QAccessible::EditableText, "Message displayed on unauthorized use:"},
        {publish, QAccessible::PushButton, "Publish"},
    };
    for (const Case& c : cases) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(c.widget);
        ASSERT_NE(iface, nullptr) << c.widget->metaObject()->className();
        EXPECT_EQ(iface->role(), c.role) << c.widget->metaObject()->className();
        EXPECT_EQ(iface->text(QAccessible::Name), c.name) << c.widget->metaObject()->className();
    }
    // A press through the accessibility interface (an animated click) runs
    // the button's checks, as a click does.
    int checks = 0;
    int confirmed = 0;
    publish->setActivationCheck([&](PublishButton*) { return ++checks > 1; });
    QObject::connect(publish, &PublishButton::confirmedClick, [&] { ++confirmed; });
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(publish);
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(QTest::qWaitFor([&] { return checks == 1; }, 5000));
    EXPECT_EQ(confirmed, 0) << "the first check refuses";
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(QTest::qWaitFor([&] { return confirmed == 1; }, 5000));
    EXPECT_EQ(checks, 2);
}

TEST_F(AccessibilityTest, ColourBoxSaysItsLabelAndColourAndBusyIndicatorWhetherItRuns)
{
    QWidget window;
    auto* label = new QLabel("Text &color:", &window);
    auto* box = new ColorBox(&window);
    label->setBuddy(box);
    box->setColor(Qt::red);
    window.show();
    guitest::ProcessEvents();
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(box);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::PushButton);
    EXPECT_EQ(iface->text(QAccessible::Name), "Text color: red (#FF0000)");
    EXPECT_EQ(iface->text(QAccessible::Value), "#FF0000");
    box->setColor(QColor(0x10, 0x10, 0x80));
    EXPECT_EQ(iface->text(QAccessible::Name), "Text color: close to navy (#101080)");
    ASSERT_NE(iface->actionInterface(), nullptr);
    EXPECT_TRUE(iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));

    auto* indicator = new BusyIndicator(&window);
    indicator->show();
    QAccessibleInterface* busy = QAccessible::queryAccessibleInterface(indicator);
    ASSERT_NE(busy, nullptr);
    EXPECT_EQ(busy->role(), QAccessible::Animation);
    EXPECT_EQ(busy->text(QAccessible::Name), "Busy");
    EXPECT_FALSE(busy->state().busy);
    indicator->start();
    EXPECT_TRUE(busy->state().busy);
    EXPECT_TRUE(busy->state().animated);
    indicator->stop();
    EXPECT_FALSE(busy->state().busy);
}

}  // namespace
