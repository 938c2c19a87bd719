#include "platform/desktopentry/CloneIsolation.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/desktopentry/DesktopEntryFile.h"
#include "platform/desktopentry/EntryProgram.h"
#include "platform/desktopentry/ExecLine.h"
#include "platform/desktopentry/ProgramSearch.h"

namespace velmar::desktop {

namespace fsys = std::filesystem;

namespace {

constexpr std::uintmax_t largestEntry = 1024 * 1024;

std::optional<DesktopEntryFile> readEntry(const fsys::path& file) {
    std::error_code error;
    if (!fsys::is_regular_file(file, error) || fsys::file_size(file, error) > largestEntry) return std::nullopt;
    std::ifstream stream(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    auto entry = DesktopEntryFile::parse(text);
    if (!entry) return std::nullopt;
    return std::move(*entry);
}

bool isRegularFile(const fsys::path& path) {
    std::error_code error;
    return fsys::is_regular_file(path, error);
}

}  // namespace

ProgramTraits entryProgramTraits(const std::vector<std::string>& execWords, TraitsDepth depth,
                                 std::string_view searchPath, const fsys::path& workingFolder) {
    auto folders = searchFoldersOf(searchPath);
    const auto& standard = standardProgramFolders();
    folders.insert(folders.end(), standard.begin(), standard.end());
    // The entry's own program: the script an interpreter runs, the command behind `env` or a
    // shell's "-c". Where it names none (an interpreter alone), the interpreter is all there is.
    auto word = entryOwnProgramWord(execWords);
    if (!word) word = execProgram(expandExecWords(execWords, {}));
    const auto program = word ? locateEntryProgram(*word, workingFolder, folders) : std::nullopt;
    return program ? readProgramTraits(*program, depth) : ProgramTraits{};
}

CloneIsolation cloneIsolationOf(const fsys::path& bundle, TraitsDepth depth, std::string_view searchPath) {
    CloneIsolation isolation;
    const auto generated = readGeneratedBundleInfo(bundle);
    if (generated && generated->package &&
        (generated->package->system == "flatpak" || generated->package->system == "snap")) {
        isolation.sandbox = generated->package;
        return isolation;
    }
    ProgramTraits traits;
    bool activatable = false;
    if (auto entry = generated ? readEntry(bundle / generatedEntryFile) : std::nullopt) {
        activatable = entry->boolean("DBusActivatable");
        if (auto words = splitExecLine(entry->value("Exec")))
            traits = entryProgramTraits(*words, depth, searchPath, entry->value("Path"));
    } else {
        std::error_code error;
        for (const auto& file : fsys::directory_iterator(bundle / "Contents/MacOS", error))
            if (isRegularFile(file.path())) traits |= readProgramTraits(file.path(), depth);
    }
    isolation.ownSessionBus = activatable || traits.singleInstanceThroughBus || traits.usesDesktopSettings;
    isolation.sharedHomeFiles.assign(traits.homeFiles.begin(), traits.homeFiles.end());
    isolation.usesNoXdgFolders = depth == TraitsDepth::everything && !traits.usesXdgFolders;
    return isolation;
}

}  // namespace velmar::desktop
