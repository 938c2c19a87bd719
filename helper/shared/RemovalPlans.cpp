/*
 * Turns the file layer's planned tree removal into the engine's results and messages. An entry
 * point wraps the caller's hooks, runs its counterpart in `fs` with them and hands the outcome to
 * the wrapper, which passes a value through, brings back the failure the event handler gave, or
 * has the error translated by its step. A plan from `verifyTarget` can go to `verifyRemovalTree`
 * and then `removeItem`, while `removeVerifiedTarget` leaves the whole sequence to one file-layer
 * call.
 */
#include "helper/shared/RemovalPlans.h"

#include <optional>

namespace velmar::helper::SecureFileOperations {

using fs::RemovalStep;

// The step alone picks the message. Steps that end in a validation or structure failure drop the
// error number, while the `posixFailure` ones append its text to the path.
HelperFailure removalPlanFailure(const fs::RemovalError& failed) {
    const auto path = failed.path.string();
    const int code = failed.error.systemCode;
    switch (failed.step) {
        case RemovalStep::targetPath:
            return validationFailure("卸载目标路径无效。", path);
        case RemovalStep::outsideRoot:
            return validationFailure("卸载目标不在已验证的允许根目录内。", path);
        case RemovalStep::resolving:
        case RemovalStep::openingChain:
            // The chain's own error tells which folder failed and why. Without one the case breaks
            // out to the general failure at the end.
            if (failed.chain) return chainFailure(*failed.chain, ChainUse::opening);
            break;
        case RemovalStep::reopeningChain:
            if (failed.chain) return chainFailure(*failed.chain, ChainUse::reopening);
            break;
        case RemovalStep::targetChanged:
            return validationFailure("卸载目标身份已变化。", path);
        case RemovalStep::naming:
            return validationFailure("卸载目标名称无效。", path);
        case RemovalStep::identifying:
        case RemovalStep::inspecting:
            return posixFailure("无法安全检查卸载目标。", path, code);
        case RemovalStep::crossingDevice:
            return validationFailure(crossedDeviceMessage, path);
        case RemovalStep::nestingTooDeep:
            return nestingFailure("无法安全打开卸载目录。", path);
        case RemovalStep::opening:
            return posixFailure("无法安全打开卸载目录。", path, code);
        case RemovalStep::openingItem:
            return posixFailure("无法安全打开卸载项目。", path, code);
        case RemovalStep::changedAfterOpening:
            return validationFailure("卸载项目打开后的身份已变化。", path);
        case RemovalStep::unsupportedType:
            return structureFailure("卸载目标包含不支持的文件类型。", path);
        case RemovalStep::openingListing:
            // Listing failures carry no path, so the detail is the error text alone.
            return posixFailure("无法安全读取目录。", std::nullopt, code);
        case RemovalStep::listing:
            return posixFailure("无法安全枚举目录。", std::nullopt, code);
        case RemovalStep::nodeChanged:
        case RemovalStep::changed:
            return validationFailure("卸载项目或目录身份链已变化。", path);
        case RemovalStep::typeChanged:
            return structureFailure("卸载项目类型已变化。", path);
        case RemovalStep::reopening:
            return posixFailure("无法重新打开卸载项目。", path, code);
        default:
            break;
    }
    return posixFailure("无法安全删除卸载项目。", path, code);
}

namespace {

// The hooks as the file layer calls them; a failure of the engine's event handler is kept
// aside and passed on as it is.
struct ForwardedHooks {
    fs::RemovalHooks hooks;
    // Set only by the wrapped event handler, and read by `reported` once the file-layer call has
    // returned.
    std::optional<HelperFailure> eventFailure;

    explicit ForwardedHooks(const UninstallHooks& given) {
        hooks.deviceNumber = given.deviceNumber;
        if (given.eventHandler) {
            // Captures `this` to store the failure, so the object must stay in place until the
            // file-layer call is over. The handler itself is copied in.
            hooks.eventHandler = [this, handler = given.eventHandler](fs::RemovalEvent event,
                                                                      const std::filesystem::path& path) -> Status {
                auto handled = handler(event, path);
                if (handled) return {};
                // The file layer's status has no room for a `HelperFailure`, so the real one is
                // kept here and the status returned next only marks that the handler failed.
                eventFailure = std::move(handled).error();
                return failure("event handler");
            };
        }
    }
    // A copy's hook would still write into the `eventFailure` of the object it was copied from.
    ForwardedHooks(const ForwardedHooks&) = delete;

    template <class T>
    Result<T> reported(fs::RemovalResult<T> result) {
        if (result) {
            if constexpr (std::is_void_v<T>) return {};
            else return std::move(*result);
        }
        // Must come before the translation, which has no case for `event` and would replace the
        // handler's failure with the general removal message. The kept failure is moved out, so
        // one object reports one call.
        if (result.error().step == RemovalStep::event && eventFailure) return unexpected(std::move(*eventFailure));
        return unexpected(removalPlanFailure(result.error()));
    }
};

}  // namespace

Result<UninstallRemovalPlan> verifyTarget(const std::filesystem::path& target, const std::filesystem::path& allowedRoot,
                                          std::uint64_t expectedDevice, std::uint64_t expectedInode,
                                          const UninstallHooks& hooks) {
    ForwardedHooks forwarded(hooks);
    return forwarded.reported(fs::planRemoval(target, allowedRoot, expectedDevice, expectedInode, forwarded.hooks));
}

Result<void> verifyRemovalTree(const UninstallRemovalPlan& plan, const UninstallHooks& hooks) {
    ForwardedHooks forwarded(hooks);
    return forwarded.reported(fs::verifyRemovalTree(plan, forwarded.hooks));
}

Result<void> removeItem(const UninstallRemovalPlan& plan, const UninstallHooks& hooks) {
    ForwardedHooks forwarded(hooks);
    return forwarded.reported(fs::removePlannedTree(plan, forwarded.hooks));
}

Result<void> removeVerifiedTarget(const std::filesystem::path& target, const std::filesystem::path& allowedRoot,
                                  std::uint64_t expectedDevice, std::uint64_t expectedInode,
                                  const UninstallHooks& hooks, const std::vector<std::filesystem::path>& kept) {
    ForwardedHooks forwarded(hooks);
    return forwarded.reported(
        fs::removeVerifiedTarget(target, allowedRoot, expectedDevice, expectedInode, forwarded.hooks, kept));
}

}  // namespace velmar::helper::SecureFileOperations
