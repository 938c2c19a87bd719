#include "app/services/SoftwareUpdatePresentation.h"

namespace velmar::app {

std::shared_ptr<SoftwareUpdateProviding> makeSoftwareUpdateProvider(bool directDistribution,
                                                                    const QVariantMap& infoDictionary) {
    if (!directDistribution) return nullptr;
    if (infoDictionary.value(QLatin1String(updateFeedInfoKey)).toString().trimmed().isEmpty()) return nullptr;
    return std::make_shared<UnavailableSoftwareUpdateProvider>();
}

SoftwareUpdatePresentation::SoftwareUpdatePresentation(std::shared_ptr<SoftwareUpdateProviding> provider,
                                                       QObject* parent)
    : QObject(parent), provider_(std::move(provider)) {
    refresh();
}

void SoftwareUpdatePresentation::refresh() {
    bool canCheck = provider_ && provider_->canCheckForUpdates();
    bool automatically = provider_ && provider_->automaticallyChecksForUpdates();
    if (canCheck == canCheck_ && automatically == automaticallyChecks_) return;
    canCheck_ = canCheck;
    automaticallyChecks_ = automatically;
    emit changed();
}

}  // namespace velmar::app
