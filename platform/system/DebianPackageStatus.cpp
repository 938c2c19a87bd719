/*
 * Turns the text of a package status database into a list of installed packages. One pass gathers
 * the fields of a stanza into a single package; a blank line or the end of the text closes it,
 * which keeps or drops the package and resets the state for the next.
 */
#include "platform/system/DebianPackageStatus.h"

#include <algorithm>
#include <charconv>
#include <set>

namespace velmar::debian {

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// The value of a "Field: value" line, when the line is that field's.
std::optional<std::string_view> fieldValue(std::string_view line, std::string_view field) {
    // The colon must follow the name at once, so "Package-Type: x" is not taken for "Package"; the
    // length check keeps that index inside the line.
    if (line.size() <= field.size() || !line.starts_with(field) || line[field.size()] != ':') return std::nullopt;
    return trimmed(line.substr(field.size() + 1));
}

}  // namespace

std::vector<InstalledPackage> installedPackagesOf(std::string_view statusText) {
    std::vector<InstalledPackage> packages;
    std::set<std::string> seen;
    InstalledPackage package;
    bool installed = false;
    auto flush = [&] {
        // Only an installed, named stanza enters the set, so one that is not installed cannot hide
        // a later installed one of the same name.
        if (installed && !package.name.empty() && seen.insert(package.name).second) {
            if (package.source.empty()) package.source = package.name;
            packages.push_back(std::move(package));
        }
        package = {};
        installed = false;
    };
    for (std::size_t start = 0; start <= statusText.size();) {
        auto end = statusText.find('\n', start);
        if (end == std::string_view::npos) end = statusText.size();
        const auto line = statusText.substr(start, end - start);
        start = end + 1;
        if (trimmed(line).empty()) {
            flush();
            continue;
        }
        // For the status, "install ok installed" counts and "purge ok not-installed" does not, as
        // a hyphen stands where the blank must be.
        if (auto value = fieldValue(line, "Package")) package.name = *value;
        else if (auto status = fieldValue(line, "Status")) installed = status->ends_with(" installed");
        // "Source: geany (1.38-1)": the name without its version.
        else if (auto source = fieldValue(line, "Source")) package.source = source->substr(0, source->find(' '));
        else if (auto version = fieldValue(line, "Version")) package.version = *version;
        else if (auto essential = fieldValue(line, "Essential")) package.essential = *essential == "yes";
        else if (auto priority = fieldValue(line, "Priority")) package.priority = *priority;
        else if (auto size = fieldValue(line, "Installed-Size")) {
            std::uint64_t kib = 0;
            // A value that does not start with a number leaves the size unset instead of reporting
            // 0.
            if (std::from_chars(size->data(), size->data() + size->size(), kib).ec == std::errc()) package.installedKiB = kib;
        }
    }
    flush();
    return packages;
}

// The result points into the given vector, so it holds only while that vector lives and is not
// changed.
const InstalledPackage* findInstalledPackage(const std::vector<InstalledPackage>& packages, std::string_view name) {
    auto found = std::ranges::find(packages, name, &InstalledPackage::name);
    return found == packages.end() ? nullptr : &*found;
}

}  // namespace velmar::debian
