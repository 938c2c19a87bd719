// Restoring an unavailable clone from its source application through the daemon, the icon
// that restorations and content upgrades send, and the text of a failed restoration.
#include <QPointer>
#include <algorithm>

#include "app/model/Bundle.h"
#include "app/model/ErrorTexts.h"
#include "app/model/ApplicationRegistry.h"
#include "app/store/CloneRebuildChecks.h"
#include "app/store/CloneRestorationRun.h"
#include "app/store/CloneStore.h"
#include "app/store/VelmarStore.h"
#include "platform/values/Try.h"

namespace velmar::app {
namespace {

using protocol::HelperErrorCode;

// Side handed to the renderer for plain and badged source icons; custom pictures do not pass
// through it here.
constexpr int requestIconSide = 512;

}  // namespace

QCoro::Task<CloneOperationResult<CloneProfile>> CloneStore::restoreClone(Uuid cloneID) {
    // Lives in this coroutine's frame, so run must be awaited here: handing its task on unawaited
    // would destroy the object it works on.
    CloneRestorationRun restoration(*this, cloneID);
    auto running = restoration.run();
    co_return co_await std::move(running);
}

// Finds out what became of a restoration that ended in an error, since the daemon may have
// finished it all the same. After reconciling with a fresh inventory, a clone that is ready with
// no restoration pending counts as restored and the error is dropped. In other cases the error is
// returned.
QCoro::Task<CloneOperationResult<CloneProfile>> CloneStore::recoverFailedRestoration(Uuid cloneID, Uuid operationID,
                                                                                     CloneOperationError error) {
    QPointer<CloneStore> alive(this);
    auto listing = services_.helperClient->call<HelperOperation::inventory>(protocol::InventoryRequest{});
    auto inventory = co_await std::move(listing);
    if (!alive) co_return unexpected(storeClosed());
    if (inventory) {
        (void)reconcileInventory(*inventory);
        auto found = std::ranges::find(clones_, cloneID, &CloneProfile::id);
        if (found != clones_.end() && found->installationState == CloneInstallationState::ready &&
            !found->pendingRestoration) {
            setToast(Toast::done(localizedText("clone.restore.success"_key)));
            co_return *found;
        }
    }
    // A restoration the daemon still runs is left to the next reconciliation.
    bool stillRunning = inventory && listsIncompleteOperation(*inventory, operationID);
    // Copied only after the reconciliation, which may have changed the list.
    auto clones = clones_;
    auto found = std::ranges::find(clones, cloneID, &CloneProfile::id);
    // Only this operation's mark is taken out; a mark left by another restoration stays, and so
    // does the clone's state.
    if (!stillRunning && found != clones.end() && found->pendingRestoration &&
        found->pendingRestoration->operationID == operationID) {
        found->pendingRestoration.reset();
        found->installationState = CloneInstallationState::unavailable;
        // The error is returned whether or not this save succeeds.
        commitClones(std::move(clones));
    }
    applyCloneOperationError(error);
    co_return unexpected(std::move(error));
}

// Empty when the daemon is unavailable, so there is no restoration text to show then. A missing
// source has its own text, other daemon failures give their localized message, and the remaining
// errors share the general one.
std::optional<std::string> CloneStore::restoreFailureMessage(const CloneOperationError& error) const {
    if (const auto* helperError = std::get_if<HelperClientError>(&error)) {
        if (isHelperUnavailableError(*helperError)) return std::nullopt;
        if (const auto* failure = std::get_if<protocol::HelperFailure>(helperError)) {
            if (failure->code == HelperErrorCode::sourceUnavailable)
                return localizedText("clone.upgrade.source_missing"_key);
            return localizedMessageWithDetail(*failure, siblings_.appLanguage(), *services_.localization);
        }
    }
    return localizedText("clone.restore.failed"_key);
}

// A custom icon is read from its stored asset, then from cloneIconData; if both give nothing, the
// result is a sourceUnavailable failure, not the source's icon. Other modes render the source's
// registered icon.
CloneOperationResult<Bytes> CloneStore::iconPNGDataForRequest(const CloneProfile& clone,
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
    auto icon = registrations().applicationIcons().find(source.id);
    if (icon == registrations().applicationIcons().end()) return unexpected(missing());
    // A badge still in the record of a clone in another mode is not drawn.
    return VELMAR_TRY(CloneIconRenderer::pngData(
        icon->second, clone.iconMode == CloneIconMode::badge ? clone.badge : std::nullopt, requestIconSide));
}

}  // namespace velmar::app
