#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "helper/protocol/ProtocolError.h"
#include "helper/protocol/WireJson.h"
#include "platform/values/Expected.h"

namespace velmar::protocol {

enum class HelperErrorCode {
    protocolIncompatible,
    unauthenticatedClient,
    helperVersionIncompatible,
    sourceUnavailable,
    invalidSignature,
    restrictedEntitlement,
    unsupportedEntitlement,
    unsupportedStructure,
    shortIDConflict,
    insufficientSpace,
    signingFailed,
    verificationFailed,
    launchFailed,
    cloneRunning,
    applicationRunning,
    systemApplicationProtected,
    uninstallPlanExpired,
    diskAccessPermissionRequired,
    cancelled,
    rollbackFailed,
    uninstallFailed,
    invalidRequest,
    launchAuthorizationFailed,
    internalFailure,
};

template <>
struct WireNames<HelperErrorCode> {
    static constexpr std::array<std::string_view, 24> names{
        "protocolIncompatible",
        "unauthenticatedClient",
        "helperVersionIncompatible",
        "sourceUnavailable",
        "invalidSignature",
        "restrictedEntitlement",
        "unsupportedEntitlement",
        "unsupportedStructure",
        "shortIDConflict",
        "insufficientSpace",
        "signingFailed",
        "verificationFailed",
        "launchFailed",
        "cloneRunning",
        "applicationRunning",
        "systemApplicationProtected",
        "uninstallPlanExpired",
        "diskAccessPermissionRequired",
        "cancelled",
        "rollbackFailed",
        "uninstallFailed",
        "invalidRequest",
        "launchAuthorizationFailed",
        "internalFailure",
    };
};

// The kebab-case form of a code ("shortIDConflict" gives "short-id-conflict").
std::string diagnosticCode(HelperErrorCode code);

// The diagnostic code of a launch whose clone's program handed its start to the original's
// running instance and ended (a `launchFailed`): the application tells the user so.
inline constexpr std::string_view openedInRunningOriginalCode = "opened-in-running-original";
// The same for a start handed to another clone's running instance; the failure's detail is that
// clone's short ID where it was told.
inline constexpr std::string_view openedInRunningCloneCode = "opened-in-running-clone";

// Outcome of the check of the daemon's installed files; carries no message of its own.
enum class HelperInstallationIntegrityError {
    incompleteInstallation,
    gatekeeperMissing,
    resourceBundleMissing,
};

template <>
struct WireNames<HelperInstallationIntegrityError> {
    static constexpr std::array<std::string_view, 3> names{
        "incompleteInstallation",
        "gatekeeperMissing",
        "resourceBundleMissing",
    };
};

// Domains of system errors whose code a diagnostic may carry.
inline constexpr char posixErrorDomain[] = "NSPOSIXErrorDomain";
inline constexpr char cocoaErrorDomain[] = "NSCocoaErrorDomain";
inline constexpr char osStatusErrorDomain[] = "NSOSStatusErrorDomain";
const std::set<std::string, std::less<>>& allowedSystemErrorDomains();

// Short name of an external tool for a diagnostic, by its whole executable path.
std::optional<std::string> diagnosticCommandName(std::string_view executablePath);

struct HelperFailure;

// Machine-readable account of a failure.
struct FailureDiagnostic {
    std::string code{};
    std::optional<std::string> stage{};
    std::optional<std::string> stageSource{};
    std::optional<std::string> command{};
    std::optional<std::int32_t> exitCode{};
    std::optional<std::string> systemDomain{};
    std::optional<std::int64_t> systemCode{};
    std::optional<std::string> rollback{};
    std::optional<std::string> sourceVersion{};

    bool operator==(const FailureDiagnostic&) const = default;

    // The diagnostic of an error. A given stage fills `stage` and replaces `stageSource`
    // (even with no value) only when the error's own diagnostic names no stage.
    static FailureDiagnostic fromError(const HelperFailure& failure, const std::optional<std::string>& stage = {},
                                       const std::optional<std::string>& stageSource = {});
    static FailureDiagnostic fromError(HelperInstallationIntegrityError error,
                                       const std::optional<std::string>& stage = {},
                                       const std::optional<std::string>& stageSource = {});
    // Any other error: code "unknown", with the system domain and code when the domain is
    // one of the allowed ones.
    static FailureDiagnostic fromSystemError(std::string_view domain, std::int64_t code,
                                             const std::optional<std::string>& stage = {},
                                             const std::optional<std::string>& stageSource = {});
    // An error of the value kit: its `systemCode`, when not 0, is an errno of the POSIX domain.
    static FailureDiagnostic fromError(const Error& error, const std::optional<std::string>& stage = {},
                                       const std::optional<std::string>& stageSource = {});

    // Text that is not UTF-8 is written with U+FFFD for its bad bytes, as in HelperFailure.
    Json toJson() const;
    static FailureDiagnostic fromJson(const Json& value);
};

inline constexpr char cancelledMessage[] = "操作已取消。";
inline constexpr char internalFailureMessage[] = "Helper 操作失败。";

// The one form in which errors leave the daemon.
struct HelperFailure {
    HelperErrorCode code = HelperErrorCode::internalFailure;
    std::string message{};
    std::optional<std::string> detail{};
    std::optional<FailureDiagnostic> diagnostic{};

    bool operator==(const HelperFailure&) const = default;

    // The message, then a line feed and the trimmed detail when that is not empty.
    std::string displayText() const;

    static HelperFailure fromProtocolError(const HelperProtocolError& error);
    // An error of the system or of the value kit: the internal failure with the error's text
    // as detail and its diagnostic ("unknown", with the system domain and code it carries).
    static HelperFailure fromPlatformError(const Error& error);

    // Text that is not UTF-8 (a path, a tool's output) is written with U+FFFD for its bad
    // bytes, so that a failure can always be sent.
    Json toJson() const;
    // A "diagnostic" member that cannot be read is dropped; the failure still reads.
    static HelperFailure fromJson(const Json& value);
};

}  // namespace velmar::protocol
