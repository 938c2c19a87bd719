/*
 * Converts a GeneratedBundleInfo to and from the dictionary a bundle's Info.plist holds, and
 * derives from it the rule that tells the application's processes. Reading goes from
 * readGeneratedBundleInfo, which loads the file and picks the key, to fromPropertyList, which
 * insists on the id and the hash and takes whatever else is well formed. The dictionary's keys are
 * spelled out once for writing and once for reading, so a change to one side needs the same change
 * on the other.
 */
#include "platform/desktopentry/GeneratedBundleInfo.h"

namespace velmar::desktop {

namespace {

constexpr std::size_t largestInfoFile = 4 * 1024 * 1024;

plist::Array pathList(const std::vector<std::filesystem::path>& paths) {
    plist::Array list;
    for (const auto& path : paths) list.emplace_back(path.string());
    return list;
}

// An unknown version is written as an empty string, which readPackage also gives for a missing
// one, so the package compares equal after a round trip.
plist::Dictionary packageDictionary(const OwningPackage& package) {
    return {{"System", package.system}, {"Name", package.name}, {"Version", package.version}};
}

// A missing key or a value that is no array gives an empty list. Items that are not strings, or
// are not absolute paths, are dropped one by one without failing the rest.
std::vector<std::filesystem::path> readPaths(const plist::Value& dictionary, const char* key) {
    std::vector<std::filesystem::path> paths;
    if (const auto* list = dictionary.find(key); list && list->as<plist::Array>())
        for (const auto& item : *list->as<plist::Array>())
            if (const auto* path = item.as<std::string>(); path && path->starts_with('/')) paths.emplace_back(*path);
    return paths;
}

std::optional<OwningPackage> readPackage(const plist::Value& dictionary, const char* key) {
    const auto* package = dictionary.find(key);
    if (!package || !package->isDictionary()) return std::nullopt;
    auto system = package->string("System");
    auto name = package->string("Name");
    if (!system || !name) return std::nullopt;
    return OwningPackage{*system, *name, package->string("Version").value_or("")};
}

}  // namespace

plist::Value GeneratedBundleInfo::toPropertyList() const {
    plist::Dictionary dictionary{
        {"DesktopFileID", desktopFileId},
        {"DesktopEntryPath", entryPath.string()},
        {"ContentHash", contentHash},
    };
    // Written even when empty: the presence of this key, not its content, tells fromPropertyList
    // that the bundle is not of the older form with "Programs".
    dictionary.emplace("OwnPrograms", pathList(programs));
    dictionary.emplace("PackagePrograms", pathList(packagePrograms));
    if (package) dictionary.emplace("Package", packageDictionary(*package));
    if (programPackage) dictionary.emplace("ProgramPackage", packageDictionary(*programPackage));
    plist::Array names;
    for (const auto& name : productNames) names.emplace_back(name);
    dictionary.emplace("ProductNames", std::move(names));
    // From here on empty lists are left out; a missing key reads back as an empty list, so nothing
    // is lost.
    if (!programFiles.empty()) dictionary.emplace("ProgramFiles", pathList(programFiles));
    if (!programFolders.empty()) dictionary.emplace("ProgramFolders", pathList(programFolders));
    if (!programProviders.empty()) {
        plist::Array providers;
        for (const auto& provider : programProviders) providers.emplace_back(provider);
        dictionary.emplace("ProgramProviders", std::move(providers));
    }
    if (!programLibraries.empty()) dictionary.emplace("ProgramLibraries", pathList(programLibraries));
    return dictionary;
}

process::ApplicationProgramRule GeneratedBundleInfo::processRule() const {
    process::ApplicationProgramRule rule{programs, packagePrograms, std::nullopt, std::nullopt, programFiles, programFolders};
    // The entry's own package is used here, not programPackage. System and name are joined, so
    // "dpkg" and "gimp" give "dpkg:gimp", and equal names of two package systems stay apart.
    if (package) rule.package = package->system + ":" + package->name;
    if (package && package->system == "flatpak") rule.flatpakApplication = package->name;
    if (package && package->system == "snap") rule.snapName = package->name;
    return rule;
}

std::optional<GeneratedBundleInfo> GeneratedBundleInfo::fromPropertyList(const plist::Value& value) {
    if (!value.isDictionary()) return std::nullopt;
    GeneratedBundleInfo info;
    auto id = value.string("DesktopFileID");
    auto hash = value.string("ContentHash");
    // An empty id or hash counts as missing, and the whole value is refused.
    if (!id || id->empty() || !hash || hash->empty()) return std::nullopt;
    info.desktopFileId = *id;
    info.contentHash = *hash;
    info.entryPath = value.string("DesktopEntryPath").value_or("");
    if (value.find("OwnPrograms")) {
        info.programs = readPaths(value, "OwnPrograms");
        info.packagePrograms = readPaths(value, "PackagePrograms");
    } else {
        info.packagePrograms = readPaths(value, "Programs");
        // An interpreter runs many unrelated scripts, so left in the list it would match processes
        // that are not this application's.
        std::erase_if(info.packagePrograms, process::isInterpreterProgram);
    }
    info.programFiles = readPaths(value, "ProgramFiles");
    info.programFolders = readPaths(value, "ProgramFolders");
    info.programLibraries = readPaths(value, "ProgramLibraries");
    info.package = readPackage(value, "Package");
    info.programPackage = readPackage(value, "ProgramPackage");
    if (const auto* names = value.find("ProductNames"); names && names->as<plist::Array>())
        for (const auto& name : *names->as<plist::Array>())
            if (const auto* text = name.as<std::string>(); text && !text->empty()) info.productNames.push_back(*text);
    if (const auto* providers = value.find("ProgramProviders"); providers && providers->as<plist::Array>())
        for (const auto& provider : *providers->as<plist::Array>())
            if (const auto* text = provider.as<std::string>(); text && !text->empty()) info.programProviders.push_back(*text);
    return info;
}

// Gives none at the first step that fails: the file, the key, then the dictionary. The bundle's
// owner is not looked at, so a clone that carries the key reads like its original.
std::optional<GeneratedBundleInfo> readGeneratedBundleInfo(const std::filesystem::path& bundle) {
    auto info = plist::readFile(bundle / "Contents/Info.plist", plist::ReadLimits{.maximumBytes = largestInfoFile});
    if (!info) return std::nullopt;
    const auto* key = info->find(generatedBundleKey);
    if (!key) return std::nullopt;
    return GeneratedBundleInfo::fromPropertyList(*key);
}

}  // namespace velmar::desktop
