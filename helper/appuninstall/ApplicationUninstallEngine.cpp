/*
 * Prepares an uninstall engine for one user and holds the small readers and checks its steps rest
 * on. The constructor resolves the home, the cache root and the application roots once, then gives
 * absent readers and process checks a default, so later steps can call those closures without
 * testing them first. When a request brings a plan ID, ownedPlan turns it into the plan, or into
 * the error the caller gets back. Failures travel as EngineResult values.
 */
#include "helper/appuninstall/ApplicationUninstallEngine.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <ctime>

#include "helper/shared/FileUtilities.h"
#include "platform/codesign/CodeVerifier.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/FolderWalk.h"
#include "platform/plist/PropertyList.h"
#include "platform/process/UserGroups.h"

namespace velmar::helper {

namespace fsys = std::filesystem;
using protocol::HelperErrorCode;

// O_PATH yields a handle on the entry without opening its contents, so a file whose contents
// cannot be read can still be examined. Both queries below use that one handle and therefore
// describe the same entry even if the path changes meanwhile.
EngineResult<ApplicationUninstallResourceFlags> readResourceFlags(const fsys::path& path) {
    // The entry itself, reached from "/" without following any link (a final link included).
    auto opened = fs::openFromRoot(path, O_PATH, fs::WalkFlags::none);
    if (!opened) return unexpected(unexpectedFailure(opened.error()));
    auto status = fs::statFd(opened->get());
    if (!status) return unexpected(unexpectedFailure(status.error()));
    ApplicationUninstallResourceFlags flags;
    // A file system that does not report an attribute leaves its bit clear, which counts here as
    // not set.
    flags.isSystemImmutable = (status->attributes & STATX_ATTR_IMMUTABLE) != 0;
    // The append-only attribute is what isUserImmutable carries; it blocks deletion on Linux just
    // as the immutable one does.
    flags.isUserImmutable = (status->attributes & STATX_ATTR_APPEND) != 0;
    struct statvfs volume {};
    // A failed volume query is no error: the flag stays false and the attributes already read are
    // still returned.
    if (::fstatvfs(opened->get(), &volume) == 0) flags.volumeIsReadOnly = (volume.f_flag & ST_RDONLY) != 0;
    return flags;
}

bool isAdministratorAccount(std::uint32_t userID, std::uint32_t groupID) {
    for (const char* name : {"sudo", "admin"}) {
        const struct group* entry = ::getgrnam(name);
        // A system may have just one of the two groups, so an unknown name is skipped and does not
        // end the search.
        if (!entry) continue;
        for (gid_t member : process::groupsOfUser(userID, groupID))
            if (member == entry->gr_gid) return true;
    }
    return false;
}

bool mayRemoveItemOwnedBy(std::uint32_t ownerID, std::uint32_t callerID, bool callerIsAdministrator) {
    return ownerID == callerID || callerIsAdministrator;
}

double monotonicSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // For example, 12 s and 500000000 ns give 12.5. Changes to the wall clock do not move this
    // value, so differences between two readings can serve as timeouts.
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

fsys::path resolvedStandardPath(const fsys::path& path) {
    if (auto resolved = SecureFileOperations::canonicalURL(path)) return standardizedPath(*resolved);
    return standardizedPath(path);
}

namespace {

// The application groups of a bundle's signature, as the codesign tool prints its
// entitlements; an unsigned bundle has none.
EngineResult<std::vector<std::string>> readApplicationGroupIdentifiers(const CommandRunning& runner,
                                                                       const fsys::path& bundle) {
    // The "-" sends the entitlements to standard output, and "--xml" asks for the property list
    // form that is parsed below.
    auto ran = runner.run("/usr/bin/codesign", {"--display", "--entitlements", "-", "--xml", bundle.string()},
                          [] { return false; });
    if (!ran) {
        if (auto* error = std::get_if<Error>(&ran.error())) return unexpected(unexpectedFailure(*error));
        return unexpected(engineFailure(HelperErrorCode::internalFailure, "无法读取应用权限。", bundle.string()));
    }
    std::vector<std::string> groups;
    // Only a tool that could not be run is an error. A nonzero exit, empty or unparsable output,
    // and a missing or non-array key all give an empty list.
    if (ran->terminationStatus != 0 || ran->standardOutput.empty()) return groups;
    auto parsed = plist::parse(ran->standardOutput);
    if (!parsed) return groups;
    const auto* list = parsed->find("com.apple.security.application-groups");
    const auto* array = list ? list->as<plist::Array>() : nullptr;
    if (!array) return groups;
    for (const auto& value : *array) {
        const auto* text = value.as<std::string>();
        // One entry that is not a string discards the whole list: "a", 5, "b" gives no groups, not
        // just "a".
        if (!text) return {};
        groups.push_back(*text);
    }
    return groups;
}

}  // namespace

ApplicationUninstallEngine::ApplicationUninstallEngine(ApplicationUninstallEngineConfiguration configuration)
    : configuration_(std::move(configuration)) {
    // The parameter has been moved from by now, so everything below must read and fill the member.
    auto& c = configuration_;
    homeDirectory_ = resolvedStandardPath(c.homeDirectory);
    // The home is resolved once; its Library belongs to the user, so a link there is never
    // taken for where the user's data lives.
    canonicalHomeLibrary_ = homeDirectory_ / "Library";
    darwinFoldersRoot_ = resolvedStandardPath(c.darwinFoldersRoot);
    // Configured roots replace the defaults as a whole, and an empty list allows no root. The
    // default needs homeDirectory_ to be resolved already.
    auto roots = c.applicationRoots.value_or(
        std::vector<fsys::path>{c.systemApplicationsFolder, homeDirectory_ / "Applications"});
    for (const auto& root : roots) applicationRoots_.push_back({standardizedPath(root), resolvedStandardPath(root)});

    // The closures capture copies of the user ID and the runner, never the engine itself, so they
    // stay valid when an engine is copied or moved.
    const auto uid = c.userID;
    if (!c.monotonicNow) c.monotonicNow = monotonicSeconds;
    if (!c.entitlementGroupIdentifiers) {
        auto runner = c.commandRunner;
        c.entitlementGroupIdentifiers = [runner](const fsys::path& bundle) -> EngineResult<std::vector<std::string>> {
            if (!runner) return std::vector<std::string>{};
            return readApplicationGroupIdentifiers(*runner, bundle);
        };
    }
    if (!c.isApplicationRunning)
        c.isApplicationRunning = [uid](const fsys::path& bundle) { return isApplicationRunningDefault(bundle, uid); };
    if (!c.isApplicationPossiblyRunning)
        c.isApplicationPossiblyRunning = [uid](const fsys::path& bundle) {
            return isApplicationPossiblyRunningDefault(bundle, uid);
        };
    if (!c.gracefulApplicationTerminator)
        c.gracefulApplicationTerminator = [uid](const fsys::path& bundle, double timeout) {
            return terminateApplicationGracefully(bundle, uid, timeout, monotonicSeconds);
        };
    if (!c.signedCodeIdentifier) {
        // Only the recorded identifier is read: no anchor is needed for it.
        c.signedCodeIdentifier = [](const fsys::path& bundle) -> std::optional<std::string> {
            auto info = codesign::readSigningInformation(bundle, codesign::TrustAnchors{});
            if (!info || !isValidBundleIdentifier(info->identifier)) return std::nullopt;
            return info->identifier;
        };
    }
}

EngineResult<ApplicationUninstallPlan> ApplicationUninstallEngine::ownedPlan(const Uuid& planID) const {
    auto found = configuration_.registry->lookup(userID(), planID);
    if (found.outcome == PlanLookupOutcome::expired)
        return unexpected(engineFailure(HelperErrorCode::uninstallPlanExpired, "卸载计划已过期，请重新扫描应用。"));
    // An expired plan has its own code above; an unknown one gets invalidRequest, like one that
    // fails the owner check below.
    if (found.outcome == PlanLookupOutcome::missing || !found.plan)
        return unexpected(engineFailure(HelperErrorCode::invalidRequest, "卸载计划不存在或不属于当前用户。"));
    const auto& plan = *found.plan;
    // The registry was already asked by user ID, but group and home must match too. A plan
    // recorded for /home/a is refused once this engine's home resolves to /data/a.
    if (plan.userID != userID() || plan.groupID != groupID() || plan.homeDirectory != homeDirectory_.string())
        return unexpected(engineFailure(HelperErrorCode::invalidRequest, "卸载计划不属于当前用户。"));
    return std::move(*found.plan);
}

}  // namespace velmar::helper
