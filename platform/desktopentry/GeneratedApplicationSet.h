#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/desktopentry/GeneratedBundleInfo.h"
#include "platform/process/ApplicationProcesses.h"
#include "platform/process/ProcessInfo.h"

// What belongs to each bundle the sync made from a desktop entry, one answer for every caller
// (the running state, the quit before an uninstall, the leftover search): the processes that
// run the entry's own program or come of a start of the bundle; the folder names its leftovers
// go by and whether another installed entry could claim them too. Read from the applications
// folder; what cannot be told is never claimed.
namespace velmar::desktop {

// A bundle of the folder made from a desktop entry, as read.
struct GeneratedApplicationRecord {
    std::filesystem::path bundle;  // links resolved, as running programs show it
    std::string displayName;       // its CFBundleName
    GeneratedBundleInfo info;
    std::string startupWMClass;    // of the entry's copy
    // The entry's own program as its Exec names it (`entryOwnProgramWord`).
    std::optional<std::string> programWord;
    // Its entry's Categories name a web browser or a mail program: the profiles it keeps are
    // the user's accounts.
    bool keepsAccounts = false;
    // How the entry starts its program: the program's word and the entry's own arguments
    // (`entryOwnProgramCommand`); what tells its processes from another entry's of one program.
    std::vector<std::string> programStart{};
    // The types of documents it opens (its entry's MimeType).
    std::vector<std::string> mimeTypes{};

    // Whether the other came with the same package: removing the one's removes the other.
    bool isSameEntryPackage(const GeneratedApplicationRecord& other) const;
};

// A name the application's leftovers may go by in the home's folders.
struct LeftoverName {
    std::string name;
    // Named after the product rather than the entry: offered, never selected.
    bool isProductName = false;
    // The other installed applications whose names hold it too (their display names).
    std::vector<std::string> alsoClaimedBy{};

    bool isSelectedByDefault() const { return !isProductName && alsoClaimedBy.empty(); }
    // Where a desktop's programs keep their folders in one of their family's, a program named
    // "family-rest" keeps it as "family/rest" ("xfce4-terminal": "xfce4/terminal"); none for a
    // name without a family, or a product's.
    std::optional<std::pair<std::string, std::string>> familyFolder() const;
    bool operator==(const LeftoverName&) const = default;
};

// Whether two names are the same but for the case of their letters.
bool isSameNameIgnoringCase(std::string_view one, std::string_view other);

// How an entry of a folder goes by one of a program's names: as the program spells it (its
// entry, its package), or only in another case of its letters ("~/.config/Pluma" beside Pluma's
// "pluma"), which is no sign it is the program's.
enum class NameMatch { none, asSpelled, otherCase };
NameMatch nameMatchOf(std::string_view entry, std::string_view name);

// The one bundle, when it is the sync's: a folder of root's that no one else can write, with
// the generated key. None for any other bundle (a clone carries its original's key, and a
// user's own bundle could name any program).
std::optional<GeneratedApplicationRecord> readGeneratedApplication(const std::filesystem::path& bundle);

// The record a bundle carries, whoever owns it: a clone carries its original's. Only for what a
// bundle's own start decides for itself (its clone's home), never to trust another bundle.
std::optional<GeneratedApplicationRecord> readCarriedGeneratedApplication(const std::filesystem::path& bundle);

// The names an application's leftovers may go by (`GeneratedApplicationSet::leftoverNames`),
// without the other applications that could claim them.
std::vector<LeftoverName> ownLeftoverNames(const GeneratedApplicationRecord& application);

class GeneratedApplicationSet {
public:
    GeneratedApplicationSet() = default;
    explicit GeneratedApplicationSet(std::vector<GeneratedApplicationRecord> applications);

    // The sync's bundles of the folder (its path's links resolved); none where it cannot be read.
    static GeneratedApplicationSet readFolder(const std::filesystem::path& folder);

    const std::vector<GeneratedApplicationRecord>& applications() const { return applications_; }
    const GeneratedApplicationRecord* find(const std::filesystem::path& bundle) const;

    // The claim of a bundle on a process (`process::claimOfProcess`), with the bundle's rule
    // when it is one of the set's. `bundle` as running programs show it (links resolved).
    // `processes`: the listing the process was read in, which tells its parent (what a launcher
    // script started is the program it runs).
    process::ProcessClaim claim(const process::ProcessEntry& process, const std::filesystem::path& bundle,
                                const std::vector<process::ProcessEntry>& processes = {}) const;

    // The names a generated application's leftovers go by: its entry's id (without
    // ".desktop"), its StartupWMClass, its program's name and a program of its package its
    // wrapper runs by the package's name (Remmina's "remmina"), then the names of its product
    // (its own where they spell one of those: "qBittorrent"); each spelling once, as spelled,
    // never a shell's or interpreter's name; claimed by the other applications that go by them
    // too in any case, but for those of its own package, which its removal takes along. Empty
    // for a bundle not in the set.
    std::vector<LeftoverName> leftoverNames(const std::filesystem::path& bundle) const;

private:
    std::vector<GeneratedApplicationRecord> applications_;
    std::vector<process::GeneratedProgramRule> rules_;
};

}  // namespace velmar::desktop
