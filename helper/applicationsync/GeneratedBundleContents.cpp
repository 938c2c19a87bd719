/*
 * Builds the whole content of an application bundle for one desktop entry in memory; nothing is
 * written to disk here. makeGeneratedBundleContents collects the files, sorts them by path, hashes
 * them together with an Info.plist that does not hold the hash yet, then makes that plist again
 * with the hash in it. Sorting, hashing and rewriting have to stay in this order. The helpers turn
 * ids, locales and names from the entry into single path components.
 */
#include "helper/applicationsync/GeneratedBundleContents.h"

#include <algorithm>
#include <cctype>

#include "helper/applicationsync/KnownApplications.h"
#include "platform/codesign/Sha256.h"
#include "platform/plist/PropertyList.h"
#include "platform/plist/StringsFile.h"

namespace velmar::helper {

namespace {

// In bytes, not characters: with ".app" added the name stays below the 255 bytes Linux file
// systems commonly allow.
constexpr std::size_t longestStem = 200;

// Empty text fails, so a missing part does not pass as valid. The cast is needed because the
// <cctype> tests are undefined for negative values, which a char of a UTF-8 sequence can have.
bool allOf(std::string_view text, int (*test)(int)) {
    return !text.empty() &&
           std::ranges::all_of(text, [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
}

// The executable's name: the entry's id without ".desktop", in characters any tool accepts.
std::string executableNameOf(std::string_view id) {
    if (id.ends_with(".desktop")) id.remove_suffix(8);
    std::string name(id);
    // A "/" is replaced too, which keeps the result one component below Contents/MacOS: "foo
    // bar.desktop" gives "foo_bar".
    std::ranges::replace_if(
        name, [](char c) { return !(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'); },
        '_');
    // ".desktop" alone gives "run" and ".foo.desktop" gives "run.foo": the name is never empty,
    // hidden or "..".
    if (name.empty() || name.front() == '.') name.insert(0, "run");
    return name;
}

std::string hashOf(const std::vector<GeneratedFile>& files) {
    // Each file as its path, mode and length, then its bytes: no two different sets of files
    // give the same stream.
    std::string stream;
    // The order of the files changes the hash, so the caller sorts them first.
    for (const auto& file : files) {
        stream += file.relative;
        stream += '\0';
        // The length goes before the bytes because these may hold NULs themselves. Mode 0644 with
        // three bytes adds "420", NUL, "3", NUL: the mode is written in decimal.
        stream += std::to_string(file.mode) + '\0' + std::to_string(file.bytes.size()) + '\0';
        stream += file.bytes;
    }
    return codesign::hexOf(codesign::sha256(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size()));
}

// What runs as the application and the packages and names that go with it.
void recordPrograms(desktop::GeneratedBundleInfo& info, const EntryProgramFacts& programs) {
    // Copied field by field: a fact added to EntryProgramFacts reaches the bundle only when it is
    // copied here too.
    info.programs = programs.programs;
    info.packagePrograms = programs.packagePrograms;
    info.programPackage = programs.programPackage;
    info.productNames = programs.productNames;
    info.programFiles = programs.programFiles;
    info.programFolders = programs.programFolders;
    info.programProviders = programs.programProviders;
    info.programLibraries = programs.programLibraries;
}

}  // namespace

std::optional<std::string> localizationFolderOf(std::string_view desktopLocale) {
    std::string locale(desktopLocale), modifier;
    // The modifier comes last in a locale and is taken first: cutting "sr_RS.UTF-8@latin" at the
    // dot before this would lose "latin".
    if (auto at = locale.find('@'); at != std::string::npos) {
        modifier = locale.substr(at + 1);
        locale.erase(at);
    }
    if (auto dot = locale.find('.'); dot != std::string::npos) locale.erase(dot);
    std::string language = locale, region;
    if (auto underscore = locale.find('_'); underscore != std::string::npos) {
        region = locale.substr(underscore + 1);
        language.erase(underscore);
    }
    // The result becomes part of a path in the bundle, so only letters pass here. "C" and "POSIX"
    // drop out by their length.
    if (language.size() < 2 || language.size() > 3 || !allOf(language, std::isalpha)) return std::nullopt;
    // Two letters or three digits, as in "es_419", which gives "es-419"; no region at all is fine.
    if (!region.empty() && !(region.size() == 2 && allOf(region, std::isalpha)) &&
        !(region.size() == 3 && allOf(region, std::isdigit)))
        return std::nullopt;
    // Chinese is told apart by its script, as the bundles of this system name it.
    if (language == "zh" && modifier.empty()) {
        // The region is dropped, so several locales share one folder. Plain "zh" and other regions
        // go on below and keep their own form.
        if (region == "CN" || region == "SG") return std::string("zh-Hans");
        if (region == "TW" || region == "HK" || region == "MO") return std::string("zh-Hant");
    }
    std::string script;
    if (modifier == "latin") script = "Latn";
    else if (modifier == "cyrillic") script = "Cyrl";
    else if (!modifier.empty()) return std::nullopt;
    // Script before region: "sr_RS@latin" ends as "sr-Latn-RS".
    std::string folder = language;
    if (!script.empty()) folder += "-" + script;
    if (!region.empty()) folder += "-" + region;
    return folder;
}

std::string bundleFolderStem(std::string_view name) {
    std::string stem;
    for (char c : name) {
        if (c == '/' || c == '\0' || c == '\n' || c == '\r' || c == '\t') stem += c == '/' ? '-' : ' ';
        else stem += c;
    }
    while (!stem.empty() && (stem.front() == '.' || stem.front() == ' ')) stem.erase(0, 1);
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    if (stem.size() > longestStem) {
        // A three-byte character at bytes 199 to 201 has a continuation byte at 200, so the cut
        // moves back to 199 and drops the character whole.
        std::size_t cut = longestStem;
        // Never inside a UTF-8 sequence: continuation bytes are 10xxxxxx.
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
        stem.resize(cut);
    }
    // Checked last, since trimming a name made only of dots and spaces also leaves nothing.
    if (stem.empty()) stem = "Application";
    return stem;
}

GeneratedBundleContents makeGeneratedBundleContents(const SystemDesktopEntry& entry, const GeneratedBundleInputs& inputs) {
    GeneratedBundleContents bundle;
    bundle.name = entry.entry.value("Name");
    bundle.bundleIdentifier = bundleIdentifierForDesktopFile(entry.id);
    bundle.info.desktopFileId = entry.id;
    bundle.info.entryPath = entry.listedPath;
    bundle.info.package = inputs.package;
    recordPrograms(bundle.info, inputs.programs);

    const auto executable = executableNameOf(entry.id);
    // A package may be known without its version; the bundle then carries unknownVersion as well.
    std::string version = inputs.package && !inputs.package->version.empty() ? inputs.package->version : unknownVersion;
    plist::Dictionary info{
        {"CFBundleIdentifier", bundle.bundleIdentifier},
        {"CFBundleName", bundle.name},
        {"CFBundleDisplayName", bundle.name},
        {"CFBundleShortVersionString", version},
        {"CFBundleVersion", version},
        {"CFBundleExecutable", executable},
        {"CFBundlePackageType", "APPL"},
        {"CFBundleInfoDictionaryVersion", "6.0"},
        {"CFBundleDevelopmentRegion", "en"},
    };
    if (inputs.icon) {
        const auto iconFile = "AppIcon." + inputs.icon->extension;
        info.emplace("CFBundleIconFile", iconFile);
        bundle.files.push_back({"Contents/Resources/" + iconFile, inputs.icon->bytes, 0644});
    }
    bundle.files.push_back({"Contents/MacOS/" + executable, inputs.runnerProgram, 0755});
    bundle.files.push_back({desktop::generatedEntryFile, entry.text, 0644});

    // Keyed by folder because several locales can lead to one: each folder gets a single
    // InfoPlist.strings, and two files never share a path.
    std::map<std::string, std::string> namesByFolder;
    for (const auto& [locale, name] : entry.entry.localizedValues("Name"))
        if (auto folder = localizationFolderOf(locale))
            // "zh_CN" before "zh_SG", "zh_TW" over "zh_HK": the more usual region names the folder.
            if (!namesByFolder.contains(*folder) || locale == "zh_CN" || locale == "zh_TW")
                namesByFolder[*folder] = name;
    for (const auto& [folder, name] : namesByFolder) {
        auto strings = plist::serializeStrings({{"CFBundleDisplayName", name}, {"CFBundleName", name}});
        bundle.files.push_back({"Contents/Resources/" + folder + ".lproj/InfoPlist.strings",
                                std::string(strings.begin(), strings.end()), 0644});
    }

    // The hash covers the files and the Info.plist as written without it.
    info.emplace(desktop::generatedBundleKey, bundle.info.toPropertyList());
    // First of two passes: contentHash is not set yet, and this plist stands among the files while
    // they are hashed.
    auto unhashed = plist::toXml(info);
    bundle.files.push_back({"Contents/Info.plist", unhashed ? *unhashed : std::string(), 0644});
    // Has to come before hashOf, which depends on the order. The later rewrite changes only bytes,
    // not paths, so the files stay sorted.
    std::ranges::sort(bundle.files, {}, &GeneratedFile::relative);
    bundle.info.contentHash = hashOf(bundle.files);

    // Assigned, not emplaced: the key is already there, and emplace would keep the value without
    // the hash. Anything else changed in the plist after hashing would no longer match the hash.
    info[desktop::generatedBundleKey] = bundle.info.toPropertyList();
    auto hashed = plist::toXml(info);
    for (auto& file : bundle.files)
        if (file.relative == "Contents/Info.plist") file.bytes = hashed ? *hashed : std::string();
    return bundle;
}

}  // namespace velmar::helper
