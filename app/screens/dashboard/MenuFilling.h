#pragma once

#include <functional>

class QToolButton;

namespace velmar::app {

class VelmarStore;

// The button's menu is filled by `fill` now, again whenever cloning becomes possible or not or
// the language changes, and each time it opens (with the style's colours of the moment); the
// button announces the menu as its child. So its items are there before it opens, and a reader
// reaches and presses them through the button without opening it.
void keepMenuFilled(QToolButton& button, VelmarStore& store, std::function<void()> fill);

}  // namespace velmar::app
