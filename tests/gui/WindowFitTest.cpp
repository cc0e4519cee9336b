// The dialogs open where the user looks and show their whole title; the
// password window says why OK is disabled; controls that depend on another
// choice say which while they are disabled.

#include "GuiTestSupport.h"

#include "gui/server/PasswordWindow.h"
#include "gui/server/ProxyWindow.h"
#include "gui/update/AboutWindow.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>

#include <functional>

namespace {

using guitest::Control;

class WindowFitTest : public guitest::GuiTest {};

struct Dialog {
    const char* name;
    std::function<QDialog*(QWidget* owner)> make;
};

// Each dialog is built twice, once with an owner and once alone, so every entry must return a new
// dialog that the caller then owns.
const Dialog kDialogs[] = {
    {"proxy", [](QWidget* owner) { return new server::ProxyWindow(owner); }},
    {"password", [](QWidget* owner) { return new server::PasswordWindow(owner); }},
    {"about", [](QWidget* owner) { return new update::AboutWindow(owner); }},
};

TEST_F(WindowFitTest, DialogsOpenCentredOnTheirOwnerOrTheScreenWithTheirWholeTitle)
{
    QWidget owner;
    owner.setGeometry(40, 60, 900, 700);
    owner.show();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (const Dialog& d : kDialogs) {
        for (QWidget* parent : {static_cast<QWidget*>(&owner), static_cast<QWidget*>(nullptr)}) {
            const std::string what = std::string(d.name) + (parent ? " with its owner" : " alone");
            // The unique_ptr deletes each dialog before the next one is built, so only one is
            // shown at a time.
            const std::unique_ptr<QDialog> dialog(d.make(parent));
            dialog->show();
            guitest::ProcessEvents();
            const QPoint centre = (parent ? owner.frameGeometry() : screen).center();
            // Allows up to 2 pixels in x and y together, for rounding when an odd size difference
            // is halved.
            EXPECT_LE((dialog->frameGeometry().center() - centre).manhattanLength(), 2) << what;
            QFont bold = dialog->font();
            bold.setBold(true);
            // The title's width in the bold dialog font, plus 100 pixels for the title bar
            // buttons, must fit within the dialog's width.
            EXPECT_GT(dialog->width(), QFontMetrics(bold).horizontalAdvance(dialog->windowTitle()) + 100)
                << what << ": the title bar holds the title and its buttons";
        }
    }
}

TEST_F(WindowFitTest, PasswordWindowSaysWhenTheEntriesDifferWithoutChangingSize)
{
    server::PasswordWindow window;
    window.show();
    // The size is taken before any typing, so showing the 'differ' label can be checked not to
    // grow the window.
    const QSize size = window.size();
    auto* ok = Control<QPushButton>(window, "ButtOk");
    auto* differ = Control<QLabel>(window, "LblDiffer");
    EXPECT_FALSE(differ->isVisible());
    EXPECT_FALSE(ok->toolTip().isEmpty()) << "OK, disabled at first, says why";
    // Typing into only the first field makes the entries differ, which shows the label and changes
    // OK's tool tip.
    QTest::keyClicks(Control<QLineEdit>(window, "EditPass"), "secret");
    EXPECT_TRUE(differ->isVisible());
    EXPECT_EQ(differ->text(), "The passwords differ.");
    EXPECT_EQ(ok->toolTip(), "Type the same new password in both fields.");
    EXPECT_GE(differ->width(), differ->sizeHint().width()) << "the hint is not cut";
    // Once both fields match, the label hides, OK is enabled and its tip is cleared. The window
    // must keep the size it had before typing.
    QTest::keyClicks(Control<QLineEdit>(window, "EditPassConfirm"), "secret");
    EXPECT_FALSE(differ->isVisible());
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_EQ(ok->toolTip(), "");
    EXPECT_EQ(window.size(), size);
}

TEST_F(WindowFitTest, DisabledControlsSayWhichChoiceEnablesThem)
{
    auto window = StartWithDocuments({Document("a")});
    const QString publication = "Choose 'Customers belonging to the selected publication' to pick one";
    struct Case {
        const char* control;
        QString whileDisabled;
        std::function<void()> enable;
    };
    // The first two cases share the publication choice and enable nothing here. Each radio button
    // case clicks its own choice.
    const Case cases[] = {
        {"LvPublications", publication, [] {}},
        {"ButtRefresh", publication, [] {}},
        {"DateExpAt", "Choose 'at' to set the expiry date",
         [&] { Control<QRadioButton>(*window, "RadioExpAt")->click(); }},
        {"SpinExpDays", "Choose 'after ... days from first use' to set the days",
         [&] { Control<QRadioButton>(*window, "RadioExpAfter")->click(); }},
        {"SpinCheckValidity", "Choose 'every' to set how often the licence is checked",
         [&] { Control<QRadioButton>(*window, "RadioCheckEvery")->click(); }},
    };
    for (const Case& c : cases) {
        QWidget* control = Control<QWidget>(*window, c.control);
        ASSERT_FALSE(control->isEnabled()) << c.control;
        EXPECT_EQ(control->toolTip(), c.whileDisabled) << c.control;
    }
    // Clicks follow case order. Choosing 'after' turns the date off again, so the date case is
    // skipped, and a control still disabled is not checked.
    for (const Case& c : cases) {
        c.enable();
        if (c.control == std::string("DateExpAt"))
            continue;  // the next case's choice disables it again
        QWidget* control = Control<QWidget>(*window, c.control);
        if (control->isEnabled()) {
            EXPECT_EQ(control->toolTip(), "") << c.control;
        }
    }
    // The views limit follows its check box both ways.
    auto* views = Control<QWidget>(*window, "SpinViewsLimit");
    auto* limit = Control<QAbstractButton>(*window, "CheckLimitViews");
    // setChecked changes the state as a click would, so the tool tip must follow the box both on
    // and off.
    limit->setChecked(true);
    EXPECT_EQ(views->toolTip(), "");
    limit->setChecked(false);
    EXPECT_EQ(views->toolTip(), "Check 'Limit number of views to:' to set the number");
}

}  // namespace

namespace {

TEST_F(WindowFitTest, TheMainWindowComesBackWhereTheUserLeftIt)
{
    const std::string film = Document("film");
    QSize designed;
    {
        auto window = StartWithDocuments({film});
        designed = window->size();
        // Moved and resized, then closed at the end of the block, which must keep this place for
        // the next start.
        window->resize(designed + QSize(60, 40));
        window->move(30, 20);
        guitest::ProcessEvents();
    }
    {
        auto window = StartWithDocuments({film});
        EXPECT_EQ(window->size(), designed + QSize(60, 40));
        EXPECT_EQ(window->pos(), QPoint(30, 20));
        // Closed maximised this time. The next start must open maximised and still keep the normal
        // size beneath it.
        window->showMaximized();
        guitest::ProcessEvents();
    }
    {
        auto window = StartWithDocuments({film});
        EXPECT_TRUE(window->isMaximized()) << "maximised, as it was left";
        window->showNormal();
        guitest::ProcessEvents();
        EXPECT_EQ(window->size(), designed + QSize(60, 40)) << "and its size before that is kept";
        // Left where no screen shows it any more (a screen since removed).
        window->move(9000, 7000);
        guitest::ProcessEvents();
    }
    {
        auto window = StartWithDocuments({film});
        // Only overlap with the screen's available area is required, not full visibility.
        const QRect screen = window->screen()->availableGeometry();
        EXPECT_TRUE(screen.intersects(window->frameGeometry()))
            << "brought back onto the screen from " << window->x() << "," << window->y();
    }
}

TEST_F(WindowFitTest, AKeptPlaceThatCannotBeReadLeavesTheDesignedSize)
{
    const std::string film = Document("film");
    QSize designed;
    {
        auto window = StartWithDocuments({film});
        // The size with no kept place, taken from a first start.
        designed = window->size();
    }
    // Each value is written as the Geometry key of the MainWindow group. The test expects none of
    // them to restore a geometry, so the window must open at its designed size.
    for (const char* kept : {"not Base64 at all!", "AAAA", ""}) {
        testsupport::WriteFile(WindowPlacesFile(), std::string("[MainWindow]\nGeometry=") + kept + "\n");
        auto window = StartWithDocuments({film});
        EXPECT_EQ(window->size(), designed) << kept;
    }
}

}  // namespace
