#pragma once
// Checks of a shown window as a user meets it, each giving one line per
// problem found (none when the window is sound). They look only at what is
// visible now: a tab page's controls count while that page is shown.

#include <string>
#include <vector>

class QWidget;

namespace guitest {

// Every button, check box, radio button, tab and field label carries an
// accelerator ("&" before a letter), every input field can be reached by one
// (the label naming it, or the choice just before it), a label's accelerator
// leads to a field, and no two of them share a letter.
std::vector<std::string> AcceleratorProblems(QWidget& window);

// Tab moves through the controls in reading order: left to right within a
// row, rows from top to bottom.
std::vector<std::string> TabOrderProblems(QWidget& window);

// No label, button or check box is smaller than its text needs (its size
// hint), and none overlaps a visible sibling.
std::vector<std::string> LayoutProblems(QWidget& window);

}  // namespace guitest
