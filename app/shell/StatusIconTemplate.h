#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <optional>

namespace velmar::app {

// The status item shows a one-colour image made from the application's icon: cropped to its
// visible pixels, fitted into a 54 x 54 pixel canvas (18 points at three pixels a point), its
// brightness turned into opacity.
inline constexpr int statusIconCanvasPixels = 54;

// The icon theme's name for the status item's picture. Icon themes may have their own; the
// system package installs one into the default theme.
inline constexpr char statusIconThemeName[] = "com.ostry.velma-symbolic";

// What the status item's image is made from: the icon theme's picture of that name where the
// theme has one, else the application's icon.
QImage statusIconSource();

// The rectangle of pixels whose alpha exceeds 8; none when there is none.
std::optional<QRect> opaqueBounds(const QImage& image);

// A black image whose alpha is the source's brightness; none for an invisible source.
std::optional<QImage> makeTemplateStatusIcon(const QImage& source);

// The template drawn for a panel: in the panel's foreground colour where the desktop tells
// it; otherwise light with a dark outline, which reads on dark and light panels alike.
QImage statusIconForPanel(const QImage& templateImage, std::optional<QColor> panelForeground);

}  // namespace velmar::app
