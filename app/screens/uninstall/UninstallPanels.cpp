/*
 * Paints the uninstall screens' two box styles through the shared paintUninstallPanel() and builds
 * the symbol label that stands beside a note.
 */
#include "app/screens/uninstall/UninstallPanels.h"

#include <QLabel>

#include "app/kit/Palette.h"
#include "app/kit/PlainText.h"
#include "app/kit/SymbolIcons.h"
#include "app/screens/uninstall/UninstallScreenText.h"

namespace velmar::app {

void UninstallWarningBox::paintEvent(QPaintEvent*) {
    // The transparent outline leaves only the tinted fill visible.
    paintUninstallPanel(*this, 10, withOpacity(Palette::warning(), opacity_), Qt::transparent);
}

void UninstallPanelBox::paintEvent(QPaintEvent*) {
    paintUninstallPanel(*this, 14, Palette::cardBackground(palette()), Palette::hairline(palette()));
}

QLabel* uninstallSymbolLabel(const char* symbol, const QColor& colour, int side, QWidget* parent) {
    auto* label = plainLabel(parent);
    label->setPixmap(cachedSymbolIcon(symbol, colour, side).pixmap(side, side));
    // The width stays 18 whatever `side` is, so texts next to symbols of different sizes start at
    // the same place.
    label->setFixedWidth(18);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return label;
}

}  // namespace velmar::app
