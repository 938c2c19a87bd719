// The daemon's readiness as the store keeps it: the checks of the status reply, one
// validation at a time, what a daemon error leaves, and the gate of daemon operations.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <qcoro/qcorotimer.h>

#include "app/store/HelperClientFactory.h"
#include "app/store/HelperReadiness.h"
#include "tests/app/helperclient/HelperClientDouble.h"
#include "tests/app/helperclient/HelperPresenceDouble.h"
#include "tests/app/model/ModelTestSupport.h"
#include "tests/app/store/StoreTestSupport.h"

namespace velmar::app::testing {
namespace {

using namespace std::chrono_literals;
using protocol::HelperCapability;
using protocol::HelperErrorCode;
using protocol::HelperFailure;
using protocol::HelperOperation;
using protocol::HelperStatusResponse;

// Drives the daemon readiness object with a scripted client, installer, presence and program, and
// checks the status, messages, prompts, toasts and analytics it leaves. A typical test sets the
// fixture's reply, calls validate(), which starts the coroutine and pumps Qt events until it ends,
// and then reads the state the subject kept. The inventory fixture adds a second subject whose
// accepted status leads on to an inventory request and a recorded chain of follow-up steps.
// Replies are read when a request is answered, so tests change them between validations.
constexpr std::int64_t requiredBuild = 11;

HelperStatusResponse capableStatus() { return capableHelperStatus(requiredBuild); }

// install() refuses for an absent package before it looks at the scripted failure, so a failure
// takes effect only with packagePresent set. It never suspends, and the tests read the readiness
// straight after installHelperPackage() returns.
struct FakeInstaller final : HelperPackageInstalling {
    bool packagePresent = false;
    bool offered = true;  // false: the system's package brought the daemon
    int installs = 0;
    // The installation's outcome once the package is there.
    std::optional<HelperInstallerFailure> failure;
    bool isOffered() const override { return offered; }
    QCoro::Task<Expected<void, HelperInstallerFailure>> install() override {
        // Counted before any refusal, so a count of zero proves that no installation was even
        // attempted.
        ++installs;
        if (!packagePresent) co_return unexpected(HelperInstallerFailure::packageMissing);
        if (failure) co_return unexpected(*failure);
        co_return Expected<void, HelperInstallerFailure>{};
    }
};

class HelperReadinessTest : public ::testing::Test {
public:
    int statusRequests = 0;
    HelperResult<HelperStatusResponse> reply = capableStatus();
    std::shared_ptr<const Localization> localization = std::make_shared<Localization>(shippedLocalization());
    std::shared_ptr<FakeInstaller> installer = std::make_shared<FakeInstaller>();
    // Used only while readyFromAttempt is set, for the attempts before that number.
    HelperResult<HelperStatusResponse> notReadyReply = unexpected(HelperClientError(Error{"not ready yet"}));
    // Ready from the given attempt on; none: answers `reply` every time.
    std::optional<int> readyFromAttempt;

    // A daemon that answers its status alone.
    std::shared_ptr<HelperClientDouble> statusOnlyClient() {
        // The answer reads and counts through the fixture, so a client made here can be used only
        // while the fixture lives.
        return HelperClientDouble::answeringStatus([this]() -> QCoro::Task<HelperResult<HelperStatusResponse>> {
            // Counted on arrival, before the wait, so a test can tell that a request is pending
            // and act while it is.
            ++statusRequests;
            co_await QCoro::sleepFor(20ms);  // the reply takes a while
            // Read after the wait: a reply changed while a request is under way is the one that
            // request gets.
            if (!readyFromAttempt) co_return HelperResult<HelperStatusResponse>(reply);  // answered again later
            // With readyFromAttempt at 2, the first request gets notReadyReply and the second a
            // capable status.
            if (statusRequests >= *readyFromAttempt) co_return capableStatus();
            co_return HelperResult<HelperStatusResponse>(notReadyReply);
        });
    }
    // Has to stay below the members above. Members are initialized in declaration order, and this
    // initializer copies the installer and localization pointers, which would not be set yet.
    HelperReadiness readiness{statusOnlyClient(), installer, localization, [] { return AppLanguage::english; },
                              requiredBuild};

    std::optional<bool> validate() { return validate(readiness); }
    // Runs one validation to its end and gives its answer, or none if it did not finish in the
    // time runUntil() allows. Tests compare with true or false, so an unfinished validation fails
    // them too.
    static std::optional<bool> validate(HelperReadiness& subject) {
        std::optional<bool> outcome;
        // The lambda captures nothing and takes both references as parameters. A coroutine keeps
        // its parameters in its frame, whereas captures belong to the lambda object, which is gone
        // after this statement while the coroutine still waits.
        [](HelperReadiness& readiness, std::optional<bool>& outcome) -> QCoro::Task<> {
            outcome = co_await readiness.validateHelper();
        }(subject, outcome);
        runUntil([&] { return outcome.has_value(); });
        return outcome;
    }
    // Processes Qt events, which the timers and the coroutines waiting on them need to go on,
    // until the condition holds or five seconds have passed. It does not say which of the two
    // happened, so a caller checks the condition again afterwards.
    static void runUntil(const std::function<bool()>& done) {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!done() && elapsed.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // Takes effect for the next status request answered from `reply`, so not while
    // readyFromAttempt is set.
    void refuseWith(HelperConnectionError error) {
        reply = HelperResult<HelperStatusResponse>(unexpected(HelperClientError(std::in_place_type<HelperConnectionError>, error)));
    }
    std::string text(TextKey key) { return localization->text(key, AppLanguage::english); }
};

struct StatusCase {
    const char* name;
    // Applied to a capable status, so each row departs from an accepted reply in one respect at
    // most and the refusal can be put down to that.
    std::function<void(HelperStatusResponse&)> change;
    std::optional<HelperErrorCode> refusal;  // none: accepted
};

class StatusCheckTest : public HelperReadinessTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusCheckTest, RefusesAnIncompatibleDaemon) {
    auto status = capableStatus();
    GetParam().change(status);
    reply = status;

    auto installed = validate();

    ASSERT_TRUE(installed);
    // An empty refusal makes the negation true, so the validation is expected to succeed just for
    // the rows that name none.
    EXPECT_EQ(*installed, !GetParam().refusal);
    // The reply is remembered even when it is refused; being observed and being accepted are
    // separate.
    EXPECT_EQ(readiness.lastObservedStatus(), status);
    if (!GetParam().refusal) {
        EXPECT_EQ(readiness.helperStatus(), HelperStatus::installed("1.0.0"));
        EXPECT_EQ(readiness.helperErrorMessage(), std::nullopt);
        return;
    }
    EXPECT_EQ(readiness.helperStatus(), HelperStatus::unavailable());
    EXPECT_FALSE(readiness.isApplicationUninstallAvailable());
    // The gate has to hand on the refusal that the validation recorded, so that the caller of a
    // daemon operation learns the actual reason.
    auto gated = readiness.requireReadyHelper();
    ASSERT_FALSE(gated.hasValue());
    // std::get throws on another alternative, so the type is asserted before the code is read.
    ASSERT_TRUE(std::holds_alternative<HelperFailure>(gated.error()));
    EXPECT_EQ(std::get<HelperFailure>(gated.error()).code, *GetParam().refusal);
}

// Protocol 2 is still accepted and 5 is not. Against the required build 11, build 10 and a reply
// without a build are refused alike. The missingCapability row takes away a single capability, the
// first, and that alone is enough for a refusal.
INSTANTIATE_TEST_SUITE_P(
    Replies, StatusCheckTest,
    ::testing::Values(
        StatusCase{"capable", [](auto&) {}, std::nullopt},
        StatusCase{"protocolTwo", [](auto& status) { status.protocolVersion = 2; }, std::nullopt},
        StatusCase{"protocolFive", [](auto& status) { status.protocolVersion = 5; }, HelperErrorCode::protocolIncompatible},
        StatusCase{"notReady", [](auto& status) { status.state = protocol::HelperServiceState::incompatible; },
                   HelperErrorCode::internalFailure},
        StatusCase{"olderBuild", [](auto& status) { status.buildNumber = requiredBuild - 1; },
                   HelperErrorCode::helperVersionIncompatible},
        StatusCase{"noBuild", [](auto& status) { status.buildNumber.reset(); }, HelperErrorCode::helperVersionIncompatible},
        StatusCase{"missingCapability", [](auto& status) { status.capabilities->erase(status.capabilities->begin()); },
                   HelperErrorCode::helperVersionIncompatible}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HelperReadinessTest, ValidationsRunOneAtATimeAndLaterCallersShareTheOutcome) {
    std::vector<bool> outcomes;
    auto validateInto = [](HelperReadiness& readiness, std::vector<bool>& outcomes) -> QCoro::Task<> {
        outcomes.push_back(co_await readiness.validateHelper());
    };
    // Each call runs to its first wait and returns, so all three validations are under way before
    // any event is processed. The returned tasks can be dropped, as their coroutines run on
    // without them.
    validateInto(readiness, outcomes);
    validateInto(readiness, outcomes);
    validateInto(readiness, outcomes);
    runUntil([&] { return outcomes.size() == 3; });

    EXPECT_EQ(outcomes, (std::vector<bool>{true, true, true}));
    // This is what proves the sharing: three separate validations would have given the same
    // outcomes, but with three requests.
    EXPECT_EQ(statusRequests, 1);
    ASSERT_EQ(validate(), true);  // a later validation asks again
    EXPECT_EQ(statusRequests, 2);
}

TEST_F(HelperReadinessTest, TheGateGivesTheDaemonsLastRealError) {
    refuseWith(HelperConnectionError::invalidSignature);
    ASSERT_EQ(validate(), false);
    // The gate does more than answer: with no usable daemon it also opens the installation prompt
    // and settles which operation the prompt stands for.
    auto gated = readiness.requireReadyHelper();
    ASSERT_FALSE(gated.hasValue());
    EXPECT_EQ(gated.error(), HelperClientError(HelperConnectionError::invalidSignature));
    EXPECT_TRUE(readiness.isShowingInstallationPrompt());
    // A daemon with an invalid signature is there but cannot be used, so the prompt is for an
    // update; the absent daemon further down makes it an installation.
    EXPECT_EQ(readiness.pendingOperation(), HelperReadiness::Operation::update);

    refuseWith(HelperConnectionError::notInstalled);
    ASSERT_EQ(validate(), false);
    EXPECT_EQ(readiness.helperStatus(), HelperStatus::notInstalled());
    // An absent daemon is a state of its own and not an error to show, so the message left by the
    // signature refusal has to be gone.
    EXPECT_EQ(readiness.helperErrorMessage(), std::nullopt);
    EXPECT_EQ(readiness.requireReadyHelper().error(), HelperClientError(HelperConnectionError::notInstalled));
    EXPECT_EQ(readiness.pendingOperation(), HelperReadiness::Operation::install);
}

struct ErrorCase {
    const char* name;
    HelperClientError error;
    bool unavailable;      // the status changes and true is answered
    bool setsMessage;
};

class ApplyErrorTest : public HelperReadinessTest, public ::testing::WithParamInterface<ErrorCase> {};

// Starts from an accepted daemon, so that a changed status or a closed uninstall section can only
// come from the error applied here.
TEST_P(ApplyErrorTest, LeavesTheStatusAndTextThePartsName) {
    ASSERT_EQ(validate(), true);
    // The second argument asks for the installation prompt. It opens only for errors that make the
    // daemon unusable, which the last check below compares with the answer.
    bool answered = readiness.applyHelperError(GetParam().error, true);
    EXPECT_EQ(answered, GetParam().unavailable);
    EXPECT_EQ(std::holds_alternative<HelperStatus::Installed>(readiness.helperStatus().value), !GetParam().unavailable);
    EXPECT_EQ(readiness.isApplicationUninstallAvailable(), !GetParam().unavailable);
    EXPECT_EQ(readiness.helperErrorMessage().has_value(), GetParam().setsMessage);
    EXPECT_EQ(readiness.isShowingInstallationPrompt(), GetParam().unavailable);
}

// The two flags are independent. An absent daemon becomes unavailable without a message, an
// interrupted connection or a running clone gives a message but leaves the daemon installed, and
// an error that is not about the daemon changes neither.
INSTANTIATE_TEST_SUITE_P(
    Errors, ApplyErrorTest,
    ::testing::Values(
        ErrorCase{"notInstalled", HelperConnectionError::notInstalled, true, false},
        ErrorCase{"invalidOwner", HelperConnectionError::invalidOwner, true, true},
        ErrorCase{"interrupted", HelperConnectionError::connectionInterrupted, false, true},
        ErrorCase{"versionIncompatible", HelperFailure{HelperErrorCode::helperVersionIncompatible, "x", {}, {}}, true, true},
        ErrorCase{"cloneRunning", HelperFailure{HelperErrorCode::cloneRunning, "x", {}, {}}, false, true},
        ErrorCase{"otherError", Error{"disk"}, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HelperReadinessTest, AMissingInstallerPackageIsToldAndNotAwaited) {
    // Nothing was validated yet, so this fails and opens the prompt that the failed installation
    // has to close again.
    ASSERT_FALSE(readiness.ensureHelperReady());
    readiness.installHelperPackage();
    EXPECT_FALSE(readiness.isShowingInstallationPrompt());
    EXPECT_FALSE(readiness.isAwaitingInstallation());
    EXPECT_EQ(readiness.pendingOperation(), std::nullopt);
    // Taking the toast yields the failure text; without it the user would see the prompt close and
    // nothing else happen.
    EXPECT_EQ(readiness.takeToast(), Toast::failure(text("toast.helper_package_missing"_key)));
}

struct InstallationFailureCase {
    const char* name;
    HelperInstallerFailure failure;
    TextKey toast;
};

class InstallationFailureTest : public HelperReadinessTest,
                                public ::testing::WithParamInterface<InstallationFailureCase> {};

// However the installer ends short of a daemon, the user is told why and nothing waits for
// a daemon that will not come.
TEST_P(InstallationFailureTest, IsToldThroughTheToastAndNotAwaited) {
    // Without the package the fake would answer packageMissing and never come to the scripted
    // failure.
    installer->packagePresent = true;
    installer->failure = GetParam().failure;
    // Attached before the installation, because a spy counts only the signals sent after its
    // construction.
    QSignalSpy toastReady(&readiness, &HelperReadiness::toastReady);
    ASSERT_FALSE(readiness.ensureHelperReady());
    readiness.installHelperPackage();
    EXPECT_FALSE(readiness.isAwaitingInstallation());
    EXPECT_FALSE(readiness.isInstalling());
    EXPECT_EQ(readiness.pendingOperation(), std::nullopt);
    EXPECT_EQ(toastReady.count(), 1);
    EXPECT_EQ(readiness.takeToast(), Toast::failure(text(GetParam().toast)));
    // An installation that failed must not lead to a validation, as there is no new daemon to ask.
    EXPECT_EQ(statusRequests, 0);
}

// A package that could not be opened shares its toast with one that is absent; each of the other
// failures has its own text.
INSTANTIATE_TEST_SUITE_P(
    Installer, InstallationFailureTest,
    ::testing::Values(
        InstallationFailureCase{"openFailed", HelperInstallerFailure::openFailed, "toast.helper_package_missing"_key},
        InstallationFailureCase{"untrusted", HelperInstallerFailure::packageUntrusted,
                                "toast.helper_package_untrusted"_key},
        InstallationFailureCase{"dismissed", HelperInstallerFailure::dismissed, "toast.helper_install_dismissed"_key},
        InstallationFailureCase{"notAuthorized", HelperInstallerFailure::notAuthorized,
                                "toast.helper_install_not_authorized"_key},
        InstallationFailureCase{"failed", HelperInstallerFailure::installationFailed, "toast.helper_install_failed"_key}),
    [](const auto& info) { return std::string(info.param.name); });


// ---- The inventory after the status check ----

// Clone management as the validation sees it: records what it is asked, in order.
struct RecordingFollowing final : HelperInventoryFollowing {
    // Set by the InventoryTest constructor; adoptExistingClones() reports its scripted error
    // through it.
    HelperReadiness* readiness = nullptr;
    std::vector<std::string> calls;
    // Holds one random identifier, so that passing on this very set can be told from passing an
    // empty one.
    std::unordered_set<Uuid> known{Uuid::random()};
    // Success unless a test sets a failure, which must keep the later steps from running.
    Expected<void> reconciliation{};
    std::optional<HelperClientError> errorWhileAdopting;
    std::vector<protocol::HelperCloneManifest> upgradedClones;
    std::unordered_set<Uuid> upgradedKnown;

    std::unordered_set<Uuid> knownCloneIDs() const override { return known; }
    QCoro::Task<Expected<void>> reconcileInventory(const protocol::InventoryResponse&) override {
        calls.push_back("reconcile");
        co_return reconciliation;
    }
    QCoro::Task<> upgradeLaunchProtection(const std::vector<protocol::HelperCloneManifest>& clones,
                                          const std::unordered_set<Uuid>& knownCloneIDs) override {
        calls.push_back("upgrade");
        upgradedClones = clones;
        upgradedKnown = knownCloneIDs;
        co_return;
    }
    QCoro::Task<> resumePendingCloneDeletions() override {
        calls.push_back("resume");
        co_return;
    }
    QCoro::Task<> adoptExistingClones() override {
        calls.push_back("adopt");
        // Adoption returns no result, so an unusable daemon found during it reaches the readiness
        // only through this call. The validation has to notice that its daemon was lost in the
        // last step and end as failed. The argument false keeps the prompt closed.
        if (errorWhileAdopting) readiness->applyHelperError(*errorWhileAdopting, false);
        co_return;
    }
};

// Adds a second readiness whose client answers the inventory too. The inherited one still exists,
// and both count into the same statusRequests, so these tests validate only the subject.
class InventoryTest : public HelperReadinessTest {
public:
    int inventoryRequests = 0;
    // Built once per test, so that the reply and the later comparisons see the same random clone
    // identifier.
    protocol::InventoryResponse inventory = [] {
        protocol::InventoryResponse response;
        response.clones.emplace_back();
        response.clones.back().cloneID = Uuid::random();
        return response;
    }();
    // Copies the inventory above and so has to be declared after it; changing one later does not
    // change the other.
    HelperResult<protocol::InventoryResponse> inventoryReply = inventory;
    // Called while the inventory request is out, after its wait and before its reply, so a test
    // can change something at just that moment.
    std::function<void()> whileInventoryRuns;
    RecordingFollowing following;
    // The client is made and scripted inside this immediately called lambda, so the readiness gets
    // it with the inventory answer already in place.
    HelperReadiness subject{[this] {
                                auto client = statusOnlyClient();
                                client->script<HelperOperation::inventory>(
                                    [this](protocol::InventoryRequest request,
                                           HelperCallOptions) -> QCoro::Task<HelperResult<protocol::InventoryResponse>> {
                                        ++inventoryRequests;
                                        // The request names no known clones even though the
                                        // following knows one; that set goes to the launch
                                        // protection step instead.
                                        EXPECT_TRUE(request.knownCloneIDs.empty());
                                        co_await QCoro::sleepFor(5ms);
                                        if (whileInventoryRuns) whileInventoryRuns();
                                        co_return HelperResult<protocol::InventoryResponse>(inventoryReply);  // a copy: asked again later
                                    });
                                return client;
                            }(),
                            installer, localization, [] { return AppLanguage::english; }, requiredBuild};

    // Links the two both ways by plain pointer. The following is declared before the subject and
    // therefore destroyed after it, so the subject's pointer stays valid for its whole life.
    InventoryTest() {
        following.readiness = &subject;
        subject.setInventoryFollowing(&following);
    }
    std::optional<bool> validateSubject() { return validate(subject); }
    // Works like validate(): it starts the load, pumps events and gives none if the load did not
    // end. The outer optional tells whether it finished, the inner result whether it succeeded.
    std::optional<HelperResult<protocol::InventoryResponse>> loadForAdoption(bool requireReady,
                                                                              CancellationToken token = {}) {
        std::optional<HelperResult<protocol::InventoryResponse>> outcome;
        [](HelperReadiness& readiness, bool requireReady, CancellationToken token,
           std::optional<HelperResult<protocol::InventoryResponse>>& outcome) -> QCoro::Task<> {
            outcome = co_await readiness.loadHelperInventoryForAdoption(requireReady, token);
        }(subject, requireReady, token, outcome);
        runUntil([&] { return outcome.has_value(); });
        return outcome;
    }
};

TEST_F(InventoryTest, AnAcceptedDaemonsInventoryIsFollowedUpInOrder) {
    installer->packagePresent = true;
    // Puts the subject into the waiting state, so that the last check can show an accepted
    // inventory ending the wait.
    subject.installHelperPackage();

    ASSERT_EQ(validateSubject(), true);
    // The order is part of the contract: stored records are reconciled before launch protection
    // and pending deletions are handled, and adoption comes last.
    EXPECT_EQ(following.calls, (std::vector<std::string>{"reconcile", "upgrade", "resume", "adopt"}));
    EXPECT_EQ(following.upgradedClones, inventory.clones);
    // The identifiers come from knownCloneIDs() and are handed on unchanged.
    EXPECT_EQ(following.upgradedKnown, following.known);
    EXPECT_FALSE(subject.isAwaitingInstallation());
}

struct FollowUpCase {
    const char* name;
    std::function<void(InventoryTest&)> arrange;
    // The steps that were started, including the one that failed; nothing may follow it.
    std::vector<std::string> calls;
    HelperClientError recorded;  // the error the validation ends with
};

class FollowUpFailureTest : public InventoryTest, public ::testing::WithParamInterface<FollowUpCase> {};

// An accepted status is not enough for a successful validation. The inventory and its follow-up
// count as well, and a failure in any row's step must leave the daemon unavailable and the
// installation still awaited.
TEST_P(FollowUpFailureTest, FailsTheValidationAndKeepsWaitingForTheInstallation) {
    installer->packagePresent = true;
    subject.installHelperPackage();
    GetParam().arrange(*this);

    ASSERT_EQ(validateSubject(), false);
    EXPECT_EQ(following.calls, GetParam().calls);
    EXPECT_EQ(subject.helperStatus(), HelperStatus::unavailable());
    EXPECT_FALSE(subject.isApplicationUninstallAvailable());
    // The status reply itself was fine and stays observed, although the validation failed in a
    // later step.
    EXPECT_TRUE(subject.lastObservedStatus().has_value());
    // The expected text is what the subject itself makes of the recorded error, so this checks
    // which error was kept and not its wording.
    EXPECT_EQ(subject.helperErrorMessage(), subject.messageForHelperError(GetParam().recorded));
    EXPECT_EQ(subject.requireReadyHelper().error(), GetParam().recorded);
    // Unlike an accepted daemon, a failed follow-up does not end the wait, so a later validation
    // can still complete the installation.
    EXPECT_TRUE(subject.isAwaitingInstallation());
}

// The rows fail later and later: at the inventory request with no step run, at reconciliation
// after one, and in adoption after all four.
INSTANTIATE_TEST_SUITE_P(
    Steps, FollowUpFailureTest,
    ::testing::Values(
        FollowUpCase{"inventoryRefused",
                     [](InventoryTest& t) {
                         t.inventoryReply = unexpected(HelperClientError(
                             HelperFailure{HelperErrorCode::internalFailure, "raw daemon text", {}, {}}));
                     },
                     {}, HelperFailure{HelperErrorCode::internalFailure, "raw daemon text", {}, {}}},
        FollowUpCase{"reconciliationFailed", [](InventoryTest& t) { t.following.reconciliation = failure("disk full"); },
                     {"reconcile"}, Error{"disk full"}},
        FollowUpCase{"adoptionFoundTheDaemonUnusable",
                     [](InventoryTest& t) {
                         t.following.errorWhileAdopting = HelperClientError(HelperConnectionError::invalidSignature);
                     },
                     {"reconcile", "upgrade", "resume", "adopt"}, HelperConnectionError::invalidSignature}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InventoryTest, AdoptionNeedsAnInstalledDaemonAndOpensThePromptOnlyWhenAsked) {
    // Without requireReady the refusal stays silent, as for work the user did not start; the
    // second load asks for the same and opens the prompt.
    auto quiet = loadForAdoption(false);
    ASSERT_TRUE(quiet && !quiet->hasValue());
    EXPECT_EQ(quiet->error(), HelperClientError(HelperConnectionError::notInstalled));
    EXPECT_FALSE(subject.isShowingInstallationPrompt());

    auto asked = loadForAdoption(true);
    ASSERT_TRUE(asked && !asked->hasValue());
    EXPECT_EQ(asked->error(), HelperClientError(HelperConnectionError::notInstalled));
    EXPECT_TRUE(subject.isShowingInstallationPrompt());
    // Both loads are refused from the status already known, without a request to the daemon.
    EXPECT_EQ(statusRequests, 0);
    EXPECT_EQ(inventoryRequests, 0);
}

struct AdoptionCase {
    const char* name;
    std::function<void(InventoryTest&, CancellationToken&)> arrange;
    std::optional<HelperErrorCode> refusal;  // none: the inventory is answered
    // Whether the load makes the daemon unavailable; the installation prompt is expected to open
    // in just the same rows.
    bool becomesUnavailable;
    bool setsMessage;
};

class AdoptionInventoryTest : public InventoryTest, public ::testing::WithParamInterface<AdoptionCase> {};

// The load asks the daemon for its status again before it lists clones. A daemon that was accepted
// a moment ago can therefore still be refused, for example when its build has dropped from 11 to
// 10.
TEST_P(AdoptionInventoryTest, ChecksTheDaemonAgainAndAppliesItsErrors) {
    ASSERT_EQ(validateSubject(), true);
    // The load gets a copy. The row that cancels copies the token as well and cancels its own copy
    // while the inventory is out, which has to reach the load through the state the copies share.
    CancellationToken token;
    GetParam().arrange(*this, token);
    // The second check must not replace the observed status, even in the rows where the daemon now
    // answers something else.
    auto before = subject.lastObservedStatus();

    auto loaded = loadForAdoption(true, token);

    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(subject.lastObservedStatus(), before);
    EXPECT_EQ(subject.helperStatus() == HelperStatus::unavailable(), GetParam().becomesUnavailable);
    EXPECT_EQ(subject.isShowingInstallationPrompt(), GetParam().becomesUnavailable);
    EXPECT_EQ(subject.helperErrorMessage().has_value(), GetParam().setsMessage);
    if (!GetParam().refusal) {
        ASSERT_TRUE(loaded->hasValue());
        // The first star opens the optional that tells the load ended, the second the result
        // itself.
        EXPECT_EQ(**loaded, inventory);
        return;
    }
    ASSERT_FALSE(loaded->hasValue());
    ASSERT_TRUE(std::holds_alternative<HelperFailure>(loaded->error())) << describe(loaded->error());
    EXPECT_EQ(std::get<HelperFailure>(loaded->error()).code, *GetParam().refusal);
}

// A daemon that is not ready gives helperVersionIncompatible here, while the same state gives
// internalFailure in a validation. A running clone sets a message but keeps the daemon installed,
// and a cancelled load leaves both status and message as they were.
INSTANTIATE_TEST_SUITE_P(
    Replies, AdoptionInventoryTest,
    ::testing::Values(
        AdoptionCase{"answered", [](auto&, auto&) {}, std::nullopt, false, false},
        AdoptionCase{"olderBuild", [](InventoryTest& t, auto&) { t.reply->buildNumber = requiredBuild - 1; },
                     HelperErrorCode::helperVersionIncompatible, true, true},
        AdoptionCase{"notReady",
                     [](InventoryTest& t, auto&) { t.reply->state = protocol::HelperServiceState::incompatible; },
                     HelperErrorCode::helperVersionIncompatible, true, true},
        AdoptionCase{"inventoryFailed",
                     [](InventoryTest& t, auto&) {
                         t.inventoryReply = unexpected(HelperClientError(
                             HelperFailure{HelperErrorCode::cloneRunning, "raw", {}, {}}));
                     },
                     HelperErrorCode::cloneRunning, false, true},
        AdoptionCase{"cancelledWhileListing",
                     [](InventoryTest& t, CancellationToken& token) { t.whileInventoryRuns = [token] { token.cancel(); }; },
                     HelperErrorCode::cancelled, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HelperReadinessTest, TheDefaultClientChecksTheInstallationBeforeAsking) {
    QTemporaryDir emptyRoot;
    // The empty root holds none of the daemon's files, so the default client can answer
    // notInstalled from the file system alone.
    HelperReadiness subject(makeDefaultHelperClient(SystemPaths(emptyRoot.path().toStdString())),
                            installer, localization, [] { return AppLanguage::english; }, requiredBuild);
    EXPECT_EQ(validate(subject), false);
    EXPECT_EQ(subject.helperStatus(), HelperStatus::notInstalled());
    EXPECT_EQ(subject.requireReadyHelper().error(), HelperClientError(HelperConnectionError::notInstalled));
}

// ---- Prompt wording ----

HelperStatusResponse statusWithout(HelperCapability capability) {
    auto status = capableStatus();
    // Dereferences the optional list, so capableStatus() has to fill it. The statuses made here
    // still pass validation in the rows below: the capabilities removed are ones the readiness can
    // do without, unlike the one the missingCapability row takes away.
    std::erase(*status.capabilities, capability);
    return status;
}

struct PromptCase {
    const char* name;
    std::function<void(HelperReadinessTest&)> arrange;
    // What the asking screen is about; the default stands for no uninstall section and no
    // user-selected target.
    HelperPromptContext context;
    bool update;
};

class PromptWordingTest : public HelperReadinessTest, public ::testing::WithParamInterface<PromptCase> {};

// The answer of shouldShowHelperPrompt() chooses between update and install wording, and does not
// tell whether a prompt is open. Title and message must follow the same choice.
TEST_P(PromptWordingTest, UpdateWordingFollowsTheRules) {
    GetParam().arrange(*this);
    EXPECT_EQ(readiness.shouldShowHelperPrompt(GetParam().context), GetParam().update);

    auto name = localization->applicationDisplayName(AppLanguage::english, localization->mainBundle());
    auto expected = [&](TextKey key) { return localization->text(key, AppLanguage::english, {name}); };
    EXPECT_EQ(readiness.helperPromptTitle(GetParam().context),
              expected(GetParam().update ? "helper.update.title"_key : "helper.install.title"_key));
    EXPECT_EQ(readiness.helperPromptMessage(GetParam().context),
              expected(GetParam().update ? "helper.update.message"_key : "helper.install.message"_key));
    // The comparisons above build the expected text in the same way, so they would also pass if a
    // text had lost its placeholder. This check makes sure that the application's name is really
    // in the title.
    EXPECT_NE(readiness.helperPromptTitle(GetParam().context).find(name), std::string::npos);
}

// A failed assertion leaves only this function and not the row's remaining steps, but it still
// fails the test.
void validated(HelperReadinessTest& t, HelperStatusResponse status) {
    t.reply = status;
    ASSERT_EQ(t.validate(), true);
}

// Two things lead to update wording: an error message on record, and an uninstall capability that
// the context or an open prompt needs and the installed daemon lacks. With no daemon installed the
// wording is for an installation, even in the uninstall section.
INSTANTIATE_TEST_SUITE_P(
    Rules, PromptWordingTest,
    ::testing::Values(
        PromptCase{"freshStart", [](auto&) {}, {}, false},
        PromptCase{"anyDaemonErrorText",
                   [](auto& t) {
                       validated(t, capableStatus());
                       // The clone error leaves the daemon installed and, with false, opens no
                       // prompt; its message alone turns the wording to an update.
                       t.readiness.applyHelperError(HelperFailure{HelperErrorCode::cloneRunning, "x", {}, {}}, false);
                   },
                   {}, true},
        PromptCase{"promptWhileNotInstalled", [](auto& t) { t.readiness.ensureHelperReady(); }, {}, false},
        PromptCase{"promptStillOpenOverADaemonWithoutUserSelectedUninstall",
                   [](auto& t) {
                       // Opened while no daemon is known and left open when the next line accepts
                       // one; the wording then depends on what that daemon can do.
                       t.readiness.ensureHelperReady();
                       validated(t, statusWithout(HelperCapability::userSelectedApplicationUninstallPlanning));
                   },
                   {}, true},
        PromptCase{"promptStillOpenOverAFullDaemon",
                   [](auto& t) {
                       // The same open prompt as in the row above, now over a daemon with every
                       // capability. The wording stays with installation, which shows that an open
                       // prompt alone does not make it an update.
                       t.readiness.ensureHelperReady();
                       validated(t, capableStatus());
                   },
                   {}, false},
        PromptCase{"userSelectedTargetWithoutSupport",
                   [](auto& t) { validated(t, statusWithout(HelperCapability::userSelectedApplicationUninstallPlanning)); },
                   {.userSelectedUninstallTarget = true}, true},
        PromptCase{"userSelectedTargetSupported", [](auto& t) { validated(t, capableStatus()); },
                   {.userSelectedUninstallTarget = true}, false},
        PromptCase{"uninstallSectionWithoutSupport",
                   [](auto& t) { validated(t, statusWithout(HelperCapability::applicationUninstallPlanning)); },
                   {.applicationUninstallSelected = true}, true},
        PromptCase{"uninstallSectionNotInstalled", [](auto&) {}, {.applicationUninstallSelected = true}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A daemon whose files are in place but which does not answer is neither missing nor
// incompatible: the prompt says it is not running and offers to install it again.
TEST_F(HelperReadinessTest, AStoppedDaemonIsCalledNotRunningRatherThanIncompatible) {
    auto name = localization->applicationDisplayName(AppLanguage::english, localization->mainBundle());
    auto named = [&](TextKey key) { return localization->text(key, AppLanguage::english, {name}); };
    refuseWith(HelperConnectionError::connectionInvalidated);
    ASSERT_EQ(validate(), false);
    // Opens the prompt and must not lose the reason recorded by the validation, which the wording
    // below depends on.
    ASSERT_FALSE(readiness.ensureHelperReady());
    EXPECT_TRUE(readiness.isHelperNotRunning());
    EXPECT_EQ(readiness.helperPromptTitle(), named("helper.not_running.title"_key));
    EXPECT_EQ(readiness.helperPromptMessage(), named("helper.not_running.message"_key));
    EXPECT_EQ(readiness.helperPromptButtonTitle(), text("helper.reinstall.action"_key));
    // The button in the prompt and the action on the card come from two methods and have to agree
    // here.
    EXPECT_EQ(readiness.helperPromptActionTitle(), text("helper.reinstall.action"_key));

    // An incompatible daemon is still offered the update.
    auto incompatible = capableStatus();
    // A version outside the accepted range: this daemon does answer, so it is running and only
    // refused.
    incompatible.protocolVersion = 99;
    reply = incompatible;
    ASSERT_EQ(validate(), false);
    // The earlier finding has to be cleared by the new outcome, or the update wording would never
    // come up.
    EXPECT_FALSE(readiness.isHelperNotRunning());
    EXPECT_EQ(readiness.helperPromptTitle(), named("helper.update.title"_key));
    EXPECT_EQ(readiness.helperPromptButtonTitle(), text("helper.update.action"_key));
}

// The daemon is followed between requests: once it ends, a validation at once finds it not
// running; while it does not run it is looked for (without a request to it) until it listens
// again, then validated, accepted and followed.
TEST_F(HelperReadinessTest, FollowsTheDaemonGoingAwayAndComingBack) {
    // Uses its own readiness with a short interval, so that several looks at a stopped daemon fit
    // into the test.
    HelperReadiness subject{statusOnlyClient(), installer, localization, [] { return AppLanguage::english; },
                            requiredBuild, HelperRetryPolicy{.stoppedDaemonInterval = 50ms}};
    auto presence = std::make_shared<HelperPresenceDouble>();
    // Set before the validation, because accepting the daemon is what starts the following.
    subject.setPresence(presence);
    ASSERT_EQ(validate(subject), true);
    EXPECT_TRUE(presence->following);

    // Scripted before end(), as the validation which that triggers has to find the daemon
    // unreachable.
    refuseWith(HelperConnectionError::connectionInvalidated);
    const int before = statusRequests;
    presence->end();
    runUntil([&] { return subject.isHelperNotRunning(); });
    EXPECT_TRUE(subject.isHelperNotRunning());
    EXPECT_EQ(subject.helperStatus(), HelperStatus::unavailable());
    // Exactly one request: the end of the daemon is checked once and not retried by asking again.
    EXPECT_EQ(statusRequests, before + 1);
    EXPECT_FALSE(subject.ensureHelperReady());
    EXPECT_EQ(subject.helperPromptTitle(),
              localization->text("helper.not_running.title"_key, AppLanguage::english,
                                 {localization->applicationDisplayName(AppLanguage::english, localization->mainBundle())}));

    // Looked for, not asked: no status request while nothing listens.
    const int looks = presence->follows;
    // Three more looks take about 150 ms at an interval of 50, long enough for an unwanted status
    // request to show up in the count below.
    runUntil([&] { return presence->follows >= looks + 3; });
    EXPECT_GE(presence->follows, looks + 3);
    EXPECT_EQ(statusRequests, before + 1);

    // Both changes are made before events are processed again, so the next look finds a listener
    // and the validation after it a capable reply.
    reply = capableStatus();
    presence->listening = true;
    runUntil([&] { return subject.helperStatus().isInstalled(); });
    EXPECT_TRUE(subject.helperStatus().isInstalled());
    EXPECT_FALSE(subject.isHelperNotRunning());
    // Following has to start anew for the daemon that came back, or its next end would go
    // unnoticed.
    EXPECT_TRUE(presence->following);
}

// Where the system's package brought the daemon, nothing offers to install, update or
// reinstall it: the prompts tell how the package manager does it, and an installation asked
// for anyway runs nothing.
TEST_F(HelperReadinessTest, WithTheSystemsPackageNothingOffersAnInstallation) {
    auto name = localization->applicationDisplayName(AppLanguage::english, localization->mainBundle());
    auto named = [&](TextKey key) { return localization->text(key, AppLanguage::english, {name}); };
    installer->offered = false;
    // The package is there on purpose, so that only `offered` can be what holds the installation
    // back.
    installer->packagePresent = true;
    ASSERT_FALSE(readiness.ensureHelperReady());
    EXPECT_TRUE(readiness.isShowingInstallationPrompt());
    EXPECT_EQ(readiness.helperPromptTitle(), named("helper.system_package.title"_key));
    EXPECT_EQ(readiness.helperPromptMessage(), named("helper.system_package.message"_key));
    // An empty title stands for no action; the prompt itself still opens, with text about the
    // system's package.
    EXPECT_EQ(readiness.helperPromptButtonTitle(), "");
    EXPECT_EQ(readiness.helperPromptActionTitle(), "");

    readiness.installHelperPackage();
    EXPECT_FALSE(readiness.isShowingInstallationPrompt());
    EXPECT_FALSE(readiness.isInstalling());
    EXPECT_FALSE(readiness.isAwaitingInstallation());
    // The request is dropped without a toast, unlike an absent package, which is told as a
    // failure.
    EXPECT_EQ(readiness.takeToast(), std::nullopt);

    ASSERT_EQ(validate(), true);
    // With an accepted daemon the card would normally offer a reinstallation; here it must stay
    // without an action.
    EXPECT_EQ(readiness.helperPromptActionTitle(), "");
    readiness.showReinstallationPrompt();
    EXPECT_FALSE(readiness.isShowingReinstallationPrompt());
    // Called although its prompt did not open, to show that the refusal does not depend on the
    // prompt.
    readiness.reinstallHelper();

    // A connection that breaks off counts as not running too, like one that could not be made, but
    // the message is the one for the system's package.
    refuseWith(HelperConnectionError::connectionInterrupted);
    ASSERT_EQ(validate(), false);
    EXPECT_EQ(readiness.helperPromptTitle(), named("helper.not_running.title"_key));
    EXPECT_EQ(readiness.helperPromptMessage(), named("helper.system_package.not_running.message"_key));
    // Covers the whole test, both the direct installation and the reinstallation above.
    EXPECT_EQ(installer->installs, 0);
}

// The package's removal with the application open: the daemon stops first, then its program
// goes. The card's prompt then says that the daemon was removed and how to install the package
// again, not how to start a program that is gone; once the package is back the daemon is found.
TEST_F(HelperReadinessTest, ADaemonRemovedWithThePackageIsToldAsRemoved) {
    installer->offered = false;
    HelperReadiness subject{statusOnlyClient(), installer, localization, [] { return AppLanguage::english; },
                            requiredBuild, HelperRetryPolicy{.stoppedDaemonInterval = 50ms}};
    auto presence = std::make_shared<HelperPresenceDouble>();
    subject.setPresence(presence);
    auto name = localization->applicationDisplayName(AppLanguage::english, localization->mainBundle());
    auto named = [&](TextKey key) { return localization->text(key, AppLanguage::english, {name}); };
    ASSERT_EQ(validate(subject), true);

    // First stage of the removal: the daemon has stopped but its program is still in place, so the
    // message may tell how to start it.
    refuseWith(HelperConnectionError::connectionInvalidated);
    presence->end();
    runUntil([&] { return subject.isHelperNotRunning(); });
    ASSERT_TRUE(subject.isHelperNotRunning());
    EXPECT_EQ(subject.helperPromptMessage(), named("helper.system_package.not_running.message"_key));

    // Second stage: the reply and the presence change together, and the periodic look has to
    // notice that the program is gone. No signal tells it, since the daemon had already ended.
    refuseWith(HelperConnectionError::notInstalled);
    presence->programInstalled = false;
    runUntil([&] { return subject.isRemovedWithThePackage(); });
    ASSERT_TRUE(subject.isRemovedWithThePackage());
    // The status moves on from unavailable to notInstalled, while isRemovedWithThePackage() keeps
    // the difference from a daemon that was never there.
    EXPECT_EQ(subject.helperStatus(), HelperStatus::notInstalled());
    EXPECT_FALSE(subject.ensureHelperReady());
    EXPECT_EQ(subject.helperPromptTitle(), named("helper.system_package.removed.title"_key));
    EXPECT_EQ(subject.helperPromptMessage(), named("helper.system_package.removed.message"_key));
    // The text has to give the command that installs the package again, and must not name the path
    // of the daemon's program, which no longer exists.
    EXPECT_NE(subject.helperPromptMessage().find("sudo apt install ./velmar_"), std::string::npos);
    EXPECT_EQ(subject.helperPromptMessage().find("/usr/libexec/velmar/VelmarHelper"), std::string::npos);
    EXPECT_EQ(subject.helperPromptActionTitle(), "");

    // Installed again, without a service manager to start it: not running, then found.
    refuseWith(HelperConnectionError::connectionInvalidated);
    // The program is back but nothing listens yet, so the state has to return to not running
    // before the daemon can be found.
    presence->programInstalled = true;
    runUntil([&] { return subject.isHelperNotRunning(); });
    EXPECT_TRUE(subject.isHelperNotRunning());
    reply = capableStatus();
    presence->listening = true;
    runUntil([&] { return subject.helperStatus().isInstalled(); });
    EXPECT_TRUE(subject.helperStatus().isInstalled());
}

// The label takes three values: install with no daemon known, reinstall once one is accepted, and
// update when one is there but refused for its owner.
TEST_F(HelperReadinessTest, TheActionLabelFollowsTheStatus) {
    EXPECT_EQ(readiness.helperPromptActionTitle(), text("helper.install.action"_key));
    ASSERT_EQ(validate(), true);
    EXPECT_EQ(readiness.helperPromptActionTitle(), text("helper.reinstall.action"_key));
    refuseWith(HelperConnectionError::invalidOwner);
    ASSERT_EQ(validate(), false);
    EXPECT_EQ(readiness.helperPromptActionTitle(), text("helper.update.action"_key));
}

TEST_F(HelperReadinessTest, ReinstallingClosesBothPromptsAndInstallsAsAnUpdate) {
    // An accepted daemon comes first, as the reinstallation prompt is about replacing a daemon
    // that works.
    ASSERT_EQ(validate(), true);
    installer->packagePresent = true;
    readiness.showReinstallationPrompt();
    ASSERT_TRUE(readiness.isShowingReinstallationPrompt());

    // Starts the installation directly, without passing through the installation prompt.
    readiness.reinstallHelper();

    EXPECT_FALSE(readiness.isShowingReinstallationPrompt());
    EXPECT_FALSE(readiness.isShowingInstallationPrompt());
    EXPECT_TRUE(readiness.isAwaitingInstallation());
    // The operation stays pending while the new daemon is awaited; a later accepted validation or
    // the end of the refresh settles it.
    EXPECT_EQ(readiness.pendingOperation(), HelperReadiness::Operation::update);
}

// Reports itself as enabled and keeps the events in the order they were sent, so the tests can
// compare both their number and their sequence.
struct RecordingAnalytics final : AnalyticsClient {
    std::vector<AnalyticsEvent> events;
    bool isEnabled() const override { return true; }
    void track(const AnalyticsEvent& event) override { events.push_back(event); }
};

// A repeated validation outcome is sent once, with the context of the step that failed; the
// installation's events are sent every time.
TEST_F(HelperReadinessTest, ValidationOutcomesAreSentOncePerRepeatAndInstallationEventsEachTime) {
    auto analytics = std::make_shared<RecordingAnalytics>();
    readiness.setAnalyticsClient(analytics);
    auto incompatible = capableStatus();
    incompatible.protocolVersion = 99;
    reply = incompatible;
    // Two equal refusals in a row; only the first may be sent.
    ASSERT_EQ(validate(), false);
    ASSERT_EQ(validate(), false);
    ASSERT_EQ(analytics->events.size(), 1u);
    const auto* failed = std::get_if<AnalyticsHelperValidationFailed>(&analytics->events[0]);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->reason, AnalyticsFailureReason::protocolIncompatible);
    ASSERT_TRUE(failed->diagnostic && failed->diagnostic->failure);
    EXPECT_EQ(failed->diagnostic->failure->stage, "status");
    // The version in the context comes from the reply just received, even though that reply was
    // refused.
    EXPECT_EQ(failed->diagnostic->helperVersionSource, "current-status");
    EXPECT_EQ(failed->diagnostic->requiredHelperBuild, requiredBuild);

    reply = capableStatus();
    ASSERT_EQ(validate(), true);
    ASSERT_EQ(validate(), true);
    // The same refusal as at the start is sent again because a success came in between. Repeats
    // are judged against the last outcome sent and not against all earlier ones.
    reply = incompatible;
    ASSERT_EQ(validate(), false);
    // Five validations ran and two of them repeated the one before, which leaves failed,
    // succeeded, failed.
    ASSERT_EQ(analytics->events.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<AnalyticsHelperValidationSucceeded>(analytics->events[1]));
    EXPECT_TRUE(std::holds_alternative<AnalyticsHelperValidationFailed>(analytics->events[2]));

    analytics->events.clear();
    // Each refused operation sends its own prompt event, even while the prompt is already open.
    // The operation is an update because the daemon was found and refused.
    ASSERT_FALSE(readiness.ensureHelperReady());
    ASSERT_FALSE(readiness.ensureHelperReady());
    EXPECT_EQ(analytics->events, (std::vector<AnalyticsEvent>{
                                     AnalyticsHelperInstallPromptShown{AnalyticsHelperOperation::update},
                                     AnalyticsHelperInstallPromptShown{AnalyticsHelperOperation::update}}));

    analytics->events.clear();
    // Fails at once, before any start is sent, so the failure is the only event.
    readiness.installHelperPackage();  // no package
    ASSERT_EQ(analytics->events.size(), 1u);
    const auto* installFailed = std::get_if<AnalyticsHelperInstallFailed>(&analytics->events[0]);
    ASSERT_TRUE(installFailed);
    EXPECT_EQ(installFailed->operation, AnalyticsHelperOperation::update);
    EXPECT_EQ(installFailed->reason, AnalyticsFailureReason::packageMissing);
    ASSERT_TRUE(installFailed->diagnostic && installFailed->diagnostic->failure);
    EXPECT_EQ(installFailed->diagnostic->failure->stage, "installer-open");
    EXPECT_EQ(installFailed->diagnostic->requiredHelperBuild, requiredBuild);

    analytics->events.clear();
    installer->packagePresent = true;
    // A dismissed installer counts as the user's decision and is sent as cancelled, where other
    // failures are sent as failed.
    installer->failure = HelperInstallerFailure::dismissed;
    readiness.installHelperPackage();
    EXPECT_EQ(analytics->events, (std::vector<AnalyticsEvent>{AnalyticsHelperInstallCancelled{AnalyticsHelperOperation::update}}));
}

// An installation after which the daemon never answers is told as cancelled, with the
// validation's context marked as the post-installation one.
TEST_F(HelperReadinessTest, AnInstallationAfterWhichNoDaemonCameIsSentAsCancelled) {
    auto analytics = std::make_shared<RecordingAnalytics>();
    // Allows two attempts, one millisecond apart, so that giving up takes no noticeable time.
    HelperReadiness subject(statusOnlyClient(), installer, localization, [] { return AppLanguage::english; },
                            requiredBuild, {2, 1ms});
    subject.setAnalyticsClient(analytics);
    refuseWith(HelperConnectionError::notInstalled);
    installer->packagePresent = true;
    subject.installHelperPackage();
    bool done = false;
    [](HelperReadiness& subject, bool& done) -> QCoro::Task<> {
        co_await subject.validateHelperAfterInstallation();
        done = true;
    }(subject, done);
    runUntil([&] { return done; });
    // The two attempts fail in the same way and give one validation event, which makes three with
    // the start and the cancellation.
    ASSERT_EQ(analytics->events.size(), 3u);
    EXPECT_EQ(analytics->events[0], AnalyticsEvent(AnalyticsHelperInstallStarted{AnalyticsHelperOperation::install}));
    // The fake installer itself succeeded here; the cancellation is concluded from the daemon not
    // turning up, and is sent before the validation's failure.
    EXPECT_EQ(analytics->events[1], AnalyticsEvent(AnalyticsHelperInstallCancelled{AnalyticsHelperOperation::install}));
    const auto* failed = std::get_if<AnalyticsHelperValidationFailed>(&analytics->events[2]);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->reason, AnalyticsFailureReason::helperMissing);
    ASSERT_TRUE(failed->diagnostic);
    EXPECT_EQ(failed->diagnostic->phase, "post-install-validation");
}

struct RetryCase {
    const char* name;
    // Attempts allowed in one refresh; zero still gives one, as the limitZeroIsOne row shows.
    int attemptLimit;
    std::optional<int> readyFromAttempt;
    // Whether an installation was started first; without one the refresh has nothing to wait for.
    bool awaitingBefore;
    int expectedRequests;
    bool installed;
};

class AfterInstallationTest : public HelperReadinessTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(AfterInstallationTest, ValidatesABoundedNumberOfTimes) {
    HelperReadiness subject(statusOnlyClient(), installer, localization, [] { return AppLanguage::english; },
                            requiredBuild, {GetParam().attemptLimit, 1ms});
    // 1000 lies far beyond the limits used here, so such a daemon never becomes ready. Leaving the
    // member empty would have the opposite effect, as the client would then answer the capable
    // `reply` at the first request.
    readyFromAttempt = GetParam().readyFromAttempt.value_or(1000);
    installer->packagePresent = true;
    if (GetParam().awaitingBefore) subject.installHelperPackage();
    ASSERT_EQ(subject.isAwaitingInstallation(), GetParam().awaitingBefore);
    // What the store does once the new daemon is accepted, still within the refresh.
    int stepsAfterValidation = 0;
    // Counts only calls made while the refresh is still on, so a step that ran after the refresh
    // had ended would leave the count at zero.
    subject.setAfterInstallationValidated([&]() -> QCoro::Task<> {
        if (subject.isRefreshingAfterInstallation()) ++stepsAfterValidation;
        co_return;
    });

    bool done = false;
    // Awaits through a parameter for the same reason as in the fixture's validate(): the coroutine
    // outlives this lambda object.
    [](HelperReadiness& subject, bool& done) -> QCoro::Task<> {
        co_await subject.validateHelperAfterInstallation();
        done = true;
    }(subject, done);
    runUntil([&] { return done; });

    ASSERT_TRUE(done);
    EXPECT_EQ(statusRequests, GetParam().expectedRequests);
    EXPECT_EQ(std::holds_alternative<HelperStatus::Installed>(subject.helperStatus().value), GetParam().installed);
    // However the refresh ends, it must leave no trace of waiting behind, or the interface would
    // go on showing an installation in progress.
    EXPECT_FALSE(subject.isAwaitingInstallation());
    EXPECT_FALSE(subject.isRefreshingAfterInstallation());
    EXPECT_EQ(subject.pendingOperation(), std::nullopt);
    // The store's step runs exactly once for an accepted daemon and not at all when the attempts
    // run out.
    EXPECT_EQ(stepsAfterValidation, GetParam().installed ? 1 : 0);
}

// The store can go while the refresh waits for the daemon's reply or between attempts; what
// comes after the wait must not reach it.
TEST_F(HelperReadinessTest, ARefreshWhoseReadinessIsGoneTouchesNothingWhenItsWaitEnds) {
    // Held by pointer so that it can be destroyed in the middle of the refresh; five attempts
    // leave plenty that could still follow.
    auto subject = std::make_unique<HelperReadiness>(statusOnlyClient(), installer, localization,
                                                     [] { return AppLanguage::english; }, requiredBuild,
                                                     HelperRetryPolicy{5, 50ms});
    readyFromAttempt = 1000;
    installer->packagePresent = true;
    subject->installHelperPackage();
    [](HelperReadiness& subject) -> QCoro::Task<> { co_await subject.validateHelperAfterInstallation(); }(*subject);
    // Stops as soon as the first request has arrived. Its reply is still about 20 ms away, so the
    // refresh is suspended when the readiness goes.
    runUntil([&] { return statusRequests == 1; });
    ASSERT_EQ(statusRequests, 1);

    // The coroutine remains and resumes when the reply comes; it then has to see that the object
    // is gone before it uses any member.
    subject.reset();
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    // A refresh that went on would ask again after roughly 70 ms, 20 for the reply and 50 between
    // attempts, so the 300 ms above would show a second request.
    EXPECT_EQ(statusRequests, 1);
}

// readyAtSecond stops at two requests although four are allowed, and givesUp uses all three.
// notAwaited makes none, even though its daemon would be ready at the first attempt.
INSTANTIATE_TEST_SUITE_P(Attempts, AfterInstallationTest,
                         ::testing::Values(RetryCase{"readyAtSecond", 4, 2, true, 2, true},
                                           RetryCase{"givesUp", 3, std::nullopt, true, 3, false},
                                           RetryCase{"limitZeroIsOne", 0, std::nullopt, true, 1, false},
                                           RetryCase{"notAwaited", 3, 1, false, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The program this process runs, as a test says it is.
struct ProgramDouble final : RunningProgramServing {
    bool replaced = false;
    bool sameVersion = false;  // a reinstall rather than an upgrade
    int restarts = 0;
    bool isReplaced() const override { return replaced; }
    // sameVersion means nothing by itself: a program that was not replaced cannot count as
    // reinstalled.
    bool isReplacedBySameVersion() const override { return replaced && sameVersion; }
    void restart() override { ++restarts; }
};

struct RefusalCase {
    const char* name;
    HelperClientError error;
    bool replaced;
    bool restartPrompt;  // else what the error was before: its own message, no restart
};

class ReplacedProgramTest : public HelperReadinessTest, public ::testing::WithParamInterface<RefusalCase> {};

// A connection the daemon closes unanswered, once an upgrade replaced this process's program:
// the restart prompt speaks for it (no toast, no installation prompt), every message of a daemon
// error says that Velmar was updated, and the restart is the program's. Other errors, and the
// same refusal of a program that was not replaced, are what they were.
TEST_P(ReplacedProgramTest, OnlyARefusalOfAReplacedProgramOffersTheRestart) {
    const auto& c = GetParam();
    auto program = std::make_shared<ProgramDouble>();
    program->replaced = c.replaced;
    // Set before the error is applied, because applying it is when the readiness asks whether the
    // program was replaced.
    readiness.setRunningProgram(program);
    const bool prompted = readiness.applyHelperError(c.error, true);
    EXPECT_EQ(readiness.isApplicationReplaced(), c.restartPrompt);
    EXPECT_EQ(readiness.isShowingRestartPrompt(), c.restartPrompt);
    // The two prompts must not be open together when a restart is called for. The other rows may
    // open the installation prompt, so they are left out of this check.
    EXPECT_FALSE(readiness.isShowingInstallationPrompt() && c.restartPrompt);
    const auto updated = localization->text("app_update.error"_key, AppLanguage::english);
    // Checks both directions: the update text has to appear for a refusal that calls for a restart
    // and must not appear for any other row.
    EXPECT_EQ(readiness.messageForHelperError(c.error) == updated, c.restartPrompt);
    if (!c.restartPrompt) return;
    EXPECT_TRUE(prompted);
    EXPECT_EQ(readiness.helperErrorMessage(), updated);
    // Every later operation is refused by the same prompt, never by the installation's.
    readiness.dismissRestartPrompt();
    // Dismissing closes the prompt but does not change that the program was replaced, so the next
    // operation brings the prompt back.
    EXPECT_FALSE(readiness.ensureHelperReady());
    EXPECT_TRUE(readiness.isShowingRestartPrompt());
    EXPECT_FALSE(readiness.isShowingInstallationPrompt());
    readiness.restartApplication();
    // Counted by the double; the restart is left to the program object and the prompt is closed
    // with it.
    EXPECT_EQ(program->restarts, 1);
    EXPECT_FALSE(readiness.isShowingRestartPrompt());
}

// A replaced program alone is not enough. A failure the daemon reports itself proves that it did
// answer, and an absent daemon has its own explanation, so both keep their usual handling after an
// upgrade.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplacedProgramTest,
    ::testing::Values(
        RefusalCase{"ClosedUnansweredAfterAnUpgrade", HelperConnectionError::connectionInterrupted, true, true},
        RefusalCase{"NotReachedAfterAnUpgrade", HelperConnectionError::connectionInvalidated, true, true},
        RefusalCase{"ClosedUnansweredWithoutAnUpgrade", HelperConnectionError::connectionInterrupted, false, false},
        RefusalCase{"TheDaemonsOwnFailureAfterAnUpgrade",
                    HelperFailure{HelperErrorCode::launchFailed, "the program did not start", {}, {}}, true, false},
        RefusalCase{"MissingDaemonAfterAnUpgrade", HelperConnectionError::notInstalled, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A validation refused the same way tells it on the daemon's card and opens no prompt: the user
// asked for nothing.
TEST_F(HelperReadinessTest, AValidationRefusedAfterAnUpgradeMarksTheApplicationReplacedWithoutAPrompt) {
    auto program = std::make_shared<ProgramDouble>();
    program->replaced = true;
    readiness.setRunningProgram(program);
    // A connection error would normally mark the daemon as not running; with the program replaced
    // it is taken as a sign of the upgrade instead.
    reply = unexpected(HelperClientError(HelperConnectionError::connectionInterrupted));
    EXPECT_EQ(validate(), std::optional(false));
    EXPECT_TRUE(readiness.isApplicationReplaced());
    // A validation can run by itself, so both prompts stay closed and only the replaced state is
    // recorded for display.
    EXPECT_FALSE(readiness.isShowingRestartPrompt());
    EXPECT_FALSE(readiness.isShowingInstallationPrompt());
}

// A program replaced by an upgrade follows no daemon: only starting again helps it.
TEST_F(HelperReadinessTest, AReplacedProgramFollowsNoDaemon) {
    auto presence = std::make_shared<HelperPresenceDouble>();
    readiness.setPresence(presence);
    auto program = std::make_shared<ProgramDouble>();
    readiness.setRunningProgram(program);
    // The program is not yet replaced here, so the daemon is accepted and followed as usual, which
    // gives the later checks something to end.
    ASSERT_EQ(validate(), true);
    ASSERT_TRUE(presence->following);

    // Set before end(), so that the validation which that triggers already sees the replacement.
    program->replaced = true;
    refuseWith(HelperConnectionError::connectionInterrupted);
    presence->end();
    runUntil([&] { return readiness.isApplicationReplaced(); });
    EXPECT_TRUE(readiness.isApplicationReplaced());
    // Taken once the replacement is known; the count must then stand still, as a stopped daemon
    // would otherwise be looked for again and again.
    const int follows = presence->follows;
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(presence->follows, follows);
    EXPECT_FALSE(presence->following);
}

// The same version installed again while the application ran is told as a reinstall, never as
// a new version.
TEST_F(HelperReadinessTest, AReinstallOfTheSameVersionIsToldAsSuch) {
    auto program = std::make_shared<ProgramDouble>();
    program->replaced = true;
    readiness.setRunningProgram(program);
    // Only passed to the message lookup and never applied, so the texts have to come from the
    // program's state and not from a recorded error.
    const HelperClientError refusal(HelperConnectionError::connectionInterrupted);
    // Both rounds use the same readiness and change only sameVersion. The texts must therefore be
    // worked out at each call, since an answer kept from the first round would fail the second.
    for (const bool sameVersion : {false, true}) {
        SCOPED_TRACE(sameVersion ? "reinstalled" : "upgraded");
        program->sameVersion = sameVersion;
        EXPECT_EQ(readiness.messageForHelperError(refusal),
                  text(sameVersion ? "app_update.reinstalled.error"_key : "app_update.error"_key));
        EXPECT_EQ(readiness.restartPromptTitle(),
                  text(sameVersion ? "app_update.reinstalled.title"_key : "app_update.title"_key));
        EXPECT_EQ(readiness.restartPromptMessage(),
                  text(sameVersion ? "app_update.reinstalled.message"_key : "app_update.message"_key));
    }
}

}  // namespace
}  // namespace velmar::app::testing
