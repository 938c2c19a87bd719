#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>

#include "app/helperclient/HelperClient.h"
#include "app/helperclient/HelperClientError.h"
#include "app/helperclient/HelperPackageInstaller.h"
#include "app/helperclient/HelperPresence.h"
#include "app/model/InterfaceSettings.h"
#include "app/model/Localization.h"
#include "app/model/Toast.h"
#include "app/services/AnalyticsEvent.h"
#include "app/store/StoreServices.h"
#include "app/helperclient/CancellationToken.h"
#include "helper/protocol/CloneManifest.h"
#include "helper/protocol/StatusMessages.h"

#include <qcoro/qcorotask.h>

namespace velmar::app {

// After an installation the daemon is validated up to `attemptLimit` times (at least once),
// `delay` apart. A daemon that is not running is looked for every `stoppedDaemonInterval`.
struct HelperRetryPolicy {
    int attemptLimit = 16;
    std::chrono::milliseconds delay{500};
    std::chrono::milliseconds stoppedDaemonInterval{2000};
};

// What clone management does with the daemon's inventory once a validation accepted the
// daemon, in this order. It may take a daemon error into the readiness meanwhile.
class HelperInventoryFollowing {
public:
    virtual ~HelperInventoryFollowing() = default;
    // The clones the application knows, taken before the daemon is asked.
    virtual std::unordered_set<Uuid> knownCloneIDs() const = 0;
    // An error here fails the validation.
    virtual QCoro::Task<Expected<void>> reconcileInventory(const protocol::InventoryResponse& inventory) = 0;
    virtual QCoro::Task<> upgradeLaunchProtection(const std::vector<protocol::HelperCloneManifest>& clones,
                                                  const std::unordered_set<Uuid>& knownCloneIDs) = 0;
    virtual QCoro::Task<> resumePendingCloneDeletions() = 0;
    virtual QCoro::Task<> adoptExistingClones() = 0;
};

// What of the rest of the store words the installation prompt as an update.
struct HelperPromptContext {
    bool userSelectedUninstallTarget = false;  // the uninstall target is an application picked by hand
    bool applicationUninstallSelected = false;  // the application-uninstall section is on screen
};

// The daemon's state as the store knows it: whether it is installed and compatible, the
// last error it gave, the installation prompts, and the validation that brings all of it in
// line with the daemon. Main thread only.
class HelperReadiness final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showingInstallationPrompt READ isShowingInstallationPrompt NOTIFY promptsChanged)
    Q_PROPERTY(bool showingReinstallationPrompt READ isShowingReinstallationPrompt NOTIFY promptsChanged)
    Q_PROPERTY(bool awaitingInstallation READ isAwaitingInstallation NOTIFY installationChanged)
    Q_PROPERTY(bool applicationReplaced READ isApplicationReplaced NOTIFY statusChanged)
    Q_PROPERTY(bool showingRestartPrompt READ isShowingRestartPrompt NOTIFY promptsChanged)

public:
    enum class Operation { install, update };

    // Without a client that offers the status there is no daemon; without the inventory a
    // validation stops after the status check. `requiredBuild` none: every daemon build is
    // refused.
    HelperReadiness(std::shared_ptr<HelperClient> client, std::shared_ptr<HelperPackageInstalling> installer,
                    std::shared_ptr<const Localization> localization, std::function<AppLanguage()> language,
                    std::optional<std::int64_t> requiredBuild, HelperRetryPolicy retry = {}, QObject* parent = nullptr);

    const HelperStatus& helperStatus() const { return status_; }
    const std::optional<std::string>& helperErrorMessage() const { return errorMessage_; }
    bool isApplicationUninstallAvailable() const { return uninstallAvailable_; }
    bool isUserSelectedApplicationUninstallAvailable() const { return userSelectedUninstallAvailable_; }
    bool isShowingInstallationPrompt() const { return showingInstallationPrompt_; }
    bool isShowingReinstallationPrompt() const { return showingReinstallationPrompt_; }
    bool isAwaitingInstallation() const { return awaitingInstallation_; }
    // The program this process runs, asked whether an upgrade replaced it; none: never.
    void setRunningProgram(std::shared_ptr<RunningProgramServing> program) { runningProgram_ = std::move(program); }
    // What tells of the daemon's end between requests; none: only a failed request tells. A
    // daemon accepted by a validation is followed, and its end validated again at once (the
    // card then says it is not running); one that is not running is looked for until it runs.
    void setPresence(std::shared_ptr<HelperPresenceWatching> presence);
    // A daemon that closed a connection unanswered refused this process's program, which an
    // upgrade has replaced: nothing the daemon does works until the application starts again.
    bool isApplicationReplaced() const { return applicationReplaced_; }
    bool isShowingRestartPrompt() const { return showingRestartPrompt_; }
    void showRestartPrompt();
    void dismissRestartPrompt();
    // Quits as the user's quit does and starts the installed program in this one's place.
    void restartApplication();
    std::string restartPromptTitle() const;
    std::string restartPromptMessage() const;
    std::string restartActionTitle() const;
    // The program was replaced by one of its own version: the prompt and the error say
    // reinstalled rather than updated.
    bool isReinstallation() const;
    std::optional<Operation> pendingOperation() const { return pendingOperation_; }
    const std::optional<protocol::HelperStatusResponse>& lastObservedStatus() const { return lastObservedStatus_; }
    std::optional<Toast> takeToast() { return std::exchange(toast_, std::nullopt); }

    // Asks the daemon for its status and checks it. One validation runs at a time: a caller
    // that comes while one is under way waits for it and gets its outcome. `trackAnalytics`
    // sends the outcome (a repeated one once); `diagnostics`, when given, receives the
    // validation's diagnostic context.
    QCoro::Task<bool> validateHelper(bool trackAnalytics = true,
                                     std::shared_ptr<AnalyticsDiagnosticContext> diagnostics = nullptr);
    // Where analytics events go; none: nowhere.
    void setAnalyticsClient(std::shared_ptr<AnalyticsClient> client) { analytics_ = std::move(client); }
    // Sends a validation outcome unless it repeats the last one sent.
    void trackHelperValidationEvent(const AnalyticsEvent& event);
    // Clone management, once the store has it; not owned, must outlive this object.
    void setInventoryFollowing(HelperInventoryFollowing* following) { following_ = following; }
    // For the adoption of existing clones: a status check, then the daemon's inventory.
    // `requireReady` opens the installation prompt when the daemon is not ready and lets a
    // daemon error show it too. A cancellation is answered as such and changes nothing.
    QCoro::Task<HelperResult<protocol::InventoryResponse>> loadHelperInventoryForAdoption(
        bool requireReady, CancellationToken cancellation = {});
    // While an installation is awaited and no such validation runs: validates until the
    // daemon is ready or the attempts are used up, then stops awaiting either way.
    QCoro::Task<> validateHelperAfterInstallation();
    // Awaited once such a validation has accepted the new daemon.
    void setAfterInstallationValidated(std::function<QCoro::Task<>()> step) { afterInstallationValidated_ = std::move(step); }
    bool isRefreshingAfterInstallation() const { return refreshingAfterInstallation_; }
    int retryAttemptLimit() const { return retry_.attemptLimit; }

    // True when the daemon is ready; otherwise opens the installation prompt.
    bool ensureHelperReady();
    // The gate of every daemon operation: the daemon's last real error when there is one,
    // else "not installed".
    Expected<void, HelperClientError> requireReadyHelper();
    // Takes a daemon error into the state; true when the daemon has to be installed again.
    bool applyHelperError(const HelperClientError& error, bool showPrompt);
    std::string messageForHelperError(const HelperClientError& error) const;
    // Shows the error's message and leaves the daemon's status alone: the failure of work
    // that no caller waits for.
    void showErrorMessage(const HelperClientError& error) { setError(error); }
    // Runs the daemon's installer and, once it installed the daemon, validates the new
    // daemon; a failure is told through the toast. Nothing new starts while one runs.
    void installHelperPackage();
    // False when the system's package brings the daemon: then nothing offers to install,
    // update or reinstall it, and the prompts tell how to have the package manager do it.
    bool offersInstallation() const { return !installer_ || installer_->isOffered(); }
    void showInstallationPrompt();
    bool isInstalling() const { return installing_; }
    void dismissInstallationPrompt();

    // True when the installation prompt is to be worded as an update of a daemon that is
    // there but falls short, rather than as a first installation.
    bool shouldShowHelperPrompt(const HelperPromptContext& context = {}) const;
    // The installation prompt's title and message, with the application's name.
    std::string helperPromptTitle(const HelperPromptContext& context = {}) const;
    std::string helperPromptMessage(const HelperPromptContext& context = {}) const;
    // The label of the prompt's button: install, update, or reinstall for a daemon that is
    // installed but does not answer; none without an installer to offer.
    std::string helperPromptButtonTitle(const HelperPromptContext& context = {}) const;
    // The daemon's files are in place but it does not answer (its service is stopped): the
    // prompt says so rather than calling it incompatible, and offers to install it again,
    // which starts it.
    bool isHelperNotRunning() const;
    // The daemon the system's package brought was found missing: it went with the package, and
    // the prompt says how to install the package again.
    bool isRemovedWithThePackage() const;
    std::string helperReinstallPromptTitle() const;
    // The label of the daemon action in the sidebar, by the daemon's status; none without an
    // installer to offer.
    std::string helperPromptActionTitle() const;
    // The reinstallation prompt, offered while the daemon is installed and an installer is
    // there; its button installs the package again as an update.
    void showReinstallationPrompt();
    void dismissReinstallationPrompt();
    void reinstallHelper();

signals:
    void statusChanged();
    void promptsChanged();
    void installationChanged();
    void validationFinished(bool installed);
    // A toast is ready to be taken (takeToast).
    void toastReady();

private:
    QCoro::Task<bool> runValidation(bool trackAnalytics, std::shared_ptr<AnalyticsDiagnosticContext> diagnostics);
    AnalyticsDiagnosticContext freshDiagnosticContext() const;
    AnalyticsHelperOperation analyticsOperation(Operation operation) const;
    void track(const AnalyticsEvent& event);
    QCoro::Task<> runInstallation(Operation operation);
    static TextKey installationFailureKey(HelperInstallerFailure failure);
    void trackInstallation(AnalyticsHelperOperation operation, const Expected<void, HelperInstallerFailure>& installed);
    void setToast(Toast toast);
    // After each validation: follows the daemon it accepted, or looks for one that is not running.
    void followPresence(bool installed);
    void lookForStoppedDaemon();
    // Steps after the daemon was accepted; false when one of them failed the validation.
    QCoro::Task<bool> followInventory(const std::unordered_set<Uuid>& knownCloneIDs, std::string& failedStage);
    void fail(const HelperClientError& error, bool receivedStatus);
    void setStatus(HelperStatus status);
    void setError(std::optional<HelperClientError> error);
    void setUninstallAvailability(const protocol::HelperStatusResponse* status);
    std::string text(TextKey key) const;
    std::string textWithApplicationName(TextKey key) const;
    void setShowingPrompts(bool installation, bool reinstallation);
    // Whether the daemon's error is its refusal of a replaced program; the first one found
    // makes the application replaced for good.
    bool isRefusalOfReplacedProgram(const HelperClientError& error) const;
    bool noticeReplacedProgram(const HelperClientError& error);

    std::shared_ptr<HelperClient> client_;
    std::shared_ptr<RunningProgramServing> runningProgram_;
    std::shared_ptr<HelperPresenceWatching> presence_;
    QTimer presenceRetry_;
    bool applicationReplaced_ = false;
    bool showingRestartPrompt_ = false;
    HelperInventoryFollowing* following_ = nullptr;
    std::function<QCoro::Task<>()> afterInstallationValidated_;
    std::shared_ptr<HelperPackageInstalling> installer_;
    std::shared_ptr<const Localization> localization_;
    std::function<AppLanguage()> language_;
    std::optional<std::int64_t> requiredBuild_;
    HelperRetryPolicy retry_;
    bool refreshingAfterInstallation_ = false;

    HelperStatus status_ = HelperStatus::notInstalled();
    // The last daemon error was that its program is missing (where the status says "not
    // installed" from the start, nothing was checked yet).
    bool programMissing_ = false;
    std::optional<std::string> errorMessage_;
    std::optional<HelperClientError> lastError_;
    bool uninstallAvailable_ = false;
    bool userSelectedUninstallAvailable_ = false;
    bool showingInstallationPrompt_ = false;
    bool showingReinstallationPrompt_ = false;
    bool awaitingInstallation_ = false;
    bool validating_ = false;
    bool installing_ = false;
    std::optional<Operation> pendingOperation_;
    std::optional<protocol::HelperStatusResponse> lastObservedStatus_;
    std::optional<Toast> toast_;
    std::shared_ptr<AnalyticsClient> analytics_;
    std::optional<AnalyticsEvent> lastValidationEvent_;
};

// True for the errors after which the daemon has to be installed again.
bool isHelperUnavailableError(const HelperClientError& error);

}  // namespace velmar::app
