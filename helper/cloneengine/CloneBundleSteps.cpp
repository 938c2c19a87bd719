/*
 * Runs the copy, registration, structure-check and manifest-writing steps from which a clone's
 * bundle is built or replaced. The functions keep no state of their own: settings and tools come
 * from the engine passed in, and folders come as paths or open descriptors. Each step stops at its
 * first failure and returns it, leaving undoing to the operation that called. The one shared state
 * is the process-wide set of claims, which keeps two operations off the same clone folder.
 */
#include "helper/cloneengine/CloneBundleSteps.h"

#include "helper/cloneengine/CloneEngine.h"
#include "helper/cloneengine/ToolFailureReports.h"
#include "platform/process/UserGroups.h"
#include "platform/system/SystemTools.h"
#include "platform/values/Try.h"

namespace velmar::helper {

using protocol::HelperErrorCode;
using protocol::HelperFailure;

// For user 501 with primary group 20 and groups 20 and 12 the text is "501:20:20,12". The comma
// goes before every group but the first, and an empty group list leaves the text ending in a
// colon.
std::string callerCredentials(const CloneEngine& engine) {
    std::string text = std::to_string(engine.owner()) + ":" + std::to_string(engine.ownerGroup()) + ":";
    const auto groups = process::groupsOfUser(engine.owner(), engine.ownerGroup());
    for (std::size_t i = 0; i < groups.size(); ++i) text += (i == 0 ? "" : ",") + std::to_string(groups[i]);
    return text;
}

StepResult<void> copyBundle(const CloneEngine& engine, const std::filesystem::path& source,
                            const std::filesystem::path& destination, const CancellationCheck* isCancelled,
                            std::string_view failureMessage) {
    std::vector<std::string> arguments{"--rsrc", "--extattr", "--acl", "--noqtn"};
    // The source lies in the user's folders: a root-only file the user links or moves into it
    // must not reach the copy.
    if (engine.ownerUID() && *engine.ownerUID() != 0)
        arguments.insert(arguments.end(), {"--readable-by", callerCredentials(engine)});
    arguments.insert(arguments.end(), {source.string(), destination.string()});
    auto copied = runStepTool(engine.commandRunner(), tool::ditto, arguments, isCancelled);
    // The error is passed on in its own type, because it may be a CommandRunnerError, meaning the
    // tool may still be running. Callers tell it from an ordinary failure and then leave the
    // half-made copy alone.
    if (!copied) return unexpected(std::move(copied).error());
    if (copied->terminationStatus != 0)
        return unexpected(commandFailure(*copied, tool::ditto, HelperErrorCode::internalFailure, failureMessage));
    return {};
}

namespace {

// Two failures are kept apart: the tool could not be run for the owner, or it ran and ended with a
// non-zero status. Only the second carries the caller's message.
EngineResult<void> runRegistrationTool(const CloneEngine& engine, const char* option,
                                       const std::filesystem::path& application, std::string_view failureMessage) {
    auto result = engine.runToolAsOwner(tool::lsregister, {option, application.string()});
    if (!result) return unexpected(engine.ownerToolFailure(tool::lsregister, result.error(), HelperErrorCode::internalFailure));
    if (result->terminationStatus != 0)
        return unexpected(commandFailure(*result, tool::launchctl, HelperErrorCode::internalFailure, failureMessage));
    return {};
}

}  // namespace

EngineResult<void> refreshCloneRegistration(const CloneEngine& engine, const std::filesystem::path& application) {
    return runRegistrationTool(engine, "-f", application, "刷新分身注册信息失败。");
}

EngineResult<void> forgetCloneRegistration(const CloneEngine& engine, const std::filesystem::path& application) {
    return runRegistrationTool(engine, "-u", application, "移除分身注册信息失败。");
}

// The result always has the rollbackFailed code, so the cause's own code no longer shows there.
// Its summary comes first in the detail, followed by the restore's on a new line.
HelperFailure rollbackFailure(std::string_view message, const HelperFailure& cause, const HelperFailure& rollbackError) {
    return engineFailure(HelperErrorCode::rollbackFailed, message,
                         failureSummary(cause) + "\n" + failureSummary(rollbackError));
}

EngineResult<void> writeManagementFile(int folderFd, const char* name, const Bytes& contents,
                                       std::optional<fs::FileOwner> owner, fs::WriteDurability durability) {
    // The file name is put before the error text and the system code is kept, so a failure tells
    // which management file could not be written and why.
    if (auto written = fs::writeFileAtomicallyAt(folderFd, name, contents, 0644, owner, durability); !written)
        return unexpected(unexpectedFailure(Error{std::string(name) + ": " + written.error().message,
                                                  written.error().systemCode}));
    return {};
}

EngineResult<CloneOperationClaims::Claim> claimClone(const protocol::ClonePathLayout& layout,
                                                     const protocol::CloneIdentity& identity) {
    // The clone's folder path is the key, the same one a creation claims. A second claim on that
    // path is refused while the first is held, so the caller has to keep the returned claim for as
    // long as it works on the clone.
    auto claimed = CloneOperationClaims::shared().claim(layout.cloneDirectory());
    if (!claimed) return unexpected(engineFailure(HelperErrorCode::cloneRunning, cloneBusyMessage, identity.shortID));
    return std::move(*claimed);
}

bool isCloneBusy(const protocol::HelperFailure& failure) {
    // The code alone does not settle it: the message must also be the one claimClone gives.
    // Changing either there without this test breaks the match.
    return failure.code == HelperErrorCode::cloneRunning && failure.message == cloneBusyMessage;
}

EngineResult<fs::FileIdentity> openedIdentity(int folderFd) {
    // The status is read from the descriptor, so the answer stays with the opened folder even if
    // its path is renamed or replaced.
    auto status = fs::statFd(folderFd);
    if (!status) return unexpected(unexpectedFailure(status.error()));
    return fs::identityOf(*status);
}

EngineResult<std::int64_t> checkSourceStructure(const CloneEngine& engine, const std::filesystem::path& bundle,
                                                const std::function<EngineResult<void>(const BundleItem&)>& alsoVisit) {
    // The walk comes first, so its failure is reported before those of the two checks below, and
    // they run only on a bundle whose entries all passed.
    const auto bytes = VELMAR_TRY(engine.scanBundleContents(bundle, alsoVisit));
    for (auto check : {&CloneEngine::rejectPrivilegedStructure, &CloneEngine::locateMainExecutable})
        VELMAR_TRY((engine.*check)(bundle));
    return bytes;
}

std::optional<fs::FileOwner> cloneManifestOwner(const CloneEngine& engine) {
    // Both ids are needed. With either one missing no owner is given, and the manifest is written
    // without a chosen one.
    if (engine.ownerUID() && engine.ownerGID()) return fs::FileOwner{*engine.ownerUID(), *engine.ownerGID()};
    return std::nullopt;
}

EngineResult<void> writeCloneManifest(const CloneEngine& engine, int cloneFolderFd,
                                      const protocol::HelperCloneManifest& manifest) {
    auto bytes = VELMAR_TRY(encodedFile(manifest));
    return writeManagementFile(cloneFolderFd, protocol::cloneManifestFileName, bytes, cloneManifestOwner(engine));
}

}  // namespace velmar::helper
