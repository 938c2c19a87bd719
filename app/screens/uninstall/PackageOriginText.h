#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <utility>

#include "app/model/ApplicationUninstallSelection.h"
#include "app/uninstall/ApplicationUninstallState.h"

namespace velmar::app {

class VelmarStore;

// A row's line for a program a package system installed: its packages (the entry's, and the
// program's where that is another) and what their removal takes (the packages with the bundle
// of `bundleByteCount`), or that no package installed it; empty for a bundle of its own.
QString packageRowText(const VelmarStore& store, const ApplicationOrigin& origin,
                       std::optional<std::uint64_t> bundleByteCount);

// The confirmation's note (title, detail) on who removes the program, which packages go (the
// whole set the package system told, where it did) and which other applications go with them;
// none for a bundle of its own.
std::optional<std::pair<QString, QString>> packageNoteTexts(const VelmarStore& store, const ApplicationOrigin& origin,
                                                            const std::optional<ApplicationUninstallPackageSet>& packageSet,
                                                            const std::vector<std::string>& applicationsRemovedAlong);

// "It also removes Mousepad.": the other applications a package removal takes away; empty
// when there are none.
QString applicationsRemovedAlongText(const VelmarStore& store, const std::vector<std::string>& applications);

// The packages an uninstall of the inspected program removes, joined for a text; several only
// once the package system told them.
QString removedPackagesText(const std::vector<std::string>& packages);

}  // namespace velmar::app
