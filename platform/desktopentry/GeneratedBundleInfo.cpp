#include "platform/desktopentry/GeneratedBundleInfo.h"

#include <sys/stat.h>

namespace velmar::desktop {

namespace {

constexpr std::size_t largestInfoFile = 4 * 1024 * 1024;

}  // namespace

plist::Value GeneratedBundleInfo::toPropertyList() const {
    plist::Dictionary dictionary{
        {"DesktopFileID", desktopFileId},
        {"DesktopEntryPath", entryPath.string()},
        {"ContentHash", contentHash},
    };
    plist::Array programList;
    for (const auto& program : programs) programList.emplace_back(program.string());
    dictionary.emplace("Programs", std::move(programList));
    if (package)
        dictionary.emplace("Package", plist::Dictionary{{"System", package->system},
                                                        {"Name", package->name},
                                                        {"Version", package->version}});
    return dictionary;
}

process::ApplicationProgramRule GeneratedBundleInfo::processRule() const {
    process::ApplicationProgramRule rule{programs, std::nullopt, std::nullopt};
    if (package && package->system == "flatpak") rule.flatpakApplication = package->name;
    if (package && package->system == "snap") rule.snapName = package->name;
    return rule;
}

std::optional<GeneratedBundleInfo> GeneratedBundleInfo::fromPropertyList(const plist::Value& value) {
    if (!value.isDictionary()) return std::nullopt;
    GeneratedBundleInfo info;
    auto id = value.string("DesktopFileID");
    auto hash = value.string("ContentHash");
    if (!id || id->empty() || !hash || hash->empty()) return std::nullopt;
    info.desktopFileId = *id;
    info.contentHash = *hash;
    info.entryPath = value.string("DesktopEntryPath").value_or("");
    if (const auto* programs = value.find("Programs"); programs && programs->as<plist::Array>())
        for (const auto& program : *programs->as<plist::Array>())
            if (const auto* path = program.as<std::string>(); path && path->starts_with('/'))
                info.programs.emplace_back(*path);
    if (const auto* package = value.find("Package"); package && package->isDictionary()) {
        auto system = package->string("System");
        auto name = package->string("Name");
        if (system && name)
            info.package = OwningPackage{*system, *name, package->string("Version").value_or("")};
    }
    return info;
}

std::optional<GeneratedBundleInfo> readGeneratedBundleInfo(const std::filesystem::path& bundle) {
    auto info = plist::readFile(bundle / "Contents/Info.plist", plist::ReadLimits{.maximumBytes = largestInfoFile});
    if (!info) return std::nullopt;
    const auto* key = info->find(generatedBundleKey);
    if (!key) return std::nullopt;
    return GeneratedBundleInfo::fromPropertyList(*key);
}

std::optional<process::ApplicationProgramRule> readGeneratedProgramRule(const std::filesystem::path& bundle) {
    struct stat status {};
    if (::lstat(bundle.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != 0 ||
        (status.st_mode & 022) != 0)
        return std::nullopt;
    auto info = readGeneratedBundleInfo(bundle);
    if (!info) return std::nullopt;
    return info->processRule();
}

}  // namespace velmar::desktop
