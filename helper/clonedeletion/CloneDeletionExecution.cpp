/*
 * Carries out one recorded plan in passes over the same target list: look the plan up, check every
 * target, let the clone engine remove the clone folder, remove what is left, then confirm that
 * each path is missing. A refusal up to the checking pass leaves all the data in place. A failure
 * later leaves the plan in the registry, and a repeat passes over the targets that are already
 * gone. The plan is taken out of the registry as the very last step, so the order of the passes is
 * what makes a retry possible.
 */
#include <sys/stat.h>

#include <set>

#include "helper/clonedeletion/CloneDeletionEngine.h"
#include "helper/shared/CloneOperationClaims.h"
#include "helper/shared/FileUtilities.h"
#include "helper/shared/SecureFileOperations.h"
#include "platform/values/Try.h"

namespace velmar::helper {

using protocol::CloneDeletionItemKind;
using protocol::CloneDeletionItemResult;
using protocol::HelperErrorCode;
namespace sfo = SecureFileOperations;

namespace {

namespace fsys = std::filesystem;


Unexpected<protocol::HelperFailure> refused(HelperErrorCode code, std::string_view message,
                                            std::optional<std::string> detail = std::nullopt) {
    return unexpected(engineFailure(code, message, std::move(detail)));
}

// Device and inode name the entry; owner and type are compared too because an inode number can be
// reused once a file is deleted. Permission bits are masked out, and size and times are not
// compared, so data that merely grew since the inspection still matches.
bool isRecorded(const fs::FileStatus& status, const CloneDeletionPlanTarget& target) {
    return static_cast<std::uint64_t>(status.device) == target.device &&
           static_cast<std::uint64_t>(status.inode) == target.inode && status.uid == target.ownerUID &&
           (status.mode & S_IFMT) == target.fileType;
}

class CloneDeletionExecution {
public:
    CloneDeletionExecution(const CloneDeletionEngine& engine, const protocol::ExecuteCloneDeletionRequest& request)
        : engine_(engine), area_(engine.area()), request_(request) {}

    EngineResult<std::vector<CloneDeletionItemResult>> run() {
        auto found = engine_.registry().lookup(engine_.userID(), request_.planID);
        if (found.outcome == PlanLookupOutcome::expired)
            return refused(HelperErrorCode::uninstallPlanExpired, "分身删除计划已过期，请重新检查。");
        if (found.outcome == PlanLookupOutcome::missing)
            return refused(HelperErrorCode::invalidRequest, "分身删除计划不存在或已执行。");
        const auto& plan = *found.plan;
        if (plan.homeDirectory != area_.homeDirectory().string())
            return refused(HelperErrorCode::invalidRequest, "分身删除计划不属于当前用户。");

        // No other operation works on the clone while its plan is carried out.
        const auto identity = VELMAR_TRY(protocol::CloneIdentity::validated(
            plan.request.cloneID, plan.request.shortID, plan.request.bundleIdentifier));
        // The claim is a local of this function, so it is held through checking, removal and the
        // final look at every path.
        auto claim = CloneOperationClaims::shared().claim(engine_.cloneEngine().layoutFor(identity).cloneDirectory());
        if (!claim) return refused(HelperErrorCode::cloneRunning, cloneBusyMessage);

        // This pass ends before the first removal starts: one changed target refuses the whole
        // plan while nothing has been deleted yet.
        for (const auto& target : plan.targets) VELMAR_TRY(verifyUnchanged(target));

        // The clone engine removes the clone folder the plan recorded, and nothing else.
        CloneRemovalBounds bounds;
        // When the clone folder was already missing at inspection, the plan has no such target and
        // the bounds keep their default.
        for (const auto& target : plan.targets)
            if (target.item.kind == CloneDeletionItemKind::managedClone)
                bounds.recordedCloneFolder = fs::FileIdentity{static_cast<dev_t>(target.device),
                                                              static_cast<ino_t>(target.inode)};
        const protocol::DeleteCloneRequest removal{plan.request.cloneID, plan.request.shortID,
                                                   plan.request.bundleIdentifier,
                                                   protocol::CloneDeletionMode::cleanKnownData};
        const auto removed = VELMAR_TRY(engine_.cloneEngine().deleteClone(removal, bounds));
        // The paths are compared as plain strings. One spelled differently is not skipped below,
        // which does no harm: removeTarget succeeds on an entry that is gone.
        const std::set<std::string> removedPaths(removed.removedDataPaths.begin(), removed.removedDataPaths.end());

        for (const auto& target : plan.targets) {
            if (target.item.kind == CloneDeletionItemKind::managedClone || removedPaths.contains(target.item.path))
                continue;
            // The first failure ends the run, and the targets after it stay until the plan is
            // executed again.
            VELMAR_TRY(removeTarget(target));
        }

        std::vector<CloneDeletionItemResult> results;
        for (const auto& target : plan.targets) {
            if (!isGone(target.item.path))
                return refused(HelperErrorCode::uninstallFailed, "部分分身数据未能删除，请重试。");
            // A target that had vanished before this execution gets the same result as one removed
            // by it, since only its absence is tested.
            results.push_back({target.item.id, target.item.kind, true, std::nullopt});
        }
        (void)engine_.registry().take(engine_.userID(), request_.planID);
        return results;
    }

private:
    // A target still there must be the entry the inspection recorded, in the same place.
    EngineResult<void> verifyUnchanged(const CloneDeletionPlanTarget& target) const {
        const fsys::path path = target.item.path;
        auto entry = area_.lookUp(path);
        switch (entry.outcome) {
            // Absence is accepted so that a plan carried out in part can be executed again.
            case CloneDataEntry::Outcome::missing:
                return {};
            case CloneDataEntry::Outcome::invalidName:
                return refused(HelperErrorCode::invalidRequest, "管理目录路径无效。", entry.component);
            case CloneDataEntry::Outcome::outside:
            case CloneDataEntry::Outcome::linkOnTheWay:
                return refused(HelperErrorCode::invalidRequest, cloneDataChangedMessage, path.string());
            // A failed lookup is not settled here; it goes through fileStatus like a found entry,
            // as in the inspection.
            case CloneDataEntry::Outcome::failed:
            case CloneDataEntry::Outcome::found:
                break;
        }
        const auto status = VELMAR_TRY(engine_.fileStatus(entry, path));
        if (!isRecorded(status, target) || !area_.contains(path))
            return refused(HelperErrorCode::invalidRequest, cloneDataChangedMessage, path.string());
        return {};
    }

    // Removes one target through the folders that hold it, never following a link, and only
    // while it is still the recorded entry.
    EngineResult<void> removeTarget(const CloneDeletionPlanTarget& target) const {
        const auto path = standardizedPath(target.item.path);
        const auto& home = area_.homeDirectory();
        const auto& darwin = area_.darwinFoldersRoot();
        // The root decides where the walk down starts. A path below neither folder leaves it empty
        // and is refused.
        const fsys::path root = isPathWithin(path.string(), home.string())     ? home
                                : isPathWithin(path.string(), darwin.string()) ? darwin
                                                                               : fsys::path();
        if (root.empty()) return refused(HelperErrorCode::invalidRequest, "拒绝删除允许范围外的路径。", path.string());
        std::vector<std::string> components;
        auto component = path.begin();
        // Skips as many components as the root has. With root "/Users/u" those are "/", "Users"
        // and "u", so "/Users/u/Library/Caches/b" leaves "Library", "Caches" and "b".
        std::advance(component, std::distance(root.begin(), root.end()));
        for (; component != path.end(); ++component) components.push_back(component->string());
        // A path equal to its root leaves nothing here, and back() below needs at least one
        // component.
        if (components.empty()) return refused(HelperErrorCode::invalidRequest, "拒绝删除允许根目录。", path.string());

        const auto name = components.back();
        components.pop_back();
        // Opens the parent folder, "Library/Caches" in the example. Status and removal then both
        // work on this descriptor, so they act in the same folder even if its path changes
        // meanwhile.
        auto folder = VELMAR_TRY(sfo::openFolderBelow(root, components));
        if (!folder) return {};  // already gone with a folder on its way
        if (!sfo::isValidComponentName(name))
            return refused(HelperErrorCode::invalidRequest, "文件名称无效。", name);
        const int folderFd = folder->get();
        auto status = fs::statAt(folderFd, name, false);
        // Any failure to read the status ends here without an error; run still demands that the
        // path be missing before it uses up the plan.
        if (!status) return {};
        // Other targets may have been removed since verifyUnchanged ran, so the identity is
        // compared again right before the removal.
        if (!isRecorded(*status, target))
            return refused(HelperErrorCode::invalidRequest, cloneDataChangedMessage, path.string());
        if (!status->isDirectory()) {
            VELMAR_TRY(sfo::removeManagedEntry(name, folderFd));
            return {};
        }
        // The folder opened for removal must be the recorded one as well.
        return sfo::removeManagedDirectory(name, folderFd, false, [&](int openedFd) -> sfo::Result<void> {
            auto opened = fs::statFd(openedFd);
            if (!opened || !isRecorded(*opened, target))
                return refused(HelperErrorCode::invalidRequest, cloneDataChangedMessage, path.string());
            return {};
        });
    }

    // Only a lookup that says missing counts; a failed one, or one that meets a link, counts as
    // still there.
    bool isGone(const std::string& path) const {
        return area_.lookUp(path).outcome == CloneDataEntry::Outcome::missing;
    }

    // These references are borrowed from the caller of execute, so the object must not outlive
    // that call.
    const CloneDeletionEngine& engine_;
    const CloneDataArea& area_;
    const protocol::ExecuteCloneDeletionRequest& request_;
};

}  // namespace

EngineResult<std::vector<CloneDeletionItemResult>> CloneDeletionEngine::execute(
    const protocol::ExecuteCloneDeletionRequest& request) const {
    return CloneDeletionExecution(*this, request).run();
}

}  // namespace velmar::helper
