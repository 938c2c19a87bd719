/*
 * Reads the update settings, picks an update provider for the distribution channel and mirrors
 * that provider's answers for the interface. The presentation caches two flags, and its actions go
 * to the provider first and then through `refresh`, which reads the flags again and announces
 * them. A null provider is a normal case and reads as false for both flags.
 */
#include "app/services/SoftwareUpdatePresentation.h"

namespace velmar::app {
namespace {

constexpr int publicKeyByteCount = 32;

}  // namespace

std::optional<SoftwareUpdateConfiguration> SoftwareUpdateConfiguration::fromInfoDictionary(
    const QVariantMap& infoDictionary) {
    auto feed = infoDictionary.value(QLatin1String(updateFeedInfoKey));
    if (feed.typeId() != QMetaType::QString) return std::nullopt;
    // Strict mode makes a malformed address invalid instead of repairing it.
    QUrl feedURL(feed.toString(), QUrl::StrictMode);
    // Only an encrypted feed: what it names is downloaded and installed.
    if (!feedURL.isValid() || feedURL.scheme().toLower() != QLatin1String("https") || feedURL.host().isEmpty())
        return std::nullopt;
    auto key = infoDictionary.value(QLatin1String(updatePublicKeyInfoKey));
    if (key.typeId() != QMetaType::QString) return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(key.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // 32 bytes take 44 Base64 characters with padding. Latin-1 and UTF-8 bytes agree only for
    // ASCII text, so a key with other characters is refused even if its converted form decodes.
    if (!decoded || decoded.decoded.size() != publicKeyByteCount || key.toString().toLatin1() != key.toString().toUtf8())
        return std::nullopt;
    return SoftwareUpdateConfiguration{feedURL, key.toString()};
}

UnavailableSoftwareUpdateProvider::UnavailableSoftwareUpdateProvider(std::shared_ptr<QSettings> userDefaults,
                                                                     bool defaultAutomaticallyChecksForUpdates)
    : userDefaults_(std::move(userDefaults)), defaultAutomaticallyChecksForUpdates_(defaultAutomaticallyChecksForUpdates) {}

// The user's stored choice wins; the default counts only until one is stored.
bool UnavailableSoftwareUpdateProvider::automaticallyChecksForUpdates() const {
    auto stored = userDefaults_->value(QLatin1String(updateAutomaticChecksKey));
    return stored.isValid() ? stored.toBool() : defaultAutomaticallyChecksForUpdates_;
}

void UnavailableSoftwareUpdateProvider::setAutomaticallyChecksForUpdates(bool checks) {
    userDefaults_->setValue(QLatin1String(updateAutomaticChecksKey), checks);
}

std::shared_ptr<SoftwareUpdateProviding> makeSoftwareUpdateProvider(DistributionChannel channel,
                                                                    const QVariantMap& infoDictionary,
                                                                    std::shared_ptr<QSettings> userDefaults) {
    if (channel == DistributionChannel::appStore) return nullptr;
    auto automatic = infoDictionary.value(QLatin1String(updateAutomaticChecksKey));
    // Only a real boolean is taken: a missing entry, or the text "false", gives true.
    bool defaultAutomatic = automatic.typeId() == QMetaType::Bool ? automatic.toBool() : true;
    return std::make_shared<UnavailableSoftwareUpdateProvider>(std::move(userDefaults), defaultAutomatic);
}

SoftwareUpdatePresentation::SoftwareUpdatePresentation(std::shared_ptr<SoftwareUpdateProviding> provider,
                                                       QObject* parent)
    : QObject(parent), provider_(std::move(provider)) {
    refresh();
}

// A null provider stops each expression before the call, leaving the flag false.
void SoftwareUpdatePresentation::refresh() {
    canCheck_ = provider_ && provider_->canCheckForUpdates();
    automaticallyChecks_ = provider_ && provider_->automaticallyChecksForUpdates();
    emit changed();
}

void SoftwareUpdatePresentation::checkForUpdates() {
    // `canCheck_` is true only with a provider, so this also guards the call below against null.
    if (!canCheck_) return;
    provider_->checkForUpdates();
    refresh();
}

void SoftwareUpdatePresentation::setAutomaticallyChecksForUpdates(bool checks) {
    if (provider_) provider_->setAutomaticallyChecksForUpdates(checks);
    // Shows what the provider now reports, which need not be `checks`. Without a provider the
    // signal still goes out, so a bound control returns to false.
    refresh();
}

}  // namespace velmar::app
