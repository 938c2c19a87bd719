/*
 * Builds the texts that tell which packages an uninstall takes, for the rows, the confirmation's
 * note and the last alert. The row and note functions test the origin first: a bundle of its own
 * yields nothing, a system entry without a package gets its own wording, and what remains names
 * packages. A row knows just the origin's packages, while the note prefers the set the package
 * system reported. Both join the names through removedPackagesText, so they read alike.
 */
#include "app/screens/uninstall/PackageOriginText.h"

#include "app/model/QtText.h"
#include "app/screens/uninstall/UninstallScreenText.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {

QString packageRowText(const VelmarStore& store, const ApplicationOrigin& origin,
                       std::optional<std::uint64_t> bundleByteCount) {
    if (!origin.isSystemEntry) return {};
    if (!origin.package) return uninstallText(store, "application_uninstall.package.not_packaged_row"_key);
    // The entry's package and the program's ("vim-common, vim"), with what their removal takes.
    std::vector<std::string> names;
    for (const auto& package : origin.packages()) names.push_back(package.name);
    const auto joined = removedPackagesText(names).toStdString();
    auto removal = applicationRemovalByteCount(origin, bundleByteCount);
    // When the removal's size is unknown, the row names the packages alone rather than showing a
    // misleading zero.
    if (!removal) return uninstallText(store, "application_uninstall.package.row_unsized"_key, {joined});
    return uninstallText(store, "application_uninstall.package.row"_key,
                         {joined, uninstallByteCount(*removal, store).toStdString()});
}

// The first case that applies decides the note: no package, an unreachable package system,
// protected packages, then the ordinary removal. Applications removed along are mentioned in the
// last case alone, as the others return earlier.
std::optional<std::pair<QString, QString>> packageNoteTexts(const VelmarStore& store, const ApplicationOrigin& origin,
                                                            const std::optional<ApplicationUninstallPackageSet>& packageSet,
                                                            const std::vector<std::string>& applicationsRemovedAlong) {
    if (!origin.isSystemEntry) return std::nullopt;
    if (!origin.package)
        return std::pair{uninstallText(store, "application_uninstall.package.not_packaged_title"_key),
                         uninstallText(store, "application_uninstall.package.not_packaged_detail"_key)};
    std::vector<std::string> packages;
    for (const auto& package : origin.packages()) packages.push_back(package.name);
    // The reported set replaces the origin's names instead of adding to them: for origin vim and a
    // set of vim and vim-runtime, the note lists those two. A missing or empty set leaves the
    // origin's names.
    if (packageSet && !packageSet->packages.empty()) packages = packageSet->packages;
    // No password prompt to promise where nothing answers for the package system.
    if (packageSet && packageSet->unreachable)
        return std::pair{uninstallText(store, "application_uninstall.package.unreachable_title"_key),
                         uninstallText(store,
                                       *packageSet->unreachable == PackageRemovalOutcome::systemBusMissing
                                           ? "application_uninstall.package.system_bus_missing_detail"_key
                                           : "application_uninstall.package.package_manager_missing_detail"_key,
                                       {removedPackagesText(packages).toStdString()})};
    // What the system or other software needs is never removed, nor anything with it.
    if (packageSet && !packageSet->protectedPackages.empty()) {
        // System packages take precedence: with names in both lists, the note shows the system
        // ones alone.
        const auto& guarded = packageSet->protectedPackages;
        return std::pair{uninstallText(store, "application_uninstall.package.protected_title"_key),
                         guarded.system.empty()
                             ? uninstallText(store, "application_uninstall.package.other_software_detail"_key,
                                             {removedPackagesText(guarded.otherSoftware).toStdString()})
                             : uninstallText(store, "application_uninstall.package.system_package_detail"_key,
                                             {removedPackagesText(guarded.system).toStdString()})};
    }
    // The count is that of the final list, so one origin package with a reported set of two gets
    // the wording for several.
    const auto detail = packages.size() > 1 ? "application_uninstall.package.detail_set"_key
                                            : "application_uninstall.package.detail"_key;
    auto text = uninstallText(store, detail, {removedPackagesText(packages).toStdString()});
    // An empty text adds no line break, so the note does not end in a blank line.
    if (auto along = applicationsRemovedAlongText(store, applicationsRemovedAlong); !along.isEmpty())
        text += QLatin1Char('\n') + along;
    return std::pair{uninstallText(store, "application_uninstall.package.title"_key), text};
}

QString applicationsRemovedAlongText(const VelmarStore& store, const std::vector<std::string>& applications) {
    if (applications.empty()) return {};
    QStringList names;
    for (const auto& name : applications) names << qText(name);
    // The separator is translated, unlike the fixed comma between package names.
    const auto joined = names.join(uninstallText(store, "application_uninstall.package.name_separator"_key));
    return uninstallText(store, "application_uninstall.package.also_removes"_key, {joined.toStdString()});
}

// Keeps the given order and any duplicates. An empty list gives an empty string, by which
// makePermanentDeletionAlert picks its title without packages.
QString removedPackagesText(const std::vector<std::string>& packages) {
    QStringList names;
    for (const auto& name : packages) names << qText(name);
    return names.join(QStringLiteral(", "));
}

}  // namespace velmar::app
