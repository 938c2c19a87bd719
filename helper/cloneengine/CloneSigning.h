#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "helper/shared/EngineResult.h"
#include "helper/cloneengine/StagedToolRuns.h"

// Ad hoc signing of a clone's bundle by the signing profile of its source application.
namespace velmar::helper {

class CloneEngine;
struct BundleItem;

// The nested app, app-extension and XPC bundles whose entitlements put them in the App
// Sandbox inheriting their parent's, and every such bundle enclosing one of them (the
// bundle itself excepted), each once. A helper inside a framework, plugin or plain bundle
// refuses the bundle: that container would lose its own signature. Links are not followed;
// a helper whose entitlements cannot be read is not one.
EngineResult<std::vector<std::filesystem::path>> findSandboxInheritingHelpers(const CloneEngine& engine,
                                                                              const std::filesystem::path& bundle);

// The folders a walk of a bundle met that the search above looks into (app, app-extension
// and XPC bundles below the bundle), for a walk that serves other steps as well. Valid for
// signing while no such folder is made, moved or removed in between.
struct HelperCandidates {
    std::vector<std::filesystem::path> folders;  // as the walk named them

    // Takes `item` when it is such a folder.
    void consider(const BundleItem& item);
};

// Signs every code item of the bundle ad hoc, innermost first and the bundle last, then
// checks that each carries a pure ad hoc signature (those failures name the stage
// "verifying"). The second form runs each tool to its end and cannot be cancelled.
StepResult<void> signTreeByProfile(const CloneEngine& engine, const std::filesystem::path& bundle,
                                   const CancellationCheck& isCancelled);
EngineResult<void> adHocSignTree(const CloneEngine& engine, const std::filesystem::path& bundle);

// The signing of a changed clone: the whole tree for the sources that need it, else the
// sandbox-inheriting helpers and the bundle, after which none of those helpers may keep an
// entitlement. The second form runs each tool to its end and cannot be cancelled.
StepResult<void> signClone(const CloneEngine& engine, const std::filesystem::path& bundle,
                           std::string_view sourceBundleIdentifier, const CancellationCheck& isCancelled,
                           const ContentHashes& contentHashes = {},
                           const std::optional<HelperCandidates>& candidates = std::nullopt);
EngineResult<void> signCloneForLaunchProtection(const CloneEngine& engine, const std::filesystem::path& bundle,
                                                std::string_view sourceBundleIdentifier);

}  // namespace velmar::helper
