// Quitting the inspected application and executing its plan. The execution works on one
// snapshot of the plan, the selection and the target taken at its start, and does not start
// while an inspection or a quit could still replace the plan under it. The record saved
// before the daemon is asked lets the next start settle an execution the application did not
// live to see answered.
#include <QPointer>
#include <chrono>
#include <algorithm>

#include "app/model/ApplicationRegistry.h"
#include "app/uninstall/ApplicationUninstallStore.h"

namespace velmar::app {
namespace {

// Once the request's time-out passes the daemon is asked to stop between items; it then
// answers with what it removed, which settles the uninstall as any answer does.
constexpr std::chrono::seconds executionAnswerWait{30};

}  // namespace

QCoro::Task<bool> ApplicationUninstallStore::quitApplicationForUninstall() {
    if (quitting_ || executing_ || inspecting_) co_return false;
    auto client = services_.helperClient;
    if (!inspection_ || !inspection_->isApplicationRunning || !targetContext_ || !client) co_return false;
    setQuittingApplicationForUninstall(true);
    setApplicationUninstallErrorMessage(std::nullopt);
    QPointer<ApplicationUninstallStore> alive(this);
    auto quitting = quitApplication(inspection_->planID, inspection_->application.applicationPath);
    auto quit = co_await std::move(quitting);
    if (!alive) co_return false;
    if (!quit) {
        setQuittingApplicationForUninstall(false);
        co_return false;
    }
    auto refreshing = refreshApplicationUninstallInspection();
    bool refreshed = co_await std::move(refreshing);
    if (alive) setQuittingApplicationForUninstall(false);
    co_return refreshed;
}

QCoro::Task<bool> ApplicationUninstallStore::quitApplication(Uuid planID, std::filesystem::path application) {
    QPointer<ApplicationUninstallStore> alive(this);
    auto client = services_.helperClient;
    auto closing = siblings_.closeApplicationWindows(std::move(application));
    bool closed = co_await std::move(closing);
    if (!alive) co_return false;
    // Whatever went wrong, the user sees that the application did not quit.
    if (!closed || !client) {
        setApplicationUninstallErrorText("application_uninstall.error.quit_timeout"_key);
        co_return false;
    }
    auto quitting =
        client->call<HelperOperation::terminateApplicationForUninstall>({planID}, {.operationID = Uuid::random()});
    auto quit = co_await std::move(quitting);
    if (!alive) co_return false;
    if (!quit) setApplicationUninstallErrorText("application_uninstall.error.quit_timeout"_key);
    co_return quit.hasValue();
}

QCoro::Task<bool> ApplicationUninstallStore::confirmApplicationNotPossiblyRunning() {
    if (!inspection_ || !inspection_->isApplicationPossiblyRunning) co_return true;
    QPointer<ApplicationUninstallStore> alive(this);
    auto refreshing = refreshApplicationUninstallInspection();
    bool refreshed = co_await std::move(refreshing);
    if (!alive || !refreshed || !inspection_) co_return false;
    if (!inspection_->isApplicationPossiblyRunning) co_return true;
    tellApplicationPossiblyRunning();
    co_return false;
}

void ApplicationUninstallStore::tellApplicationPossiblyRunning() {
    const auto name = localizedDisplayName_.value_or(inspection_ ? inspection_->application.displayName : std::string());
    setApplicationUninstallErrorMessage(applicationUninstallText("application_uninstall.error.possibly_running"_key, {name}));
}

QCoro::Task<bool> ApplicationUninstallStore::executeApplicationUninstall() {
    auto snapshot = checkApplicationUninstallExecution();
    if (!snapshot) co_return false;
    setExecutingApplicationUninstall(true);
    QPointer<ApplicationUninstallStore> alive(this);
    auto executing = runApplicationUninstallExecution(std::move(*snapshot));
    bool uninstalled = co_await std::move(executing);
    if (alive) setExecutingApplicationUninstall(false);
    co_return uninstalled;
}

bool ApplicationUninstallStore::explainApplicationUninstallRefusal() { return checkApplicationUninstallExecution().has_value(); }

std::optional<ApplicationUninstallStore::ExecutionSnapshot> ApplicationUninstallStore::checkApplicationUninstallExecution() {
    if (executing_) return std::nullopt;
    auto refuse = [this](TextKey key) -> std::optional<ExecutionSnapshot> {
        setApplicationUninstallErrorText(key);
        return std::nullopt;
    };
    // An inspection or a quit in flight would replace the plan the execution is about to send:
    // the user is told to wait for it.
    if (inspecting_ || quitting_) return refuse("application_uninstall.error.busy"_key);
    if (pendingRecord_) return refuse("application_uninstall.error.recovery_pending"_key);
    if (!siblings_.isApplicationUninstallAvailable()) return refuse("application_uninstall.error.helper_unavailable"_key);
    if (!services_.helperClient || !inspection_ || !targetContext_)
        return refuse("application_uninstall.error.plan_invalid"_key);
    const auto& application = inspection_->application;
    const auto& candidate = targetContext_->candidate;
    if (application.applicationPath != candidate.applicationPath ||
        !equalIgnoringCase(application.bundleIdentifier, candidate.bundleIdentifier))
        return refuse("application_uninstall.error.plan_invalid"_key);
    if (applicationUninstallSelectionRequiresDiskAccess(inspection_->items, selection_))
        return refuse("application_uninstall.error.disk_access_required"_key);
    // A program that may run unseen is never removed under it: the user quits it first.
    if (inspection_->isApplicationPossiblyRunning) {
        tellApplicationPossiblyRunning();
        return std::nullopt;
    }
    if (!requireNoRetainedClones(application.bundleIdentifier)) return std::nullopt;

    ExecutionSnapshot snapshot{*inspection_, {}, candidate};
    for (const auto& item : inspection_->items)
        if (selection_.contains(item.id)) snapshot.selectedItemIDs.push_back(item.id);
    return snapshot;
}

QCoro::Task<bool> ApplicationUninstallStore::runApplicationUninstallExecution(ExecutionSnapshot snapshot) {
    QPointer<ApplicationUninstallStore> alive(this);
    auto client = services_.helperClient;
    // Asked also when the plan says it is not running: it may have started since.
    auto quitting = quitApplication(snapshot.plan.planID, snapshot.plan.application.applicationPath);
    auto quit = co_await std::move(quitting);
    if (!alive || !quit) co_return false;
    if (!requireNoRetainedClones(snapshot.plan.application.bundleIdentifier)) co_return false;

    const auto& candidate = snapshot.candidate;
    PendingApplicationUninstall record{uninstallTargetApplicationID(candidate), candidate.bundleIdentifier,
                                       candidate.applicationPath, Uuid::random(), Timestamp::now()};
    if (!recordPendingApplicationUninstall(record)) co_return false;
    // A system entry's program goes through its package system first; the daemon removes the
    // leftovers only once it sees the program gone.
    if (candidate.origin.package) {
        auto removing = removeApplicationPackage(candidate);
        bool removed = co_await std::move(removing);
        if (!alive) co_return false;
        if (!removed) {
            auto message = errorMessage_;
            auto settling = finishPendingApplicationUninstall();
            co_await std::move(settling);
            if (alive) setApplicationUninstallErrorMessage(message);
            co_return false;
        }
    }

    protocol::ExecuteApplicationUninstallRequest request{snapshot.plan.planID, snapshot.selectedItemIDs,
                                                         protocol::ApplicationUninstallDeletionMode::permanentlyDelete};
    auto executing = client->call<HelperOperation::executeApplicationUninstall>(
        std::move(request), {.operationID = record.operationID, .waitAfterDeadline = executionAnswerWait});
    auto executed = co_await std::move(executing);
    if (!alive) co_return false;
    if (!executed) {
        // No answer, even to the request to stop: the disk says what went, and the record goes
        // so that the next uninstall can run.
        auto settling = finishPendingApplicationUninstall();
        co_await std::move(settling);
        if (!alive) co_return false;
        setApplicationUninstallErrorText("application_uninstall.error.execute_failed"_key);
        co_return false;
    }
    auto settling = settleApplicationUninstallExecution(std::move(snapshot), std::move(record), std::move(executed).value());
    co_return co_await std::move(settling);
}

bool ApplicationUninstallStore::recordPendingApplicationUninstall(const PendingApplicationUninstall& record) {
    auto previous = std::exchange(pendingRecord_, record);
    if (siblings_.commitUninstallState(siblings_.currentWorkspaces(), siblings_.registeredApplications())) return true;
    pendingRecord_ = std::move(previous);
    setApplicationUninstallErrorText("application_uninstall.error.persistence"_key);
    return false;
}

QCoro::Task<bool> ApplicationUninstallStore::settleApplicationUninstallExecution(
    ExecutionSnapshot snapshot, PendingApplicationUninstall record, protocol::ExecuteApplicationUninstallResponse response) {
    QPointer<ApplicationUninstallStore> alive(this);
    publishApplicationUninstallResiduals(applicationUninstallResidualResults(response.itemResults), &snapshot.plan);
    auto application = std::ranges::find(response.itemResults, ApplicationUninstallItemKind::application,
                                         &ApplicationUninstallItemResult::kind);
    if (application == response.itemResults.end() || !application->removed) {
        // Whether it is gone is read from the disk.
        auto settling = finishPendingApplicationUninstall();
        co_await std::move(settling);
        if (!alive) co_return false;
        // A program no package installed stays until the user removes it.
        const auto& origin = snapshot.candidate.origin;
        setApplicationUninstallErrorText(origin.isSystemEntry && !origin.package
                                             ? "application_uninstall.error.not_packaged"_key
                                             : "application_uninstall.error.application_not_removed"_key);
        co_return false;
    }
    auto completing = completeApplicationUninstall(std::move(record));
    bool completed = co_await std::move(completing);
    if (!alive || !completed) co_return false;
    setApplicationUninstallTargetContext(std::nullopt);
    if (residualItems_.empty())
        setApplicationUninstallErrorMessage(std::nullopt);
    else
        setApplicationUninstallErrorText("application_uninstall.error.partial_residual"_key);
    co_return true;
}

}  // namespace velmar::app
