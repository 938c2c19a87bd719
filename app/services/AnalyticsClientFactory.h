#pragma once

#include <QStringList>
#include <QVariantMap>
#include <memory>

#include "app/services/AnalyticsEvent.h"

namespace velmar::app {

// Info.plist keys of analytics: the application's identifier at the service and the address
// signals are posted to. A build without an identifier sends nothing.
inline constexpr char analyticsAppIDInfoKey[] = "VelmarAnalyticsAppID";
inline constexpr char analyticsEndpointInfoKey[] = "VelmarAnalyticsEndpoint";
inline constexpr char distributionChannelInfoKey[] = "VelmarDistributionChannel";

// The channel named by the information dictionary: `direct` only for the text "direct".
DistributionChannel distributionChannelOf(const QVariantMap& infoDictionary);

// The argument of a launch by a UI test.
inline constexpr char uiTestingArgument[] = "-ui-testing";

// The client of this process: the remote one when the build names an identifier and an
// endpoint it may post to and the launch is not a UI test (uiTestingArgument), else one that
// sends nothing.
std::shared_ptr<AnalyticsClient> makeAnalyticsClient(const QVariantMap& infoDictionary, const QStringList& arguments);

}  // namespace velmar::app
