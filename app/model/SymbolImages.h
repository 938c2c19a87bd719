#pragma once

#include <optional>
#include <string_view>

#include <QColor>
#include <QImage>
#include <QSizeF>

// The symbol images badges and screens draw, keyed by their symbol names and bundled as
// ":/symbols/<name>.svg": one-colour shapes, tinted when drawn.
namespace velmar::app {

// Whether the bundled set has a symbol of that name.
bool hasSymbol(std::string_view name);

// The symbol drawn over a transparent image of `size` pixels (rounded up), only its own
// pixels in `colour`; none for a name the set does not know.
std::optional<QImage> tintedSymbol(std::string_view name, const QSizeF& size, const QColor& colour);

}  // namespace velmar::app
