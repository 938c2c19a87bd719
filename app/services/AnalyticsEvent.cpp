#include "app/services/AnalyticsEvent.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <array>

#include "app/model/Graphemes.h"

namespace velmar::app {

DistributionChannel distributionChannelFrom(const std::optional<std::string>& infoPlistValue) {
    return infoPlistValue == "direct" ? DistributionChannel::direct : DistributionChannel::appStore;
}

std::string_view milestoneWord(DistributionChannel channel) {
    return channel == DistributionChannel::direct ? "direct" : "app-store";
}

std::string_view rawValue(AnalyticsFailureReason reason) {
    static constexpr std::array<std::string_view, 19> names{
        "invalid-input",          "launch-failed",     "persistence-failed",  "helper-missing",
        "helper-unavailable",     "verification-failed", "gatekeeper-missing", "resource-bundle-missing",
        "signature-invalid",      "protocol-incompatible", "capability-missing", "application-missing",
        "processing-failed",      "authorization-cancelled", "preflight-failed", "package-missing",
        "installer-unavailable",  "install-failed",    "unknown",
    };
    return names[static_cast<std::size_t>(reason)];
}

std::string_view rawValue(AnalyticsSource source) {
    static constexpr std::array<std::string_view, 6> names{
        "workspace", "clone-library", "website-clone-library", "application-uninstall", "settings", "menu-bar",
    };
    return names[static_cast<std::size_t>(source)];
}

std::string AnalyticsSourceApplication::sanitizedText(std::string_view text, std::size_t limit) {
    auto words = QString::fromUtf8(text.data(), qsizetype(text.size())).split(QRegularExpression(R"(\s+)"),
                                                                             Qt::SkipEmptyParts);
    if (words.isEmpty()) return "unknown";
    // Cut at user-perceived characters, so that no character is cut in half.
    return graphemePrefix(words.join(' ').toStdString(), limit);
}

}  // namespace velmar::app
