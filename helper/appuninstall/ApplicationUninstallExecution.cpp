/*
 * Quits an application and removes the selected items of a recorded plan. A removal request is
 * checked, its targets are put in order with the application first, each is verified again, and
 * only then is the plan taken from the shared registry. Up to that point a problem fails the
 * request as a whole; afterwards each item gets its own result. Targets are then removed one by
 * one, each under a root worked out afresh just before its removal.
 */
#include <algorithm>
#include <map>
#include <set>

#include "helper/appuninstall/ApplicationUninstallEngine.h"
#include "helper/appuninstall/LinkFreeReads.h"
#include "helper/shared/FileUtilities.h"

namespace velmar::helper {

namespace fsys = std::filesystem;
using protocol::ApplicationUninstallDeletionMode;
using protocol::ApplicationUninstallItemKind;
using protocol::ApplicationUninstallItemResult;
using protocol::HelperErrorCode;
using protocol::HelperFailure;

namespace {

// Kind and target type must both say application, so an entry where they disagree is never treated
// as the bundle.
bool isApplicationTarget(const ApplicationUninstallPlanTarget& target) {
    return target.kind == ApplicationUninstallItemKind::application &&
           target.targetType == ApplicationUninstallTargetType::application;
}

// Keeps the underlying reason in the detail text, behind the item's path, while the code is
// uninstallFailed whatever went wrong.
HelperFailure itemRemovalFailure(const ApplicationUninstallPlanTarget& target, const HelperFailure& reason) {
    return engineFailure(HelperErrorCode::uninstallFailed, "无法卸载所选项目。",
                         target.canonicalPath + ": " + reason.displayText());
}

}  // namespace

// Searches the whole plan for the application, since this request carries no selection. The plan
// is only looked up, not taken, so a later execute can still use it.
EngineResult<void> ApplicationUninstallEngine::terminateApplication(
    const protocol::TerminateApplicationUninstallRequest& request) const {
    auto plan = ownedPlan(request.planID);
    if (!plan) return unexpected(std::move(plan).error());
    const auto application = std::find_if(plan->targets.begin(), plan->targets.end(),
                                          [](const auto& entry) { return isApplicationTarget(entry.second); });
    if (application == plan->targets.end())
        return unexpected(engineFailure(HelperErrorCode::invalidRequest, "卸载请求必须包含应用本体。"));
    // Verification comes before the quit, so a bundle that no longer passes is not asked to close.
    auto verified = verifyUninstallTarget(application->second, *plan);
    if (!verified) return unexpected(std::move(verified).error());
    // There are three outcomes: an error when quitting could not be carried out, false when the
    // application did not quit within 5 seconds, and true when it did.
    auto quit = configuration_.gracefulApplicationTerminator(application->second.canonicalPath, 5.0);
    if (!quit) return unexpected(std::move(quit).error());
    if (!*quit) return unexpected(engineFailure(HelperErrorCode::applicationRunning, "应用未能在 5 秒内正常退出。"));
    return {};
}

EngineResult<std::vector<ApplicationUninstallItemResult>> ApplicationUninstallEngine::execute(
    const protocol::ExecuteApplicationUninstallRequest& request, const CancellationCheck& isCancelled) const {
    if (request.deletionMode != ApplicationUninstallDeletionMode::permanentlyDelete)
        return unexpected(engineFailure(HelperErrorCode::invalidRequest, "当前版本不再支持移动到废纸篓。"));
    const auto& selected = request.selectedItemIDs;
    // The set drops repeats, so differing sizes reveal a duplicate: a, b, a leaves 2 of 3. A
    // duplicate would put the same target in the removal list twice.
    if (selected.empty() || std::set<std::string>(selected.begin(), selected.end()).size() != selected.size())
        return unexpected(engineFailure(HelperErrorCode::invalidRequest, "卸载项目选择无效。"));
    auto plan = ownedPlan(request.planID);
    if (!plan) return unexpected(std::move(plan).error());

    // Residual items are never removed without the application, and the application goes first.
    std::vector<ApplicationUninstallPlanTarget> ordered;
    for (const auto& id : selected) {
        auto found = plan->targets.find(id);
        if (found == plan->targets.end())
            return unexpected(engineFailure(HelperErrorCode::invalidRequest, "卸载计划包含未知项目。", id));
        ordered.push_back(found->second);
    }
    auto application = std::find_if(ordered.begin(), ordered.end(), isApplicationTarget);
    if (application == ordered.end())
        return unexpected(engineFailure(HelperErrorCode::invalidRequest, "卸载请求必须包含应用本体。"));
    // Only the application moves and the rest keep their order: x, y, App, z becomes App, x, y, z.
    // The iterator no longer points at the application afterwards; use the front element instead.
    std::rotate(ordered.begin(), application, application + 1);
    // An item inside another goes before it, on its own.
    std::stable_sort(ordered.begin() + 1, ordered.end(), [](const auto& a, const auto& b) {
        // Depth is the number of slashes: /h/.config/a/b has 4 and goes before /h/.config/a with
        // 3. Equal depths keep the order of the selection, and sorting from the second element
        // leaves the application in front.
        return std::count(a.canonicalPath.begin(), a.canonicalPath.end(), '/') >
               std::count(b.canonicalPath.begin(), b.canonicalPath.end(), '/');
    });

    // A single data item that needs disk access refuses the whole request. This pass reads only
    // the plan, so it reports that before any target is checked again.
    for (const auto& target : ordered)
        if (target.targetType == ApplicationUninstallTargetType::userData &&
            target.sizeState == protocol::ApplicationUninstallItemSizeState::diskAccessRequired)
            return unexpected(engineFailure(HelperErrorCode::diskAccessPermissionRequired, "需要磁盘访问权限。",
                                            target.canonicalPath));
    // Time has passed since the plan was recorded, so every target is checked again before the
    // first is removed. One that fails stops the request here, not halfway through the removal.
    for (const auto& target : ordered) {
        if (target.targetType == ApplicationUninstallTargetType::userData)
            if (auto rechecked = recheckUserDataTarget(target); !rechecked) return unexpected(std::move(rechecked).error());
        if (auto verified = verifyUninstallTarget(target, *plan); !verified) return unexpected(std::move(verified).error());
    }
    // The front element is the application because of the rotation above. Execution never quits
    // it, which is the task of terminateApplication.
    auto running = configuration_.isApplicationRunning(ordered.front().canonicalPath);
    if (!running) return unexpected(std::move(running).error());
    if (*running)
        return unexpected(engineFailure(HelperErrorCode::applicationRunning, "应用仍在运行，请先正常退出后重试。"));
    // Taking the plan comes last, so a refusal above leaves it in the registry: the user can quit
    // the application and try again with the same plan. Past this line, work goes on with the
    // local copy.
    if (!configuration_.registry->take(userID(), request.planID))
        return unexpected(engineFailure(HelperErrorCode::invalidRequest, "卸载计划已过期或正在由其他请求执行。"));
    return removeSelectedTargets(ordered, keptInside(*plan, ordered), isCancelled);
}

std::map<std::string, std::vector<fsys::path>> ApplicationUninstallEngine::keptInside(
    const ApplicationUninstallPlan& plan, const std::vector<ApplicationUninstallPlanTarget>& selected) {
    // The items of the plan the user did not select stay, whatever holds them.
    std::map<std::string, std::vector<fsys::path>> kept;
    // If ~/.config/a is selected and ~/.config/a/accounts is not, the list for the first holds the
    // second. An item lying inside several selected ones is listed under each of them. A selected
    // item with nothing to keep gets no entry.
    for (const auto& target : selected) {
        // The application never gets a list of kept items; only user data does.
        if (target.targetType != ApplicationUninstallTargetType::userData) continue;
        for (const auto& [id, other] : plan.targets)
            if (other.targetType == ApplicationUninstallTargetType::userData &&
                std::ranges::none_of(selected, [&](const auto& chosen) { return chosen.itemID == id; }) &&
                isPathWithin(other.canonicalPath, target.canonicalPath) && other.canonicalPath != target.canonicalPath)
                kept[target.itemID].emplace_back(other.canonicalPath);
    }
    return kept;
}

// The root is derived from the target's path at removal time. A path that no longer falls under an
// allowed place gives an error, and nothing is removed for it.
EngineResult<fsys::path> ApplicationUninstallEngine::removalRoot(const ApplicationUninstallPlanTarget& target) const {
    if (target.targetType == ApplicationUninstallTargetType::application)
        return validatedApplicationRoot(target, target.canonicalPath);
    auto root = userDataRoot(target.canonicalPath);
    if (!root)
        return unexpected(
            engineFailure(HelperErrorCode::invalidRequest, "关联数据目标不再位于用户允许范围。", target.canonicalPath));
    return *root;
}

EngineResult<void> ApplicationUninstallEngine::removeTarget(const ApplicationUninstallPlanTarget& target,
                                                           const std::vector<fsys::path>& kept) const {
    if (target.generatedOrigin) {
        // The program goes through its package system, never here; the bundle made from it
        // goes only once it is gone, and may have gone with the sync already.
        if (!isGeneratedProgramGone(*target.generatedOrigin))
            return unexpected(engineFailure(HelperErrorCode::uninstallFailed, "程序仍由软件包管理器安装，未删除任何内容。",
                                            target.generatedOrigin->entryPath));
        // An absent bundle counts as removed, but only for one made from a desktop entry. Other
        // targets go on to the verified removal even when nothing is left at their path.
        if (!entryStatusWithoutLinks(target.canonicalPath)) return {};
    }
    auto root = removalRoot(target);
    if (!root) return unexpected(std::move(root).error());
    // The recorded device and inode go along with the path, so the removal can tell the planned
    // entry from another that has since taken its place.
    return SecureFileOperations::removeVerifiedTarget(target.canonicalPath, *root, target.device, target.inode,
                                                      configuration_.fileOperationHooks, kept);
}

// Gives exactly one result for each target, in the order of the list. The list must not be empty
// and must begin with the application.
std::vector<ApplicationUninstallItemResult> ApplicationUninstallEngine::removeSelectedTargets(
    const std::vector<ApplicationUninstallPlanTarget>& ordered, const std::map<std::string, std::vector<fsys::path>>& kept,
    const CancellationCheck& isCancelled) const {
    std::vector<ApplicationUninstallItemResult> results;
    // Every item from `from` on, untouched.
    auto reportRest = [&](auto from, HelperErrorCode code, const char* message) {
        // This only appends results, so the calling code must leave its loop or return afterwards,
        // or items would be reported twice.
        for (auto target = from; target != ordered.end(); ++target)
            results.push_back({target->itemID, target->kind, false, engineFailure(code, message, target->canonicalPath)});
    };
    // A caller that gave up waiting asks to stop: what is not begun stays, and the answer says
    // what went.
    auto cancelled = [&] { return isCancelled && isCancelled(); };
    const auto& application = ordered.front();
    if (cancelled()) {
        reportRest(ordered.begin(), HelperErrorCode::cancelled, protocol::cancelledMessage);
        return results;
    }
    // While the application is still there, its data must stay, so a failure here ends the run
    // with the other items reported as not processed.
    if (auto removed = removeTarget(application); !removed) {
        results.push_back({application.itemID, application.kind, false, itemRemovalFailure(application, removed.error())});
        reportRest(ordered.begin() + 1, HelperErrorCode::uninstallFailed, "应用本体卸载失败，未处理关联数据。");
        return results;
    }
    results.push_back({application.itemID, application.kind, true, std::nullopt});
    // From here a failure concerns one item only, and the loop goes on to the next. If a cancel is
    // seen before the third of four targets, the first two keep their own results and the last two
    // are reported as cancelled.
    for (auto target = ordered.begin() + 1; target != ordered.end(); ++target) {
        if (cancelled()) {
            reportRest(target, HelperErrorCode::cancelled, protocol::cancelledMessage);
            break;
        }
        const auto keptHere = kept.find(target->itemID);
        // No entry in the map means nothing inside this item has to stay, so an empty list is
        // passed.
        auto removed = removeTarget(*target, keptHere == kept.end() ? std::vector<fsys::path>{} : keptHere->second);
        std::optional<HelperFailure> failure;
        if (!removed) failure = itemRemovalFailure(*target, removed.error());
        // Elements of a braced list are evaluated from left to right, so the success flag is read
        // before the failure is moved away.
        results.push_back({target->itemID, target->kind, !failure, std::move(failure)});
    }
    return results;
}

}  // namespace velmar::helper
