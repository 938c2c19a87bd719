// Launching workspace entries and whole workspaces, and keeping the entries' launch states
// in step with what runs.
#include <QPointer>
#include <algorithm>

#include "app/model/ApplicationRegistry.h"
#include "app/store/VelmarStore.h"
#include "core/WebsiteURLNormalizer.h"

namespace velmar::app {
namespace {

// What a workspace launch opens once: the thing an entry refers to, or the entry itself
// (a website, or an entry that refers to nothing).
struct LaunchTarget {
    // Empty when the id is the entry's own, which keeps such targets apart from those that carry a
    // referenced id.
    std::optional<WorkspaceEntryKind> kind;
    Uuid id;

    bool operator==(const LaunchTarget&) const = default;
};

// Two entries for the same application give equal targets, while two website entries differ even
// with the same address, because each is known by its own id.
LaunchTarget launchTarget(const WorkspaceEntry& entry) {
    if (entry.kind == WorkspaceEntryKind::website || !entry.referenceID) return {std::nullopt, entry.id};
    return {entry.kind, *entry.referenceID};
}

}  // namespace

// Returns a copy, so a coroutine can keep the entry across a suspension while the workspace list
// changes.
std::optional<WorkspaceEntry> VelmarStore::findEntry(const Uuid& entryID) const {
    for (const auto& workspace : workspaces_->workspaces())
        for (const auto& entry : workspace.entries)
            if (entry.id == entryID) return entry;
    return std::nullopt;
}

QCoro::Task<bool> VelmarStore::launchEntry(Uuid entryID, AnalyticsSource source) {
    auto entry = findEntry(entryID);
    if (!entry) co_return false;
    // Tasks are made before they are awaited: no temporary lives across a suspension.
    std::optional<QCoro::Task<bool>> launching;
    switch (entry->kind) {
    case WorkspaceEntryKind::originalApplication:
        if (entry->referenceID) launching.emplace(launchApplicationEntry(*entry->referenceID));
        break;
    case WorkspaceEntryKind::clone:
        launching.emplace(clones_->launchCloneEntry(std::move(*entry), source));
        break;
    case WorkspaceEntryKind::website:
        launching.emplace(launchWebsiteEntry(std::move(*entry)));
        break;
    case WorkspaceEntryKind::websiteClone:
        if (entry->referenceID) launching.emplace(websiteClones_->launchWebsiteClone(*entry->referenceID, source));
        break;
    }
    // Still empty when an application or website clone entry has no reference. That counts as a
    // failed launch and changes no launch state.
    if (!launching) co_return false;
    co_return co_await std::move(*launching);
}

// Moves the application's entries to launching, then to running on success or back to notRunning
// on failure. Only a registered application that resolves to a location reaches the launch
// service.
QCoro::Task<bool> VelmarStore::launchApplicationEntry(Uuid applicationID) {
    QPointer<VelmarStore> alive(this);
    setApplicationLaunchState(LaunchState::launching, applicationID);
    const auto& applications = applications_->availableApplications();
    auto registered = std::ranges::find(applications, applicationID, &ApplicationDescriptor::id);
    auto resolution = registered != applications.end() ? applications_->resolveApplication(*registered) : std::nullopt;
    auto fail = [&] {
        setApplicationLaunchState(LaunchState::notRunning, applicationID);
        applications_->markApplicationUnavailable(applicationID);
        return false;
    };
    if (!resolution || !services_.entryLaunchService) co_return fail();
    // A bookmark here is the bundle's path: this desktop grants no scoped access to start.
    ApplicationLaunchRequest request{resolution->url, {}, std::nullopt};
    auto launching = services_.entryLaunchService->launchApplication(std::move(request));
    auto launched = co_await std::move(launching);
    // The store may be destroyed during the wait. This check has to come before anything that
    // touches members, and that includes fail().
    if (!alive) co_return false;
    if (!launched) co_return fail();
    setApplicationLaunchState(LaunchState::running, applicationID);
    co_return true;
}

QCoro::Task<bool> VelmarStore::launchWebsiteEntry(WorkspaceEntry entry) {
    // The stored address is outside input (the state file can be edited): it is opened only
    // as the http or https address the normalizer makes of it.
    auto address = entry.websiteURLString ? core::WebsiteURLNormalizer::normalizedURL(*entry.websiteURLString)
                                          : std::nullopt;
    if (!address || !services_.websiteBrowserService) co_return false;
    QPointer<VelmarStore> alive(this);
    auto browser = entry.websiteBrowserSelection.applicationBundleIdentifier;
    auto opening = services_.websiteBrowserService->openWebsite(std::move(*address), std::move(browser));
    auto opened = co_await std::move(opening);
    // An empty result is a failure. A contained false is still a successful opening; true also
    // means the entry's chosen browser is to be replaced by the system default.
    if (!alive || !opened) co_return false;
    if (*opened) applyWebsiteBrowserFallback(entry.id);
    co_return true;
}

QCoro::Task<WorkspaceLaunchResult> VelmarStore::launchWorkspace(Uuid workspaceID, AnalyticsSource source) {
    // One workspace launch runs at a time. The id is set before the first suspension, so a second
    // call made during the wait ends here with an empty result.
    if (workspaces_->launchingWorkspaceID()) co_return WorkspaceLaunchResult{};
    auto launched = workspaces_->workspace(workspaceID);
    if (!launched) co_return WorkspaceLaunchResult{};
    QPointer<VelmarStore> alive(this);
    workspaces_->setLaunchingWorkspaceID(launched->id);
    std::vector<LaunchTarget> opened;
    WorkspaceLaunchResult result;
    for (const auto& entry : launched->entries) {
        auto target = launchTarget(entry);
        // With entries for application X, X again and a website, two launches happen and the
        // repeated X counts neither as succeeded nor as failed.
        if (std::ranges::find(opened, target) != opened.end()) continue;
        // Noted before the outcome is known, so a target that failed is not tried again for a
        // later duplicate.
        opened.push_back(target);
        auto launching = launchEntry(entry.id, source);
        // Entries start one after another, in workspace order, and a failure does not stop the
        // rest.
        bool started = co_await std::move(launching);
        if (!alive) co_return result;
        if (started)
            ++result.succeededCount;
        else
            result.failedItems.push_back(entry.title);
    }
    // Must be reached whenever the store survives the loop, or later workspace launches would be
    // turned away.
    workspaces_->setLaunchingWorkspaceID(std::nullopt);
    // With three distinct targets and one failure the message gets 2 and 1. A workspace without
    // entries counts as complete.
    if (!result.failedItems.empty())
        setToast(Toast::failure(
            localizedText("toast.workspace_launch_partial"_key, {result.succeededCount, result.failedItems.size()})));
    else
        setToast(Toast::done(localizedText("toast.workspace_launch_complete"_key, {launched->name})));
    co_return result;
}

// Updates each matching entry in all workspaces, since several may refer to the same thing. The
// change is made on a copy and published as a whole, without a commit.
void VelmarStore::setEntryLaunchState(WorkspaceEntryKind kind, const Uuid& referenceID, LaunchState state) {
    auto workspaces = workspaces_->workspaces();
    for (auto& workspace : workspaces)
        for (auto& entry : workspace.entries)
            if (entry.kind == kind && entry.referenceID == referenceID) entry.launchState = state;
    workspaces_->publishWorkspaces(std::move(workspaces));
}

void VelmarStore::setApplicationLaunchState(LaunchState state, const Uuid& applicationID) {
    setEntryLaunchState(WorkspaceEntryKind::originalApplication, applicationID, state);
}

void VelmarStore::applyRunningApplications(const std::set<std::string>& runningBundleIdentifiers) {
    auto state = [&](const std::string& bundleIdentifier) {
        // Only the identifier looked up is lower-cased here, so the caller's set must already hold
        // lower-case ones: com.hnc.Discord is found only as com.hnc.discord.
        return runningBundleIdentifiers.contains(lowerCased(bundleIdentifier)) ? LaunchState::running
                                                                                             : LaunchState::notRunning;
    };
    for (const auto& application : applications_->availableApplications()) setApplicationLaunchState(state(application.bundleIdentifier), application.id);
    // The loop walks its own list because the setters it calls write back to clones_.
    auto clones = clones_->clones();
    for (const auto& clone : clones) {
        auto running = state(clone.bundleIdentifier);
        clones_->setCloneStatus(running == LaunchState::running ? CloneStatus::running : CloneStatus::notRunning, clone.id);
        clones_->setCloneLaunchState(running, clone.id);
    }
}

// Resets the entry to the system default browser, saves that and tells the user. An entry that has
// vanished meanwhile, or already uses the default, causes neither a save nor a message.
void VelmarStore::applyWebsiteBrowserFallback(const Uuid& entryID) {
    auto workspaces = workspaces_->workspaces();
    WorkspaceEntry* found = nullptr;
    for (auto& workspace : workspaces)
        for (auto& entry : workspace.entries)
            if (!found && entry.id == entryID) found = &entry;
    if (!found || found->websiteBrowserSelection.isSystemDefault()) return;
    found->websiteBrowserSelection = WebsiteBrowserSelection::systemDefault();
    // Copied because found points into the list that is moved away below.
    auto title = found->title;
    // Saving comes before publishing: if the commit fails, the published workspaces keep the old
    // browser choice and no message appears.
    if (!commit({workspaces, applications_->availableApplications(), clones_->clones(), websiteClones_->websiteClones()})) return;
    workspaces_->publishWorkspaces(std::move(workspaces));
    setToast(Toast::failure(localizedText("toast.website_browser_fallback"_key, {title})));
}

}  // namespace velmar::app
