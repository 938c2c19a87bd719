#include "app/shell/ApplyAppearance.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QWidget>

#include "app/kit/Palette.h"

namespace velmar::app {

void applyAppearance(AppearanceMode mode) {
    // The desktop's palette as it was before the first change, so "system" can return to it.
    static const QPalette systemPalette = QApplication::palette();
    QPalette palette = mode == AppearanceMode::dark    ? Palette::dark()
                       : mode == AppearanceMode::light ? QApplication::style()->standardPalette()
                                                       : systemPalette;
    QApplication::setPalette(palette);
    for (QWidget* window : QApplication::topLevelWidgets()) window->setPalette(palette);
}

}  // namespace velmar::app
