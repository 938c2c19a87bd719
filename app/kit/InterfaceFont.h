#pragma once

#include <QFont>

#include "app/model/InterfaceSettings.h"

// The application's font for its language. The desktop's own fallback for a Chinese character
// is whatever font has it, which may differ from one character to the next (a Korean font has
// some of them), each with its own size: so Chinese text always comes from one font, the CJK font
// of Simplified Chinese (Debian's fonts-noto-cjk).
namespace velmar::app {

inline constexpr char chineseFontFamily[] = "Noto Sans CJK SC";

// In Chinese, the whole interface in the Chinese font (also its Latin letters, so that a line of
// it is of one font); in English, the desktop's family, with the Chinese font for the Chinese
// characters in it. Everything else as `desktopFont` has it.
QFont interfaceFont(AppLanguage language, const QFont& desktopFont);

// Sets it for the whole application, from the font the application started with.
void applyInterfaceFont(AppLanguage language);

}  // namespace velmar::app
