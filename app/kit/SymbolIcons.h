#pragma once

#include <optional>
#include <string_view>

#include <QColor>
#include <QImage>
#include <QIcon>
#include <QPixmap>

// Symbols for widgets: the bundled symbol images as pixmaps and icons in a colour.
namespace velmar::app {

// The symbol drawn over a transparent image of `pixels` (rounded up) in `colour`, drawn once
// per name, size and colour and kept: drawing a symbol parses its SVG, which a screen of many
// cards cannot afford at every paint. None for a name the set does not know.
std::optional<QImage> cachedTintedSymbol(std::string_view name, const QSizeF& pixels, const QColor& colour);

// The symbol in `colour`, `side` points square at the device pixel ratio; a null pixmap
// for a name the set does not know.
QPixmap symbolPixmap(std::string_view name, double side, const QColor& colour, double devicePixelRatio = 1.0);

// An icon of the symbol in `colour` that stays sharp at any size (each size drawn once); a
// null icon for an unknown name. Menus and buttons tint it no further.
QIcon symbolIcon(std::string_view name, const QColor& colour);

// The symbol drawn once per name, colour and size, at 1x and 2x, and kept: the icon above
// draws its picture afresh at every paint, which a screen of many cards cannot afford.
// For the GUI thread.
QIcon cachedSymbolIcon(std::string_view name, const QColor& colour, int side = 16);

}  // namespace velmar::app
