#pragma once

#include <QFont>
#include <QLabel>
#include <QString>

#include "app/store/VelmarStore.h"

namespace velmar::app::settings {

// A text of the store's current language, with "{appName}" filled in.
inline QString text(const VelmarStore& store, TextKey key, const TextArguments& arguments = {}) {
    return QString::fromStdString(store.localizedText(key, arguments));
}

// A text's size (in pixels, as the design gives it) and weight; a secondary text takes the
// palette's placeholder colour, so both follow a change of appearance.
inline void setTextStyle(QWidget* widget, int pixelSize, QFont::Weight weight, bool secondary = false) {
    QFont font = widget->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    widget->setFont(font);
    if (secondary) widget->setForegroundRole(QPalette::PlaceholderText);
}

}  // namespace velmar::app::settings
