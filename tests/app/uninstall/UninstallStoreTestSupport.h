/*
 * Lets a test take the uninstall store through start-up, inspection, quitting and execution with
 * no real daemon or dialog. SetUp gives the client double a coroutine for each daemon operation;
 * these note what was asked in the fixture's vectors and read its fields when a call runs, so a
 * test can reshape plans, answers and delays between calls. startStore() builds the store and has
 * to come before uninstall(), text() and errorText(), which go through the store pointer.
 * inspectListed() then leaves a published plan from which quitting and execution can go on.
 */
#pragma once

// A real store over a temporary state file whose daemon is a scripted double: a ready daemon
// that offers uninstalling, and plans of "Mail" the tests shape.
#include <gtest/gtest.h>

#include <QTest>
#include <qcoro/qcorotimer.h>
#include <chrono>

#include "tests/app/helperclient/HelperClientDouble.h"
#include "tests/app/store/CatalogDouble.h"
#include "tests/app/store/StoreTestSupport.h"

namespace velmar::app::testing {

inline constexpr std::int64_t uninstallTestBuild = 7;
inline const std::string mailPath = "/Applications/Mail.app";
inline const std::string mailIdentifier = "com.example.mail";

// Each call draws a new random identifier, so tests find a candidate by its path, as listed()
// does. `name` fills two members and is therefore copied; moving it into the first would leave
// nothing certain for the second.
inline InstalledApplicationCandidate installedCandidate(std::string name, std::string bundleIdentifier, std::string path,
                                                        std::optional<std::uint64_t> byteCount = std::nullopt) {
    return {Uuid::random(), std::move(path), name, name, std::move(bundleIdentifier), "15.2", byteCount};
}

inline ApplicationUninstallPlanItem planItem(std::string id, ApplicationUninstallItemKind kind, std::string path,
                                             bool selectedByDefault = true) {
    ApplicationUninstallPlanItem item{std::move(id), kind, std::move(path)};
    item.isSelectedByDefault = selectedByDefault;
    item.sizeState = protocol::ApplicationUninstallItemSizeState::available;
    // Every item weighs the same, so sums are easy to check: in applicationPlan() the bundle and
    // the caches are selected, 200 bytes out of 300, and selecting the preferences as well makes
    // 300.
    item.byteCount = 100;
    return item;
}

// The plan of an application: the bundle, its caches (selected by default) and its
// preferences (not), each with an identifier of this plan.
inline protocol::InspectApplicationUninstallResponse applicationPlan(const std::string& path = mailPath,
                                                                     const std::string& bundleIdentifier = mailIdentifier) {
    protocol::InspectApplicationUninstallResponse plan;
    // New with every call, as are the identifiers of the caches and preferences, so two plans of
    // one application can be told apart. Only the bundle's item keeps the same identifier in all
    // plans.
    plan.planID = Uuid::random();
    // The name stays "Mail" whatever the path, so a plan made for another application differs from
    // this one by its path and bundle identifier only.
    plan.application = {bundleIdentifier, "Mail", "16", path};
    plan.items = {planItem(protocol::applicationItemID, ApplicationUninstallItemKind::application, path),
                  planItem(Uuid::random().text(), ApplicationUninstallItemKind::cache, "/home/ann/Library/Caches/" + bundleIdentifier),
                  planItem(Uuid::random().text(), ApplicationUninstallItemKind::preference,
                           "/home/ann/Library/Preferences/" + bundleIdentifier + ".plist", false)};
    plan.expiresAt = Timestamp{2.0e9};
    return plan;
}

// The plan must hold an item of this kind, since the search result is dereferenced unchecked; of
// several, the first is returned. The reference points into `plan`, so keep the plan in a variable
// for as long as the item is used.
inline const ApplicationUninstallPlanItem& itemOfKind(const protocol::InspectApplicationUninstallResponse& plan,
                                                      ApplicationUninstallItemKind kind) {
    return *std::ranges::find(plan.items, kind, &ApplicationUninstallPlanItem::kind);
}

// Bookmarks are path texts; a bundle is an application when `bundles` names it (path to
// bundle identifier); the open dialog answers `chosen`.
struct FakeUserSelection final : UserSelectedApplicationUninstallServing {
    std::map<std::string, std::string> bundles;
    // The default is a success without a target, which is what a cancelled dialog gives.
    Expected<std::optional<UserSelectedApplicationUninstallTarget>, UserSelectedApplicationUninstallError> chosen =
        std::optional<UserSelectedApplicationUninstallTarget>{};
    // While set, every resolution fails with this error, even for a bookmark that `movedTo` names.
    std::optional<UserSelectedApplicationUninstallError> resolveFailure;
    std::map<std::string, std::string> movedTo;  // where a bookmark finds its bundle now

    Expected<std::optional<UserSelectedApplicationUninstallTarget>, UserSelectedApplicationUninstallError> chooseTarget()
        override {
        return chosen;
    }
    Expected<UserSelectedApplicationUninstallTarget, UserSelectedApplicationUninstallError> makeTarget(
        const std::filesystem::path& url) override {
        // The path has to match a key letter for letter: nothing is normalised, so
        // "/Applications/Mail.app/" does not find "/Applications/Mail.app".
        auto bundle = bundles.find(url.string());
        if (bundle == bundles.end()) return unexpected(UserSelectedApplicationUninstallError::notAnApplication);
        return UserSelectedApplicationUninstallTarget{installedCandidate("Picked", bundle->second, url.string()),
                                                      bytesOf(url.string())};
    }
    Expected<std::filesystem::path, UserSelectedApplicationUninstallError> resolveTarget(
        const UserSelectedApplicationUninstallTarget& target) override {
        if (resolveFailure) return unexpected(*resolveFailure);
        auto path = textOf(target.bookmarkData);
        // One step only: the new place is not looked up again. Nor is `bundles` consulted, so a
        // path that names no application resolves all the same; a refusal has to come from
        // `resolveFailure`.
        if (auto moved = movedTo.find(path); moved != movedTo.end()) return std::filesystem::path(moved->second);
        return std::filesystem::path(path);
    }
};

// What the double's daemon was asked and answers. Inspections answer `plans[path]` (a failure
// when there is none) after `inspectionDelays[path]`; quitting and executing answer their
// fields after their delays.
class UninstallStoreTest : public ::testing::Test, public StoreFixture {
public:
    std::shared_ptr<HelperClientDouble> client = std::make_shared<HelperClientDouble>();
    std::shared_ptr<ScriptedCatalog> catalog = std::make_shared<ScriptedCatalog>();
    std::shared_ptr<FakeUserSelection> selection = std::make_shared<FakeUserSelection>();
    std::unique_ptr<VelmarStore> store;
    // Read when the daemon's status is asked for, so set it to false before startStore() to get a
    // daemon without this capability.
    bool userSelectedInspection = true;
    bool validated = false;

    std::map<std::string, protocol::InspectApplicationUninstallResponse> plans;
    std::map<std::string, std::chrono::milliseconds> inspectionDelays;
    std::vector<std::pair<HelperOperation, protocol::InspectApplicationUninstallRequest>> inspections;
    // Entry i belongs to `inspections[i]`; both are added before the delay, so an inspection still
    // waiting for its answer is already listed.
    std::vector<std::optional<Uuid>> inspectionOperationIDs;
    HelperResult<protocol::TerminateApplicationUninstallResponse> quitAnswer = protocol::TerminateApplicationUninstallResponse{};
    std::chrono::milliseconds quitDelay{1};
    std::function<void()> whileQuitting;
    std::vector<Uuid> quitPlans;
    std::optional<HelperResult<protocol::ExecuteApplicationUninstallResponse>> executeAnswer;  // none: all removed
    std::function<void()> whileExecuting;
    // The second member is the operation identifier the store sent along, to be compared with the
    // entries of `cancelled`.
    std::vector<std::pair<protocol::ExecuteApplicationUninstallRequest, std::optional<Uuid>>> executions;
    std::vector<std::chrono::milliseconds> executionWaitsAfterDeadline;
    std::vector<Uuid> cancelled;
    // Holds "inspect", "quit", "execute" and "cancel" in order of arrival, not of completion: a
    // cancel that comes in during a slow quit stands after "quit". Status calls are left out.
    std::vector<std::string> calls;  // operations in order

    // Only scripts the doubles; the store is not built until startStore(), so a test can still
    // change the fields or the catalog first.
    void SetUp() override {
        client->script<HelperOperation::status>([this](auto, auto) -> HelperReply<HelperOperation::status> {
            auto status = capableHelperStatus(uninstallTestBuild);
            if (!userSelectedInspection)
                std::erase(*status.capabilities, protocol::HelperCapability::userSelectedApplicationUninstallPlanning);
            validated = true;
            co_return status;
        });
        // Both kinds of inspection share one script, so `plans` and `inspectionDelays` serve
        // either; the operation kept in `inspections` tells which one the store chose.
        for (auto operation : {HelperOperation::inspectApplicationUninstall, HelperOperation::inspectUserSelectedApplicationUninstall})
            scriptInspection(operation);
        client->script<HelperOperation::terminateApplicationForUninstall>(
            [this](auto request, auto) -> HelperReply<HelperOperation::terminateApplicationForUninstall> {
                calls.push_back("quit");
                quitPlans.push_back(request.planID);
                co_await QCoro::sleepFor(quitDelay);
                // Runs after the delay and before `quitAnswer` is read, so the hook can look at
                // the store in the middle of quitting and still change the answer to this very
                // call.
                if (whileQuitting) whileQuitting();
                // Copied first: this compiler moves from what a co_return names.
                auto answer = quitAnswer;
                co_return answer;
            });
        client->script<HelperOperation::executeApplicationUninstall>(
            [this](auto request, auto options) -> HelperReply<HelperOperation::executeApplicationUninstall> {
                calls.push_back("execute");
                executions.emplace_back(request, options.operationID);
                executionWaitsAfterDeadline.push_back(options.waitAfterDeadline);
                // Suspends once even without a configured delay, so that the answer comes from a
                // later turn of the event loop and the store can be seen while it executes.
                co_await QCoro::sleepFor(std::chrono::milliseconds(1));
                if (whileExecuting) whileExecuting();
                if (executeAnswer) {
                    auto answer = *executeAnswer;
                    co_return answer;
                }
                protocol::ExecuteApplicationUninstallResponse response;
                for (const auto& id : request.selectedItemIDs) {
                    // The request carries identifiers only, so the kind is looked up in all plans;
                    // cache stands for an identifier none of them holds. The bundle's identifier
                    // occurs in every plan made by applicationPlan(), but with the same kind each
                    // time, so the search need not stop at the first match.
                    auto kind = ApplicationUninstallItemKind::cache;
                    for (const auto& [path, plan] : plans)
                        for (const auto& item : plan.items)
                            if (item.id == id) kind = item.kind;
                    response.itemResults.push_back({id, kind, true, std::nullopt});
                }
                co_return response;
            });
        client->script<HelperOperation::cancelOperation>([this](auto request, auto) -> HelperReply<HelperOperation::cancelOperation> {
            // Cancelling is only recorded and acknowledged. An execution under way still gives its
            // own answer, so a test of a cancelled one sets `executeAnswer` to fit.
            calls.push_back("cancel");
            cancelled.push_back(request.operationID);
            co_return protocol::ResponseOf<HelperOperation::cancelOperation>{};
        });
        // In display order, as the catalog lists them.
        catalog->installed = {installedCandidate("Editor", "com.example.editor", "/Applications/Editor.app"),
                              installedCandidate("Mail", mailIdentifier, mailPath)};
        moreServices = [this](StoreServices& services) {
            services.helperClient = client;
            services.requiredHelperBuild = uninstallTestBuild;
            services.installedApplicationCatalog = catalog;
            services.userSelectedApplicationUninstall = selection;
            extraServices(services);
        };
    }
    // Called after the fixture has set its own services, so an override can add to them or replace
    // them.
    virtual void extraServices(StoreServices&) {}

    // Returns once the daemon was validated and the installed applications are listed.
    void startStore() {
        store = makeStore();
        // A timeout ends this function only, not the test that called it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return validated; }, 5000));
        awaitWithin(uninstall().loadApplicationUninstallCandidates());
    }

    ApplicationUninstallStore& uninstall() { return store->uninstall(); }
    const InstalledApplicationCandidate& listed(const std::string& path) {
        return *std::ranges::find(uninstall().applicationUninstallCandidates(), path, &InstalledApplicationCandidate::applicationPath);
    }
    // Inspects the listed application at `path` and returns its plan as published.
    protocol::InspectApplicationUninstallResponse inspectListed(const std::string& path = mailPath) {
        // A plan the test has put there is kept. Otherwise one is made from the listed identifier:
        // for Editor.app the caches end in "Caches/com.example.editor".
        if (!plans.contains(path)) plans[path] = applicationPlan(path, listed(path).bundleIdentifier);
        // EXPECT, because ASSERT can only be used in functions that return void.
        EXPECT_TRUE(awaitWithin(uninstall().selectApplicationUninstallCandidate(listed(path).id)))
            << uninstall().applicationUninstallErrorMessage().value_or("");
        return *uninstall().applicationUninstallInspection();
    }
    // Uses the language the store has now, so the result can be compared with errorText().
    std::string text(const char* key) const {
        return shippedLocalization().text(TextKey(key), store->appLanguage());
    }
    std::optional<std::string> errorText() const { return store->uninstall().applicationUninstallErrorMessage(); }

private:
    void scriptInspection(HelperOperation operation) {
        // The request is taken by value because it is read again after the delay, when the
        // caller's object may be gone.
        auto answer = [this, operation](protocol::InspectApplicationUninstallRequest request,
                                        HelperCallOptions options) -> QCoro::Task<HelperResult<protocol::InspectApplicationUninstallResponse>> {
            calls.push_back("inspect");
            inspections.emplace_back(operation, request);
            inspectionOperationIDs.push_back(options.operationID);
            // With 200 ms for Mail and no entry for Editor, Mail can be asked first and answered
            // last, which shows what the store does with a late plan.
            auto delay = inspectionDelays.contains(request.applicationPath) ? inspectionDelays[request.applicationPath]
                                                                            : std::chrono::milliseconds(1);
            co_await QCoro::sleepFor(delay);
            // Looked up after the delay, so a plan replaced in the meantime is the one that is
            // answered.
            auto plan = plans.find(request.applicationPath);
            if (plan == plans.end())
                co_return unexpected(HelperClientError(protocol::HelperFailure{protocol::HelperErrorCode::uninstallFailed, "no plan"}));
            auto answer = plan->second;
            co_return answer;
        };
        // The operation is a template argument of script(), so the run-time value has to be turned
        // into one by a branch.
        if (operation == HelperOperation::inspectApplicationUninstall)
            client->script<HelperOperation::inspectApplicationUninstall>(answer);
        else
            client->script<HelperOperation::inspectUserSelectedApplicationUninstall>(answer);
    }
};

}  // namespace velmar::app::testing
