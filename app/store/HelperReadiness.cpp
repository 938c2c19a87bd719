#include "app/store/HelperReadiness.h"

#include <algorithm>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include "app/helperclient/HelperCompatibility.h"
#include "app/model/ErrorTexts.h"

namespace velmar::app {
namespace {

using protocol::HelperCapability;
using protocol::HelperErrorCode;
using protocol::HelperFailure;
using protocol::HelperOperation;

constexpr std::int64_t spokenProtocolVersions[] = {2, 3, 4};

template <class Item>
bool containsAll(const std::optional<std::vector<Item>>& list, std::initializer_list<Item> items) {
    if (!list) return false;
    return std::ranges::all_of(items, [&](Item item) { return std::ranges::find(*list, item) != list->end(); });
}

}  // namespace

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

HelperReadiness::HelperReadiness(StatusRequest requestStatus, std::shared_ptr<HelperPackageInstalling> installer,
                                 std::shared_ptr<const Localization> localization, std::function<AppLanguage()> language,
                                 std::optional<std::int64_t> requiredBuild, HelperRetryPolicy retry, QObject* parent)
    : QObject(parent),
      requestStatus_(std::move(requestStatus)),
      installer_(std::move(installer)),
      localization_(std::move(localization)),
      language_(std::move(language)),
      requiredBuild_(requiredBuild),
      retry_(retry) {
    retry_.attemptLimit = std::max(retry_.attemptLimit, 1);
}

std::string HelperReadiness::text(TextKey key) const { return localization_->text(key, language_()); }

void HelperReadiness::setStatus(HelperStatus status) {
    if (status_ == status) return;
    status_ = std::move(status);
    emit statusChanged();
}

void HelperReadiness::setError(std::optional<HelperClientError> error) {
    lastError_ = std::move(error);
    errorMessage_ = lastError_ ? std::optional(messageForHelperError(*lastError_)) : std::nullopt;
    emit statusChanged();
}

void HelperReadiness::setUninstallAvailability(const protocol::HelperStatusResponse* status) {
    uninstallAvailable_ =
        status &&
        containsAll(status->capabilities,
                    {HelperCapability::applicationUninstallPlanning, HelperCapability::concurrentApplicationUninstallSizing,
                     HelperCapability::applicationUninstallTimeBoundedSizing,
                     HelperCapability::applicationUninstallPrivacyAccessGuidance,
                     HelperCapability::applicationUninstallDeclaredNameDataDiscovery,
                     HelperCapability::applicationUninstallExpandedUserDataDiscovery,
                     HelperCapability::applicationUninstallGracefulTermination,
                     HelperCapability::wrappedApplicationUninstallPlanning}) &&
        containsAll(status->supportedOperations,
                    {HelperOperation::inspectApplicationUninstall, HelperOperation::executeApplicationUninstall});
    userSelectedUninstallAvailable_ =
        uninstallAvailable_ &&
        containsAll(status->capabilities, {HelperCapability::userSelectedApplicationUninstallPlanning}) &&
        containsAll(status->supportedOperations, {HelperOperation::inspectUserSelectedApplicationUninstall});
}

QCoro::Task<bool> HelperReadiness::validateHelper() {
    // A second validation at once would interleave its state changes with the first's.
    if (validating_) co_return co_await qCoro(this, &HelperReadiness::validationFinished);
    validating_ = true;
    bool installed = co_await runValidation();
    validating_ = false;
    emit validationFinished(installed);
    co_return installed;
}

QCoro::Task<> HelperReadiness::validateHelperAfterInstallation() {
    if (!awaitingInstallation_ || refreshingAfterInstallation_) co_return;
    refreshingAfterInstallation_ = true;
    emit installationChanged();
    for (int attempt = 1;; ++attempt) {
        if (co_await validateHelper()) {
            pendingOperation_.reset();
            break;
        }
        if (attempt >= retry_.attemptLimit) {
            awaitingInstallation_ = false;
            pendingOperation_.reset();
            break;
        }
        co_await QCoro::sleepFor(retry_.delay);
    }
    refreshingAfterInstallation_ = false;
    emit installationChanged();
}

QCoro::Task<bool> HelperReadiness::runValidation() {
    if (!requestStatus_) {
        lastObservedStatus_.reset();
        setStatus(HelperStatus::notInstalled());
        setUninstallAvailability(nullptr);
        co_return false;
    }
    auto reply = co_await requestStatus_();
    if (!reply) {
        fail(reply.error(), false);
        co_return false;
    }
    const auto& status = *reply;
    lastObservedStatus_ = status;
    auto refusal = [&](HelperErrorCode code, TextKey key) { return HelperFailure{code, text(key), {}, {}}; };
    if (std::ranges::find(spokenProtocolVersions, status.protocolVersion) == std::end(spokenProtocolVersions)) {
        fail(refusal(HelperErrorCode::protocolIncompatible, "helper.error.update_required"_key), true);
        co_return false;
    }
    if (status.state != protocol::HelperServiceState::ready) {
        fail(refusal(HelperErrorCode::internalFailure, "helper.error.internal_failure"_key), true);
        co_return false;
    }
    const auto& required = requiredHelperCapabilities();
    bool capable = status.capabilities && std::ranges::all_of(required, [&](HelperCapability capability) {
                       return std::ranges::find(*status.capabilities, capability) != status.capabilities->end();
                   });
    if (!requiredBuild_ || *requiredBuild_ <= 0 || !status.buildNumber || *status.buildNumber < *requiredBuild_ ||
        !capable) {
        fail(refusal(HelperErrorCode::helperVersionIncompatible, "helper.error.update_required"_key), true);
        co_return false;
    }
    setStatus(HelperStatus::installed(status.version));
    setUninstallAvailability(&status);
    setError(std::nullopt);
    if (awaitingInstallation_) {
        awaitingInstallation_ = false;
        emit installationChanged();
    }
    co_return true;
}

void HelperReadiness::fail(const HelperClientError& error, bool receivedStatus) {
    if (!receivedStatus) lastObservedStatus_.reset();
    bool notInstalled = error == HelperClientError(HelperConnectionError::notInstalled);
    setStatus(notInstalled ? HelperStatus::notInstalled() : HelperStatus::unavailable());
    setUninstallAvailability(nullptr);
    if (notInstalled)
        setError(std::nullopt);
    else
        setError(error);
}

std::string HelperReadiness::messageForHelperError(const HelperClientError& error) const {
    if (const auto* failure = std::get_if<HelperFailure>(&error))
        return localizedMessageWithDetail(*failure, language_(), *localization_);
    if (const auto* connection = std::get_if<HelperConnectionError>(&error))
        return localizedMessage(*connection, language_(), *localization_);
    if (const auto* protocolError = std::get_if<protocol::HelperProtocolError>(&error))
        return localizedMessageWithDetail(HelperFailure::fromProtocolError(*protocolError), language_(), *localization_);
    return text("wizard.error.create"_key);
}

bool HelperReadiness::applyHelperError(const HelperClientError& error, bool showPrompt) {
    if (!std::holds_alternative<HelperFailure>(error) && !std::holds_alternative<HelperConnectionError>(error))
        return false;
    bool notInstalled = error == HelperClientError(HelperConnectionError::notInstalled);
    setError(notInstalled ? std::nullopt : std::optional(error));
    if (!isHelperUnavailableError(error)) return false;
    setStatus(notInstalled ? HelperStatus::notInstalled() : HelperStatus::unavailable());
    setUninstallAvailability(nullptr);
    if (showPrompt && !showingInstallationPrompt_) {
        showingInstallationPrompt_ = true;
        emit promptsChanged();
    }
    return true;
}

bool HelperReadiness::ensureHelperReady() {
    if (std::holds_alternative<HelperStatus::Installed>(status_.value)) return true;
    pendingOperation_ =
        std::holds_alternative<HelperStatus::NotInstalled>(status_.value) ? Operation::install : Operation::update;
    if (!showingInstallationPrompt_) {
        showingInstallationPrompt_ = true;
        emit promptsChanged();
    }
    return false;
}

Expected<void, HelperClientError> HelperReadiness::requireReadyHelper() {
    if (ensureHelperReady()) return {};
    if (lastError_) return unexpected(*lastError_);
    return unexpected(HelperClientError(HelperConnectionError::notInstalled));
}

void HelperReadiness::dismissInstallationPrompt() {
    if (!showingInstallationPrompt_) return;
    showingInstallationPrompt_ = false;
    emit promptsChanged();
}

void HelperReadiness::installHelperPackage() {
    dismissInstallationPrompt();
    auto operation = pendingOperation_.value_or(
        std::holds_alternative<HelperStatus::NotInstalled>(status_.value) ? Operation::install : Operation::update);
    bool started = installer_ && installer_->install().hasValue();
    awaitingInstallation_ = started;
    pendingOperation_ = started ? std::optional(operation) : std::nullopt;
    if (!started) toastMessage_ = text("toast.helper_package_missing"_key);
    emit installationChanged();
}

}  // namespace velmar::app
