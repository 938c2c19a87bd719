// The diagnostic context as event parameters: only values that pass a strict filter.
#include <algorithm>
#include <array>
#include <regex>

#include "app/helperclient/DiagnosticFields.h"
#include "app/services/AnalyticsEvent.h"

namespace velmar::app {
namespace {

constexpr std::array<std::string_view, 7> progressStageNames{"preflight", "copying",     "configuring", "signing",
                                                             "verifying", "registering", "finished"};

bool isReportedVersion(const std::optional<std::string>& text) {
    static const std::regex version("^[0-9]+(?:[.][0-9]+)*(?:[-+][A-Za-z0-9.-]+)?$");
    // The pattern admits ASCII only, so a byte count is a character count here.
    return text && text->size() <= 32 && std::regex_match(*text, version);
}

}  // namespace

std::map<std::string, std::string> AnalyticsDiagnosticContext::parameters() const {
    std::map<std::string, std::string> result;
    if (failure) result = diagnosticFields(*failure);
    if (attemptID) result["Velmar.creationAttemptID"] = attemptID->text();
    // A version the failure diagnostic reported wins over the context's own.
    if (isReportedVersion(sourceVersion)) result.try_emplace("Velmar.sourceApplicationVersion", *sourceVersion);
    if (isReportedVersion(helperVersion)) result["Velmar.helperVersion"] = *helperVersion;
    if (helperBuild && *helperBuild > 0) result["Velmar.helperBuild"] = std::to_string(*helperBuild);
    if (requiredHelperBuild && *requiredHelperBuild > 0)
        result["Velmar.requiredHelperBuild"] = std::to_string(*requiredHelperBuild);
    // Where a version came from means nothing without the version.
    if ((helperVersionSource == "current-status" || helperVersionSource == "last-status") &&
        (result.contains("Velmar.helperVersion") || result.contains("Velmar.helperBuild")))
        result["Velmar.helperVersionSource"] = *helperVersionSource;
    if (lastObservedStage &&
        std::find(progressStageNames.begin(), progressStageNames.end(), *lastObservedStage) != progressStageNames.end())
        result["Velmar.lastObservedStage"] = *lastObservedStage;
    if (phase == "post-install-validation") result["Velmar.failurePhase"] = *phase;
    return result;
}

}  // namespace velmar::app
