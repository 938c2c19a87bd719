/*
 * Converts the analytics enumerations to their reported words and back, and cleans application
 * names for reporting. One table per enumeration serves both directions: the enumerator's value is
 * the index of its word, so the order of a table is part of its meaning. Reordering either side
 * alone would silently report wrong words.
 */
#include "app/services/AnalyticsEvent.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <array>

#include "app/model/Graphemes.h"

namespace velmar::app {

// The comparison is exact: "Direct" and an absent value both give the app store channel.
DistributionChannel distributionChannelFrom(const std::optional<std::string>& infoPlistValue) {
    return infoPlistValue == "direct" ? DistributionChannel::direct : DistributionChannel::appStore;
}

std::string_view milestoneWord(DistributionChannel channel) { return rawValue(channel); }

namespace {

// Declared without a body, so using an enumeration that has no table fails to compile.
template <typename Value>
struct RawValues;

template <>
struct RawValues<DistributionChannel> {
    static constexpr std::array<std::string_view, 2> names{"app-store", "direct"};
};

template <>
struct RawValues<AnalyticsSource> {
    static constexpr std::array<std::string_view, 6> names{
        "workspace", "clone-library", "website-clone-library", "application-uninstall", "settings", "menu-bar",
    };
};

template <>
struct RawValues<AnalyticsCloneType> {
    static constexpr std::array<std::string_view, 2> names{"application", "website"};
};

template <>
struct RawValues<AnalyticsHelperOperation> {
    static constexpr std::array<std::string_view, 3> names{"install", "update", "reinstall"};
};

// In the order of the enumeration's cases.
template <>
struct RawValues<AnalyticsFailureReason> {
    // Too many words for the stated size fail to compile, but too few leave empty names at the
    // end, so change the size together with the list. "unknown" sits at index 15, not at the end.
    static constexpr std::array<std::string_view, 20> names{
        "invalid-input",          "launch-failed",       "persistence-failed",    "helper-missing",
        "helper-unavailable",     "verification-failed", "gatekeeper-missing",    "resource-bundle-missing",
        "signature-invalid",      "protocol-incompatible", "capability-missing",  "application-missing",
        "processing-failed",      "authorization-cancelled", "preflight-failed",  "unknown",
        "package-missing",        "installer-unavailable", "install-failed",      "web-view-failed",
    };
};

template <typename Value>
std::string_view nameOf(Value value) {
    // The value must lie within its table, as it is the index itself: 1 in the channel table gives
    // "direct".
    return RawValues<Value>::names[static_cast<std::size_t>(value)];
}

}  // namespace

// The returned views point at string literals and stay valid for the whole run.
std::string_view rawValue(DistributionChannel channel) { return nameOf(channel); }
std::string_view rawValue(AnalyticsFailureReason reason) { return nameOf(reason); }
std::string_view rawValue(AnalyticsSource source) { return nameOf(source); }
std::string_view rawValue(AnalyticsCloneType type) { return nameOf(type); }
std::string_view rawValue(AnalyticsHelperOperation operation) { return nameOf(operation); }

// Searches the table for an exact match and turns its position back into the value: "website" is
// found at index 1 of the clone types. Unlisted text gives nullopt.
template <typename Value>
std::optional<Value> analyticsValueFrom(std::string_view text) {
    const auto& names = RawValues<Value>::names;
    for (std::size_t index = 0; index < names.size(); ++index)
        if (names[index] == text) return static_cast<Value>(index);
    return std::nullopt;
}

// The template is defined in this source file, so other files can link only to the instantiations
// listed here; a new enumeration needs a table and a line of its own.
template std::optional<DistributionChannel> analyticsValueFrom<DistributionChannel>(std::string_view);
template std::optional<AnalyticsSource> analyticsValueFrom<AnalyticsSource>(std::string_view);
template std::optional<AnalyticsCloneType> analyticsValueFrom<AnalyticsCloneType>(std::string_view);
template std::optional<AnalyticsHelperOperation> analyticsValueFrom<AnalyticsHelperOperation>(std::string_view);
template std::optional<AnalyticsFailureReason> analyticsValueFrom<AnalyticsFailureReason>(std::string_view);

// Collapses each run of blanks to one space, drops those at the ends, then cuts to the limit. "
// My   App " becomes "My App", and a limit of 4 leaves "My A". The cut comes last, so a limit of 3
// keeps the trailing space of "My ".
std::string AnalyticsSourceApplication::sanitizedText(std::string_view text, std::size_t limit) {
    // Blanks of every script part words, an ideographic space as well as " ".
    static const QRegularExpression blanks(R"(\s+)", QRegularExpression::UseUnicodePropertiesOption);
    auto words = QString::fromUtf8(text.data(), qsizetype(text.size())).split(blanks, Qt::SkipEmptyParts);
    // Empty or blank text is reported as "unknown", whatever the limit.
    if (words.isEmpty()) return "unknown";
    // Cut at user-perceived characters, so that no character is cut in half.
    return graphemePrefix(words.join(' ').toStdString(), limit);
}

}  // namespace velmar::app
