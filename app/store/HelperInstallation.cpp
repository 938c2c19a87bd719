/*
 * Runs the package installer for the daemon and records how it ended. installHelperPackage decides
 * whether an installation may start and as which operation; runInstallation waits for the
 * installer and then sets the state, the analytics event and, on failure, a toast. Success here
 * means only that the installer finished: awaitingInstallation_ stays set until a validation has
 * reached the daemon.
 */
#include "app/store/HelperReadiness.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

#include "app/store/LaunchServices.h"

// Installing, updating and reinstalling the daemon through its installer.
namespace velmar::app {

void HelperReadiness::reinstallHelper() {
    dismissReinstallationPrompt();
    // Set before the call, because a pending operation wins over the one derived from the status
    // there.
    pendingOperation_ = Operation::update;
    installHelperPackage();
}

void HelperReadiness::installHelperPackage() {
    // The prompts close first, even when one of the checks below then ends the call.
    setShowingPrompts(false, false);
    // The system's package manager alone installs what its package brought.
    if (!offersInstallation()) return;
    // The authorization prompt of a running installation is already on screen.
    if (installing_) return;
    // An operation chosen earlier, by a prompt or by reinstallHelper, is kept. Otherwise a daemon
    // that is not installed gives install, and an installed or unavailable one gives update.
    auto operation = pendingOperation_.value_or(
        std::holds_alternative<HelperStatus::NotInstalled>(status_.value) ? Operation::install : Operation::update);
    // Not awaited: the installation goes on after this method has returned.
    runInstallation(operation);
}

QCoro::Task<> HelperReadiness::runInstallation(Operation operation) {
    QPointer<HelperReadiness> alive(this);
    // An own share of the installer keeps it alive through the wait even if this object is
    // destroyed meanwhile.
    auto installer = installer_;
    // Set before the wait, so that a second installHelperPackage call returns at its check instead
    // of starting another installer.
    installing_ = true;
    emit installationChanged();
    auto installed = installer ? co_await installer->install()
                               : Expected<void, HelperInstallerFailure>(unexpected(HelperInstallerFailure::packageMissing));
    if (!alive) co_return;
    installing_ = false;
    awaitingInstallation_ = installed.hasValue();
    // Kept after success for validateHelperAfterInstallation, which reports under it. Dropped
    // after a failure, so that the next attempt derives its operation from the status of that
    // time.
    pendingOperation_ = installed ? std::optional(operation) : std::nullopt;
    trackInstallation(analyticsOperation(operation), installed);
    if (!installed) setToast(Toast::failure(text(installationFailureKey(installed.error()))));
    emit installationChanged();
}

void HelperReadiness::trackInstallation(AnalyticsHelperOperation operation,
                                        const Expected<void, HelperInstallerFailure>& installed) {
    // A finished installer counts as started only; success is reported once a validation has
    // confirmed the daemon.
    if (installed) return track(AnalyticsHelperInstallStarted{operation});
    const auto failure = installed.error();
    if (failure == HelperInstallerFailure::dismissed) return track(AnalyticsHelperInstallCancelled{operation});
    // The package could not be opened, or its installation program did not install it.
    const bool notOpened = failure == HelperInstallerFailure::packageMissing ||
                           failure == HelperInstallerFailure::openFailed ||
                           failure == HelperInstallerFailure::packageUntrusted;
    auto context = freshDiagnosticContext();
    context.failure = protocol::FailureDiagnostic{notOpened ? "package-missing" : "install-failed", "installer-open", "app-boundary"};
    track(AnalyticsHelperInstallFailed{
        operation, notOpened ? AnalyticsFailureReason::packageMissing : AnalyticsFailureReason::installFailed, context});
}

TextKey HelperReadiness::installationFailureKey(HelperInstallerFailure failure) {
    switch (failure) {
    case HelperInstallerFailure::packageMissing:
    case HelperInstallerFailure::openFailed:
        return "toast.helper_package_missing"_key;
    case HelperInstallerFailure::packageUntrusted:
        return "toast.helper_package_untrusted"_key;
    case HelperInstallerFailure::dismissed:
        return "toast.helper_install_dismissed"_key;
    case HelperInstallerFailure::notAuthorized:
        return "toast.helper_install_not_authorized"_key;
    case HelperInstallerFailure::installationFailed:
        break;
    }
    return "toast.helper_install_failed"_key;
}

}  // namespace velmar::app
