/*
 * Supplies the shared colours, some fixed and some read from the palette passed in. Light or dark
 * is worked out from that palette each time, so nothing is remembered between calls and a changed
 * palette takes effect at the next paint. Translucent colours are built by scaling the alpha of a
 * solid one.
 */
#include "app/kit/Palette.h"

#include <QPalette>

namespace velmar::app {

namespace {

QColor rgb(double red, double green, double blue) {
    return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue));
}

QColor grey(double white) { return rgb(white, white, white); }

}  // namespace

Appearance appearanceOf(const QPalette& palette) {
    // Compares HSL lightness, from 0 to 1. The dark palette below has about 0.13 for its window
    // against 0.93 for its text, which gives dark; equal values count as light.
    return palette.color(QPalette::Window).lightnessF() < palette.color(QPalette::WindowText).lightnessF()
               ? Appearance::dark
               : Appearance::light;
}

namespace Palette {

QColor sidebarTop() { return rgb(0.09, 0.115, 0.19); }
QColor sidebarBottom() { return rgb(0.055, 0.075, 0.13); }
QColor brand() { return rgb(0.48, 0.44, 1.0); }
QColor brandDeep() { return rgb(0.36, 0.32, 0.94); }
QColor success() { return rgb(0.2, 0.72, 0.48); }
QColor warning() { return rgb(0.96, 0.61, 0.2); }
QColor destructive() { return rgb(1.0, 0.23, 0.19); }

QColor windowBackground(const QPalette& palette) { return palette.color(QPalette::Window); }
QColor cardBackground(const QPalette& palette) { return palette.color(QPalette::Base); }

QColor controlFill(Appearance appearance) { return grey(appearance == Appearance::dark ? 0.2 : 0.96); }
QColor controlFill(const QPalette& palette) { return controlFill(appearanceOf(palette)); }

// An opaque text colour ends up with an alpha of 0.08, which darkens a light surface and lightens
// a dark one.
QColor hairline(const QPalette& palette) { return withOpacity(palette.color(QPalette::WindowText), 0.08); }

QColor sidebarSelection() { return withOpacity(Qt::white, 0.105); }
QColor sidebarCard() { return withOpacity(Qt::white, 0.055); }
QColor floatingShadow() { return withOpacity(Qt::black, 0.1); }

QPalette dark() {
    // Roles not set below, such as Highlight, stay as a default-constructed palette has them.
    QPalette palette;
    const QColor window = rgb(0.118, 0.122, 0.141), base = rgb(0.086, 0.090, 0.106), text = rgb(0.925, 0.925, 0.941);
    const QColor placeholder = rgb(0.541, 0.545, 0.576), disabled = rgb(0.416, 0.420, 0.451);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, window);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, placeholder);
    // Setting a role without a group sets it for every group, so the disabled colours have to come
    // after the general ones or they would be overwritten.
    palette.setColor(QPalette::Disabled, QPalette::Text, disabled);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    return palette;
}

}  // namespace Palette

QColor accentColor(WorkspaceAccent accent) {
    switch (accent) {
        case WorkspaceAccent::indigo: return rgb(0.42, 0.38, 0.96);
        case WorkspaceAccent::cyan: return rgb(0.16, 0.66, 0.88);
        case WorkspaceAccent::coral: return rgb(0.95, 0.40, 0.42);
        case WorkspaceAccent::mint: return rgb(0.20, 0.72, 0.52);
        case WorkspaceAccent::amber: return rgb(0.96, 0.66, 0.20);
    }
    // Reached only by a value outside the cases above; it gets the indigo.
    return rgb(0.42, 0.38, 0.96);
}

QColor withOpacity(QColor colour, double opacity) {
    // Multiplies instead of replacing, so calls add up: 0.7 followed by 0.4 leaves an opaque
    // colour at 0.28.
    colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
    return colour;
}

}  // namespace velmar::app
