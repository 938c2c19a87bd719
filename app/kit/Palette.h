#pragma once

#include <QColor>

#include "app/model/Workspace.h"

class QPalette;
class QWidget;

// The colours every screen shares. Fixed colours are sRGB; the others follow the system's
// palette and its light or dark appearance, so they are asked for with the palette they are
// drawn in.
namespace velmar::app {

enum class Appearance { light, dark };

// Dark when the palette's window colour is darker than its text.
Appearance appearanceOf(const QPalette& palette);

namespace Palette {

QColor sidebarTop();
QColor sidebarBottom();
QColor brand();
QColor brandDeep();
QColor success();
QColor warning();
// The red of buttons that remove something.
QColor destructive();

QColor windowBackground(const QPalette& palette);
QColor cardBackground(const QPalette& palette);
// A grey for quiet and small control buttons, light or dark with the appearance.
QColor controlFill(Appearance appearance);
QColor controlFill(const QPalette& palette);
// One-point outlines: the text colour, nearly transparent.
QColor hairline(const QPalette& palette);

// The sidebar's white overlays on its dark gradient: the selected row and the helper card.
QColor sidebarSelection();
QColor sidebarCard();
// The shadow under floating surfaces (the banner and the toast).
QColor floatingShadow();

// The dark appearance the application applies itself, where the desktop's palette is light.
QPalette dark();

}  // namespace Palette

// The colour of a workspace's accent.
QColor accentColor(WorkspaceAccent accent);

// A colour at an opacity (0 to 1) times its own.
QColor withOpacity(QColor colour, double opacity);

}  // namespace velmar::app
