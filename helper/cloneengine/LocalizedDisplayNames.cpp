#include "helper/cloneengine/LocalizedDisplayNames.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <regex>

#include "helper/cloneengine/ApplicationBundle.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/UniqueFd.h"
#include "platform/plist/PropertyList.h"
#include "platform/plist/StringsFile.h"

namespace velmar::helper {

using protocol::HelperErrorCode;

namespace {

constexpr char stringsFileName[] = "InfoPlist.strings";
constexpr std::uint64_t largestStringsFile = bundlePropertyListLimits.maximumBytes;

auto updateFailure(const std::filesystem::path& file, const std::string& description) {
    return unexpected(engineFailure(HelperErrorCode::unsupportedStructure, "无法更新应用本地化名称。",
                                    file.string() + ": " + description));
}

// The file's bytes; a link is refused rather than followed, so a planted link cannot make
// the daemon copy a file the user could not read into the bundle.
Expected<Bytes> readStringsFileBytes(const std::filesystem::path& file) {
    fs::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return unexpected(fs::systemError(errno));
    auto status = fs::statFd(fd.get());
    if (!status) return unexpected(status.error());
    if (!status->isRegular()) return failure("not a regular file", EINVAL);
    return fs::readToEnd(fd.get(), largestStringsFile);
}

// Any property list, or a classic "key" = "value"; table.
Expected<plist::Value> parseStringsFile(const Bytes& data) {
    auto parsed = plist::parse(data, bundlePropertyListLimits);
    if (parsed) return parsed;
    auto table = plist::parseStrings(data);
    if (!table) return unexpected(parsed.error());
    plist::Dictionary dictionary;
    for (auto& [key, value] : *table) dictionary.emplace(key, plist::Value(std::move(value)));
    return plist::Value(std::move(dictionary));
}

EngineResult<void> writeDisplayName(const std::filesystem::path& folder, const std::string& displayName) {
    const auto file = folder / stringsFileName;
    plist::Dictionary strings;
    auto present = fs::statPath(file);
    if (present) {
        auto data = readStringsFileBytes(file);
        if (!data) return updateFailure(file, data.error().message);
        auto parsed = parseStringsFile(*data);
        if (!parsed) return updateFailure(file, parsed.error().message);
        if (!parsed->isDictionary())
            return unexpected(
                engineFailure(HelperErrorCode::unsupportedStructure, "应用本地化名称格式无效。", file.string()));
        strings = std::move(*parsed->as<plist::Dictionary>());
    } else if (present.error().systemCode != ENOENT) {
        return updateFailure(file, present.error().message);
    }
    strings["CFBundleDisplayName"] = displayName;
    if (auto written = plist::writeXmlFileAtomically(file, plist::Value(std::move(strings)), 0644); !written)
        return updateFailure(file, written.error().message);
    return {};
}

}  // namespace

EngineResult<void> writeLocalizedDisplayName(const std::filesystem::path& bundle, const std::string& displayName,
                                             const std::optional<std::string>& developmentRegion) {
    const auto resources = bundle / "Contents" / "Resources";
    std::error_code error;
    std::filesystem::create_directories(resources, error);
    if (error) return unexpected(unexpectedFailure(Error{resources.string() + ": " + error.message(), error.value()}));

    std::vector<std::string> languageFolders;
    for (std::filesystem::directory_iterator entries(resources, error), end; !error && entries != end;
         entries.increment(error)) {
        const auto name = entries->path().filename().string();
        if (name.starts_with('.') || entries->path().extension() != ".lproj") continue;
        auto status = fs::statPath(entries->path());
        if (!status) return unexpected(unexpectedFailure(status.error()));
        if (status->isDirectory()) languageFolders.push_back(name);
    }
    if (error)
        return unexpected(engineFailure(HelperErrorCode::unsupportedStructure, "无法读取应用本地化资源。", error.message()));
    std::sort(languageFolders.begin(), languageFolders.end());

    if (languageFolders.empty()) {
        static const std::regex languageName("^[A-Za-z0-9_-]+$");
        const bool usable = developmentRegion && std::regex_match(*developmentRegion, languageName);
        const auto created = (usable ? *developmentRegion : std::string("en")) + ".lproj";
        std::filesystem::create_directories(resources / created, error);
        if (error)
            return unexpected(unexpectedFailure(Error{(resources / created).string() + ": " + error.message(), error.value()}));
        languageFolders.push_back(created);
    }

    for (const auto& folder : languageFolders) {
        auto written = writeDisplayName(resources / folder, displayName);
        if (!written) return written;
    }
    return {};
}

}  // namespace velmar::helper
