#pragma once

#include <string>
#include <vector>

class QWidget;

namespace TestSupport {

// What is wrong with the laid-out widget tree under `root`, one line per
// fault, empty when it holds: a visible widget that overlaps a visible
// sibling; a widget that reaches outside its parent (but inside a scroll
// area's viewport, where content scrolls); a widget smaller than its minimum
// size hint, or a text that wraps given less height than it needs for its
// width (a label or text that is cut). Lay the tree out (show it, activate
// its layouts) before asking.
std::vector<std::string> layoutFaults(const QWidget& root);

}  // namespace TestSupport
