/*
 * Chooses the analytics client from the information dictionary and the launch arguments. A UI
 * test, a blank application identifier or a refused endpoint each return a client that does
 * nothing; a remote one is configured only when all three checks are passed.
 */
#include "app/services/AnalyticsClientFactory.h"

#include "app/services/RemoteAnalyticsClient.h"

namespace velmar::app {
namespace {

// Values of another type count as absent.
QString infoText(const QVariantMap& infoDictionary, const char* key) {
    // A missing key gives an invalid variant, so it ends as empty text just like a value of
    // another type.
    auto value = infoDictionary.value(QLatin1String(key));
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// Built at run time, per channel; handed only to the client's configuration.
QString saltFor(DistributionChannel channel) {
    // Ends in the channel's word, "app-store" or "direct", so the two channels have different
    // salts; changing those words changes the salt.
    return QStringLiteral("com.ostry.velma.analytics.") + QString::fromUtf8(rawValue(channel));
}

}  // namespace

DistributionChannel distributionChannelOf(const QVariantMap& infoDictionary) {
    // Anything but text is passed on as absent, which yields the app store channel.
    auto value = infoDictionary.value(QLatin1String(distributionChannelInfoKey));
    return distributionChannelFrom(value.typeId() == QMetaType::QString ? std::optional(value.toString().toStdString())
                                                                        : std::nullopt);
}

std::shared_ptr<AnalyticsClient> makeAnalyticsClient(const QVariantMap& infoDictionary, const QStringList& arguments) {
    auto channel = distributionChannelOf(infoDictionary);
    // Matches a whole argument, case included, not a prefix.
    if (arguments.contains(QLatin1String(uiTestingArgument))) return std::make_shared<NoOpAnalyticsClient>();
    // Trimming comes before the test, so an identifier of blanks counts as none.
    auto applicationID = infoText(infoDictionary, analyticsAppIDInfoKey).trimmed();
    if (applicationID.isEmpty()) return std::make_shared<NoOpAnalyticsClient>();
    // Signals go only where they are encrypted on the way, or stay on this machine.
    QUrl endpoint(infoText(infoDictionary, analyticsEndpointInfoKey).trimmed(), QUrl::StrictMode);
    if (!RemoteAnalyticsClient::acceptsEndpoint(endpoint)) return std::make_shared<NoOpAnalyticsClient>();
    RemoteAnalyticsClient::Configuration configuration;
    configuration.applicationID = applicationID;
    configuration.salt = saltFor(channel);
    configuration.testMode = false;
    configuration.channel = channel;
    configuration.endpoint = endpoint;
    return RemoteAnalyticsClient::configure(std::move(configuration));
}

}  // namespace velmar::app
