/*
 * Tells which package a bundle's program came from, how much space packages take, and which
 * packages a removal should leave alone. The answers about Debian packages rest on the text of the
 * dpkg status file. That text is loaded once per request and then searched in memory, and a
 * database that cannot be read acts like one with no packages. The overloads taking the text
 * itself do the work without touching the disk.
 */
#include "app/catalog/ApplicationPackages.h"

#include <sys/stat.h>

#include <charconv>
#include <set>
#include <fstream>
#include <sstream>

#include "platform/desktopentry/GeneratedBundleInfo.h"
#include "platform/system/DebianPackageStatus.h"

namespace velmar::app {

namespace {

// The result is a view into the given text and must not outlive it.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// Debian's package database below the system root; empty where it cannot be read.
std::string statusTextOf(const SystemPaths& systemPaths) {
    std::ifstream file(systemPaths.resolve("/var/lib/dpkg/status"));
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

std::optional<std::uint64_t> installedSizeInStatus(std::string_view statusText, std::string_view package) {
    // Stanzas part at empty lines; one package may have a stanza per architecture.
    std::string_view name, size;
    // Taken from the end of the Status line, with the space before the word: "install ok
    // installed" counts, "install ok half-installed" does not.
    bool installed = false;
    std::optional<std::uint64_t> found;
    // Closes a stanza. The first installed stanza of the package with a readable size wins, and
    // the fields are cleared so that none carries over into the next stanza. A missing size is an
    // empty range, which from_chars rejects.
    auto flush = [&] {
        std::uint64_t value = 0;
        if (!found && installed && name == package &&
            std::from_chars(size.data(), size.data() + size.size(), value).ec == std::errc())
            found = value;
        name = size = {};
        installed = false;
    };
    // The last line may lack a newline: end is then the text's size, and start moves one past it,
    // which ends the loop.
    for (std::size_t start = 0; start <= statusText.size();) {
        auto end = statusText.find('\n', start);
        if (end == std::string_view::npos) end = statusText.size();
        auto line = statusText.substr(start, end - start);
        if (trimmed(line).empty()) flush();
        else if (line.starts_with("Package:")) name = trimmed(line.substr(8));
        else if (line.starts_with("Installed-Size:")) size = trimmed(line.substr(15));
        else if (line.starts_with("Status:")) installed = trimmed(line.substr(7)).ends_with(" installed");
        start = end + 1;
    }
    // Text without a closing newline has no empty line to close its last stanza.
    flush();
    return found;
}

std::optional<std::uint64_t> installedSizeOfPackages(const std::vector<std::string>& packages, const SystemPaths& systemPaths) {
    const auto database = statusTextOf(systemPaths);
    std::uint64_t total = 0;
    for (const auto& package : packages) {
        auto size = installedSizeInStatus(database, package);
        // An overflowing sum is also reported as unknown, while an empty list adds up to 0.
        if (!size || __builtin_add_overflow(total, *size, &total)) return std::nullopt;
    }
    return total;
}

ProtectedPackages protectedPackagesIn(const std::vector<std::string>& removed, const std::vector<std::string>& own,
                                      std::string_view statusText) {
    // Packages count as belonging together when they share a source: if an own package was built
    // from source "suite", another package from "suite" is not reported as other software.
    const auto installed = debian::installedPackagesOf(statusText);
    std::set<std::string> ownSources;
    for (const auto& name : own)
        if (const auto* package = debian::findInstalledPackage(installed, name)) ownSources.insert(package->source);
    ProtectedPackages found;
    for (const auto& name : removed) {
        const auto* package = debian::findInstalledPackage(installed, name);
        if (!package) continue;
        // This test comes first, so a system package is reported even when it shares a source with
        // the own packages.
        if (package->isSystemPackage()) found.system.push_back(name);
        else if (!ownSources.contains(package->source)) found.otherSoftware.push_back(name);
    }
    return found;
}

ProtectedPackages protectedPackagesIn(const std::vector<std::string>& removed, const std::vector<std::string>& own,
                                      const SystemPaths& systemPaths) {
    return protectedPackagesIn(removed, own, statusTextOf(systemPaths));
}

ApplicationOrigin readApplicationOrigin(const std::filesystem::path& bundle, const SystemPaths& systemPaths) {
    ApplicationOrigin origin;
    struct stat status {};
    // lstat does not follow a link, so a link to such a bundle is not accepted. 022 covers the
    // write bits of group and others: mode 0755 passes, 0775 does not.
    if (::lstat(bundle.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != 0 ||
        (status.st_mode & 022) != 0)
        return origin;
    auto info = desktop::readGeneratedBundleInfo(bundle);
    if (!info) return origin;
    // Set before the package is looked at, so an entry that names no package still counts as a
    // system entry.
    origin.isSystemEntry = true;
    if (!info->package) return origin;
    const auto database = info->package->system == "dpkg" ? statusTextOf(systemPaths) : std::string();
    auto packageOf = [&](const desktop::OwningPackage& owning) {
        ApplicationPackage package{owning.system, owning.name, owning.version, std::nullopt};
        if (package.system == "dpkg") package.installedKiB = installedSizeInStatus(database, package.name);
        return package;
    };
    origin.package = packageOf(*info->package);
    if (info->programPackage) origin.programPackage = packageOf(*info->programPackage);
    origin.programProviders = info->programProviders;
    return origin;
}

}  // namespace velmar::app
