/*
 * Inspects a shown window through its widget tree and focus chain, and reports each problem as one
 * text line. It looks for missing or shared accelerators, fields no accelerator reaches, Tab stops
 * out of reading order, and labels or buttons that are clipped or overlap a sibling. Each check
 * first skips widgets that are hidden, belong to another window, or sit inside a compound control
 * (spin box, combo box, tab bar, item view), so it judges only what the user meets. TabStops gives
 * the Tab sequence that both the accelerator and Tab order checks use, while Place, SameRow and
 * ReadBefore define reading order.
 */
#include "WindowChecks.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSlider>
#include <QTabBar>
#include <QTextEdit>

#include <algorithm>

namespace guitest {
namespace {

std::string Name(const QWidget* widget)
{
    std::string name = widget->objectName().toStdString();
    // Object names Qt gives its own widgets start with qt_ and mean nothing to a reader. Those,
    // and empty names, fall back to the class name. A button then adds its caption, and a label
    // adds its text cut to 40 characters.
    if (name.empty() || name.rfind("qt_", 0) == 0)
        name = widget->metaObject()->className();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        name += " \"" + button->text().toStdString() + "\"";
    else if (const auto* label = qobject_cast<const QLabel*>(widget))
        name += " \"" + label->text().left(40).toStdString() + "\"";
    return name;
}

// The letter after the accelerator mark; null when there is none.
QChar Accelerator(const QString& caption)
{
    // Stops one short of the end, because a trailing & has no letter after it. '&&' is an escaped
    // ampersand and is skipped whole, so 'Save && &Quit' gives 'q'. The letter is lower-cased so
    // that 'O' and 'o' count as one.
    for (int i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != '&')
            continue;
        if (caption[i + 1] == '&') {
            ++i;
            continue;
        }
        return caption[i + 1].toLower();
    }
    return {};
}

bool HasWords(const QString& caption)
{
    // A caption with no letter or digit needs no accelerator, so a button without words is skipped
    // by the accelerator check.
    return std::any_of(caption.begin(), caption.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

// Part of a control made of several (the edit of a spin box or combo box).
bool InsideCompound(const QWidget* widget, const QWidget& window)
{
    // Walks up to the window but not including it. A spin box's inner editor reports true, while
    // the spin box itself reports false unless it sits inside another compound control.
    for (const QWidget* parent = widget->parentWidget(); parent && parent != &window; parent = parent->parentWidget())
        if (qobject_cast<const QAbstractSpinBox*>(parent) || qobject_cast<const QComboBox*>(parent) ||
            qobject_cast<const QTabBar*>(parent) || qobject_cast<const QAbstractItemView*>(parent))
            return true;
    return false;
}

bool IsField(const QWidget* widget)
{
    // Read-only text views show text rather than take input, so they are not fields that need an
    // accelerator.
    if (const auto* text = qobject_cast<const QTextEdit*>(widget))
        return !text->isReadOnly();
    if (const auto* text = qobject_cast<const QPlainTextEdit*>(widget))
        return !text->isReadOnly();
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QComboBox*>(widget);
}

// The visible controls Tab stops at, in Tab's order.
std::vector<QWidget*> TabStops(QWidget& window)
{
    std::vector<QWidget*> stops;
    int guard = 0;
    // The focus chain loops back to the window. The guard of 10000 steps ends the walk should the
    // chain never come back.
    for (QWidget* widget = window.nextInFocusChain(); widget && widget != &window && guard < 10000;
         widget = widget->nextInFocusChain(), ++guard) {
        // A widget with a focus proxy hands focus on, so only the proxy is counted. Only widgets
        // that Tab can focus become stops.
        if (widget->isVisible() && widget->window() == &window && (widget->focusPolicy() & Qt::TabFocus) &&
            !widget->focusProxy() && !InsideCompound(widget, window))
            stops.push_back(widget);
    }
    return stops;
}

QRect Place(const QWidget* widget, const QWidget& window)
{
    // Maps the position through every parent, so controls in different group boxes are compared in
    // window coordinates.
    return QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size());
}

bool SameRow(const QRect& a, const QRect& b)
{
    // Two rects share a row when their vertical overlap exceeds half the shorter height. A 20-high
    // box at y 0 (bottom 19) and a 30-high box at y 5 overlap by 19 - 5 = 14, which is above 10,
    // so they share a row.
    const int overlap = std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top());
    return overlap > std::min(a.height(), b.height()) / 2;
}

// Whether `later` is read before `earlier`.
bool ReadBefore(const QRect& later, const QRect& earlier)
{
    if (SameRow(later, earlier))
        return later.left() < earlier.left();
    // On different rows, the rect whose centre is higher is read first.
    return later.center().y() < earlier.center().y();
}

}  // namespace

std::vector<std::string> AcceleratorProblems(QWidget& window)
{
    std::vector<std::string> problems;
    QMap<QChar, std::vector<std::string>> letters;
    std::vector<const QWidget*> reachable;
    // Every caption passes through take. One with no accelerator is reported at once; the others
    // are grouped by letter so that clashes can be found after the walk.
    const auto take = [&](const QString& caption, const std::string& name) {
        const QChar letter = Accelerator(caption);
        if (letter.isNull())
            problems.push_back(name + " has no accelerator");
        else
            letters[letter].push_back(name);
    };

    for (QWidget* widget : window.findChildren<QWidget*>()) {
        if (!widget->isVisible() || widget->window() != &window || InsideCompound(widget, window))
            continue;
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            if (HasWords(button->text()))
                take(button->text(), Name(button));
        } else if (auto* tabs = qobject_cast<QTabBar*>(widget)) {
            // Each visible tab counts whichever page is current, because the tab bar stays on
            // screen.
            for (int i = 0; i < tabs->count(); ++i)
                if (tabs->isTabVisible(i))
                    take(tabs->tabText(i), "tab \"" + tabs->tabText(i).toStdString() + "\"");
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            // Only a label with a buddy is held to an accelerator, and its buddy is then counted
            // as reachable.
            if (!label->buddy())
                continue;
            take(label->text(), Name(label));
            reachable.push_back(label->buddy());
        }
    }

    // A field is reached through its label, or is the second half of the
    // choice just before it ("every [10] days").
    const std::vector<QWidget*> stops = TabStops(window);
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        if (!widget->isVisible() || widget->window() != &window || !IsField(widget) || InsideCompound(widget, window))
            continue;
        if (std::find(reachable.begin(), reachable.end(), widget) != reachable.end())
            continue;
        const auto at = std::find(stops.begin(), stops.end(), widget);
        // A field no label names still passes when the Tab stop just before it is a button with an
        // accelerator, such as a radio button followed by its spin box. A field that is first in
        // Tab order, or is no Tab stop at all, has no such choice.
        const auto* choice = at != stops.begin() && at != stops.end() ? qobject_cast<QAbstractButton*>(*(at - 1)) : nullptr;
        if (!choice || Accelerator(choice->text()).isNull())
            problems.push_back(Name(widget) + " cannot be reached by an accelerator");
    }

    // QMap keeps its letters sorted, so clash lines come out in letter order; within a line, names
    // keep findChildren's order.
    for (auto it = letters.cbegin(); it != letters.cend(); ++it) {
        if (it->size() < 2)
            continue;
        std::string line = "accelerator '" + QString(it.key()).toStdString() + "' shared by";
        for (const std::string& name : *it)
            line += " " + name + ";";
        problems.push_back(line);
    }
    return problems;
}

std::vector<std::string> TabOrderProblems(QWidget& window)
{
    std::vector<std::string> problems;
    const std::vector<QWidget*> stops = TabStops(window);
    // Only neighbouring stops are compared, and the wrap from the last stop back to the first is
    // not judged.
    for (std::size_t i = 1; i < stops.size(); ++i) {
        if (ReadBefore(Place(stops[i], window), Place(stops[i - 1], window)))
            problems.push_back("Tab goes from " + Name(stops[i - 1]) + " back to " + Name(stops[i]));
    }
    return problems;
}

std::vector<std::string> LayoutProblems(QWidget& window)
{
    std::vector<std::string> problems;
    // Only labels and buttons are checked for clipping, while the wider set in placed takes part
    // in the overlap check.
    const auto checked = [&](const QWidget* widget) {
        return qobject_cast<const QLabel*>(widget) || qobject_cast<const QAbstractButton*>(widget);
    };
    const auto placed = [&](const QWidget* widget) {
        return checked(widget) || qobject_cast<const QLineEdit*>(widget) ||
               qobject_cast<const QAbstractSpinBox*>(widget) || qobject_cast<const QComboBox*>(widget) ||
               qobject_cast<const QAbstractItemView*>(widget) || qobject_cast<const QPlainTextEdit*>(widget) ||
               qobject_cast<const QTextEdit*>(widget) || qobject_cast<const QProgressBar*>(widget) ||
               qobject_cast<const QGroupBox*>(widget) || qobject_cast<const QSlider*>(widget);
    };

    std::vector<QWidget*> shown;
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        if (widget->isVisible() && widget->window() == &window && placed(widget) && !InsideCompound(widget, window))
            shown.push_back(widget);
    }

    for (QWidget* widget : shown) {
        if (!checked(widget))
            continue;
        const auto* label = qobject_cast<const QLabel*>(widget);
        // Pictures are scaled, elided texts are cut on purpose, and a text
        // told to give way (a heading of dashes) may.
        if (label && (label->hasScaledContents() || !label->pixmap().isNull() || widget->inherits("ElidedLabel")))
            continue;
        const QSizePolicy policy = widget->sizePolicy();
        const QSize hint = widget->sizeHint();
        const bool wraps = label && label->wordWrap();
        // A wrapping label may be any width, and an Ignored horizontal policy gives up width on
        // purpose, so neither is held to its hint width. A wrapping label must instead be as tall
        // as its text needs at its present width.
        const int needWidth = wraps || policy.horizontalPolicy() == QSizePolicy::Ignored ? 0 : hint.width();
        const int needHeight = wraps ? widget->heightForWidth(widget->width()) : hint.height();
        if (widget->width() < needWidth || widget->height() < needHeight)
            problems.push_back(Name(widget) + " is clipped: " + std::to_string(widget->width()) + "x" +
                               std::to_string(widget->height()) + " for " + std::to_string(needWidth) + "x" +
                               std::to_string(needHeight));
    }

    // Each pair is tried once. geometry() is relative to the parent, so only siblings share
    // coordinates and can be compared.
    for (std::size_t i = 0; i < shown.size(); ++i) {
        for (std::size_t j = i + 1; j < shown.size(); ++j) {
            if (shown[i]->parentWidget() != shown[j]->parentWidget())
                continue;
            // QRect::intersects is false for rects that only touch, so controls laid edge to edge
            // pass.
            if (shown[i]->geometry().intersects(shown[j]->geometry()))
                problems.push_back(Name(shown[i]) + " overlaps " + Name(shown[j]));
        }
    }
    return problems;
}

}  // namespace guitest
