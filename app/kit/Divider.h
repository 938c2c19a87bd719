#pragma once

class QFrame;
class QWidget;

namespace velmar::app {

// A thin horizontal line between the parts of a sheet, faint in light and dark looks.
QFrame* makeDivider(QWidget* parent = nullptr);

}  // namespace velmar::app
