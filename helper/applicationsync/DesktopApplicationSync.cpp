#include "helper/applicationsync/DesktopApplicationSync.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "helper/applicationsync/ApplicationsFolder.h"
#include "helper/applicationsync/GeneratedBundleContents.h"
#include "helper/applicationsync/IconLookup.h"
#include "helper/applicationsync/OwningPackages.h"
#include "platform/values/Try.h"

namespace velmar::helper {

namespace fsys = std::filesystem;

namespace {

constexpr std::uint64_t largestRunner = 16ull * 1024 * 1024;

std::string lowerCased(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// This product's own entries: the application itself, its other edition and its clones are
// never made into bundles of the system.
bool isOwnProduct(const std::string& identifier) {
    auto lower = lowerCased(identifier);
    return lower == "com.ostry.velma" || lower == "com.ostry.velmakit" || lower.starts_with("com.ostry.velma.");
}

bool lies(const fsys::path& path, const fsys::path& folder) {
    auto text = path.lexically_normal().string();
    auto prefix = folder.lexically_normal().string();
    return text.starts_with(prefix.ends_with('/') ? prefix : prefix + "/");
}

// The name a bundle takes: "<Name>.app" while no other bundle holds it, else with its entry's
// id, else numbered.
std::string chooseFolderName(const GeneratedBundleContents& contents, const std::set<std::string>& taken) {
    const auto stem = bundleFolderStem(contents.name);
    auto id = contents.info.desktopFileId;
    if (id.ends_with(".desktop")) id.resize(id.size() - 8);
    std::vector<std::string> choices{stem + ".app", stem + " (" + bundleFolderStem(id) + ").app"};
    for (const auto& choice : choices)
        if (!taken.contains(choice)) return choice;
    for (int number = 2;; ++number)
        if (auto choice = stem + " " + std::to_string(number) + ".app"; !taken.contains(choice)) return choice;
}

}  // namespace

DesktopApplicationSync::DesktopApplicationSync(Options options) : options_(std::move(options)) {}

Expected<ApplicationSyncReport> DesktopApplicationSync::run() const {
    auto log = [&](std::string_view text) {
        if (options_.log) options_.log(text);
    };
    const auto applications = options_.paths.resolve("/Applications");
    auto entries = readSystemDesktopEntries(
        options_.paths, options_.dataFolders,
        [&](const fsys::path& file, std::string_view why) { log(file.string() + ": left out: " + std::string(why)); },
        options_.programFolders);
    // Without the runner no bundle can be made; nothing is touched then, not even removals.
    std::optional<std::string> runner;
    if (!entries.empty()) {
        runner = readRootOwnedFile(options_.runnerProgram, largestRunner);
        if (!runner)
            return failure(options_.runnerProgram.string() + ": the program that runs an entry cannot be read");
    }
    OwningPackages packages(options_.paths);
    // One decoding child for the whole sync (the icons are files of root's), ended with it.
    auto decoder = options_.pictureDecoding
                       ? options_.pictureDecoding()
                       : std::make_unique<image::ConfinedDecoder>(options_.imageDecoder, options_.decoderLimits);
    const IconDecoding iconDecoding{*decoder, log, options_.iconPictures.get()};
    if (options_.iconPictures) options_.iconPictures->beginSync();
    std::map<std::string, GeneratedBundleContents> wanted;
    for (const auto& entry : entries) {
        if (lies(entry.program, applications)) continue;
        GeneratedBundleInputs inputs;
        inputs.runnerProgram = *runner;
        inputs.package = packages.ownerOf(entry);
        inputs.programs = packages.programsOf(entry, inputs.package);
        inputs.icon = findEntryIcon(entry.entry.value("Icon"), options_.paths, options_.dataFolders.folders,
                                    iconDecoding, options_.iconTheme);
        auto contents = makeGeneratedBundleContents(entry, inputs);
        if (isOwnProduct(contents.bundleIdentifier)) continue;
        wanted.emplace(entry.id, std::move(contents));
    }
    if (options_.iconPictures) options_.iconPictures->endSync();

    ApplicationSyncReport report;
    auto openedFolder = ApplicationsFolder::open(options_.paths, !wanted.empty());
    // With nothing to add, a folder that is not root's alone holds no bundle of the sync's.
    if (!openedFolder && wanted.empty()) return report;
    auto opened = VELMAR_TRY(std::move(openedFolder));
    if (!opened) return report;
    auto& folder = *opened;

    std::map<std::string, ExistingGeneratedBundle> existing;
    for (auto& bundle : folder.generatedBundles()) {
        auto id = bundle.info.desktopFileId;
        // Two bundles of one entry (left by hand): the second is one too many.
        if (existing.contains(id) || !wanted.contains(id)) {
            if (auto removed = folder.remove(bundle.folderName); !removed)
                log(bundle.folderName + ": cannot be removed: " + removed.error().message);
            else
                ++report.removed;
            continue;
        }
        existing.emplace(std::move(id), std::move(bundle));
    }

    for (const auto& [id, contents] : wanted) {
        auto found = existing.find(id);
        auto taken = folder.names();
        if (found != existing.end()) taken.erase(found->second.folderName);
        // A bundle keeps its name while that is still the right one for its entry.
        auto name = found != existing.end() && chooseFolderName(contents, taken) == found->second.folderName
                        ? found->second.folderName
                        : chooseFolderName(contents, taken);
        if (found != existing.end() && found->second.info.contentHash == contents.info.contentHash &&
            name == found->second.folderName) {
            ++report.unchanged;
            continue;
        }
        Status done = folder.stage(contents, name);
        if (done) {
            if (found == existing.end()) done = folder.commitNew(name);
            else if (name == found->second.folderName) done = folder.commitReplacing(name);
            else done = folder.commitRenaming(name, found->second.folderName);
        }
        if (!done) {
            log(name + ": cannot be written: " + done.error().message);
            continue;
        }
        ++(found == existing.end() ? report.added : report.updated);
    }
    return report;
}

}  // namespace velmar::helper
