/*
 * Picks out of a home folder's listing the dot-entries that belong to one program. Each entry is
 * first compared with the application's names, then with the files the program itself names, and
 * last with a fixed table of profile folders. The first of these sources to match gives the entry
 * its basis, so a later one cannot override it.
 */
#include "platform/desktopentry/ProgramHomeEntries.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "platform/desktopentry/ProgramTraits.h"

namespace velmar::desktop {

namespace {

// Programs whose profiles lie in a folder named after their maker rather than after them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> knownProfileFolders{{
    {"firefox", "mozilla"},
    {"firefox-esr", "mozilla"},
    {"iceweasel", "mozilla"},
    {"seamonkey", "mozilla"},
}};

}  // namespace

// The comparison is exact and in full: "firefox-esr" needs its own row, and a path or another case
// finds nothing.
std::optional<std::string> knownProfileFolderName(const std::string& programFileName) {
    for (const auto& [program, folder] : knownProfileFolders)
        if (programFileName == program) return std::string(folder);
    return std::nullopt;
}

std::vector<ProgramHomeEntry> programHomeEntries(const std::vector<LeftoverName>& names,
                                                 const std::set<std::string>& namedHomeFiles,
                                                 const std::optional<std::string>& programFileName,
                                                 const std::vector<std::string>& homeListing) {
    const auto profile = programFileName ? knownProfileFolderName(*programFileName) : std::nullopt;
    std::vector<ProgramHomeEntry> entries;
    for (const auto& entry : homeListing) {
        // The size test comes first because front() needs a non-empty string; it also drops "."
        // itself.
        if (entry.size() < 2 || entry.front() != '.' || entry == ".." || isSharedHomeName(entry.substr(1))) continue;
        // Views the listing's own string, which outlives the loop; a view of entry.substr(1) would
        // dangle.
        const std::string_view bare = std::string_view(entry).substr(1);
        std::optional<ProgramHomeEntry> found;
        // The best of the names it goes by: as spelled before another case, the program's before
        // its product's.
        auto rank = [](NameMatch match, const LeftoverName& name) {
            // Spelling outweighs the sort of name: 3 for a program name as spelled, 2 for a
            // product name as spelled, then 1 and 0 for the same in another case.
            return (match == NameMatch::asSpelled ? 2 : 0) + (name.isProductName ? 0 : 1);
        };
        // Starts below the lowest rank, so a product name in another case (0) can still be taken.
        // On a tie the earlier name stays.
        int best = -1;
        for (const auto& name : names) {
            const auto match = nameMatchOf(bare, name.name);
            if (match == NameMatch::none || rank(match, name) <= best) continue;
            best = rank(match, name);
            found = ProgramHomeEntry{entry,
                                     name.isProductName ? ProgramHomeEntry::Basis::productName
                                                        : ProgramHomeEntry::Basis::programName,
                                     name.alsoClaimedBy, match == NameMatch::otherCase};
        }
        // These names carry their dot, so the whole entry is looked up; the profile folder below
        // has none and is compared with the bare name.
        if (!found && namedHomeFiles.contains(entry)) found = ProgramHomeEntry{entry, ProgramHomeEntry::Basis::namedByProgram};
        if (!found && profile && bare == *profile) found = ProgramHomeEntry{entry, ProgramHomeEntry::Basis::knownProfile};
        if (found) entries.push_back(std::move(*found));
    }
    return entries;
}

}  // namespace velmar::desktop
