/*
 * Works out which paths may belong to an application, from its identifiers, names and entitlement
 * groups, and gives each a kind, a risk and a mark for selection by default. Some of the engine's
 * methods here only compose well-known paths, without looking whether they exist; others list a
 * folder and keep the names that match. mergeCandidate folds proposals of the same kind and path
 * into one, describeUserFiles withdraws the default selection by what was found inside, and
 * candidatePrecedes gives the order. A doubt in any of these steps takes the selection away and
 * does not remove the entry.
 */
#include <algorithm>
#include <set>

#include "helper/appuninstall/ApplicationUninstallEngine.h"
#include "helper/appuninstall/LinkFreeReads.h"
#include "helper/appuninstall/ResidualDiscovery.h"
#include "helper/shared/FileUtilities.h"

namespace velmar::helper {

namespace fsys = std::filesystem;
using Kind = protocol::ApplicationUninstallItemKind;
using Risk = protocol::ApplicationUninstallItemRisk;

namespace {

// The text strictly between `prefix` and `suffix` of a name, when both frame it.
std::optional<std::string_view> framedText(std::string_view name, std::string_view prefix, std::string_view suffix) {
    // Something must stand between the two: "App_.plist" with "App_" and ".plist" is 10 characters
    // against 4 + 6 and gives none. The length test also keeps prefix and suffix from sharing
    // characters.
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return std::nullopt;
    return name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
}

// Whether `text` begins with the date stamp the system writes after a process's name in a
// report's name: "YYYY-MM-DD-HHMMSS", then the end or "_" (the host), "." or "-" (a
// counter); or a year alone. "intl_2024-…" (of a process named "notes-intl") has none.
bool beginsWithReportDateStamp(std::string_view text) {
    auto digits = [&](std::size_t at, std::size_t count) {
        // The length is tested first, so a text too short is simply not digits.
        return text.size() >= at + count &&
               std::all_of(text.begin() + at, text.begin() + at + count, [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(0, 4)) return false;
    // The year counts alone only when nothing follows: "2024" passes, "2024x" does not.
    if (text.size() == 4) return true;
    // Year, month and day with a hyphen after each, then six digits of time: 4 + 1 + 2 + 1 + 2 + 1
    // + 6.
    constexpr std::size_t stampLength = 17;
    if (!(text[4] == '-' && digits(5, 2) && text[7] == '-' && digits(8, 2) && text[10] == '-' && digits(11, 6)))
        return false;
    // Here the text holds at least 17 characters, so the one after the stamp is looked at only
    // when there is one. "2024-03-05-142530_host" passes, a further digit in place of "_" does
    // not.
    return text.size() == stampLength || std::string_view("_.-").find(text[stampLength]) != std::string_view::npos;
}

// A report of the process `id`: named after it alone, or after it and its date stamp.
bool isReportOf(std::string_view base, std::string_view id) {
    if (base == id) return true;
    // The length test makes sure there is a character after the id to look at. That separator
    // keeps "Notes" from claiming a report of "Notes2".
    if (base.size() <= id.size() || !base.starts_with(id) || (base[id.size()] != '_' && base[id.size()] != '-'))
        return false;
    // Skips the separator too: "Notes_2024-03-05-142530" leaves "2024-03-05-142530" to be checked.
    return beginsWithReportDateStamp(base.substr(id.size() + 1));
}

}  // namespace

// Gives the usual places in the home Library for one identifier, whether or not they exist. Only
// those of the primary identifier are selected by default.
std::vector<ApplicationUninstallCandidate> ApplicationUninstallEngine::collectCandidates(const std::string& id,
                                                                                        bool isPrimary) const {
    const auto library = homeDirectory_ / "Library";
    const std::vector<std::pair<Kind, std::string>> fixed{
        {Kind::container, "Containers/" + id},
        {Kind::preference, "Preferences/" + id + ".plist"},
        {Kind::cache, "Caches/" + id},
        {Kind::log, "Logs/" + id},
        {Kind::cookie, "Cookies/" + id + ".binarycookies"},
        {Kind::cookie, "Cookies/" + id},
        {Kind::savedApplicationState, "Saved Application State/" + id + ".savedState"},
        {Kind::httpStorage, "HTTPStorages/" + id},
        {Kind::webKit, "WebKit/" + id},
        {Kind::applicationScript, "Application Scripts/" + id},
        {Kind::applicationSupport, "Application Support/" + id},
    };
    std::vector<ApplicationUninstallCandidate> candidates;
    for (const auto& [kind, relative] : fixed) candidates.push_back({kind, library / relative, Risk::normal, isPrimary});
    const auto byHost = library / "Preferences/ByHost";
    for (const auto& name : visibleEntryNames(byHost)) {
        // A per-host preference is named by the identifier, a UUID and ".plist". For the id
        // "com.a.app" the file "com.a.app.helper.plist" leaves "helper", which is no UUID, so
        // another program's settings are not taken.
        auto middle = framedText(name, id + ".", ".plist");
        if (middle && Uuid::parse(*middle)) candidates.push_back({Kind::preferenceByHost, byHost / name, Risk::normal, isPrimary});
    }
    return candidates;
}

// Finds reports of any of the identifiers by file name alone. They are proposed but not selected.
std::vector<ApplicationUninstallCandidate> ApplicationUninstallEngine::diagnosticReportCandidates(
    const std::vector<std::string>& identifiers) const {
    static const std::set<std::string> reportExtensions{"crash", "diag", "hang", "ips", "spin"};
    const auto folder = homeDirectory_ / "Library/DiagnosticReports";
    std::vector<ApplicationUninstallCandidate> candidates;
    for (const auto& name : visibleEntryNames(folder)) {
        const fsys::path file(name);
        // The set holds lower-case extensions without a dot, so that is the form the helper has to
        // return.
        if (!reportExtensions.contains(lowerCasedExtension(file))) continue;
        // Only the last extension goes, so the dots inside an identifier such as "com.a.app" stay.
        const auto base = file.stem().string();
        for (const auto& id : identifiers)
            if (isReportOf(base, id)) {
                candidates.push_back({Kind::log, folder / name, Risk::normal, false});
                // One match is enough; without this, a report fitting two identifiers would be
                // listed twice.
                break;
            }
    }
    return candidates;
}

std::vector<ApplicationUninstallCandidate> ApplicationUninstallEngine::darwinCacheCandidates(
    const std::vector<std::string>& identifiers, const std::string& primary) const {
    std::vector<ApplicationUninstallCandidate> candidates;
    // Pairs each folder with each identifier, so 2 folders and 3 identifiers give 6 candidates;
    // those of the primary one are selected.
    for (const auto& folder : perUserDarwinFolders())
        for (const auto& id : identifiers) candidates.push_back({Kind::cache, folder / id, Risk::normal, id == primary});
    return candidates;
}

// Goes by names instead of identifiers. Only the folder named exactly like the display name is
// selected by default, the other names being weaker evidence.
std::vector<ApplicationUninstallCandidate> ApplicationUninstallEngine::applicationSupportCandidates(
    const std::vector<std::string>& names, const std::string& displayName) const {
    std::vector<ApplicationUninstallCandidate> candidates;
    if (names.empty()) return candidates;
    const auto support = homeDirectory_ / "Library/Application Support";
    for (const auto& name : names)
        candidates.push_back({Kind::applicationSupport, support / name, Risk::normal, name == displayName});
    const auto crashReporter = support / "CrashReporter";
    for (const auto& file : visibleEntryNames(crashReporter)) {
        if (!file.ends_with(".plist")) continue;
        for (const auto& name : names) {
            // The UUID test keeps similar names apart: for "Notes", the file "Notes_Beta_" plus a
            // UUID leaves "Beta_" in front of the UUID and is refused.
            auto middle = framedText(file, name + "_", ".plist");
            if (middle && Uuid::parse(*middle)) {
                candidates.push_back({Kind::log, crashReporter / file, Risk::normal, false});
                break;
            }
        }
    }
    return candidates;
}

// Group containers can be shared between applications, so they carry high risk and are not
// selected.
EngineResult<std::vector<ApplicationUninstallCandidate>> ApplicationUninstallEngine::groupContainerCandidates(
    const fsys::path& url) const {
    auto groups = configuration_.entitlementGroupIdentifiers(url);
    // Failing to read the entitlements is passed on as an error, so the caller can tell it from an
    // application without groups. A group id that is not a valid identifier is merely left out
    // below.
    if (!groups) return unexpected(std::move(groups).error());
    std::vector<ApplicationUninstallCandidate> candidates;
    for (const auto& id : *groups)
        if (isValidBundleIdentifier(id))
            candidates.push_back({Kind::groupContainer, homeDirectory_ / "Library/Group Containers" / id, Risk::high, false});
    return candidates;
}

// Covers data kept under names that cannot be derived from the identifier, by way of a fixed
// table. Account data and developer data are at stake, so no entry is selected by default.
std::vector<ApplicationUninstallCandidate> ApplicationUninstallEngine::specialApplicationCandidates(
    const std::string& primary) const {
    struct Known {
        std::string_view identifier;
        Kind kind;
        Risk risk;
        std::vector<std::string_view> paths;
    };
    // Paths are relative to the home folder and must not begin with "/": joining an absolute path
    // would discard the home folder.
    static const std::vector<Known> known{
        // With the folders the same browsers keep on Linux.
        {"com.google.Chrome", Kind::chromeData, Risk::accountData,
         {"Library/Caches/Google/Chrome", "Library/Application Support/Google/Chrome", ".cache/google-chrome",
          ".config/google-chrome"}},
        {"com.google.Chrome.beta", Kind::chromeData, Risk::accountData,
         {"Library/Caches/Google/Chrome Beta", "Library/Application Support/Google/Chrome Beta",
          ".cache/google-chrome-beta", ".config/google-chrome-beta"}},
        {"com.google.Chrome.dev", Kind::chromeData, Risk::accountData,
         {"Library/Caches/Google/Chrome Dev", "Library/Application Support/Google/Chrome Dev",
          ".cache/google-chrome-unstable", ".config/google-chrome-unstable"}},
        {"com.google.Chrome.canary", Kind::chromeData, Risk::accountData,
         {"Library/Caches/Google/Chrome Canary", "Library/Application Support/Google/Chrome Canary"}},
        // The profiles and account data of the other programs the system knows by identifier,
        // where their Linux builds keep them.
        {"org.chromium.chromium", Kind::chromeData, Risk::accountData, {".config/chromium", ".cache/chromium"}},
        {"com.microsoft.edgemac", Kind::chromeData, Risk::accountData, {".config/microsoft-edge", ".cache/microsoft-edge"}},
        {"com.microsoft.edgemac.beta", Kind::chromeData, Risk::accountData,
         {".config/microsoft-edge-beta", ".cache/microsoft-edge-beta"}},
        {"com.microsoft.edgemac.dev", Kind::chromeData, Risk::accountData,
         {".config/microsoft-edge-dev", ".cache/microsoft-edge-dev"}},
        {"com.brave.Browser", Kind::chromeData, Risk::accountData,
         {".config/BraveSoftware/Brave-Browser", ".cache/BraveSoftware/Brave-Browser"}},
        {"com.brave.Browser.beta", Kind::chromeData, Risk::accountData,
         {".config/BraveSoftware/Brave-Browser-Beta", ".cache/BraveSoftware/Brave-Browser-Beta"}},
        {"com.brave.Browser.nightly", Kind::chromeData, Risk::accountData,
         {".config/BraveSoftware/Brave-Browser-Nightly", ".cache/BraveSoftware/Brave-Browser-Nightly"}},
        {"com.hnc.Discord", Kind::applicationSupport, Risk::accountData, {".config/discord"}},
        {"com.tdesktop.Telegram", Kind::applicationSupport, Risk::accountData, {".local/share/TelegramDesktop"}},
        {"com.tinyspeck.slackmacgap", Kind::applicationSupport, Risk::accountData, {".config/Slack"}},
        {"org.whispersystems.signal-desktop", Kind::applicationSupport, Risk::accountData, {".config/Signal"}},
        {"com.tencent.qq", Kind::applicationSupport, Risk::accountData, {".config/QQ"}},
        {"com.apple.dt.Xcode", Kind::xcodeData, Risk::high,
         {"Library/Developer/Xcode/DerivedData", "Library/Developer/Xcode/Archives", "Library/Developer/Xcode/UserData",
          "Library/Developer/CoreSimulator"}},
    };
    std::vector<ApplicationUninstallCandidate> candidates;
    for (const auto& entry : known)
        if (entry.identifier == primary)
            for (auto relative : entry.paths) candidates.push_back({entry.kind, homeDirectory_ / relative, entry.risk, false});
    return candidates;
}

// Two candidates are the same when kind and standardized path agree; one path under two kinds
// stays two entries.
std::string candidateKey(const ApplicationUninstallCandidate& candidate) {
    // A path cannot contain a NUL, so it marks clearly where the kind ends. It is added as a
    // character, since the string literal "\0" would append nothing.
    return std::string(protocol::wireName(candidate.kind)) + '\0' + standardizedPath(candidate.url).string();
}

// Adds a candidate, or folds it into the one with the same key. Used for every addition, it keeps
// keys unique in the list, which is why the loop can return at the first match.
void mergeCandidate(std::vector<ApplicationUninstallCandidate>& merged, const ApplicationUninstallCandidate& candidate) {
    const auto key = candidateKey(candidate);
    for (auto& stored : merged)
        if (candidateKey(stored) == key) {
            // Collects the names of both sides without repeats, before stored may be overwritten:
            // A, B merged with B, C gives A, B, C.
            auto sharedWith = stored.sharedWith;
            for (const auto& name : candidate.sharedWith)
                if (std::ranges::find(sharedWith, name) == sharedWith.end()) sharedWith.push_back(name);
            // The later proposal replaces the stored one, its risk included, except where that
            // would turn a selected entry into an unselected one.
            if (!(stored.isSelectedByDefault && !candidate.isSelectedByDefault)) stored = candidate;
            // What another application may claim is never selected, whoever else proposed it.
            stored.sharedWith = std::move(sharedWith);
            // Has to follow the replacement above, which may have copied in a candidate marked as
            // selected.
            if (!stored.sharedWith.empty()) stored.isSelectedByDefault = false;
            return;
        }
    merged.push_back(candidate);
}

// Puts the tally of user files into the plan item and withdraws its default selection where the
// contents are not plainly the program's own. It can take a selection away but never grants one.
void describeUserFiles(protocol::ApplicationUninstallPlanItem& item, const desktop::UserFileTally& userFiles) {
    // The application itself and caches keep their selection whatever the tally says.
    if (item.kind == Kind::application || item.kind == Kind::cache) return;
    using UserFile = protocol::ApplicationUninstallUserFileKind;
    auto wireKind = [](desktop::UserFileKind kind) {
        // There is no default branch, so a compiler that checks enum switches can point out a kind
        // added later and not mapped here.
        switch (kind) {
            case desktop::UserFileKind::passwordDatabase: return UserFile::passwordDatabase;
            case desktop::UserFileKind::mail: return UserFile::mail;
            case desktop::UserFileKind::key: return UserFile::key;
            case desktop::UserFileKind::database: return UserFile::database;
            case desktop::UserFileKind::media: return UserFile::media;
            case desktop::UserFileKind::document: return UserFile::document;
            case desktop::UserFileKind::openedDocument: return UserFile::openedDocument;
            case desktop::UserFileKind::note: return UserFile::note;
            case desktop::UserFileKind::savedLogin: return UserFile::savedLogin;
            case desktop::UserFileKind::userTemplate: return UserFile::userTemplate;
            case desktop::UserFileKind::certificate: return UserFile::certificate;
            case desktop::UserFileKind::userMade: return UserFile::userMade;
        }
        // Reached only by a value outside the listed kinds, which is then shown as a document
        // rather than dropped.
        return UserFile::document;
    };
    // Starts afresh, so describing an item again does not list its counts twice.
    item.userFiles.clear();
    for (const auto& [kind, count] : userFiles.counts) item.userFiles.push_back({wireKind(kind), count});
    // Said only where it is why the item is not selected.
    item.isContentUnknown = !userFiles.complete && item.isSelectedByDefault;
    // Must stay after isContentUnknown is set, because that line reads the selection as it stood
    // before this one clears it.
    if (!userFiles.isProgramsOwn()) item.isSelectedByDefault = false;
}

// Sorts the application first, then by kind, then by path. Two applications precede neither each
// other nor themselves, which keeps this a valid ordering for the standard sorting functions.
bool candidatePrecedes(const ApplicationUninstallCandidate& a, const ApplicationUninstallCandidate& b) {
    if (a.kind == Kind::application) return b.kind != Kind::application;
    if (b.kind == Kind::application) return false;
    // Kinds are compared by wire name, so reordering the enum does not change the order of a plan.
    const auto aKind = protocol::wireName(a.kind), bKind = protocol::wireName(b.kind);
    if (aKind != bKind) return aKind < bKind;
    // Compares the standardized form, as candidateKey does, so two spellings of one path rank as
    // equal.
    return standardizedPath(a.url).string() < standardizedPath(b.url).string();
}

}  // namespace velmar::helper
