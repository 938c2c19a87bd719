// Quitting and executing an uninstall: the quit comes first, the record is saved before the
// daemon removes anything, exactly the plan's application and the selected items are asked
// for, every outcome is one text, and the record is settled or kept for the next start.
#include "app/helperclient/HelperExchange.h"
#include "tests/app/uninstall/UninstallStoreTestSupport.h"

namespace velmar::app::testing {
namespace {

using namespace std::chrono_literals;
using Kind = ApplicationUninstallItemKind;

// The daemon's own refusal, used below as the answer to a quit and to an execution; the tests
// expect a different text for the two, chosen by the step that failed.
HelperClientError daemonFailure() {
    return HelperClientError(protocol::HelperFailure{protocol::HelperErrorCode::uninstallFailed, "failed"});
}

// Mail is registered and in the workspace; a second copy of it, registered from elsewhere
// (the doubles find it at "/Applications/COM.example.MAIL.app"), is in the workspace too.
class ExecutionTest : public UninstallStoreTest {
public:
    PersistedApplicationRecord mail = applicationRecord("Mail", mailIdentifier);
    PersistedApplicationRecord otherCopy = applicationRecord("Mail", "COM.example.MAIL");
    // A copy of the plan the store holds. Changing it changes nothing in the store until it is
    // handed over with setApplicationUninstallInspection().
    protocol::InspectApplicationUninstallResponse plan;

    // The state is written before the store starts, so that the store loads it. inspectListed()
    // then fetches the plan through the store, and the calls made on the way are cleared, so a
    // test sees just those of its own execution.
    void startWithPlan() {
        PersistedStateV5 state;
        state.didCompleteInitialDiscovery = true;
        state.applications = {mail, otherCopy};
        state.workspaces = {{Uuid::random(), "Main", WorkspaceAccent::indigo,
                             {applicationEntryRecord(mail.id), applicationEntryRecord(otherCopy.id)}}};
        writeState(state);
        startStore();
        plan = inspectListed();
        calls.clear();
    }
    // The bundle is gone once the daemon removed it.
    void removeFromCatalog() {
        // Takes Mail out of what a scan finds. catalog->present is a separate answer, about what
        // is on disk at a path, and tests set it on their own.
        std::erase_if(catalog->installed, [](const auto& candidate) { return candidate.applicationPath == mailPath; });
    }
    std::vector<Uuid> registered() const {
        std::vector<Uuid> ids;
        for (const auto& application : store->applications().availableApplications()) ids.push_back(application.id);
        return ids;
    }
};

TEST_F(ExecutionTest, RemovesExactlyTheApplicationAndTheSelectionAndSettlesTheStore) {
    startWithPlan();
    const auto& cache = itemOfKind(plan, Kind::cache).id;
    const auto& preference = itemOfKind(plan, Kind::preference).id;
    // Both choices are turned from what the plan proposes: the cache goes out and the preference
    // comes in, so the request below shows the user's selection and not the default one.
    uninstall().setApplicationUninstallItemSelection(cache, false);
    uninstall().setApplicationUninstallItemSelection(preference, true);
    std::optional<PendingApplicationUninstall> savedDuring;
    // Runs while the daemon is being asked to remove. What is read from the file here was
    // therefore saved before the removal, and a start after a crash from then on finds the record.
    whileExecuting = [&] {
        savedDuring = savedState().pendingApplicationUninstall;
        EXPECT_TRUE(store->isBusy());
        removeFromCatalog();
    };

    EXPECT_TRUE(awaitWithin(uninstall().executeApplicationUninstall()));

    EXPECT_EQ(calls, (std::vector<std::string>{"quit", "execute"}));
    EXPECT_EQ(catalog->scans, 2);  // the list, and the rescan after the removal
    EXPECT_EQ(quitPlans, std::vector<Uuid>{plan.planID});
    ASSERT_EQ(executions.size(), 1u);
    const auto& [request, operationID] = executions[0];
    EXPECT_EQ(request, (protocol::ExecuteApplicationUninstallRequest{
                           plan.planID, {protocol::applicationItemID, preference},
                           protocol::ApplicationUninstallDeletionMode::permanentlyDelete}));
    ASSERT_TRUE(savedDuring);
    EXPECT_EQ(savedDuring->applicationID, mail.id);
    EXPECT_EQ(savedDuring->originalApplicationPath, mailPath);
    // The request and the saved record carry the same operation identifier, which ties the record
    // to what the daemon was asked.
    EXPECT_EQ(operationID, savedDuring->operationID);
    // Settled: only this copy's registration and entries went.
    EXPECT_EQ(uninstall().pendingApplicationUninstall(), std::nullopt);
    auto saved = savedState();
    EXPECT_EQ(saved.pendingApplicationUninstall, std::nullopt);
    EXPECT_EQ(saved.applications, std::vector<PersistedApplicationRecord>{otherCopy});
    EXPECT_EQ(registered(), std::vector<Uuid>{otherCopy.id});
    ASSERT_EQ(store->workspaces().workspaces()[0].entries.size(), 1u);
    // The second copy is kept in the file and in the live store, and its workspace entry stays.
    EXPECT_EQ(store->workspaces().workspaces()[0].entries[0].referenceID, otherCopy.id);
    EXPECT_EQ(uninstall().applicationUninstallTargetContext(), std::nullopt);
    EXPECT_EQ(errorText(), std::nullopt);
    EXPECT_FALSE(uninstall().isExecutingApplicationUninstall());
    EXPECT_FALSE(store->isBusy());
}

// One way an execution can end. arrange runs after startWithPlan() and may change the plan, the
// answers or the catalog; the rest is what the test expects afterwards. result and key are
// independent: leftover items give a text although the uninstall counts as done.
struct OutcomeCase {
    const char* name;
    std::function<void(ExecutionTest&)> arrange;
    std::string key;  // empty: no text
    std::vector<std::string> calls;
    bool result;
    bool recordKept;
};

class ExecutionOutcomeTest : public ExecutionTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(ExecutionOutcomeTest, ReportsEachOutcome) {
    startWithPlan();
    GetParam().arrange(*this);
    auto recordBefore = uninstall().pendingApplicationUninstall();

    EXPECT_EQ(awaitWithin(uninstall().executeApplicationUninstall()), GetParam().result);

    EXPECT_EQ(errorText(), GetParam().key.empty() ? std::nullopt : std::optional(text(GetParam().key.c_str())));
    // Compares as many calls as the case lists, and std::min keeps the range inside the calls
    // made. With fewer calls than listed the lengths differ and the check fails; a case with an
    // empty list says nothing about the calls.
    EXPECT_EQ(std::vector(calls.begin(), calls.begin() + std::ptrdiff_t(std::min(calls.size(), GetParam().calls.size()))),
              GetParam().calls);
    EXPECT_EQ(uninstall().pendingApplicationUninstall().has_value(), GetParam().recordKept);
    EXPECT_FALSE(uninstall().isExecutingApplicationUninstall());
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ExecutionOutcomeTest,
    ::testing::Values(
        OutcomeCase{"RecordPending",
                    [](auto& test) {
                        // A record of another application, as left by an earlier run, is enough to
                        // refuse this one, and it is still there afterwards.
                        test.uninstall().takeLoadedPendingApplicationUninstall(
                            PendingApplicationUninstall{Uuid::random(), "com.example.other", "/Applications/Other.app",
                                                        Uuid::random(), Timestamp{1.0}});
                    },
                    "application_uninstall.error.recovery_pending", {}, false, true},
        OutcomeCase{"SelectedItemNeedsDiskAccess",
                    [](auto& test) {
                        // Item 1 is selected, so its missing access stops the uninstall before a
                        // record is made. The selection is handed back unchanged with the altered
                        // plan.
                        auto plan = test.plan;
                        plan.items[1].sizeState = protocol::ApplicationUninstallItemSizeState::diskAccessRequired;
                        test.uninstall().setApplicationUninstallInspection(plan, test.uninstall().selectedApplicationUninstallItemIDs());
                    },
                    "application_uninstall.error.disk_access_required", {}, false, false},
        OutcomeCase{"UnselectedItemNeedsDiskAccess",
                    [](auto& test) {
                        // Same state, but on item 2, which is not selected: the uninstall goes
                        // through to the end.
                        auto plan = test.plan;
                        plan.items[2].sizeState = protocol::ApplicationUninstallItemSizeState::diskAccessRequired;
                        test.uninstall().setApplicationUninstallInspection(plan, test.uninstall().selectedApplicationUninstallItemIDs());
                        test.removeFromCatalog();
                    },
                    "", {"quit", "execute"}, true, false},
        OutcomeCase{"QuitFails", [](auto& test) { test.quitAnswer = unexpected(daemonFailure()); },
                    "application_uninstall.error.quit_timeout", {"quit"}, false, false},
        OutcomeCase{"SaveFails", [](auto& test) { test.failWrites(true); },
                    "application_uninstall.error.persistence", {"quit"}, false, false},
        OutcomeCase{"ExecuteFailsAndTheBundleIsStillThere",
                    [](auto& test) {
                        // The request fails, so the disk decides: the bundle is still found at its
                        // path, and the record is dropped.
                        test.executeAnswer = unexpected(daemonFailure());
                        test.catalog->present[mailPath] = mailIdentifier;
                    },
                    "application_uninstall.error.execute_failed", {"quit", "execute"}, false, false},
        OutcomeCase{"ApplicationNotRemoved",
                    [](auto& test) {
                        test.executeAnswer = protocol::ExecuteApplicationUninstallResponse{
                            {{protocol::applicationItemID, Kind::application, false, std::nullopt}}};
                        test.catalog->present[mailPath] = mailIdentifier;
                    },
                    "application_uninstall.error.application_not_removed", {"quit", "execute"}, false, false},
        OutcomeCase{"ResidualItemsLeft",
                    [](auto& test) {
                        // The application went and the cache did not. The result is true, and the
                        // text tells of the rest.
                        test.executeAnswer = protocol::ExecuteApplicationUninstallResponse{
                            {{protocol::applicationItemID, Kind::application, true, std::nullopt},
                             {itemOfKind(test.plan, Kind::cache).id, Kind::cache, false, std::nullopt}}};
                        test.removeFromCatalog();
                    },
                    "application_uninstall.error.partial_residual", {"quit", "execute"}, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExecutionTest, ResidualResultsCarryThePlansPathsAndLeadBackToTheApplication) {
    startWithPlan();
    const auto& cache = itemOfKind(plan, Kind::cache);
    // The answer gives no path for the cache, so the paths shown for leftovers have to come from
    // the plan.
    executeAnswer = protocol::ExecuteApplicationUninstallResponse{
        {{protocol::applicationItemID, Kind::application, true, std::nullopt}, {cache.id, Kind::cache, false, std::nullopt}}};

    ASSERT_TRUE(awaitWithin(uninstall().executeApplicationUninstall()));

    ASSERT_EQ(uninstall().applicationUninstallResidualItems().size(), 1u);
    EXPECT_EQ(uninstall().applicationUninstallResidualPaths(), (std::map<std::string, std::string>{{cache.id, cache.path}}));
    EXPECT_EQ(uninstall().applicationUninstallResidualBundleIdentifier(), mailIdentifier);
    // Still listed (the double's catalog keeps it): it can be inspected again.
    EXPECT_TRUE(uninstall().isResidualApplicationListed());
    EXPECT_TRUE(awaitWithin(uninstall().reselectResidualApplication()));
    EXPECT_TRUE(uninstall().applicationUninstallResidualItems().empty());
    EXPECT_EQ(errorText(), std::nullopt);
}

// As once written, only an execution already running was refused: one started during a
// re-inspection sent the live selection with a plan about to be replaced.
struct BusyCase {
    const char* name;
    std::function<QCoro::Task<bool>(ApplicationUninstallStore&)> busy;
};

class BusyExecutionTest : public ExecutionTest, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(BusyExecutionTest, IsRefusedWhileThePlanMayStillChange) {
    startWithPlan();
    // Quitting is refused for a plan that says the application is not running, so without this
    // flag the quitting case would have nothing under way.
    plan.isApplicationRunning = true;
    plans[mailPath] = plan;
    uninstall().setApplicationUninstallInspection(plan, uninstall().selectedApplicationUninstallItemIDs());
    // The delays keep the inspection or the quit unfinished when the execution is tried right
    // after it.
    inspectionDelays[mailPath] = 40ms;
    quitDelay = 40ms;
    bool done = false;
    // The task is moved into the coroutine's own parameter, which keeps it alive while it is
    // awaited. done is held by reference, so the test must wait for it before it returns.
    [](QCoro::Task<bool> task, bool& done) -> QCoro::Task<> {
        co_await std::move(task);
        done = true;
    }(GetParam().busy(uninstall()), done);
    // Drops what the operation itself has called so far, so that a quit counted below would belong
    // to the refused execution.
    calls.clear();

    EXPECT_FALSE(awaitWithin(uninstall().executeApplicationUninstall()));
    // Refused with a word, not in silence.
    EXPECT_EQ(errorText(), text("application_uninstall.error.busy"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));

    EXPECT_TRUE(executions.empty());
    EXPECT_EQ(std::ranges::count(calls, "quit"), 0);
    EXPECT_EQ(uninstall().pendingApplicationUninstall(), std::nullopt);
}

// Both operations can replace the plan: one inspects again, the other quits and then inspects
// again.
INSTANTIATE_TEST_SUITE_P(
    Flights, BusyExecutionTest,
    ::testing::Values(BusyCase{"Inspecting", [](auto& uninstall) { return uninstall.refreshApplicationUninstallInspection(); }},
                      BusyCase{"Quitting", [](auto& uninstall) { return uninstall.quitApplicationForUninstall(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// As once written, the selection was read after the quit, from whatever plan was on screen.
TEST_F(ExecutionTest, SendsThePlanAndSelectionTakenAtItsStart) {
    startWithPlan();
    removeFromCatalog();
    // Runs between the start of the execution and its removal request, the moment at which a
    // change on screen could slip into what is sent. It deselects the cache, then puts another
    // plan there with the application alone selected.
    whileQuitting = [&] {
        uninstall().setApplicationUninstallItemSelection(itemOfKind(plan, Kind::cache).id, false);
        uninstall().setApplicationUninstallInspection(applicationPlan(), {protocol::applicationItemID});
    };

    EXPECT_TRUE(awaitWithin(uninstall().executeApplicationUninstall()));

    ASSERT_EQ(executions.size(), 1u);
    EXPECT_EQ(executions[0].first.planID, plan.planID);
    // The cache is still in the request, although it was deselected during the quit.
    EXPECT_EQ(executions[0].first.selectedItemIDs,
              (std::vector<std::string>{protocol::applicationItemID, itemOfKind(plan, Kind::cache).id}));
}

TEST_F(ExecutionTest, APlanOfAnotherApplicationThanTheTargetIsInvalid) {
    startWithPlan();
    // The target becomes Editor while the plan is still Mail's. Nothing is called, so the mismatch
    // is found before the quit.
    uninstall().setApplicationUninstallTargetContext(
        ApplicationUninstallTargetContext{listed("/Applications/Editor.app"), CatalogUninstallTarget{}});

    EXPECT_FALSE(awaitWithin(uninstall().executeApplicationUninstall()));

    EXPECT_EQ(errorText(), text("application_uninstall.error.plan_invalid"));
    EXPECT_TRUE(calls.empty());
}

// Past its time-out the request asks the daemon to stop and waits for the answer of what it
// removed; with no answer even then, the disk settles the record at once, so the next
// uninstall is not refused as a recovery.
TEST_F(ExecutionTest, AnExecutionUnansweredPastItsTimeOutIsSettledAtOnceAndTheNextOneRuns) {
    startWithPlan();
    catalog->present[mailPath] = mailIdentifier;  // still there as far as anyone can tell
    // A time-out is not a refusal: the daemon may have removed something, so the store has to look
    // at the disk instead of going by the failure.
    executeAnswer = unexpected(HelperClientError(requestTimeoutFailure()));

    EXPECT_FALSE(awaitWithin(uninstall().executeApplicationUninstall()));

    // The one execution allowed a further 30 seconds after its deadline for the daemon's answer.
    EXPECT_EQ(executionWaitsAfterDeadline, std::vector<std::chrono::milliseconds>{30s});
    EXPECT_EQ(uninstall().pendingApplicationUninstall(), std::nullopt);
    EXPECT_EQ(savedState().pendingApplicationUninstall, std::nullopt);
    EXPECT_EQ(errorText(), text("application_uninstall.error.execute_failed"));
    EXPECT_EQ(registered(), (std::vector<Uuid>{mail.id, otherCopy.id}));

    // Back to the double's own answer, with the bundle gone once the daemon is asked. The second
    // execution starts without a new inspection, so target and plan must have outlived the
    // failure.
    executeAnswer.reset();
    catalog->present.clear();
    whileExecuting = [&] { removeFromCatalog(); };
    EXPECT_TRUE(awaitWithin(uninstall().executeApplicationUninstall()));
    EXPECT_EQ(calls, (std::vector<std::string>{"quit", "execute", "quit", "execute"}));
    EXPECT_EQ(registered(), std::vector<Uuid>{otherCopy.id});
}

TEST_F(ExecutionTest, QuittingAsksTheDaemonAndInspectsAgainWithTheSelectionKept) {
    startWithPlan();
    // The plan says that the application is not running, so no request is made and the answer is
    // false.
    EXPECT_FALSE(awaitWithin(uninstall().quitApplicationForUninstall()));  // not running
    EXPECT_TRUE(calls.empty());

    plan.isApplicationRunning = true;
    // The application alone is selected, which differs from the plan's default, so a selection
    // reset by the next inspection would show.
    uninstall().setApplicationUninstallInspection(plan, {protocol::applicationItemID});
    quitAnswer = unexpected(daemonFailure());
    EXPECT_FALSE(awaitWithin(uninstall().quitApplicationForUninstall()));
    EXPECT_EQ(errorText(), text("application_uninstall.error.quit_timeout"));
    EXPECT_EQ(uninstall().applicationUninstallInspection(), plan);

    quitAnswer = protocol::TerminateApplicationUninstallResponse{};
    // The plan inspected after the quit is a new one that has the cache at the same path as
    // before. The cache was deselected, and the new plan must not bring it back.
    auto next = applicationPlan();
    next.items[1].path = itemOfKind(plan, Kind::cache).path;
    plans[mailPath] = next;
    EXPECT_TRUE(awaitWithin(uninstall().quitApplicationForUninstall()));
    EXPECT_EQ(uninstall().applicationUninstallInspection(), next);
    EXPECT_EQ(uninstall().selectedApplicationUninstallItemIDs(), ApplicationUninstallSelection{protocol::applicationItemID});
    EXPECT_EQ(errorText(), std::nullopt);
    EXPECT_FALSE(uninstall().isQuittingApplicationForUninstall());
}


// A desktop program's package, removed through its package system before the daemon is asked
// to remove anything; a removal that does not happen leaves everything and says why.
struct PackageRemovalDouble final : PackageRemoving {
    // Points at the fixture's list, so that the package removal appears in order among the quit
    // and the execution. It must be set before removePackages(), which writes through it.
    std::vector<std::string>* calls = nullptr;
    std::vector<ApplicationPackage> asked;
    std::vector<std::string> confirmed;
    PackageRemovalPreview preview;  // no packages: the ones asked about
    PackageRemovalResult answer{PackageRemovalOutcome::removed, {}};
    // The parameters are taken by value: a coroutine keeps them in its frame, while a reference
    // could dangle after the wait. A preview is not entered in calls, so the lists the tests
    // compare show just the removal.
    QCoro::Task<PackageRemovalPreview> previewRemoval(std::vector<ApplicationPackage> packages) override {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        // With neither packages nor a failure set, the answer names the packages asked about:
        // mail-client gives {"mail-client"}. With a failure the list stays as the test set it.
        auto told = preview;
        if (told.packages.empty() && !told.failure)
            for (const auto& package : packages) told.packages.push_back(package.name);
        co_return told;
    }
    QCoro::Task<PackageRemovalResult> removePackages(std::vector<ApplicationPackage> packages,
                                                     std::vector<std::string> confirmedSet) override {
        calls->push_back("package");
        asked = std::move(packages);
        confirmed = std::move(confirmedSet);
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        auto result = answer;
        co_return result;
    }
};

// One installation of the program and how its removal goes. package and answer can each be absent:
// the first leaves the package system out of the matter, the second leaves the store without one
// to ask.
struct PackageCase {
    const char* name;
    std::optional<ApplicationPackage> package;  // none: an entry no package installed
    std::optional<PackageRemovalResult> answer;  // none: no package system to ask
    // Matters where calls include execute; in the other cases the daemon is not reached.
    bool daemonRemovesApplication;
    std::vector<std::string> calls;
    std::string message;  // the text the user reads; empty: none
    bool result;
};

// GoogleTest finds this by its argument type and prints the name of a failing case; otherwise it
// would print the struct as raw bytes.
void PrintTo(const PackageCase& packageCase, std::ostream* out) { *out << packageCase.name; }

const ApplicationPackage mailPackage{"dpkg", "mail-client", "15.2", 2048};

class PackageExecutionTest : public ExecutionTest, public ::testing::WithParamInterface<PackageCase> {
public:
    std::shared_ptr<PackageRemovalDouble> removal = std::make_shared<PackageRemovalDouble>();
    // The store gets a package service when the case has an answer and is left without one
    // otherwise. The origin is written into the catalog here, before the scan that the plan comes
    // from.
    void extraServices(StoreServices& services) override {
        removal->calls = &calls;
        if (GetParam().answer) {
            removal->answer = *GetParam().answer;
            services.packageRemoval = removal;
        }
        for (auto& candidate : catalog->installed)
            if (candidate.applicationPath == mailPath) candidate.origin = {true, GetParam().package};
    }
    // A message that begins with "application_uninstall." is a key to be looked up; another one is
    // the full sentence, compared as it stands, with the package and reason filled in.
    std::string expected(const std::string& message) const {
        if (message.empty() || !message.starts_with("application_uninstall.")) return message;
        return text(message.c_str());
    }
};

TEST_P(PackageExecutionTest, ThePackageGoesFirstAndNothingElseWhenItDoesNot) {
    const auto& packageCase = GetParam();
    startWithPlan();
    catalog->present[mailPath] = mailIdentifier;  // until the daemon removes it
    if (!packageCase.daemonRemovesApplication)
        executeAnswer = protocol::ExecuteApplicationUninstallResponse{
            {{protocol::applicationItemID, Kind::application, false, std::nullopt}}};
    whileExecuting = [&] {
        // Leaves the bundle in place where the daemon is to keep it; otherwise it goes from the
        // scan's list and from the disk answer together, as a removal would do.
        if (!packageCase.daemonRemovesApplication) return;
        removeFromCatalog();
        catalog->present.erase(mailPath);
    };

    EXPECT_EQ(awaitWithin(uninstall().executeApplicationUninstall()), packageCase.result);

    EXPECT_EQ(calls, packageCase.calls);
    // In the two cases without a package or without a service nothing reaches the double, so asked
    // and confirmed stay empty.
    if (packageCase.answer && packageCase.package) {
        EXPECT_EQ(removal->asked, std::vector<ApplicationPackage>{*packageCase.package});
        EXPECT_EQ(removal->confirmed, std::vector<std::string>{packageCase.package->name});
    }
    EXPECT_EQ(errorText().value_or(""), packageCase.message.empty() ? "" : expected(packageCase.message));
    // Whatever happened, no record is left to settle at the next start.
    EXPECT_EQ(uninstall().pendingApplicationUninstall(), std::nullopt);
    EXPECT_EQ(registered().size(), packageCase.result ? 1u : 2u);
}

// The second part of a result is the package system's text. It is woven into the sentence for a
// plain failure and for other packages needing this one, and left out where the service or the bus
// is missing.
INSTANTIATE_TEST_SUITE_P(
    Packages, PackageExecutionTest,
    ::testing::Values(
        PackageCase{"Removed", mailPackage, PackageRemovalResult{PackageRemovalOutcome::removed, {}}, true,
                    {"quit", "package", "execute"}, "", true},
        PackageCase{"RefusedAtTheAdministratorPrompt", mailPackage,
                    PackageRemovalResult{PackageRemovalOutcome::refused, "Failed to obtain authentication."}, true,
                    {"quit", "package"}, "application_uninstall.error.package_refused", false},
        PackageCase{"TakingAPackageNotConfirmed", mailPackage,
                    PackageRemovalResult{PackageRemovalOutcome::neededByOtherPackages, "mail-plugins"}, true,
                    {"quit", "package"},
                    "Removing mail-client would also remove mail-plugins, which you haven't confirmed. Nothing was "
                    "removed.",
                    false},
        PackageCase{"FailedWithTheReason", mailPackage,
                    PackageRemovalResult{PackageRemovalOutcome::failed, "lock held by another process"}, true,
                    {"quit", "package"},
                    "The package manager couldn't remove the package mail-client (lock held by another process). "
                    "Nothing was removed.",
                    false},
        // What is missing, and what to install, in the user's words, never the bus's own.
        PackageCase{"NoPackageManagerService", mailPackage,
                    PackageRemovalResult{PackageRemovalOutcome::packageManagerMissing,
                                         "The name org.freedesktop.PackageKit was not provided by any .service files"},
                    true, {"quit", "package"},
                    "The package mail-client can't be removed from here: the package manager service (PackageKit) "
                    "isn't installed. Install it, for example with: sudo apt install packagekit. Nothing was removed.",
                    false},
        PackageCase{"NoSystemBus", mailPackage,
                    PackageRemovalResult{PackageRemovalOutcome::systemBusMissing, "Not connected to D-Bus server"}, true,
                    {"quit", "package"},
                    "The package mail-client can't be removed from here: the system message bus (D-Bus) isn't "
                    "running. Start it, for example with: sudo systemctl start dbus (on a system without systemd: "
                    "sudo service dbus start; where it isn't installed: sudo apt install dbus). Nothing was removed.",
                    false},
        PackageCase{"NoPackageSystemToAsk", mailPackage, std::nullopt, true, {"quit"},
                    "The package manager couldn't remove the package mail-client (the package manager isn't "
                    "available). Nothing was removed.",
                    false},
        // Not offered: the daemon keeps the program, which only the user can take away.
        PackageCase{"NoPackageInstalledIt", std::nullopt, PackageRemovalResult{PackageRemovalOutcome::removed, {}},
                    false, {"quit", "execute"}, "application_uninstall.error.not_packaged", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The packages the package system says go with the program's: shown once the program is
// inspected, and the removal keeps to them.
class PackageSetExecutionTest : public ExecutionTest {
public:
    std::shared_ptr<PackageRemovalDouble> removal = std::make_shared<PackageRemovalDouble>();
    const ApplicationPackage data{"dpkg", "mail-client-data", "15.2", 512};
    void extraServices(StoreServices& services) override {
        removal->calls = &calls;
        // Three names, though two packages are asked about: mail-plugins is there because the
        // package system says that it goes too.
        removal->preview.packages = {"mail-client", "mail-client-data", "mail-plugins"};
        services.packageRemoval = removal;
        for (auto& candidate : catalog->installed)
            if (candidate.applicationPath == mailPath) candidate.origin = {true, mailPackage, data};
    }
};

TEST_F(PackageSetExecutionTest, ThePackageSetToldBeforeTheRemovalIsAllItMayTake) {
    startWithPlan();
    // The preview runs on its own after the inspection, so the plan can be there before the set is
    // told.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto& set = uninstall().applicationUninstallPackageSet();
            return set && set->isTold;
        },
        5000));
    EXPECT_EQ(*uninstall().applicationUninstallPackageSet(),
              (ApplicationUninstallPackageSet{mailPath, {"mail-client", "mail-client-data", "mail-plugins"}, true}));
    catalog->present[mailPath] = mailIdentifier;
    whileExecuting = [&] {
        removeFromCatalog();
        catalog->present.erase(mailPath);
    };
    EXPECT_TRUE(awaitWithin(uninstall().executeApplicationUninstall()));
    // The entry's package and the program's, and no more than the set shown.
    EXPECT_EQ(removal->asked, (std::vector<ApplicationPackage>{mailPackage, data}));
    // What is passed as confirmed is the set shown, including mail-plugins, which was not asked
    // for by itself.
    EXPECT_EQ(removal->confirmed, (std::vector<std::string>{"mail-client", "mail-client-data", "mail-plugins"}));
}

// Nothing answered for the package system when the program was inspected: the set says why.
// The removal's last confirmation asks again: still unreachable, it says what to do; come up
// since, it names the whole set the removal may take.
TEST_F(PackageSetExecutionTest, ThePackageSystemIsAskedAgainBeforeTheLastConfirmation) {
    removal->preview = PackageRemovalPreview{{}, PackageRemovalResult{PackageRemovalOutcome::systemBusMissing, "Not connected"}};
    startWithPlan();
    // A reference into the store, so the checks further down see the set as it changes, without
    // fetching it again.
    const auto& set = uninstall().applicationUninstallPackageSet();
    ASSERT_TRUE(QTest::qWaitFor([&] { return set && set->unreachable; }, 5000));
    EXPECT_EQ(*set->unreachable, PackageRemovalOutcome::systemBusMissing);
    EXPECT_FALSE(set->isTold);

    // The confirmation asks once more and is refused while the bus is missing.
    EXPECT_FALSE(awaitWithin(uninstall().confirmApplicationUninstallPackages()));
    const auto message = uninstall().applicationUninstallErrorMessage().value_or("");
    EXPECT_NE(message.find("mail-client"), std::string::npos) << message;
    EXPECT_NE(message.find("sudo systemctl start dbus"), std::string::npos) << message;
    // Confirming neither quits the application nor removes a package.
    EXPECT_TRUE(calls.empty()) << ::testing::PrintToString(calls);

    // The package system has come up. The double reads its preview at each call, so the next
    // confirmation gets the full set.
    removal->preview = PackageRemovalPreview{{"mail-client", "mail-client-data", "mail-plugins"}, std::nullopt};
    EXPECT_TRUE(awaitWithin(uninstall().confirmApplicationUninstallPackages()));
    ASSERT_TRUE(set);
    EXPECT_EQ(*set, (ApplicationUninstallPackageSet{mailPath, {"mail-client", "mail-client-data", "mail-plugins"}, true}));
}

}  // namespace
}  // namespace velmar::app::testing
