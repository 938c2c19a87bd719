#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "helper/protocol/Failures.h"
#include "platform/values/Uuid.h"

// Product analytics: the events the application sends and the values they carry.
namespace velmar::app {

// How this build is distributed; first-launch milestones are kept apart per channel.
enum class DistributionChannel { appStore, direct };

// `direct` only for the Info.plist value "direct"; any other value, or none, is the store.
DistributionChannel distributionChannelFrom(const std::optional<std::string>& infoPlistValue);
// The word the channel gives milestone names: "direct" or "app-store".
std::string_view milestoneWord(DistributionChannel channel);

// Where an action was started.
enum class AnalyticsSource { workspace, cloneLibrary, websiteCloneLibrary, applicationUninstall, settings, menuBar };

enum class AnalyticsCloneType { application, website };

enum class AnalyticsHelperOperation { install, update, reinstall };

// Why an action failed, sent as its kebab-case name (see rawValue).
enum class AnalyticsFailureReason {
    invalidInput,
    launchFailed,
    persistenceFailed,
    helperMissing,
    helperUnavailable,
    verificationFailed,
    gatekeeperMissing,
    resourceBundleMissing,
    signatureInvalid,
    protocolIncompatible,
    capabilityMissing,
    applicationMissing,
    processingFailed,
    authorizationCancelled,
    preflightFailed,
    unknown,
    packageMissing,
    installerUnavailable,
    installFailed,
    webViewFailed,
};

std::string_view rawValue(DistributionChannel channel);
std::string_view rawValue(AnalyticsFailureReason reason);
std::string_view rawValue(AnalyticsSource source);
std::string_view rawValue(AnalyticsCloneType type);
std::string_view rawValue(AnalyticsHelperOperation operation);

// The value whose raw text is `text`; none for any other text.
template <typename Value>
std::optional<Value> analyticsValueFrom(std::string_view text);

// The application a clone was made from, as sent with clone events.
struct AnalyticsSourceApplication {
    std::string name{};
    std::string bundleIdentifier{};

    bool operator==(const AnalyticsSourceApplication&) const = default;

    // The text's whitespace-separated words joined by single spaces, cut to `limit`
    // characters; "unknown" when no word remains.
    static std::string sanitizedText(std::string_view text, std::size_t limit);
};

struct AnalyticsAppFirstOpened {
    bool operator==(const AnalyticsAppFirstOpened&) const = default;
};

struct AnalyticsCloneEntrySelected {
    AnalyticsCloneType cloneType = AnalyticsCloneType::application;
    AnalyticsSource source = AnalyticsSource::workspace;
    bool operator==(const AnalyticsCloneEntrySelected&) const = default;
};

// The installation of the daemon, step by step.
struct AnalyticsHelperInstallPromptShown {
    AnalyticsHelperOperation operation = AnalyticsHelperOperation::install;
    bool operator==(const AnalyticsHelperInstallPromptShown&) const = default;
};

struct AnalyticsHelperInstallStarted {
    AnalyticsHelperOperation operation = AnalyticsHelperOperation::install;
    bool operator==(const AnalyticsHelperInstallStarted&) const = default;
};

struct AnalyticsHelperInstallSucceeded {
    AnalyticsHelperOperation operation = AnalyticsHelperOperation::install;
    bool operator==(const AnalyticsHelperInstallSucceeded&) const = default;
};

struct AnalyticsHelperInstallCancelled {
    AnalyticsHelperOperation operation = AnalyticsHelperOperation::install;
    bool operator==(const AnalyticsHelperInstallCancelled&) const = default;
};

struct AnalyticsCloneLaunchRequested {
    AnalyticsCloneType cloneType = AnalyticsCloneType::application;
    AnalyticsSource source = AnalyticsSource::workspace;
    std::optional<AnalyticsSourceApplication> sourceApplication{};
    bool operator==(const AnalyticsCloneLaunchRequested&) const = default;
};

struct AnalyticsCloneFirstLaunchSucceeded {
    AnalyticsCloneType cloneType = AnalyticsCloneType::application;
    std::optional<AnalyticsSourceApplication> sourceApplication{};
    bool operator==(const AnalyticsCloneFirstLaunchSucceeded&) const = default;
};

struct AnalyticsCloneLaunchFailed {
    AnalyticsCloneType cloneType = AnalyticsCloneType::application;
    AnalyticsFailureReason reason = AnalyticsFailureReason::unknown;
    std::optional<AnalyticsSourceApplication> sourceApplication{};
    bool operator==(const AnalyticsCloneLaunchFailed&) const = default;
};

// Machine-made facts about a clone creation or a daemon validation that failed or ran: no
// free text, so that failures on users' machines can be analysed.
struct AnalyticsDiagnosticContext {
    std::optional<Uuid> attemptID{};  // one clone-creation request; none in validations
    std::optional<protocol::FailureDiagnostic> failure{};
    std::optional<std::string> sourceVersion{};
    std::optional<std::string> helperVersion{};
    std::optional<std::int64_t> helperBuild{};
    std::optional<std::int64_t> requiredHelperBuild{};
    std::optional<std::string> helperVersionSource{};  // "current-status" or "last-status"
    std::optional<std::string> lastObservedStage{};    // the daemon's last progress stage
    std::optional<std::string> phase{};

    bool operator==(const AnalyticsDiagnosticContext&) const = default;

    // The facts that pass analytics' filters, keyed "Velmar.<fact>"; a value that does not
    // pass is left out whole, never cut.
    std::map<std::string, std::string> parameters() const;
};

struct AnalyticsHelperInstallFailed {
    AnalyticsHelperOperation operation = AnalyticsHelperOperation::install;
    AnalyticsFailureReason reason = AnalyticsFailureReason::unknown;
    std::optional<AnalyticsDiagnosticContext> diagnostic{};
    bool operator==(const AnalyticsHelperInstallFailed&) const = default;
};

struct AnalyticsCloneCreationStarted {
    AnalyticsCloneType cloneType = AnalyticsCloneType::application;
    AnalyticsSource source = AnalyticsSource::workspace;
    std::optional<AnalyticsSourceApplication> sourceApplication{};
    std::optional<AnalyticsDiagnosticContext> diagnostic{};
    bool operator==(const AnalyticsCloneCreationStarted&) const = default;
};

struct AnalyticsCloneCreationSucceeded {
    AnalyticsCloneType cloneType = AnalyticsCloneType::application;
    std::optional<AnalyticsSourceApplication> sourceApplication{};
    std::optional<AnalyticsDiagnosticContext> diagnostic{};
    bool operator==(const AnalyticsCloneCreationSucceeded&) const = default;
};

struct AnalyticsCloneCreationFailed {
    AnalyticsCloneType cloneType = AnalyticsCloneType::application;
    AnalyticsFailureReason reason = AnalyticsFailureReason::unknown;
    std::optional<AnalyticsSourceApplication> sourceApplication{};
    std::optional<AnalyticsDiagnosticContext> diagnostic{};
    bool operator==(const AnalyticsCloneCreationFailed&) const = default;
};

struct AnalyticsHelperValidationSucceeded {
    bool operator==(const AnalyticsHelperValidationSucceeded&) const = default;
};

struct AnalyticsHelperValidationFailed {
    AnalyticsFailureReason reason = AnalyticsFailureReason::unknown;
    std::optional<AnalyticsDiagnosticContext> diagnostic{};
    bool operator==(const AnalyticsHelperValidationFailed&) const = default;
};

using AnalyticsEvent =
    std::variant<AnalyticsAppFirstOpened, AnalyticsCloneLaunchRequested, AnalyticsCloneFirstLaunchSucceeded,
                 AnalyticsCloneLaunchFailed, AnalyticsCloneCreationStarted, AnalyticsCloneCreationSucceeded,
                 AnalyticsCloneCreationFailed, AnalyticsHelperValidationSucceeded, AnalyticsHelperValidationFailed,
                 AnalyticsCloneEntrySelected, AnalyticsHelperInstallPromptShown, AnalyticsHelperInstallStarted,
                 AnalyticsHelperInstallSucceeded, AnalyticsHelperInstallCancelled, AnalyticsHelperInstallFailed>;

// The event's name as the analytics service knows it ("Velmar.Clone.launchFailed").
std::string_view analyticsEventName(const AnalyticsEvent& event);
// The event's parameters: closed values and the sanitized source application only.
std::map<std::string, std::string> analyticsEventParameters(const AnalyticsEvent& event);

// Sends events; sending never fails and answers nothing.
class AnalyticsClient {
public:
    virtual ~AnalyticsClient() = default;
    virtual bool isEnabled() const = 0;
    virtual void track(const AnalyticsEvent& event) = 0;
};

// Sends nothing: the client of builds without an analytics app id.
class NoOpAnalyticsClient final : public AnalyticsClient {
public:
    bool isEnabled() const override { return false; }
    void track(const AnalyticsEvent&) override {}
};

}  // namespace velmar::app
