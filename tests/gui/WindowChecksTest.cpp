// The window checks of the screenshot tests find what they are meant to find:
// each fault is built into a small window of its own.

#include "GuiTestSupport.h"
#include "WindowChecks.h"

#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <functional>

namespace {

using guitest::AcceleratorProblems;
using guitest::LayoutProblems;
using guitest::TabOrderProblems;

std::string Joined(const std::vector<std::string>& lines)
{
    // Ends every line with a newline, so no problems compares equal to "" and a failure prints
    // each line.
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

class WindowChecksTest : public guitest::GuiTest {};

// A sound little form: a labelled field, a choice with its field, two buttons.
struct Form {
    QDialog window;
    // The window is declared first so it exists before the controls take its address as their
    // parent; the dialog then deletes them.
    QLabel* label = new QLabel("&Name:", &window);
    QLineEdit* name = new QLineEdit(&window);
    QRadioButton* every = new QRadioButton("e&very", &window);
    QSpinBox* days = new QSpinBox(&window);
    QPushButton* ok = new QPushButton("&OK", &window);
    QPushButton* cancel = new QPushButton("&Cancel", &window);

    Form()
    {
        // The buddy makes the name field reachable through '&Name:'. The days spin box is reached
        // through 'e&very', the choice just before it in Tab order.
        label->setBuddy(name);
        auto* grid = new QGridLayout(&window);
        grid->addWidget(label, 0, 0);
        grid->addWidget(name, 0, 1);
        grid->addWidget(every, 1, 0);
        grid->addWidget(days, 1, 1);
        grid->addWidget(ok, 2, 0);
        grid->addWidget(cancel, 2, 1);
    }

    void Show()
    {
        window.show();
        // The checks look only at visible widgets and their laid-out geometry, so the events from
        // show() must be handled first.
        guitest::ProcessEvents();
    }
};

TEST_F(WindowChecksTest, ASoundFormPassesEveryCheck)
{
    Form form;
    form.Show();
    EXPECT_EQ(Joined(AcceleratorProblems(form.window)), "");
    EXPECT_EQ(Joined(TabOrderProblems(form.window)), "");
    EXPECT_EQ(Joined(LayoutProblems(form.window)), "");
}

TEST_F(WindowChecksTest, EachFaultIsFound)
{
    // Each case breaks one thing in a fresh sound form and expects a piece of a problem line. For
    // example, setTabOrder(cancel, ok) puts OK after Cancel on the same row, so Tab steps right to
    // left 'back to ok'.
    const struct {
        const char* fault;
        std::function<void(Form&)> make;
        std::vector<std::string> (*check)(QWidget&);
        const char* expected;  // a piece of the problem's line
    } cases[] = {
        {"a button without accelerator", [](Form& f) { f.cancel->setText("Cancel"); }, AcceleratorProblems,
         "has no accelerator"},
        {"two controls share a letter", [](Form& f) { f.cancel->setText("&Omit"); }, AcceleratorProblems,
         "accelerator 'o' shared by"},
        {"a field nobody names", [](Form& f) { f.label->setBuddy(nullptr); }, AcceleratorProblems,
         "cannot be reached by an accelerator"},
        {"a field after a choice without letter", [](Form& f) { f.every->setText("every"); }, AcceleratorProblems,
         "has no accelerator"},
        {"Tab goes back up", [](Form& f) { QWidget::setTabOrder(f.ok, f.name); }, TabOrderProblems,
         "Tab goes from"},
        {"Tab goes right to left", [](Form& f) { QWidget::setTabOrder(f.cancel, f.ok); }, TabOrderProblems,
         "back to ok"},
        {"a clipped caption", [](Form& f) { f.window.setFixedWidth(f.window.sizeHint().width() / 2); },
         LayoutProblems, "is clipped"},
        {"overlapping siblings",
         [](Form& f) {
             // Taken out of the layout so the layout cannot move it back, then placed 4 pixels
             // right of OK so the two siblings cover each other.
             f.window.layout()->removeWidget(f.cancel);
             f.cancel->setGeometry(f.ok->geometry().translated(4, 0));
         },
         LayoutProblems, "overlaps"},
    };
    for (const auto& c : cases) {
        Form form;
        // Problem lines name this button starting with 'ok' instead of its class name, which is
        // what the 'back to ok' case looks for.
        form.ok->setObjectName("ok");
        form.Show();
        // The form is shown and laid out sound first, then broken, and its events are handled
        // again before the check runs.
        c.make(form);
        guitest::ProcessEvents();
        EXPECT_NE(Joined(c.check(form.window)).find(c.expected), std::string::npos) << c.fault;
    }
}

TEST_F(WindowChecksTest, OnlyTheShownPageCounts)
{
    // The same letter on two pages is no clash: one page is shown at a time.
    QDialog window;
    auto* pages = new QTabWidget(&window);
    // Both check boxes use P, but the second page is hidden, so its box fails the visibility test
    // and no clash arises.
    pages->addTab(new QCheckBox("&Print", pages), "&First");
    pages->addTab(new QCheckBox("&Preview", pages), "&Second");
    (new QVBoxLayout(&window))->addWidget(pages);
    window.show();
    guitest::ProcessEvents();
    EXPECT_EQ(Joined(AcceleratorProblems(window)), "");
    // '&Pages' clashes with the visible '&Print' box, because every visible tab's caption is
    // checked whatever page is current.
    pages->setTabText(1, "&Pages");
    EXPECT_NE(Joined(AcceleratorProblems(window)).find("accelerator 'p' shared by"), std::string::npos)
        << "a tab is always shown";
}

}  // namespace
