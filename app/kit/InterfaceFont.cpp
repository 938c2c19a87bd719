#include "app/kit/InterfaceFont.h"

#include <QApplication>
#include <QFontInfo>
#include <QStringList>

namespace velmar::app {

QFont interfaceFont(AppLanguage language, const QFont& desktopFont) {
    QFont font = desktopFont;
    // The family the desktop's font resolves to: an alias such as "Sans Serif" is no family of
    // its own, and the list would skip it.
    const QString desktopFamily = QFontInfo(desktopFont).family();
    const QString chinese = QLatin1String(chineseFontFamily);
    font.setFamilies(language == AppLanguage::simplifiedChinese ? QStringList{chinese, desktopFamily}
                                                                : QStringList{desktopFamily, chinese});
    return font;
}

void applyInterfaceFont(AppLanguage language) {
    static const QFont desktopFont = QApplication::font();
    QApplication::setFont(interfaceFont(language, desktopFont));
}

}  // namespace velmar::app
