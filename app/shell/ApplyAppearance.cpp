#include "app/shell/ApplyAppearance.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QWidget>

namespace velmar::app {
namespace {

QPalette darkPalette() {
    QPalette palette;
    const QColor window(0x1e, 0x1f, 0x24), base(0x16, 0x17, 0x1b), text(0xec, 0xec, 0xf0);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, window);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(0x8a, 0x8b, 0x93));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x6a, 0x6b, 0x73));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x6a, 0x6b, 0x73));
    return palette;
}

}  // namespace

void applyAppearance(AppearanceMode mode) {
    // The desktop's palette as it was before the first change, so "system" can return to it.
    static const QPalette systemPalette = QApplication::palette();
    QPalette palette = mode == AppearanceMode::dark    ? darkPalette()
                       : mode == AppearanceMode::light ? QApplication::style()->standardPalette()
                                                       : systemPalette;
    QApplication::setPalette(palette);
    for (QWidget* window : QApplication::topLevelWidgets()) window->setPalette(palette);
}

}  // namespace velmar::app
