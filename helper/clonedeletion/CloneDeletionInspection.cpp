/*
 * Finds what deleting a clone would remove and registers it as a plan. Candidate paths are built
 * from the validated identity, partly as fixed locations and partly by listing folders, and then
 * each is looked up, checked for type and owner, and measured. Missing candidates drop out, while
 * a candidate that fails a check ends the inspection without a plan. The recorded device, inode,
 * owner and type are what the execution later compares, so both sides must read them the same way.
 * Nothing is deleted here.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <set>

#include "helper/clonedeletion/CloneDeletionEngine.h"

#include "helper/protocol/LimitedJson.h"
#include "helper/shared/FileUtilities.h"
#include "platform/fs/FolderWalk.h"
#include "platform/values/Try.h"

namespace velmar::helper {

using protocol::CloneDeletionIdentity;
using protocol::CloneDeletionItemKind;
using protocol::CloneDeletionItemSizeState;
using protocol::CloneDeletionPlanItem;
using protocol::HelperErrorCode;
using protocol::InspectCloneDeletionRequest;
using protocol::InspectCloneDeletionResponse;

namespace {

namespace fsys = std::filesystem;

// O_NOFOLLOW makes the open fail on a link and O_DIRECTORY on anything but a folder, so an entry
// swapped for either is not measured.
constexpr int folderFlags = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;

// A path that may hold the clone's data.
struct Candidate {
    // Also becomes the first part of the item's ID, so it is part of what the client sees.
    CloneDeletionItemKind kind;
    fsys::path url;
};

// The names in one folder of the area that `takes` takes, hidden ones left out; none when it
// cannot be listed. The folder is read as it lists its names, and the names kept stop one past
// what a plan may hold (such a plan is refused): a folder of the user's costs the daemon as much
// whatever its size.
std::vector<std::string> visibleNames(const CloneDataArea& area, const fsys::path& folder,
                                      const std::function<bool(const std::string&)>& takes) {
    std::vector<std::string> names;
    auto opened = area.openFolder(folder);
    // A folder that is absent or cannot be opened just adds no candidates; it does not fail the
    // inspection.
    if (!opened) return names;
    auto stream = fs::FolderStream::open(opened->get());
    if (!stream) return names;
    // Using <= lets the list reach the maximum plus one, which is what tells an oversized result
    // from one that exactly fits.
    for (auto entry = stream->next(); entry && *entry && names.size() <= protocol::maximumPlanItemCount;
         entry = stream->next())
        if (!(*entry)->name.starts_with(".") && takes((*entry)->name)) names.push_back(std::move((*entry)->name));
    return names;
}

// "name.ext": the text after the last dot of a name that has one past its first character.
std::optional<std::pair<std::string, std::string>> splitExtension(const std::string& name) {
    // "b_1.ips" gives "b_1" and "ips", and "a.b.ips" splits at its last dot only. "ips", ".ips"
    // and "b." give none.
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
    return std::pair{name.substr(0, dot), name.substr(dot + 1)};
}

// Changes ASCII letters only, so the result does not depend on a locale and the bytes of UTF-8
// names stay as they are.
std::string lowerCased(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

class CloneDeletionInspection {
public:
    CloneDeletionInspection(const CloneDeletionEngine& engine, const InspectCloneDeletionRequest& request)
        : engine_(engine), area_(engine.area()), request_(request) {}

    EngineResult<InspectCloneDeletionResponse> run() {
        // Validation comes first because the bundle identifier and short ID are joined into paths
        // below.
        const auto identity = VELMAR_TRY(
            protocol::CloneIdentity::validated(request_.cloneID, request_.shortID, request_.bundleIdentifier));
        const auto b = identity.bundleIdentifier();
        // A clone without a display name is shown under its bundle identifier.
        const auto displayName = VELMAR_TRY(engine_.cloneEngine().verifiedCloneManifest(request_));
        const CloneDeletionIdentity clone{request_.cloneID, identity.shortID, b, displayName.value_or(b)};

        std::vector<CloneDeletionPlanTarget> targets;
        for (const auto& candidate : candidates(b, identity.shortID)) {
            // No value means there is nothing at that path. An error returns from run at once, so
            // no plan is registered that leaves out a refused entry.
            if (auto target = VELMAR_TRY(makeTarget(candidate))) targets.push_back(std::move(*target));
        }
        // A running clone does not stop the inspection; the state is recorded in the plan and
        // reported in the response.
        const bool running = VELMAR_TRY(engine_.cloneEngine().isCloneRunning(request_));
        // Checked before registering, so a plan with too many targets never enters the registry.
        if (targets.size() > protocol::maximumPlanItemCount) return unexpected(planTooLargeFailure(targets.size()));

        // The registry supplies the ID and the times, and the callback builds the plan around
        // them. The response is filled from the plan that comes back, so it lists exactly what was
        // registered.
        const auto plan = engine_.registry().registerPlan(engine_.userID(), [&](const PlanStamp& stamp) {
            return CloneDeletionPlan{stamp.planID, engine_.userID(), engine_.groupID(),
                                     area_.homeDirectory().string(), request_, clone, running, targets,
                                     stamp.createdAt, stamp.expiresAt};
        });
        InspectCloneDeletionResponse response{plan.planID, clone, running, {}, plan.expiresAt};
        for (const auto& target : plan.targets) response.items.push_back(target.item);
        // A plan whose answer cannot be sent would only wait for its expiry.
        if (!protocol::fitsInOneReply(response)) {
            // Whether the reply fits is known only once it holds the plan's ID and items, so the
            // plan is registered first and taken back here. The client never learns its ID.
            engine_.registry().take(engine_.userID(), plan.planID);
            return unexpected(planTooLargeFailure(response.items.size()));
        }
        return response;
    }

private:
    // Builds paths without asking whether anything is there; makeTarget drops the missing ones.
    // The order here is the order of the plan's targets and of the items in the response.
    std::vector<Candidate> candidates(const std::string& b, const std::string& shortID) const {
        const auto& library = area_.libraryDirectory();
        std::vector<Candidate> all{
            {CloneDeletionItemKind::managedClone, protocol::clonesRootOf(area_.homeDirectory()) / ("c" + shortID)},
            {CloneDeletionItemKind::container, library / ("Containers/" + b + "/Data")},
            {CloneDeletionItemKind::preference, library / ("Preferences/" + b + ".plist")},
            {CloneDeletionItemKind::cache, library / ("Caches/" + b)},
            {CloneDeletionItemKind::log, library / ("Logs/" + b)},
            {CloneDeletionItemKind::cookie, library / ("Cookies/" + b)},
            {CloneDeletionItemKind::cookie, library / ("Cookies/" + b + ".binarycookies")},
            {CloneDeletionItemKind::savedApplicationState, library / ("Saved Application State/" + b + ".savedState")},
            {CloneDeletionItemKind::httpStorage, library / ("HTTPStorages/" + b)},
            {CloneDeletionItemKind::webKit, library / ("WebKit/" + b)},
            {CloneDeletionItemKind::applicationScript, library / ("Application Scripts/" + b)},
            {CloneDeletionItemKind::applicationSupport, library / ("Application Support/" + b)},
        };
        // These three have to read folders, because part of the name or of the path cannot be
        // derived from the bundle identifier.
        for (auto more : {&CloneDeletionInspection::byHostPreferenceCandidates,
                           &CloneDeletionInspection::diagnosticReportCandidates,
                           &CloneDeletionInspection::darwinCacheCandidates}) {
            auto found = (this->*more)(b);
            all.insert(all.end(), found.begin(), found.end());
        }
        // A path met twice is listed once, at its first place.
        std::set<fsys::path> seen;
        // Paths are compared in standardized form, so two spellings of one path count as the same.
        // The kind of the first one is kept, and no target is recorded or counted twice.
        std::vector<Candidate> unique;
        for (auto& candidate : all)
            if (seen.insert(standardizedPath(candidate.url)).second) unique.push_back(std::move(candidate));
        return unique;
    }

    std::vector<Candidate> byHostPreferenceCandidates(const std::string& b) const {
        const auto folder = area_.libraryDirectory() / "Preferences/ByHost";
        const auto prefix = b + ".";
        std::vector<Candidate> found;
        // Takes "<b>.<UUID>.plist" only. Requiring a UUID in the middle keeps out
        // "<b>.helper.plist", which may belong to another program whose identifier merely starts
        // with this one.
        for (const auto& name : visibleNames(area_, folder, [&](const std::string& name) {
                 // The 6 is the length of ".plist". For b = "a" the prefix "a." has 2 characters,
                 // and "a.plist" passes both the start and the end test with 7; without the size
                 // test 7 - 2 - 6 would wrap around to a huge length.
                 return name.starts_with(prefix) && name.ends_with(".plist") && name.size() >= prefix.size() + 6 &&
                        Uuid::parse(std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - 6));
             }))
            found.push_back({CloneDeletionItemKind::preferenceByHost, folder / name});
        return found;
    }

    std::vector<Candidate> diagnosticReportCandidates(const std::string& b) const {
        static const std::set<std::string> reportExtensions{"crash", "diag", "hang", "ips", "spin"};
        const auto folder = area_.libraryDirectory() / "DiagnosticReports";
        std::vector<Candidate> found;
        // The identifier must be the whole base name or be followed by "_" or "-". For "com.a.b",
        // "com.a.b_1.ips" and "com.a.b-1.CRASH" are taken, while "com.a.bc_1.ips" is not.
        for (const auto& name : visibleNames(area_, folder, [&](const std::string& name) {
                 auto split = splitExtension(name);
                 if (!split || !reportExtensions.contains(lowerCased(split->second))) return false;
                 const auto& base = split->first;
                 return base == b || base.starts_with(b + "_") || base.starts_with(b + "-");
             }))
            found.push_back({CloneDeletionItemKind::diagnosticReport, folder / name});
        return found;
    }

    // "<root>/<d1>/<d2>/C" and ".../T" where d2 and the folder are the user's.
    std::vector<fsys::path> darwinCacheRoots() const {
        // Two levels of folders are walked by name. The results are plain paths that hold no
        // folder open, so makeTarget looks each one up afresh before it is recorded.
        std::vector<fsys::path> roots;
        auto root = area_.openFolder(area_.darwinFoldersRoot());
        if (!root) return roots;
        auto isUsersFolder = [&](int parentFd, const std::string& name) {
            // The status is that of the entry itself, so a link to a folder is not a folder here
            // and is passed over.
            auto status = fs::statAt(parentFd, name, false);
            return status && status->isDirectory() && status->uid == engine_.userID();
        };
        const auto any = [](const std::string&) { return true; };
        // The first level is not tested for its owner, unlike the second level and "C" and "T"
        // below it.
        for (const auto& first : visibleNames(area_, area_.darwinFoldersRoot(), any)) {
            auto firstFolder = fs::openFolderAt(root->get(), first);
            // A folder that cannot be opened is skipped, and the rest are still searched.
            if (!firstFolder) continue;
            for (const auto& second : visibleNames(area_, area_.darwinFoldersRoot() / first,
                                                   [&](const std::string& name) { return isUsersFolder(firstFolder->get(), name); })) {
                auto secondFolder = fs::openFolderAt(firstFolder->get(), second);
                if (!secondFolder) continue;
                for (const char* kind : {"C", "T"})
                    if (isUsersFolder(secondFolder->get(), kind))
                        roots.push_back(area_.darwinFoldersRoot() / first / second / kind);
            }
        }
        return roots;
    }

    std::vector<Candidate> darwinCacheCandidates(const std::string& b) const {
        std::vector<Candidate> found;
        // One candidate for each root, such as "<root>/<d1>/<d2>/C/<b>"; whether it exists is left
        // to makeTarget.
        for (const auto& root : darwinCacheRoots()) found.push_back({CloneDeletionItemKind::darwinCache, root / b});
        return found;
    }

    // Turns a candidate into a target with three possible answers: a target, no value when nothing
    // is there, or an error that ends the inspection.
    EngineResult<std::optional<CloneDeletionPlanTarget>> makeTarget(const Candidate& candidate) const {
        const auto& path = candidate.url;
        auto entry = area_.lookUp(path);
        switch (entry.outcome) {
            case CloneDataEntry::Outcome::missing:
                return std::optional<CloneDeletionPlanTarget>();
            // Unlike a missing entry these are errors: the path leads out of the area or through a
            // link, so what lies there must not be listed as the clone's data.
            case CloneDataEntry::Outcome::outside:
            case CloneDataEntry::Outcome::linkOnTheWay:
            case CloneDataEntry::Outcome::invalidName:
                return refused("分身数据路径越界。", path);
            case CloneDataEntry::Outcome::failed:
            case CloneDataEntry::Outcome::found:
                break;
        }
        const auto status = VELMAR_TRY(engine_.fileStatus(entry, path));
        // Sockets, FIFOs and devices are refused, so a target is either a folder or a regular
        // file.
        if (!status.isDirectory() && !status.isRegular()) return refused("分身数据类型无效。", path);
        // An entry of another owner refuses the whole inspection instead of being left out of the
        // plan.
        if (status.uid != engine_.userID()) return refused("分身数据所有者无效。", path);
        if (!area_.contains(path)) return refused("分身数据路径越界。", path);

        // A size that cannot be determined does not refuse the target; the item is listed with its
        // size marked unavailable.
        const auto size = measureByteCount(entry);
        // The ID is the kind's wire name, a colon and the path. Candidates are unique by path, so
        // IDs within a plan are too.
        CloneDeletionPlanItem item{std::string(protocol::wireName(candidate.kind)) + ":" + path.string(),
                                   candidate.kind, path.string(), size,
                                   size ? CloneDeletionItemSizeState::available : CloneDeletionItemSizeState::unavailable};
        // Only the file type bits of the mode are kept, matching the mask the execution applies
        // when it compares.
        return std::optional<CloneDeletionPlanTarget>(CloneDeletionPlanTarget{
            std::move(item), static_cast<std::uint64_t>(status.device), static_cast<std::uint64_t>(status.inode),
            status.uid, static_cast<std::uint16_t>(status.mode & S_IFMT)});
    }

    // The logical size of the regular files at or below the entry, links neither followed nor
    // counted, other devices not entered; none when any part of it cannot be counted.
    static std::optional<std::uint64_t> measureByteCount(const CloneDataEntry& entry) {
        // For a regular file the status from the lookup already holds the size, and nothing is
        // opened.
        if (!entry.status.isDirectory()) return entry.status.size;
        // Opened by name in the parent folder that the lookup holds open, so the path is not
        // walked a second time.
        fs::UniqueFd folder(::openat(entry.parent.get(), entry.name.c_str(), folderFlags));
        if (!folder) return std::nullopt;
        auto opened = fs::statFd(folder.get());
        // The name may have come to mean another folder since the lookup; its size would then
        // describe something the plan does not record.
        if (!opened || fs::identityOf(*opened) != fs::identityOf(entry.status)) return std::nullopt;
        std::uint64_t total = 0;
        auto counted = fs::visitTree(folder.get(), fs::WalkFlags::sameDevice | fs::WalkFlags::asListed,
                                     [&](const fs::TreeEntry& item) {
            if (item.status.isRegular()) total += item.status.size;
            return Expected<fs::Visit>(fs::Visit::enter);
        });
        // Both an error and a walk that did not complete give no size, because a partial sum would
        // understate what is deleted.
        if (!counted || !*counted) return std::nullopt;
        return total;
    }

    static Unexpected<protocol::HelperFailure> refused(std::string_view message, const fsys::path& path) {
        return unexpected(engineFailure(HelperErrorCode::invalidRequest, message, path.string()));
    }

    // Borrowed for the length of one inspect call; the object is a temporary there.
    const CloneDeletionEngine& engine_;
    const CloneDataArea& area_;
    const InspectCloneDeletionRequest& request_;
};

}  // namespace

EngineResult<InspectCloneDeletionResponse> CloneDeletionEngine::inspect(
    const InspectCloneDeletionRequest& request) const {
    return CloneDeletionInspection(*this, request).run();
}

}  // namespace velmar::helper
