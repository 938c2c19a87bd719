/*
 * Reads an application bundle's property lists under fixed size and value limits and answers
 * questions about it from memory. Loading picks the folder that holds Info.plist, requires a
 * bundle identifier, then keeps the first localized table that has entries. Later lookups consult
 * that table before the dictionary, except for the executable's name. Paths that stand for an open
 * descriptor are read beneath that descriptor; plain paths are opened directly.
 */
#include "helper/cloneengine/ApplicationBundle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "helper/cloneengine/BundleProbes.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/FolderWalk.h"
#include "platform/fs/UniqueFd.h"
#include "platform/values/Try.h"

namespace velmar::helper {

using protocol::HelperErrorCode;

namespace {

constexpr std::uint64_t largestPropertyList = bundlePropertyListLimits.maximumBytes;

Expected<Bytes> readRegularFileAt(int rootFd, std::string_view relative, const std::filesystem::path& shown) {
    auto contents = fs::readFileBeneath(rootFd, relative, largestPropertyList);
    // Keeps only the system code of the failure and names the file by `shown`, since `relative`
    // alone would not tell which bundle it is in.
    if (!contents) return unexpected(fs::systemError(shown.string(), contents.error().systemCode));
    return contents;
}

Expected<Bytes> readRegularFile(const std::filesystem::path& path) {
    // A bundle handed over as a descriptor is read beneath it, no link followed on the way.
    if (auto anchored = fs::parseDescriptorPath(path)) return readRegularFileAt(anchored->fd, anchored->relative, path);
    // On this branch links are followed, unlike beneath a descriptor.
    fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return unexpected(fs::systemError(path.string(), errno));
    // Type and size are read from the open file, so they describe the very file read below even if
    // the path is replaced meanwhile.
    auto status = VELMAR_TRY(fs::statFd(fd.get()));
    if (!status.isRegular()) return failure(path.string() + ": not a regular file", EINVAL);
    if (status.size > largestPropertyList) return failure(path.string() + ": file too large", EFBIG);
    // The limit is passed again because the file may grow after its size was checked.
    auto contents = fs::readToEnd(fd.get(), largestPropertyList);
    if (!contents) return unexpected(fs::systemError(path.string(), contents.error().systemCode));
    return contents;
}

// InfoPlist.strings comes as a property list or as a .strings table.
plist::StringsTable readLocalizedInfo(const std::filesystem::path& file) {
    auto data = readRegularFile(file);
    // An unreadable file gives an empty table, which load takes as a reason to try the next
    // region.
    if (!data) return {};
    // The property list form is tried first; entries whose value is not a string are dropped.
    if (auto parsed = plist::parse(*data, bundlePropertyListLimits); parsed && parsed->isDictionary()) {
        plist::StringsTable table;
        for (const auto& [key, value] : *parsed->as<plist::Dictionary>())
            if (auto text = value.as<std::string>()) table[key] = *text;
        return table;
    }
    if (auto table = plist::parseStrings(*data)) return *table;
    return {};
}

}  // namespace

Expected<plist::Value> readPropertyListFile(const std::filesystem::path& path) {
    auto data = VELMAR_TRY(readRegularFile(path));
    return plist::parse(data, bundlePropertyListLimits);
}

Expected<plist::Value> readPropertyListAt(int rootFd, std::string_view relative, const std::filesystem::path& shown) {
    auto data = VELMAR_TRY(readRegularFileAt(rootFd, relative, shown));
    return plist::parse(data, bundlePropertyListLimits);
}

EngineResult<ApplicationBundle> ApplicationBundle::load(const std::filesystem::path& url) {
    auto invalid = [&] {
        return unexpected(engineFailure(HelperErrorCode::unsupportedStructure, "应用 Bundle 结构无效。", url.string()));
    };
    auto folder = fs::parseDescriptorPath(url) ? fs::statGivenPath(url) : fs::statPath(url, true);
    if (!folder || !folder->isDirectory()) return invalid();

    ApplicationBundle bundle;
    bundle.url_ = url;
    // "Contents" is tried first, so its Info.plist wins when both exist. If neither holds a
    // dictionary, contents_ stays empty, which the test below relies on.
    for (const auto& contents : {url / "Contents", url}) {
        auto info = readPropertyListFile(contents / "Info.plist");
        if (!info || !info->isDictionary()) continue;
        bundle.contents_ = contents;
        bundle.info_ = std::move(*info);
        break;
    }
    auto identifier = bundle.info_.string("CFBundleIdentifier");
    if (bundle.contents_.empty() || !identifier || identifier->empty()) return invalid();
    bundle.bundleIdentifier_ = *identifier;

    // The daemon has no language of its own: the development region's table, else English.
    const auto resources = bundle.contents_ == url ? url : bundle.contents_ / "Resources";
    std::vector<std::string> regions;
    // The region is text from the bundle that becomes part of a folder name, so an unsafe one is
    // ignored and the fixed names are used alone.
    if (auto region = bundle.info_.string("CFBundleDevelopmentRegion"); region && isSafePathComponent(*region))
        regions.push_back(*region);
    regions.insert(regions.end(), {"en", "English", "Base"});
    for (const auto& region : regions) {
        auto table = readLocalizedInfo(resources / (region + ".lproj") / "InfoPlist.strings");
        // Tables are not merged. A key missing from the chosen one falls back to Info.plist, not
        // to the next region's table.
        if (!table.empty()) {
            bundle.localizedInfo_ = std::move(table);
            break;
        }
    }
    return bundle;
}

std::optional<plist::Value> ApplicationBundle::infoValue(std::string_view key) const {
    if (auto localized = localizedInfo_.find(std::string(key)); localized != localizedInfo_.end())
        return plist::Value(localized->second);
    if (const plist::Value* value = info_.find(key)) return *value;
    return std::nullopt;
}

// A value of another type, such as a number, gives none and is not converted.
std::optional<std::string> ApplicationBundle::infoString(std::string_view key) const {
    auto value = infoValue(key);
    if (!value || !value->as<std::string>()) return std::nullopt;
    return *value->as<std::string>();
}

std::optional<std::filesystem::path> ApplicationBundle::executableURL() const {
    // Read from info_ directly, so a localized string cannot change which file is named. The
    // result is "<url>/<name>" for a flat bundle and "<url>/Contents/MacOS/<name>" otherwise;
    // whether the file exists is not checked.
    auto name = info_.string("CFBundleExecutable");
    if (!name || !isSafePathComponent(*name)) return std::nullopt;
    return contents_ == url_ ? url_ / *name : contents_ / "MacOS" / *name;
}

}  // namespace velmar::helper
