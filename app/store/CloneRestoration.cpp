// Restoring an unavailable clone from its source application through the daemon, the icon
// that restorations and content upgrades send, and the text of a failed restoration.
#include <QPointer>
#include <algorithm>

#include "app/model/Bundle.h"
#include "app/model/ErrorTexts.h"
#include "app/store/ApplicationRegistry.h"
#include "app/store/CloneRebuildChecks.h"
#include "app/store/VelmarStore.h"
#include "helper/protocol/Capabilities.h"

namespace velmar::app {
namespace {

using protocol::HelperCapability;
using protocol::HelperErrorCode;
using protocol::HelperOperation;

constexpr std::int64_t restorationProtocolVersion = 4;
constexpr int requestIconSide = 512;
constexpr char whatsAppBundleIdentifier[] = "net.whatsapp.whatsapp";
constexpr char whatsAppWebAddress[] = "https://web.whatsapp.com/";

template <class Item>
bool lists(const std::optional<std::vector<Item>>& list, Item item) {
    return list && std::ranges::find(*list, item) != list->end();
}

bool canRestore(const protocol::HelperStatusResponse& status) {
    return status.protocolVersion >= restorationProtocolVersion &&
           lists(status.supportedOperations, HelperOperation::restoreClone) &&
           lists(status.capabilities, HelperCapability::transactionalCloneRestoration);
}

CloneOperationError storeClosed() { return Error{"the store was closed"}; }

}  // namespace

QCoro::Task<CloneOperationResult<CloneProfile>> VelmarStore::restoreClone(Uuid cloneID) {
    if (auto ready = helper_->requireReadyHelper(); !ready) co_return unexpected(CloneOperationError(ready.error()));
    auto client = services_.helperClient;
    if (!client) co_return unexpected(CloneOperationError(HelperConnectionError::notInstalled));
    QPointer<VelmarStore> alive(this);

    auto asking = client->status();
    auto status = co_await std::move(asking);
    if (!alive) co_return unexpected(storeClosed());
    if (!status) co_return unexpected(CloneOperationError(status.error()));
    if (!canRestore(*status)) {
        auto outdated = storeFailure(HelperErrorCode::helperVersionIncompatible, "helper.error.update_required"_key);
        helper_->applyHelperError(outdated, true);
        co_return unexpected(CloneOperationError(outdated));
    }
    auto listing = client->inventory(protocol::InventoryRequest{});
    auto inventory = co_await std::move(listing);
    if (!alive) co_return unexpected(storeClosed());
    if (!inventory) co_return unexpected(CloneOperationError(inventory.error()));
    if (auto reconciled = reconcileInventory(*inventory); !reconciled)
        co_return unexpected(CloneOperationError(reconciled.error()));

    auto invalid = [this] {
        return CloneOperationError(storeFailure(HelperErrorCode::invalidRequest, "helper.error.invalid_request"_key));
    };
    auto found = std::ranges::find(clones_, cloneID, &CloneProfile::id);
    if (found == clones_.end()) co_return unexpected(invalid());
    if (found->installationState == CloneInstallationState::ready) co_return *found;
    if (found->installationState != CloneInstallationState::unavailable) co_return unexpected(invalid());
    const CloneProfile snapshot = *found;

    auto sourceMissing = [this] {
        return CloneOperationError(storeFailure(HelperErrorCode::sourceUnavailable, "clone.upgrade.source_missing"_key));
    };
    auto source = std::ranges::find(applications_, snapshot.sourceApplicationID, &ApplicationDescriptor::id);
    if (source == applications_.end() || !snapshot.sourceApplicationBundleIdentifier ||
        snapshot.sourceApplicationBundleIdentifier->empty() ||
        *snapshot.sourceApplicationBundleIdentifier != source->bundleIdentifier || !snapshot.applicationPath ||
        snapshot.applicationPath->empty())
        co_return unexpected(sourceMissing());
    const ApplicationDescriptor application = *source;
    if (equalIgnoringCase(application.bundleIdentifier, whatsAppBundleIdentifier))
        co_return unexpected(CloneOperationError(
            ApplicationCloneCompatibilityError{WebsiteCloneRecommendation{"WhatsApp", whatsAppWebAddress}}));
    auto resolution = resolveSourceApplication(application.id);
    if (!resolution) co_return unexpected(sourceMissing());
    auto icon = iconPNGDataForRequest(snapshot, application);
    if (!icon) co_return unexpected(std::move(icon).error());

    const auto operationID = Uuid::random();
    auto clones = clones_;
    auto& restoring = *std::ranges::find(clones, cloneID, &CloneProfile::id);
    restoring.installationState = CloneInstallationState::updating;
    restoring.pendingRestoration = PendingCloneRestoration{operationID};
    if (!commitClones(std::move(clones))) co_return unexpected(CloneOperationError(StorePersistenceError::saveFailed));

    auto awaited = awaitOperation(operationID);
    protocol::RestoreCloneRequest request{snapshot.id,
                                          snapshot.shortID,
                                          snapshot.bundleIdentifier,
                                          resolution->url.string(),
                                          *snapshot.sourceApplicationBundleIdentifier,
                                          snapshot.name,
                                          std::move(*icon)};
    auto restoringRequest = client->restoreClone(std::move(request), operationID, beginOperationProgress(operationID));
    auto answer = co_await std::move(restoringRequest);
    if (!alive) co_return unexpected(storeClosed());
    endOperationProgress(operationID);

    auto failed = [&]() -> std::optional<CloneOperationError> {
        if (!answer) return CloneOperationError(answer.error());
        if (!rebuildAnswerMatches(*answer, operationID, snapshot))
            return CloneOperationError(
                storeFailure(HelperErrorCode::verificationFailed, "helper.error.application_unsupported"_key));
        auto clones = clones_;
        auto restored = std::ranges::find(clones, cloneID, &CloneProfile::id);
        if (restored == clones.end())
            return CloneOperationError(
                storeFailure(HelperErrorCode::verificationFailed, "helper.error.application_unsupported"_key));
        restored->version = answer->sourceVersion;
        restored->applicationPath = snapshot.applicationPath;
        restored->pendingRestoration.reset();
        restored->installationState = CloneInstallationState::ready;
        if (!commitClones(std::move(clones))) return CloneOperationError(StorePersistenceError::saveFailed);
        return std::nullopt;
    }();
    if (failed) {
        // The reconciliation of the recovery settles this restoration's record itself.
        awaited.reset();
        auto recovering = recoverFailedRestoration(cloneID, operationID, std::move(*failed));
        co_return co_await std::move(recovering);
    }
    setToastMessage(localizedText("clone.restore.success"_key));
    co_return requireClone(cloneID);
}

QCoro::Task<CloneOperationResult<CloneProfile>> VelmarStore::recoverFailedRestoration(Uuid cloneID, Uuid operationID,
                                                                                     CloneOperationError error) {
    QPointer<VelmarStore> alive(this);
    auto listing = services_.helperClient->inventory(protocol::InventoryRequest{});
    auto inventory = co_await std::move(listing);
    if (!alive) co_return unexpected(storeClosed());
    if (inventory) {
        (void)reconcileInventory(*inventory);
        auto found = std::ranges::find(clones_, cloneID, &CloneProfile::id);
        if (found != clones_.end() && found->installationState == CloneInstallationState::ready &&
            !found->pendingRestoration) {
            setToastMessage(localizedText("clone.restore.success"_key));
            co_return *found;
        }
    }
    // A restoration the daemon still runs is left to the next reconciliation.
    bool stillRunning = inventory && listsIncompleteOperation(*inventory, operationID);
    auto clones = clones_;
    auto found = std::ranges::find(clones, cloneID, &CloneProfile::id);
    if (!stillRunning && found != clones.end() && found->pendingRestoration &&
        found->pendingRestoration->operationID == operationID) {
        found->pendingRestoration.reset();
        found->installationState = CloneInstallationState::unavailable;
        commitClones(std::move(clones));
    }
    applyCloneOperationError(error);
    co_return unexpected(std::move(error));
}

std::optional<std::string> VelmarStore::restoreFailureMessage(const CloneOperationError& error) const {
    if (const auto* helperError = std::get_if<HelperClientError>(&error)) {
        if (isHelperUnavailableError(*helperError)) return std::nullopt;
        if (const auto* failure = std::get_if<protocol::HelperFailure>(helperError)) {
            if (failure->code == HelperErrorCode::sourceUnavailable)
                return localizedText("clone.upgrade.source_missing"_key);
            return localizedMessageWithDetail(*failure, appLanguage_, *services_.localization);
        }
    }
    return localizedText("clone.restore.failed"_key);
}

CloneOperationResult<Bytes> VelmarStore::iconPNGDataForRequest(const CloneProfile& clone,
                                                               const ApplicationDescriptor& source) const {
    auto missing = [this] {
        return CloneOperationError(
            storeFailure(HelperErrorCode::sourceUnavailable, "helper.error.source_unavailable"_key));
    };
    if (clone.iconMode == CloneIconMode::custom) {
        if (clone.customIconAssetName)
            if (auto url = CloneIconAssetRepository{cloneIconsFolder()}.assetURL(*clone.customIconAssetName))
                if (auto bytes = readResourceFile(url->string())) return std::move(*bytes);
        if (auto data = cloneIconData(clone)) return std::move(*data);
        return unexpected(missing());
    }
    auto icon = applicationIcons_.find(source.id);
    if (icon == applicationIcons_.end()) return unexpected(missing());
    auto rendered = CloneIconRenderer::pngData(
        icon->second, clone.iconMode == CloneIconMode::badge ? clone.badge : std::nullopt, requestIconSide);
    if (!rendered) return unexpected(CloneOperationError(rendered.error()));
    return std::move(*rendered);
}

}  // namespace velmar::app
