#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/helperclient/HelperClientError.h"
#include "app/helperclient/HelperPackageInstaller.h"
#include "app/model/InterfaceSettings.h"
#include "app/model/Localization.h"
#include "helper/protocol/StatusMessages.h"

#include <qcoro/qcorotask.h>

namespace velmar::app {

// After an installation the daemon is validated up to `attemptLimit` times (at least once),
// `delay` apart.
struct HelperRetryPolicy {
    int attemptLimit = 16;
    std::chrono::milliseconds delay{500};
};

// The daemon's state as the store knows it: whether it is installed and compatible, the
// last error it gave, the installation prompts, and the validation that brings all of it in
// line with the daemon. Main thread only.
class HelperReadiness final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showingInstallationPrompt READ isShowingInstallationPrompt NOTIFY promptsChanged)
    Q_PROPERTY(bool awaitingInstallation READ isAwaitingInstallation NOTIFY installationChanged)

public:
    using StatusRequest = std::function<QCoro::Task<HelperResult<protocol::HelperStatusResponse>>()>;
    enum class Operation { install, update };

    // `requestStatus` absent: there is no daemon client. `requiredBuild` none: every daemon
    // build is refused.
    HelperReadiness(StatusRequest requestStatus, std::shared_ptr<HelperPackageInstalling> installer,
                    std::shared_ptr<const Localization> localization, std::function<AppLanguage()> language,
                    std::optional<std::int64_t> requiredBuild, HelperRetryPolicy retry = {}, QObject* parent = nullptr);

    const HelperStatus& helperStatus() const { return status_; }
    const std::optional<std::string>& helperErrorMessage() const { return errorMessage_; }
    bool isApplicationUninstallAvailable() const { return uninstallAvailable_; }
    bool isUserSelectedApplicationUninstallAvailable() const { return userSelectedUninstallAvailable_; }
    bool isShowingInstallationPrompt() const { return showingInstallationPrompt_; }
    bool isAwaitingInstallation() const { return awaitingInstallation_; }
    std::optional<Operation> pendingOperation() const { return pendingOperation_; }
    const std::optional<protocol::HelperStatusResponse>& lastObservedStatus() const { return lastObservedStatus_; }
    std::optional<std::string> takeToastMessage() { return std::exchange(toastMessage_, std::nullopt); }

    // Asks the daemon for its status and checks it. One validation runs at a time: a caller
    // that comes while one is under way waits for it and gets its outcome.
    QCoro::Task<bool> validateHelper();
    // While an installation is awaited and no such validation runs: validates until the
    // daemon is ready or the attempts are used up, then stops awaiting either way.
    QCoro::Task<> validateHelperAfterInstallation();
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
    void installHelperPackage();
    void dismissInstallationPrompt();

signals:
    void statusChanged();
    void promptsChanged();
    void installationChanged();
    void validationFinished(bool installed);

private:
    QCoro::Task<bool> runValidation();
    void fail(const HelperClientError& error, bool receivedStatus);
    void setStatus(HelperStatus status);
    void setError(std::optional<HelperClientError> error);
    void setUninstallAvailability(const protocol::HelperStatusResponse* status);
    std::string text(TextKey key) const;

    StatusRequest requestStatus_;
    std::shared_ptr<HelperPackageInstalling> installer_;
    std::shared_ptr<const Localization> localization_;
    std::function<AppLanguage()> language_;
    std::optional<std::int64_t> requiredBuild_;
    HelperRetryPolicy retry_;
    bool refreshingAfterInstallation_ = false;

    HelperStatus status_ = HelperStatus::notInstalled();
    std::optional<std::string> errorMessage_;
    std::optional<HelperClientError> lastError_;
    bool uninstallAvailable_ = false;
    bool userSelectedUninstallAvailable_ = false;
    bool showingInstallationPrompt_ = false;
    bool awaitingInstallation_ = false;
    bool validating_ = false;
    std::optional<Operation> pendingOperation_;
    std::optional<protocol::HelperStatusResponse> lastObservedStatus_;
    std::optional<std::string> toastMessage_;
};

// True for the errors after which the daemon has to be installed again.
bool isHelperUnavailableError(const HelperClientError& error);

}  // namespace velmar::app
