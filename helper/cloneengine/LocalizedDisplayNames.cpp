/*
 * Gives a cloned application its own display name in each language it is localized for.
 * writeLocalizedDisplayName collects the localization folders, creates one if there are none, and
 * hands each open folder to writeDisplayName, which reads the strings file, sets one key and
 * replaces the file. Folders are handled one after another, so when one fails, those before it
 * keep the new name.
 */
#include "helper/cloneengine/LocalizedDisplayNames.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <regex>

#include "helper/cloneengine/ApplicationBundle.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/FolderWalk.h"
#include "platform/plist/PropertyList.h"
#include "platform/plist/StringsFile.h"

namespace velmar::helper {

using protocol::HelperErrorCode;

namespace {

constexpr char stringsFileName[] = "InfoPlist.strings";
// The limit for reading the file is the one the property-list parser is given, so both steps
// accept the same size.
constexpr std::uint64_t largestStringsFile = bundlePropertyListLimits.maximumBytes;

auto updateFailure(const std::filesystem::path& file, const std::string& description) {
    return unexpected(engineFailure(HelperErrorCode::unsupportedStructure, "无法更新应用本地化名称。",
                                    file.string() + ": " + description));
}

// Any property list, or a classic "key" = "value"; table.
Expected<plist::Value> parseStringsFile(const Bytes& data) {
    auto parsed = plist::parse(data, bundlePropertyListLimits);
    if (parsed) return parsed;
    auto table = plist::parseStrings(data);
    // When neither form fits, the property-list error is the one reported, not that of the strings
    // table.
    if (!table) return unexpected(parsed.error());
    plist::Dictionary dictionary;
    for (auto& [key, value] : *table) dictionary.emplace(key, plist::Value(std::move(value)));
    return plist::Value(std::move(dictionary));
}

// The strings file of one localization folder, open: a link in the file's place is refused
// rather than followed, so a planted link cannot make the daemon copy a file the user could
// not read into the bundle, nor write through it.
EngineResult<void> writeDisplayName(int folderFd, const std::filesystem::path& folder, const std::string& displayName) {
    const auto file = folder / stringsFileName;
    plist::Dictionary strings;
    // Only a file that is missing starts from an empty table. Any other lookup error ends the
    // write, since going on would replace a file that may hold other keys with one that has only
    // the display name.
    auto present = fs::statAt(folderFd, stringsFileName);
    if (present) {
        auto data = fs::readFileBeneath(folderFd, stringsFileName, largestStringsFile);
        if (!data) return updateFailure(file, fs::systemError(data.error().systemCode).message);
        auto parsed = parseStringsFile(*data);
        if (!parsed) return updateFailure(file, parsed.error().message);
        // A property list may also be an array or a single value, which has no keys to set.
        if (!parsed->isDictionary())
            return unexpected(
                engineFailure(HelperErrorCode::unsupportedStructure, "应用本地化名称格式无效。", file.string()));
        strings = std::move(*parsed->as<plist::Dictionary>());
    } else if (present.error().systemCode != ENOENT) {
        return updateFailure(file, present.error().message);
    }
    // Adds the key or replaces its value: a table with "CFBundleName" alone comes out with both
    // keys.
    strings["CFBundleDisplayName"] = displayName;
    auto xml = plist::toXml(plist::Value(std::move(strings)));
    if (!xml) return updateFailure(file, xml.error().message);
    // The file is replaced as a whole, so a reader sees the old table or the new one. It is not
    // flushed to disk here.
    if (auto written = fs::writeFileAtomicallyAt(folderFd, stringsFileName, bytesOf(*xml), 0644, std::nullopt,
                                                 fs::WriteDurability::unflushed);
        !written)
        return updateFailure(file, fs::systemError(written.error().systemCode).message);
    return {};
}

}  // namespace

EngineResult<void> writeLocalizedDisplayName(const OpenedBundle& bundle, const std::string& displayName,
                                             const std::optional<std::string>& developmentRegion) {
    constexpr char resourcesFolder[] = "Contents/Resources";
    auto resources = bundle.openFolder(resourcesFolder, true);
    if (!resources) return unexpected(unexpectedFailure(resources.error()));
    const auto shownResources = bundle.shown(resourcesFolder);

    auto entries = fs::listFolder(resources->get());
    if (!entries)
        return unexpected(engineFailure(HelperErrorCode::unsupportedStructure, "无法读取应用本地化资源。",
                                        fs::systemError(entries.error().systemCode).message));
    std::vector<std::string> languageFolders;
    for (const auto& entry : *entries) {
        const auto& name = entry.name;
        // "en.lproj" is taken; ".en.lproj" and "en.strings" are passed over.
        if (name.starts_with('.') || std::filesystem::path(name).extension() != ".lproj") continue;
        auto status = fs::statAt(resources->get(), name);
        if (!status) return unexpected(unexpectedFailure(fs::systemError((shownResources / name).string(),
                                                                         status.error().systemCode)));
        // A plain file with a matching name is skipped without an error, while a failed lookup
        // ends the pass.
        if (status->isDirectory()) languageFolders.push_back(name);
    }
    // A listing has no fixed order; sorting makes the order of writes, and so which failure is met
    // first, the same each time.
    std::sort(languageFolders.begin(), languageFolders.end());

    if (languageFolders.empty()) {
        static const std::regex languageName("^[A-Za-z0-9_-]+$");
        // The region becomes a folder name, so it may hold only letters, digits, "_" and "-", and
        // at least one of them. "zh-Hans" gives "zh-Hans.lproj"; an empty region or "../x" falls
        // back to "en.lproj".
        const bool usable = developmentRegion && std::regex_match(*developmentRegion, languageName);
        const auto created = (usable ? *developmentRegion : std::string("en")) + ".lproj";
        // An entry by that name may exist without having counted as a folder above, such as a
        // plain file. EEXIST is let through, and opening it as a folder below decides.
        if (::mkdirat(resources->get(), created.c_str(), 0755) != 0 && errno != EEXIST)
            return unexpected(unexpectedFailure(fs::systemError((shownResources / created).string(), errno)));
        languageFolders.push_back(created);
    }

    for (const auto& name : languageFolders) {
        // Each folder is opened once, and its file is looked up, read and written through that
        // descriptor, so renaming the folder meanwhile cannot send the write elsewhere.
        auto folder = fs::openFolderAt(resources->get(), name);
        if (!folder)
            return updateFailure(shownResources / name / stringsFileName,
                                 fs::systemError(folder.error().systemCode).message);
        if (auto written = writeDisplayName(folder->get(), shownResources / name, displayName); !written)
            return written;
    }
    return {};
}

}  // namespace velmar::helper
