#pragma once

#include <QString>
#include <optional>
#include <utility>

#include "app/model/ApplicationUninstallSelection.h"

namespace velmar::app {

class VelmarStore;

// A row's line for a program a package system installed: its package and installed size, or
// that no package installed it; empty for a bundle of its own.
QString packageRowText(const VelmarStore& store, const ApplicationOrigin& origin);

// The confirmation's note (title, detail) on who removes the program; none for a bundle of
// its own.
std::optional<std::pair<QString, QString>> packageNoteTexts(const VelmarStore& store, const ApplicationOrigin& origin);

}  // namespace velmar::app
