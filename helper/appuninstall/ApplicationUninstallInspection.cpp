/*
 * Builds the uninstall plan for one application: it checks that the application may be removed,
 * gathers candidate leftovers, turns those that pass the path checks into items and targets, and
 * measures them. Items go into the reply, while targets go into the plan the registry holds, with
 * the device and inode seen here; an item ID joins the two. The item and target lists grow
 * together and must stay in step for the measuring. Registration comes after the other checks,
 * except that the finished reply must still fit, or the plan is taken back.
 */
#include <algorithm>
#include <set>

#include "helper/appuninstall/ApplicationUninstallEngine.h"

#include "helper/protocol/LimitedJson.h"
#include "helper/appuninstall/LinkFreeReads.h"
#include "helper/appuninstall/ProgramNamedFiles.h"
#include "helper/appuninstall/ResidualDiscovery.h"
#include "helper/shared/FileUtilities.h"
#include "platform/fs/FileOps.h"

namespace velmar::helper {

namespace fsys = std::filesystem;
using protocol::ApplicationUninstallItemKind;
using protocol::ApplicationUninstallPlanItem;
using protocol::HelperErrorCode;
using protocol::InspectApplicationUninstallResponse;

namespace {

// The two fixed names are compared in lower case, so "Com.Ostry.Velma" is refused as well.
bool isOwnProduct(const std::string& identifier) {
    const auto lower = lowerCasedText(identifier);
    return lower == "com.ostry.velma" || lower == "com.ostry.velmakit" || identifier.starts_with("com.ostry.velma.clone.");
}

struct PlanEntry {
    ApplicationUninstallPlanItem item;
    ApplicationUninstallPlanTarget target;
};

}  // namespace

// A failing check or query ends the whole inspection, whereas a leftover that may not be offered
// is just left out of the plan.
EngineResult<InspectApplicationUninstallResponse> ApplicationUninstallEngine::inspect(
    const std::string& applicationPath, const std::string& expectedBundleIdentifier, bool isUserSelected,
    const CancellationCheck& isCancelled, const std::vector<std::string>& programHomeFiles) const {
    // Once the bundle's own identifier is found equal to this one below, the same checked text is
    // used to name leftovers in the searches.
    if (!isValidBundleIdentifier(expectedBundleIdentifier))
        return unexpected(engineFailure(HelperErrorCode::invalidRequest, "应用 Bundle ID 无效。", expectedBundleIdentifier));
    auto location = validateApplicationLocation(applicationPath, isUserSelected);
    if (!location) return unexpected(std::move(location).error());
    const auto& url = location->url;
    // An application with any of these flags is refused with an error; a leftover with one is
    // silently skipped in makePlanEntry.
    auto flags = configuration_.resourceFlags(url);
    if (!flags) return unexpected(std::move(flags).error());
    if (flags->any())
        return unexpected(engineFailure(HelperErrorCode::systemApplicationProtected,
                                        "不能卸载系统不可变或只读卷中的应用。", url.string()));
    auto metadata = readApplicationMetadata(url);
    if (!metadata) return unexpected(std::move(metadata).error());
    const auto& b = metadata->bundleIdentifier;
    if (b != expectedBundleIdentifier)
        return unexpected(engineFailure(HelperErrorCode::invalidRequest, "应用 Bundle ID 与请求不一致。", b));
    if (isOwnProduct(b))
        return unexpected(engineFailure(HelperErrorCode::invalidRequest, "不能卸载当前管理应用本体或其创建的分身。", b));
    // A running application is not refused here: the state is only recorded, in both the plan and
    // the reply.
    auto running = configuration_.isApplicationRunning(url);
    if (!running) return unexpected(std::move(running).error());

    std::vector<ApplicationUninstallCandidate> collected{
        {ApplicationUninstallItemKind::application, url, protocol::ApplicationUninstallItemRisk::normal, true}};
    auto append = [&](std::vector<ApplicationUninstallCandidate> more) {
        collected.insert(collected.end(), more.begin(), more.end());
    };
    append(collectCandidates(b, true));
    for (const auto& embedded : metadata->embeddedBundleIdentifiers) append(collectCandidates(embedded, false));
    std::vector<std::string> identifiers{b};
    identifiers.insert(identifiers.end(), metadata->embeddedBundleIdentifiers.begin(),
                       metadata->embeddedBundleIdentifiers.end());
    append(diagnosticReportCandidates(identifiers));
    append(darwinCacheCandidates(identifiers, b));
    append(applicationSupportCandidates(metadata->declaredDataNames, metadata->displayName));
    // This search can report a failure, and then no plan is made rather than one that lacks the
    // group containers.
    auto groups = groupContainerCandidates(url);
    if (!groups) return unexpected(std::move(groups).error());
    append(std::move(*groups));
    // Only the main identifier's folders are added as selected. With main "org.a.app" and embedded
    // "org.a.app.helper", ".config/org.a.app" starts selected and ".config/org.a.app.helper" is
    // merely offered.
    for (const auto& id : identifiers) append(homeFolderCandidates(id, id == b));
    // Empty unless the bundle lies directly in the system applications folder and has a record
    // with an absolute entry path.
    const auto generated = generatedApplication(url);
    // A bundle made from a desktop entry declares its entry's names only: its program's data
    // goes by the names the entry gives (below), not by the name it is shown under.
    if (!generated)
        for (const auto& name : metadata->declaredDataNames)
            append(homeFolderCandidates(name, name == metadata->displayName, true));
    // Kept apart from the collected candidates because two later steps consult it: whether the
    // program keeps accounts, and which merged folders give way to a known one.
    auto special = specialApplicationCandidates(b);
    if (generated) {
        // The names the program itself goes by on this system are as much its own as its
        // identifier, where no other installed application goes by them too; its product's
        // names are offered only. A program the system knows keeps accounts keeps them there.
        const bool keepsAccounts = generated->record.keepsAccounts ||
                                   std::ranges::any_of(special, [](const ApplicationUninstallCandidate& known) {
                                       return known.risk == protocol::ApplicationUninstallItemRisk::accountData;
                                   });
        // Only names of entries right in the home, as the caller's reading gave them.
        std::set<std::string> namedHomeFiles;
        // These names come from the caller and may end up joined to the home path, so ".vimrc"
        // passes, while "vimrc", "." and ".config/app" do not.
        for (const auto& name : programHomeFiles)
            if (name.size() > 1 && name.starts_with('.') && isPlainEntryName(name)) namedHomeFiles.insert(name);
        append(programFolderCandidates(*generated, namedHomeFiles, keepsAccounts));
        append(desktopEntryCandidates(*generated));
    }

    std::vector<ApplicationUninstallCandidate> merged;
    for (const auto& candidate : collected) mergeCandidate(merged, candidate);
    // A known application's folder is offered once, as what it is (its account data), not
    // also as a folder of the name it shares.
    std::erase_if(merged, [&](const ApplicationUninstallCandidate& candidate) {
        return std::ranges::any_of(special, [&](const ApplicationUninstallCandidate& known) {
            return standardizedPath(known.url) == standardizedPath(candidate.url);
        });
    });
    // Added only after the erase, which would otherwise remove these candidates as matches of
    // themselves.
    for (const auto& candidate : special) mergeCandidate(merged, candidate);
    // The test of the first item below relies on this order putting the application in front.
    // Candidates that compare equal keep the order they were gathered in.
    std::stable_sort(merged.begin(), merged.end(), candidatePrecedes);

    std::vector<ApplicationUninstallPlanItem> items;
    std::vector<ApplicationUninstallPlanTarget> targets;
    for (const auto& candidate : merged) {
        const bool isApplication = candidate.kind == ApplicationUninstallItemKind::application;
        auto entry = makePlanEntry(candidate, b, isApplication ? std::optional(location->allowedRoot) : std::nullopt);
        if (!entry) return unexpected(std::move(entry).error());
        // The result has two levels: a failure has already returned above, and an empty entry
        // means this candidate has no place in the plan, such as a folder that does not exist.
        if (!*entry) continue;
        // Only the application's target carries the origin, the entry path and package by which
        // isGeneratedProgramGone judges the program.
        if (isApplication && generated) (*entry)->second.generatedOrigin = generated->origin;
        items.push_back(std::move((*entry)->first));
        targets.push_back(std::move((*entry)->second));
    }
    // makePlanEntry gives an empty entry for the application too if it vanished since the checks
    // above, and leftovers alone must not become a plan.
    if (items.empty() || items.front().kind != ApplicationUninstallItemKind::application)
        return unexpected(engineFailure(HelperErrorCode::sourceUnavailable, "应用已不存在或无法安全检查。", url.string()));

    // Tested before the measuring walk, so that an oversized plan is refused without that work.
    if (items.size() > protocol::maximumPlanItemCount) return unexpected(planTooLargeFailure(items.size()));
    // The user's files are told on the walk that measures them, with the documents the
    // program opens among them.
    desktop::DocumentSuffixes opened;
    if (generated && !generated->record.mimeTypes.empty()) {
        // The MIME database of the data folder the entry came from, then the system's.
        const auto& paths = configuration_.systemPaths;
        std::vector<std::filesystem::path> folders;
        const auto& entryPath = generated->record.info.entryPath;
        // Two levels up from the entry is its data folder: "/usr/share/applications/app.desktop"
        // gives "/usr/share", and so "/usr/share/mime".
        if (entryPath.is_absolute() && entryPath.has_parent_path())
            folders.push_back(paths.resolve((entryPath.parent_path().parent_path() / "mime").lexically_normal().string()));
        // The search skips a folder already listed, so for an entry from "/usr/share" the list is
        // "/usr/share/mime", then "/usr/local/share/mime".
        for (const char* folder : {"/usr/local/share/mime", "/usr/share/mime"})
            if (auto place = paths.resolve(folder); std::ranges::find(folders, place) == folders.end()) folders.push_back(place);
        auto filesNamed = [&](const char* name) {
            std::vector<std::filesystem::path> files;
            for (const auto& folder : folders) files.push_back(folder / name);
            return desktop::readMimeDatabaseFiles(files);
        };
        opened = desktop::documentSuffixesOf(generated->record.mimeTypes, filesNamed("globs2"), filesNamed("subclasses"));
    }
    // Items and targets arrive with their size state unavailable. This is the one step of the
    // inspection that is given the cancellation check.
    auto userFiles = countBytes(items, targets, isCancelled, opened);
    settleUserFiles(userFiles, generated ? std::optional(generated->record) : std::nullopt);
    // Indexing relies on one tally per item, in item order; the tallies must be settled before
    // they are described.
    for (std::size_t index = 0; index < items.size(); ++index) describeUserFiles(items[index], userFiles[index]);

    // Asked separately from the running state above, and put in the reply only, not in the plan.
    auto possiblyRunning = configuration_.isApplicationPossiblyRunning(url);
    if (!possiblyRunning) return unexpected(std::move(possiblyRunning).error());
    const protocol::ApplicationUninstallIdentity identity{b, metadata->displayName, metadata->version, url.string()};
    const auto plan = configuration_.registry->registerPlan(userID(), [&](const PlanStamp& stamp) {
        ApplicationUninstallPlan made{stamp.planID, userID(), groupID(), homeDirectory_.string(), identity, *running,
                                      {}, stamp.createdAt, {}};
        // Written here, whatever interval the registry itself was given.
        made.expiresAt = Timestamp{stamp.createdAt.secondsSinceReferenceDate + 300.0};
        for (const auto& target : targets) made.targets.emplace(target.itemID, target);
        return made;
    });
    // The reply needs the plan's ID and expiry, which exist only after registration, so whether it
    // fits can only be tested from here on.
    InspectApplicationUninstallResponse response{plan.planID, identity,      *running, std::move(items),
                                                 plan.expiresAt, *possiblyRunning};
    // A plan whose answer cannot be sent would only wait for its expiry.
    if (!protocol::fitsInOneReply(response)) {
        configuration_.registry->take(userID(), plan.planID);
        return unexpected(planTooLargeFailure(response.items.size()));
    }
    return response;
}

// Gathers the undecided names of all tallies first, so that the program's files are searched once
// for the whole set and not once per item.
void ApplicationUninstallEngine::settleUserFiles(std::vector<desktop::UserFileTally>& userFiles,
                                                 const std::optional<desktop::GeneratedApplicationRecord>& program) const {
    std::set<std::string> unsettled;
    for (const auto& tally : userFiles)
        for (const auto& [name, kinds] : tally.unsettled) unsettled.insert(name);
    // What the program's own files name it writes itself; only a package's program is read.
    std::set<std::string> named;
    // For any other package system, or with nothing undecided, the set stays empty and no program
    // file is read.
    if (!unsettled.empty() && program && program->info.package && program->info.package->system == "dpkg") {
        std::vector<std::string> packages{program->info.package->name};
        // The desktop entry and the program it starts can belong to different packages, so both
        // are searched.
        if (program->info.programPackage) packages.push_back(program->info.programPackage->name);
        named = namesSpelledByProgramFiles(programSourceFiles(packages, configuration_.systemPaths), unsettled);
    }
    // Runs even when no name was found, since an empty set also settles what was left open.
    for (auto& tally : userFiles) tally.settle(named);
}

EngineResult<std::optional<std::pair<ApplicationUninstallPlanItem, ApplicationUninstallPlanTarget>>>
ApplicationUninstallEngine::makePlanEntry(const ApplicationUninstallCandidate& candidate,
                                          const std::string& bundleIdentifier,
                                          const std::optional<ApplicationUninstallAllowedRootIdentity>& allowedRoot) const {
    using Entry = std::optional<std::pair<ApplicationUninstallPlanItem, ApplicationUninstallPlanTarget>>;
    const bool isApplication = candidate.kind == ApplicationUninstallItemKind::application;
    const auto path = standardizedPath(candidate.url);
    auto seen = entryStatusWithoutLinks(path);
    if (!seen) return Entry();
    // The link itself is seen here, not what it points to. A linked leftover is dropped, but a
    // linked application is an error the user must learn of.
    if (seen->isSymbolicLink()) {
        if (isApplication)
            return unexpected(engineFailure(HelperErrorCode::invalidRequest, "应用目标不能是符号链接。", path.string()));
        return Entry();
    }
    std::optional<fsys::path> root;
    if (!isApplication) {
        root = userDataRoot(path);
        // A leftover must lie under a user data root with no link on the way down, as a link could
        // lead the removal to another place.
        if (!root || hasLinkBelowRoot(*root, path)) return Entry();
    }
    const auto canonical = resolvedStandardPath(path);
    // The plan stores the resolved path, so that path has to lie within the root too, not only the
    // one the candidate gave.
    if (root && !isPathWithin(canonical.string(), root->string())) return Entry();
    auto flags = configuration_.resourceFlags(canonical);
    if (!flags) return unexpected(std::move(flags).error());
    if (!isApplication && flags->any()) return Entry();
    // Read again at the resolved path, so that the device and inode recorded below belong to the
    // path the plan stores.
    auto status = entryStatusWithoutLinks(canonical);
    if (!status) return Entry();
    // Leftovers of another owner are left out; the application itself may belong to another user,
    // such as root.
    if (!isApplication && status->uid != userID()) return Entry();

    // The application has a fixed ID, while each leftover gets a random one for this plan.
    const auto itemID = isApplication ? std::string(protocol::applicationItemID) : lowerCaseText(Uuid::random());
    ApplicationUninstallPlanItem item{itemID, candidate.kind, canonical.string(), candidate.risk,
                                      candidate.isSelectedByDefault, std::nullopt,
                                      protocol::ApplicationUninstallItemSizeState::unavailable, candidate.sharedWith};
    item.nameMatch = candidate.nameMatch;
    ApplicationUninstallPlanTarget target{itemID,
                                          candidate.kind,
                                          canonical.string(),
                                          static_cast<std::uint64_t>(status->device),
                                          static_cast<std::uint64_t>(status->inode),
                                          bundleIdentifier,
                                          isApplication ? ApplicationUninstallTargetType::application
                                                        : ApplicationUninstallTargetType::userData,
                                          protocol::ApplicationUninstallItemSizeState::unavailable,
                                          flags->isSystemImmutable,
                                          flags->isUserImmutable,
                                          flags->volumeIsReadOnly,
                                          isApplication ? allowedRoot : std::nullopt,
                                          std::nullopt};
    return Entry(std::pair{std::move(item), std::move(target)});
}

}  // namespace velmar::helper
