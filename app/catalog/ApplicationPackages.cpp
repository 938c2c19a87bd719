#include "app/catalog/ApplicationPackages.h"

#include <sys/stat.h>

#include <charconv>
#include <fstream>
#include <sstream>

#include "platform/desktopentry/GeneratedBundleInfo.h"

namespace velmar::app {

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<std::uint64_t> installedSizeInStatus(std::string_view statusText, std::string_view package) {
    // Stanzas part at empty lines; one package may have a stanza per architecture.
    std::string_view name, size;
    bool installed = false;
    std::optional<std::uint64_t> found;
    auto flush = [&] {
        std::uint64_t value = 0;
        if (!found && installed && name == package &&
            std::from_chars(size.data(), size.data() + size.size(), value).ec == std::errc())
            found = value;
        name = size = {};
        installed = false;
    };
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
    flush();
    return found;
}

std::optional<std::uint64_t> installedSizeOfPackages(const std::vector<std::string>& packages, const SystemPaths& systemPaths) {
    std::ifstream file(systemPaths.resolve("/var/lib/dpkg/status"));
    std::stringstream text;
    text << file.rdbuf();
    const auto database = text.str();
    std::uint64_t total = 0;
    for (const auto& package : packages) {
        auto size = installedSizeInStatus(database, package);
        if (!size || __builtin_add_overflow(total, *size, &total)) return std::nullopt;
    }
    return total;
}

ApplicationOrigin readApplicationOrigin(const std::filesystem::path& bundle, const SystemPaths& systemPaths) {
    ApplicationOrigin origin;
    struct stat status {};
    if (::lstat(bundle.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != 0 ||
        (status.st_mode & 022) != 0)
        return origin;
    auto info = desktop::readGeneratedBundleInfo(bundle);
    if (!info) return origin;
    origin.isSystemEntry = true;
    if (!info->package) return origin;
    std::string database;
    if (info->package->system == "dpkg") {
        std::ifstream file(systemPaths.resolve("/var/lib/dpkg/status"));
        std::stringstream text;
        text << file.rdbuf();
        database = text.str();
    }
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
