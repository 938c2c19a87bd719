/*
 * Decides whether the daemon can be used and keeps the status, error and uninstall flags that say
 * so. validateHelper is the centre: it asks for the daemon's status, compares it with what this
 * program requires and lets the follower work through the inventory. Its end signal leads to
 * followPresence, which watches a live daemon or starts a timer whose look may validate again.
 * Errors met by other calls enter through applyHelperError, and ensureHelperReady is the gate that
 * opens a prompt. The coroutines may outlast this object, so they check a QPointer after a wait
 * before they touch members.
 */
#include "app/store/HelperReadiness.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include "app/helperclient/HelperCompatibility.h"
#include "app/model/ErrorTexts.h"
#include "app/store/CloneCreationDiagnostics.h"
#include "app/store/LaunchServices.h"

namespace velmar::app {
namespace {

Q_LOGGING_CATEGORY(helperReadinessLogger, "com.ostry.velma.HelperReadiness")

using protocol::HelperErrorCode;
using protocol::HelperFailure;
using protocol::HelperOperation;

// GCC 12 takes the move of an error variant into the result for a read of uninitialized
// memory (a known false positive); building the result here keeps that out of the build.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <class T>
[[gnu::noinline]] HelperResult<T> refusal(HelperClientError error) {
    return unexpected(std::move(error));
}
#pragma GCC diagnostic pop

}  // namespace

// A connection that was interrupted or invalidated does not count as unavailable, while other
// connection errors do. Of the failures a daemon reports, just the three codes that speak of a
// mismatch or a bad signature count; a cancelled or internal failure leaves the daemon usable.
bool isHelperUnavailableError(const HelperClientError& error) {
    if (const auto* connection = std::get_if<HelperConnectionError>(&error))
        return *connection != HelperConnectionError::connectionInterrupted &&
               *connection != HelperConnectionError::connectionInvalidated;
    if (const auto* failure = std::get_if<HelperFailure>(&error))
        return failure->code == HelperErrorCode::protocolIncompatible ||
               failure->code == HelperErrorCode::helperVersionIncompatible ||
               failure->code == HelperErrorCode::invalidSignature;
    return false;
}

HelperReadiness::HelperReadiness(std::shared_ptr<HelperClient> client, std::shared_ptr<HelperPackageInstalling> installer,
                                 std::shared_ptr<const Localization> localization, std::function<AppLanguage()> language,
                                 std::optional<std::int64_t> requiredBuild, HelperRetryPolicy retry, QObject* parent)
    : QObject(parent),
      client_(std::move(client)),
      installer_(std::move(installer)),
      localization_(std::move(localization)),
      language_(std::move(language)),
      requiredBuild_(requiredBuild),
      retry_(retry) {
    // A limit of 0 or below counts as 1, since the first attempt is made in any case.
    retry_.attemptLimit = std::max(retry_.attemptLimit, 1);
    // Fires once per start, so each look decides anew whether another one is needed.
    presenceRetry_.setSingleShot(true);
    presenceRetry_.setInterval(retry_.stoppedDaemonInterval);
    connect(&presenceRetry_, &QTimer::timeout, this, &HelperReadiness::lookForStoppedDaemon);
    // Runs after a failed validation as well as a successful one, which is what keeps the watch
    // going.
    connect(this, &HelperReadiness::validationFinished, this, &HelperReadiness::followPresence);
}

void HelperReadiness::setPresence(std::shared_ptr<HelperPresenceWatching> presence) {
    // The old watcher is shared and may live on; without this its ended signal would still start
    // validations here.
    if (presence_) presence_->disconnect(this);
    presence_ = std::move(presence);
    if (!presence_) return;
    // Validated again at once: the card says what became of the daemon, whether it stopped, was
    // restarted (a new build, maybe) or refuses this program after an upgrade.
    connect(presence_.get(), &HelperPresenceWatching::ended, this, [this] { validateHelper(false); });
}

void HelperReadiness::followPresence(bool installed) {
    // A look still due belongs to the previous outcome; the branches below start the timer again
    // where it is needed.
    presenceRetry_.stop();
    if (!presence_) return;
    // Only starting again helps a replaced program; nothing to follow.
    if (applicationReplaced_) {
        presence_->stop();
        return;
    }
    // A daemon accepted but gone again, or not answering a follower (its queue full): the next
    // look decides.
    if (installed) {
        if (!presence_->follow()) presenceRetry_.start();
        return;
    }
    presence_->stop();
    // A daemon removed with its package is looked for as well: its package may come back.
    if (isHelperNotRunning() || !presence_->isProgramInstalled()) presenceRetry_.start();
}

void HelperReadiness::lookForStoppedDaemon() {
    if (!presence_ || applicationReplaced_) return;
    const bool installed = std::holds_alternative<HelperStatus::Installed>(status_.value);
    // Compared with isProgramInstalled below, where equal values mean that the status is out of
    // date. Told missing but present is true == true, told unavailable but gone is false == false,
    // and both validate. Told missing and still absent is false == true, so the timer goes on.
    const bool toldMissing = std::holds_alternative<HelperStatus::NotInstalled>(status_.value);
    // A daemon listens again, or its program went (a removal of the package after the daemon
    // stopped) or came back: validated, so that the card says so.
    if (installed || presence_->follow() || presence_->isProgramInstalled() == toldMissing) {
        // The timer is not started here, because the end of this validation calls followPresence,
        // which decides about it.
        validateHelper(false);
        return;
    }
    presenceRetry_.start();
}

std::string HelperReadiness::text(TextKey key) const { return localization_->text(key, language_()); }

std::string HelperReadiness::textWithApplicationName(TextKey key) const {
    auto language = language_();
    auto name = localization_->applicationDisplayName(language, localization_->mainBundle());
    return localization_->text(key, language, {name});
}

void HelperReadiness::setStatus(HelperStatus status) {
    // An equal status sends no signal, so repeated validations with the same result do not stir
    // listeners through this method.
    if (status_ == status) return;
    status_ = std::move(status);
    emit statusChanged();
}

// The message is worded here, in the language of this moment, and stored beside the error. Unlike
// setStatus this signals even when nothing changed.
void HelperReadiness::setError(std::optional<HelperClientError> error) {
    lastError_ = std::move(error);
    errorMessage_ = lastError_ ? std::optional(messageForHelperError(*lastError_)) : std::nullopt;
    emit statusChanged();
}

// Null stands for a daemon that cannot be used and resets both flags to the defaults of an empty
// availability.
void HelperReadiness::setUninstallAvailability(const protocol::HelperStatusResponse* status) {
    auto availability = status ? helperUninstallAvailability(*status) : HelperUninstallAvailability{};
    uninstallAvailable_ = availability.application;
    userSelectedUninstallAvailable_ = availability.userSelected;
}

// One validation runs at a time. A caller that comes during it waits for validationFinished and
// gets the result that signal carries, so the running validation's arguments apply and not its
// own.
QCoro::Task<bool> HelperReadiness::validateHelper(bool trackAnalytics,
                                                  std::shared_ptr<AnalyticsDiagnosticContext> diagnostics) {
    // A second validation at once would interleave its state changes with the first's.
    if (validating_) co_return co_await qCoro(this, &HelperReadiness::validationFinished);
    validating_ = true;
    QPointer<HelperReadiness> alive(this);
    bool installed = co_await runValidation(trackAnalytics, std::move(diagnostics));
    if (!alive) co_return false;
    if (installed) qCInfo(helperReadinessLogger, "daemon validated: ready");
    else qCInfo(helperReadinessLogger, "daemon validated: not ready (%s)", errorMessage_.value_or("").c_str());
    // Cleared before the signal: a listener that validates again from within it must start a new
    // run, not wait for a signal that is already being sent.
    validating_ = false;
    emit validationFinished(installed);
    co_return installed;
}

AnalyticsDiagnosticContext HelperReadiness::freshDiagnosticContext() const {
    AnalyticsDiagnosticContext context;
    context.requiredHelperBuild = requiredBuild_;
    return context;
}

AnalyticsHelperOperation HelperReadiness::analyticsOperation(Operation operation) const {
    return operation == Operation::install ? AnalyticsHelperOperation::install : AnalyticsHelperOperation::update;
}

void HelperReadiness::track(const AnalyticsEvent& event) {
    if (analytics_) analytics_->track(event);
}

// Sends an outcome only when it differs from the last one sent. Two failures with the same reason
// but different daemon builds are equal once the diagnostic is removed, so the second is dropped;
// a success between them makes the later failure count again. What is sent is the full event with
// its diagnostic.
void HelperReadiness::trackHelperValidationEvent(const AnalyticsEvent& event) {
    // A failure's diagnostic travels with it but does not make it another outcome.
    auto outcome = event;
    if (auto* failed = std::get_if<AnalyticsHelperValidationFailed>(&outcome)) failed->diagnostic.reset();
    if (lastValidationEvent_ == outcome) return;
    lastValidationEvent_ = outcome;
    track(event);
}

// Follows an installer that has finished by validating until the daemon answers or the attempts
// run out. It does nothing unless an installation is awaited, and a second call during the retries
// returns at once.
QCoro::Task<> HelperReadiness::validateHelperAfterInstallation() {
    if (!awaitingInstallation_ || refreshingAfterInstallation_) co_return;
    refreshingAfterInstallation_ = true;
    emit installationChanged();
    // Read before the waits, because ensureHelperReady may set another pending operation while
    // they last.
    const auto operation = analyticsOperation(pendingOperation_.value_or(Operation::install));
    // Each validation overwrites this with its own context, so a final report describes the last
    // attempt.
    auto diagnostics = std::make_shared<AnalyticsDiagnosticContext>(freshDiagnosticContext());
    // The retries span seconds; the store may be gone by the time a wait ends.
    QPointer<HelperReadiness> alive(this);
    // With a limit of 3 there are three validations and two pauses: the third failure leaves the
    // loop before another sleep.
    for (int attempt = 1;; ++attempt) {
        // Analytics are off for the single attempts, so failures while the daemon is still
        // starting are not reported; the outcome is tracked below.
        const bool installed = co_await validateHelper(false, diagnostics);
        if (!alive) co_return;
        if (installed) {
            trackHelperValidationEvent(AnalyticsHelperValidationSucceeded{});
            track(AnalyticsHelperInstallSucceeded{operation});
            pendingOperation_.reset();
            // Awaited while refreshingAfterInstallation_ is still set, so the refresh is shown as
            // finished only after this work.
            if (afterInstallationValidated_) co_await afterInstallationValidated_();
            if (!alive) co_return;
            break;
        }
        if (attempt >= retry_.attemptLimit) {
            // Giving up ends the wait, so later calls return at the first check until another
            // installer run succeeds.
            awaitingInstallation_ = false;
            pendingOperation_.reset();
            diagnostics->phase = "post-install-validation";
            // A daemon still not installed after the last attempt is told as a cancelled
            // installation with the reason helperMissing. One that is there but did not pass is
            // told as a failed verification, with the diagnostics.
            const bool missing = std::holds_alternative<HelperStatus::NotInstalled>(status_.value);
            if (missing)
                track(AnalyticsHelperInstallCancelled{operation});
            else
                track(AnalyticsHelperInstallFailed{operation, AnalyticsFailureReason::verificationFailed, *diagnostics});
            trackHelperValidationEvent(AnalyticsHelperValidationFailed{
                missing ? AnalyticsFailureReason::helperMissing : AnalyticsFailureReason::verificationFailed,
                *diagnostics});
            break;
        }
        co_await QCoro::sleepFor(retry_.delay);
        if (!alive) co_return;
    }
    refreshingAfterInstallation_ = false;
    emit installationChanged();
}

// Goes from the status call through the shortfall check to the inventory, and leaves at the first
// step that fails. The context is filled on the way, so a report holds the version and build only
// if the daemon had answered by then.
QCoro::Task<bool> HelperReadiness::runValidation(bool trackAnalytics,
                                                 std::shared_ptr<AnalyticsDiagnosticContext> diagnostics) {
    auto context = freshDiagnosticContext();
    // Every way out leaves its context with the caller.
    auto finish = [&](bool installed) {
        if (diagnostics) *diagnostics = context;
        return installed;
    };
    // Takes an error into the state, the diagnostic and, if wanted, the analytics in one step, so
    // that the ways out below cannot differ in what they record.
    auto failed = [&](const HelperClientError& error, bool receivedStatus, const std::string& stage,
                      std::optional<AnalyticsFailureReason> reason = std::nullopt) {
        fail(error, receivedStatus);
        context.failure = analyticsFailureDiagnostic(CloneCreationError(error), stage);
        if (trackAnalytics)
            trackHelperValidationEvent(
                AnalyticsHelperValidationFailed{reason.value_or(analyticsFailureReason(error)), context});
        return finish(false);
    };
    // No call is made without a client that offers the status operation; this counts as not
    // installed and is described like a failed connection.
    if (!client_ || !client_->offers(HelperOperation::status)) {
        lastObservedStatus_.reset();
        setStatus(HelperStatus::notInstalled());
        setUninstallAvailability(nullptr);
        context.failure = analyticsFailureDiagnostic(
            CloneCreationError(HelperClientError(HelperConnectionError::notInstalled)), "connection");
        if (trackAnalytics)
            trackHelperValidationEvent(AnalyticsHelperValidationFailed{AnalyticsFailureReason::helperMissing, context});
        co_return finish(false);
    }
    // Taken before the inventory is reconciled, since reconciling may change the set and
    // upgradeLaunchProtection is to be told which clones were known beforehand.
    auto knownCloneIDs = following_ ? following_->knownCloneIDs() : std::unordered_set<Uuid>{};
    // The store, and this with it, may be gone when a reply comes.
    QPointer<HelperReadiness> alive(this);
    auto asking = client_->call<HelperOperation::status>({});
    auto reply = co_await std::move(asking);
    if (!alive) co_return false;
    if (!reply) co_return failed(reply.error(), false, "connection");
    const auto& status = *reply;
    // Kept even if the daemon falls short below: those refusals pass true for receivedStatus, and
    // fail then leaves it in place.
    lastObservedStatus_ = status;
    context.helperVersion = status.version;
    context.helperBuild = status.buildNumber;
    context.helperVersionSource = "current-status";
    if (auto shortfall = helperStatusShortfall(status, requiredBuild_)) {
        // Shapes a shortfall found here like a failure sent by the daemon, so that it takes the
        // same way through state, message and analytics.
        auto refusal = [&](HelperErrorCode code, TextKey key) { return HelperFailure{code, text(key), {}, {}}; };
        // The protocol and build cases show the same text but keep different codes. All three
        // leave the daemon unavailable, although it did answer.
        switch (*shortfall) {
        case HelperStatusShortfall::protocolVersion:
            co_return failed(refusal(HelperErrorCode::protocolIncompatible, "helper.error.update_required"_key), true,
                             "status");
        case HelperStatusShortfall::notReady:
            co_return failed(refusal(HelperErrorCode::internalFailure, "helper.error.internal_failure"_key), true,
                             "status");
        case HelperStatusShortfall::build:
            co_return failed(refusal(HelperErrorCode::helperVersionIncompatible, "helper.error.update_required"_key),
                             true, "status");
        }
    }
    // Installed is set before the follow-up; a failing inventory or reconciliation takes it back
    // to unavailable through fail.
    setStatus(HelperStatus::installed(status.version));
    setUninstallAvailability(&status);
    setError(std::nullopt);
    std::string failedStage;
    auto followed = co_await followInventory(knownCloneIDs, failedStage);
    if (!alive) co_return false;
    if (!followed) {
        // lastError_ is none if the follow-up found the daemon not installed, as fail tells that
        // by the status alone; no event is sent then.
        if (trackAnalytics && lastError_) {
            context.failure = analyticsFailureDiagnostic(CloneCreationError(*lastError_), failedStage);
            trackHelperValidationEvent(AnalyticsHelperValidationFailed{analyticsFailureReason(*lastError_), context});
        }
        co_return finish(false);
    }
    // The follow-up may have found the daemon unusable after all.
    if (!std::holds_alternative<HelperStatus::Installed>(status_.value)) co_return finish(false);
    // Any successful validation ends the wait for an installation, not only one started by
    // validateHelperAfterInstallation.
    if (awaitingInstallation_) {
        awaitingInstallation_ = false;
        emit installationChanged();
    }
    if (trackAnalytics) trackHelperValidationEvent(AnalyticsHelperValidationSucceeded{});
    co_return finish(true);
}

// Returns false both for a failure and when this object is gone, which the caller tells apart with
// its own pointer. A daemon that does not offer the inventory passes on its status alone. Without
// a follower the inventory is still requested, and its failure still counts.
QCoro::Task<bool> HelperReadiness::followInventory(const std::unordered_set<Uuid>& knownCloneIDs,
                                                   std::string& failedStage) {
    if (!client_->offers(HelperOperation::inventory)) co_return true;
    QPointer<HelperReadiness> alive(this);
    auto listing = client_->call<HelperOperation::inventory>({});
    auto inventory = co_await std::move(listing);
    if (!alive) co_return false;
    if (!inventory) {
        failedStage = "inventory";
        // The status reply did arrive, so lastObservedStatus_ is kept while the status turns
        // unavailable.
        fail(inventory.error(), true);
        co_return false;
    }
    if (!following_) co_return true;
    auto reconciled = co_await following_->reconcileInventory(*inventory);
    if (!alive) co_return false;
    if (!reconciled) {
        failedStage = "reconciliation";
        fail(HelperClientError(reconciled.error()), true);
        co_return false;
    }
    // From here on no result is looked at: of the follower's steps only the reconciliation can
    // fail a validation.
    co_await following_->upgradeLaunchProtection(inventory->clones, knownCloneIDs);
    if (!alive) co_return false;
    co_await following_->resumePendingCloneDeletions();
    if (!alive) co_return false;
    co_await following_->adoptExistingClones();
    co_return !alive.isNull();
}

// Fetches the inventory for a caller outside validation. With requireReady a daemon that is not
// ready opens a prompt; without it the same case is refused silently. Either way the status is
// asked again first, as the stored one may be out of date.
QCoro::Task<HelperResult<protocol::InventoryResponse>> HelperReadiness::loadHelperInventoryForAdoption(
    bool requireReady, CancellationToken cancellation) {
    auto notInstalled = HelperClientError(HelperConnectionError::notInstalled);
    if (requireReady) {
        if (auto ready = requireReadyHelper(); !ready) co_return refusal<protocol::InventoryResponse>(ready.error());
    } else if (!std::holds_alternative<HelperStatus::Installed>(status_.value)) {
        co_return refusal<protocol::InventoryResponse>(notInstalled);
    }
    if (!client_ || !client_->offers(HelperOperation::status) || !client_->offers(HelperOperation::inventory))
        co_return refusal<protocol::InventoryResponse>(notInstalled);

    // A cancellation is answered as such; any other error is also taken into the state.
    auto refuse = [&](HelperClientError error) {
        // Once the token is cancelled any error, even a lost connection, is answered as a
        // cancellation and changes no state. A failure that itself carries the cancelled code is
        // treated alike.
        const auto* failure = std::get_if<HelperFailure>(&error);
        if (cancellation.isCancelled() || (failure && failure->code == HelperErrorCode::cancelled))
            return refusal<protocol::InventoryResponse>(
                HelperFailure{HelperErrorCode::cancelled, protocol::cancelledMessage, {}, {}});
        // Comes before the error is moved into the result. A shortfall found below passes here
        // too: helperVersionIncompatible is one of the codes for an unavailable daemon, so status_
        // turns unavailable, and a prompt opens if requireReady is set.
        applyHelperError(error, requireReady);
        return refusal<protocol::InventoryResponse>(std::move(error));
    };
    QPointer<HelperReadiness> alive(this);
    auto asking = client_->call<HelperOperation::status>({});
    auto status = co_await std::move(asking);
    if (!alive) co_return refusal<protocol::InventoryResponse>(notInstalled);
    if (!status) co_return refuse(status.error());
    // One code for every shortfall; unlike validation it leaves the status as it is.
    if (helperStatusShortfall(*status, requiredBuild_))
        co_return refuse(HelperFailure{HelperErrorCode::helperVersionIncompatible,
                                       text("helper.error.update_required"_key), {}, {}});
    auto listing = client_->call<HelperOperation::inventory>({});
    auto inventory = co_await std::move(listing);
    if (!alive) co_return refusal<protocol::InventoryResponse>(notInstalled);
    if (!inventory) co_return refuse(inventory.error());
    // A cancellation that came during the last wait discards the inventory. The error given here
    // is not what the caller sees, since refuse replaces it with the cancelled failure.
    if (cancellation.isCancelled()) co_return refuse(Error{"cancelled"});
    co_return inventory;
}

// A dropped connection alone proves nothing; it counts as a refusal only together with a program
// known or now found to be replaced. Other errors are never read this way.
bool HelperReadiness::isRefusalOfReplacedProgram(const HelperClientError& error) const {
    const auto* connection = std::get_if<HelperConnectionError>(&error);
    if (!connection || (*connection != HelperConnectionError::connectionInterrupted &&
                        *connection != HelperConnectionError::connectionInvalidated))
        return false;
    return applicationReplaced_ || (runningProgram_ && runningProgram_->isReplaced());
}

// The flag is set and signalled at the first such error; later ones just return true.
bool HelperReadiness::noticeReplacedProgram(const HelperClientError& error) {
    if (!isRefusalOfReplacedProgram(error)) return false;
    if (!applicationReplaced_) {
        qCInfo(helperReadinessLogger) << "the installed program was replaced: the daemon refuses this one";
        applicationReplaced_ = true;
        emit statusChanged();
    }
    return true;
}

void HelperReadiness::fail(const HelperClientError& error, bool receivedStatus) {
    // Told on the daemon's card; the user asked for nothing, so no prompt opens.
    noticeReplacedProgram(error);
    // Without a reply the last observed status no longer describes the daemon.
    if (!receivedStatus) lastObservedStatus_.reset();
    // A missing daemon is told by its status and leaves no error; any other error is stored with
    // its message and makes the daemon unavailable.
    bool notInstalled = error == HelperClientError(HelperConnectionError::notInstalled);
    programMissing_ = notInstalled;
    setStatus(notInstalled ? HelperStatus::notInstalled() : HelperStatus::unavailable());
    setUninstallAvailability(nullptr);
    if (notInstalled)
        setError(std::nullopt);
    else
        setError(error);
}

// The replaced program is checked first, because its error is also a connection error and would
// otherwise get the general connection text. Kinds of error not handled here end with the general
// creation text.
std::string HelperReadiness::messageForHelperError(const HelperClientError& error) const {
    if (isRefusalOfReplacedProgram(error))
        return text(isReinstallation() ? "app_update.reinstalled.error"_key : "app_update.error"_key);
    if (const auto* failure = std::get_if<HelperFailure>(&error))
        return localizedMessageWithDetail(*failure, language_(), *localization_);
    if (const auto* connection = std::get_if<HelperConnectionError>(&error))
        return localizedMessage(*connection, language_(), *localization_);
    if (const auto* protocolError = std::get_if<protocol::HelperProtocolError>(&error))
        return localizedMessageWithDetail(HelperFailure::fromProtocolError(*protocolError), language_(), *localization_);
    return text("wizard.error.create"_key);
}

// Takes in an error met outside validation and returns true if it makes the daemon unusable. An
// interrupted connection of a program that was not replaced is stored as the last error, but the
// status stays and the result is false. A protocol error is neither stored nor shown here.
bool HelperReadiness::applyHelperError(const HelperClientError& error, bool showPrompt) {
    // Only starting again helps: the restart prompt speaks for the error.
    if (noticeReplacedProgram(error)) {
        setError(error);
        setStatus(HelperStatus::unavailable());
        setUninstallAvailability(nullptr);
        if (showPrompt) showRestartPrompt();
        return true;
    }
    if (!std::holds_alternative<HelperFailure>(error) && !std::holds_alternative<HelperConnectionError>(error))
        return false;
    bool notInstalled = error == HelperClientError(HelperConnectionError::notInstalled);
    setError(notInstalled ? std::nullopt : std::optional(error));
    if (!isHelperUnavailableError(error)) return false;
    programMissing_ = notInstalled;
    setStatus(notInstalled ? HelperStatus::notInstalled() : HelperStatus::unavailable());
    setUninstallAvailability(nullptr);
    // The second value is passed on as it is, so an open reinstallation prompt stays open.
    if (showPrompt) setShowingPrompts(true, showingReinstallationPrompt_);
    return true;
}

// More than a question: when the daemon is not ready this opens a prompt. A replaced program gets
// the restart prompt even if the status still says installed, since installing would not help it.
bool HelperReadiness::ensureHelperReady() {
    if (applicationReplaced_) {
        showRestartPrompt();
        return false;
    }
    if (std::holds_alternative<HelperStatus::Installed>(status_.value)) return true;
    // Stored so that installHelperPackage runs and reports the same operation as the prompt
    // tracked here.
    pendingOperation_ =
        std::holds_alternative<HelperStatus::NotInstalled>(status_.value) ? Operation::install : Operation::update;
    track(AnalyticsHelperInstallPromptShown{analyticsOperation(*pendingOperation_)});
    setShowingPrompts(true, showingReinstallationPrompt_);
    return false;
}

Expected<void, HelperClientError> HelperReadiness::requireReadyHelper() {
    if (ensureHelperReady()) return {};
    // No stored error is the usual state of a daemon that is not installed, hence the connection
    // error below.
    if (lastError_) return unexpected(*lastError_);
    return unexpected(HelperClientError(HelperConnectionError::notInstalled));
}


}  // namespace velmar::app
