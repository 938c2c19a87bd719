/*
 * Signs a clone's bundle ad hoc with the codesign tool and then checks the result, by one of two
 * procedures. One signs the whole tree and verifies the signature of each item; the other signs
 * only the sandbox-inheriting helpers, the helper bundles around them and the bundle itself, then
 * reads the helpers' entitlements back. For a clone the source's bundle identifier decides between
 * them. The entry points that take no cancellation check pass a null one down and turn the step
 * result into a plain engine result.
 */
#include "helper/cloneengine/CloneSigning.h"

#include <set>

#include "helper/cloneengine/BundleProbes.h"
#include "helper/cloneengine/CloneEngine.h"
#include "helper/cloneengine/CodeSigningSteps.h"
#include "helper/shared/FileUtilities.h"
#include "helper/cloneengine/SignableCodeItems.h"
#include "helper/cloneengine/ToolFailureReports.h"
#include "helper/protocol/SigningProfiles.h"
#include "helper/protocol/TextNormalization.h"
#include "platform/system/SystemTools.h"
#include "platform/values/Try.h"

namespace velmar::helper {

using protocol::HelperErrorCode;
using protocol::HelperFailure;

namespace {

// Marks failures found by the checks after signing, so that they can be told from failures of the
// signing runs.
constexpr char verifyingStage[] = "verifying";

// Keeps the leading dot, which the comparisons below expect: "Helper.APP" gives ".app", and a name
// without an extension gives an empty string.
std::string lowercasedExtension(const std::filesystem::path& path) {
    return protocol::asciiLowercased(path.extension().string());
}

bool isHelperExtension(const std::string& extension) {
    return extension == ".app" || extension == ".appex" || extension == ".xpc";
}

bool isBlockingContainerExtension(const std::string& extension) {
    return extension == ".bundle" || extension == ".framework" || extension == ".plugin";
}

// Both keys must hold a boolean true; a missing key or a value of another type, such as the string
// "true", counts as false.
bool inheritsSandbox(const plist::Dictionary& entitlements) {
    auto isTrue = [&](const char* key) {
        auto found = entitlements.find(key);
        return found != entitlements.end() && found->second.as<bool>() && *found->second.as<bool>();
    };
    return isTrue("com.apple.security.app-sandbox") && isTrue("com.apple.security.inherit");
}

// Runs the signing steps in order; the first that fails ends the run. With a record of the
// copy's hashes, each run reuses those of the files still as the copy left them.
StepResult<void> runSigningSteps(const CloneEngine& engine, const std::vector<CodeSigningStep>& steps,
                                 std::string_view failureMessage, const CancellationCheck* isCancelled,
                                 const ContentHashes& contentHashes) {
    for (const auto& step : steps) {
        if (isCancellationRequested(isCancelled)) return unexpected(cancellationFailure());
        auto arguments = step.arguments;
        // The option goes in front of the step's own arguments: with a record at /r, the arguments
        // a, b become --content-hashes, /r, a, b. The copy above is needed because the steps are
        // const.
        if (contentHashes) arguments.insert(arguments.begin(), {"--content-hashes", contentHashes->string()});
        auto result = runStepTool(engine.commandRunner(), tool::codesign, arguments, isCancelled);
        if (!result) return unexpected(std::move(result).error());
        if (result->terminationStatus != 0)
            return unexpected(commandFailure(*result, tool::codesign, HelperErrorCode::signingFailed, failureMessage));
    }
    return {};
}

// The candidates whose entitlements put them in the sandbox inheriting their parent's, and
// the helper bundles enclosing them.
EngineResult<std::vector<std::filesystem::path>> sandboxInheritingHelpersAmong(
    const CloneEngine& engine, const std::filesystem::path& bundle, const std::vector<std::filesystem::path>& candidates) {
    const auto root = standardizedPath(bundle);
    std::vector<std::filesystem::path> helpers;
    for (const auto& candidate : candidates) {
        const auto folder = standardizedPath(candidate);
        if (folder == root) continue;
        auto entitlements = engine.readEntitlements(folder);
        if (entitlements && inheritsSandbox(*entitlements)) helpers.push_back(folder);
    }

    std::set<std::filesystem::path> containers;
    for (const auto& helper : helpers) {
        containers.insert(helper);
        // Climbs from the helper to the bundle. For /B.app/Contents/A.app/Contents/X.xpc it passes
        // A.app/Contents, A.app and /B.app/Contents, adds A.app and stops at /B.app. A second
        // helper in A.app adds it again without effect, as the set holds each path once.
        for (auto current = helper.parent_path(); current != root; current = current.parent_path()) {
            // This also ends the climb for a path outside the bundle: the parent of "/" is "/"
            // itself, so the loop would otherwise never meet its root.
            if (!isPathWithin(current.string(), root.string()))
                return unexpected(engineFailure(HelperErrorCode::unsupportedStructure, "嵌套 Helper 位于分身范围之外。",
                                                helper.string()));
            const auto extension = lowercasedExtension(current);
            // The helpers are sought before the first codesign step, so this refusal comes while
            // no signature has been changed by the run.
            if (isBlockingContainerExtension(extension))
                return unexpected(engineFailure(HelperErrorCode::unsupportedStructure,
                                                "继承沙盒的 Helper 位于无法保持原签名的代码容器中。", current.string()));
            if (isHelperExtension(extension)) containers.insert(current);
        }
    }
    return std::vector<std::filesystem::path>(containers.begin(), containers.end());
}

StepResult<void> signWholeTree(const CloneEngine& engine, const std::filesystem::path& bundle,
                               const CancellationCheck* isCancelled, const ContentHashes& contentHashes = {}) {
    auto items = VELMAR_TRY(signableCodeItems(bundle));
    auto signedTree = runSigningSteps(engine, makeCodeSigningSteps(bundle, items), "应用完整 ad-hoc 签名失败。",
                                      isCancelled, contentHashes);
    if (!signedTree) return signedTree;

    // The bundle is put in front of the list because it is signed along with the items but is
    // passed separately from them: two items make three checks.
    std::vector<std::filesystem::path> checked{bundle};
    checked.insert(checked.end(), items.begin(), items.end());
    for (const auto& item : checked) {
        // A cancellation at this point carries the verifying stage and leaves the new signatures
        // in place; nothing here undoes them.
        if (isCancellationRequested(isCancelled))
            return unexpected(stagedFailure(cancellationFailure(), verifyingStage));
        if (auto pure = engine.verifyPureAdHocSignature(item); !pure)
            return unexpected(stagedFailure(pure.error(), verifyingStage));
    }
    return {};
}

StepResult<void> signBundle(const CloneEngine& engine, const std::filesystem::path& bundle,
                            std::string_view sourceBundleIdentifier, const CancellationCheck* isCancelled,
                            const ContentHashes& contentHashes = {},
                            const std::optional<HelperCandidates>& candidates = std::nullopt) {
    if (protocol::cloneSigningProfileForSource(sourceBundleIdentifier) ==
        protocol::CloneSigningProfile::completePlainAdHocTree)
        return signWholeTree(engine, bundle, isCancelled, contentHashes);

    // Candidates from an earlier walk spare a second one. An empty candidate list is not the same
    // as none given: the first means that no helper exists and only the bundle is signed, the
    // second makes the bundle be searched here.
    auto helpers = VELMAR_TRY(candidates ? sandboxInheritingHelpersAmong(engine, bundle, candidates->folders)
                                         : findSandboxInheritingHelpers(engine, bundle));
    auto signedBundle = runSigningSteps(engine, makeCodeSigningSteps(bundle, helpers), "应用 ad-hoc 签名失败。",
                                        isCancelled, contentHashes);
    if (!signedBundle) return signedBundle;

    // Stricter than the search: there, a folder whose entitlements cannot be read is passed over,
    // while here it fails the signing. Any entitlement left counts, not just the two sandbox keys,
    // and the enclosing helper bundles are checked as well.
    for (const auto& helper : helpers) {
        auto entitlements = engine.readEntitlements(helper);
        if (!entitlements) return unexpected(stagedFailure(entitlements.error(), verifyingStage));
        if (!entitlements->empty())
            return unexpected(stagedFailure(
                engineFailure(HelperErrorCode::verificationFailed, "嵌套 Helper 的沙盒继承权限未能移除。", helper.string()),
                verifyingStage));
    }
    return {};
}

EngineResult<void> settled(StepResult<void> result) {
    if (!result) return unexpected(settledFailure(result.error()));
    return {};
}

}  // namespace

void HelperCandidates::consider(const BundleItem& item) {
    // An empty relative path is the walked bundle itself, which is signed in any case and must not
    // be taken for one of its own helpers.
    if (!item.relative.empty() && item.status.isDirectory() && isHelperExtension(lowercasedExtension(item.path)))
        folders.push_back(item.path);
}

EngineResult<std::vector<std::filesystem::path>> findSandboxInheritingHelpers(const CloneEngine& engine,
                                                                              const std::filesystem::path& bundle) {
    HelperCandidates candidates;
    // Folders are met by descriptor beneath the bundle; links are never followed.
    auto walked = VELMAR_TRY(visitBundle(bundle, [&](const BundleItem& item) -> EngineResult<void> {
        candidates.consider(item);
        return {};
    }));
    // A walk that ends without an error but with nothing to show for it means no helpers, not a
    // failure.
    if (!walked) return std::vector<std::filesystem::path>();
    return sandboxInheritingHelpersAmong(engine, bundle, candidates.folders);
}

StepResult<void> signTreeByProfile(const CloneEngine& engine, const std::filesystem::path& bundle,
                                   const CancellationCheck& isCancelled) {
    // No profile is looked up here: the whole tree is signed whatever the source. Where the source
    // should decide, signClone() is the one to call.
    return signWholeTree(engine, bundle, &isCancelled);
}

EngineResult<void> adHocSignTree(const CloneEngine& engine, const std::filesystem::path& bundle) {
    return settled(signWholeTree(engine, bundle, nullptr));
}

StepResult<void> signClone(const CloneEngine& engine, const std::filesystem::path& bundle,
                           std::string_view sourceBundleIdentifier, const CancellationCheck& isCancelled,
                           const ContentHashes& contentHashes, const std::optional<HelperCandidates>& candidates) {
    return signBundle(engine, bundle, sourceBundleIdentifier, &isCancelled, contentHashes, candidates);
}

EngineResult<void> signCloneForLaunchProtection(const CloneEngine& engine, const std::filesystem::path& bundle,
                                                std::string_view sourceBundleIdentifier) {
    // Without candidates or a hash record, the bundle is walked afresh if its profile calls for
    // helpers, and codesign gets only the arguments of each step.
    return settled(signBundle(engine, bundle, sourceBundleIdentifier, nullptr));
}

}  // namespace velmar::helper
