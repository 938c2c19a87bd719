/*
 * Finds out what stands between a clone and its original, and what the programs of a bundle reveal
 * about themselves. Both questions start from the generated bundle info: its package names the
 * sandbox, and its presence sends the search for programs through the bundle's desktop entry
 * rather than its program folder. Failures to read or parse are not reported; they end in an empty
 * or default result.
 */
#include "platform/desktopentry/CloneIsolation.h"

#include <fstream>
#include <iterator>

#include "platform/desktopentry/DesktopEntryFile.h"
#include "platform/desktopentry/EntryProgram.h"
#include "platform/desktopentry/ExecLine.h"
#include "platform/desktopentry/ProgramSearch.h"

namespace velmar::desktop {

namespace fsys = std::filesystem;

namespace {

constexpr std::uintmax_t largestEntry = 1024 * 1024;

// A file whose size cannot be read is refused as well, because file_size then returns the largest
// possible value, which is above the limit.
std::optional<DesktopEntryFile> readEntry(const fsys::path& file) {
    std::error_code error;
    if (!fsys::is_regular_file(file, error) || fsys::file_size(file, error) > largestEntry) return std::nullopt;
    std::ifstream stream(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    auto entry = DesktopEntryFile::parse(text);
    if (!entry) return std::nullopt;
    return std::move(*entry);
}

// The traits of the program an entry's Exec line runs, a relative path below its working folder,
// with the libraries of its own making.
ProgramTraits entryProgramTraits(const std::vector<std::string>& execWords, std::string_view searchPath,
                                 const fsys::path& workingFolder, const std::vector<fsys::path>& ownLibraries) {
    auto folders = searchFoldersOf(searchPath);
    const auto& standard = standardProgramFolders();
    folders.insert(folders.end(), standard.begin(), standard.end());
    auto word = entryOwnProgramWord(execWords);
    // Reached when the words name no program of the entry's own; the one the expanded line starts
    // is taken instead.
    if (!word) word = execProgram(expandExecWords(execWords, {}));
    const auto program = word ? locateEntryProgram(*word, workingFolder, folders) : std::nullopt;
    return program ? readProgramTraits(*program, ownLibraries) : ProgramTraits{};
}

}  // namespace

CloneIsolation cloneIsolationOf(const fsys::path& bundle) {
    CloneIsolation isolation;
    const auto generated = readGeneratedBundleInfo(bundle);
    if (generated && generated->package &&
        (generated->package->system == "flatpak" || generated->package->system == "snap"))
        isolation.sandbox = generated->package;
    return isolation;
}

ProgramTraits bundleProgramTraits(const fsys::path& bundle, std::string_view searchPath) {
    ProgramTraits traits;
    const auto generated = readGeneratedBundleInfo(bundle);
    if (auto entry = generated ? readEntry(bundle / generatedEntryFile) : std::nullopt) {
        if (auto words = splitExecLine(entry->value("Exec")))
            traits = entryProgramTraits(*words, searchPath, entry->value("Path"), generated->programLibraries);
        // Returns even when Exec could not be split, with default traits; the program folder below
        // serves bundles without generated info or with an unreadable entry.
        return traits;
    }
    std::error_code error;
    // A missing folder sets `error` and yields an empty range, so the traits stay at their
    // defaults. Several programs have their traits merged.
    for (const auto& file : fsys::directory_iterator(bundle / "Contents/MacOS", error))
        if (fsys::is_regular_file(file.path(), error)) traits |= readProgramTraits(file.path());
    return traits;
}

}  // namespace velmar::desktop
