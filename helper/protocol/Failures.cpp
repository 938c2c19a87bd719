/*
 * Turns errors of several kinds into one failure form, and writes and reads that form as JSON. The
 * factories for diagnostics choose a code and, where known, a system domain and number, then all
 * pass through withStage, which adds the stage of the work. HelperFailure wraps such a diagnostic
 * with a message for the user. On writing, free text goes through a UTF-8 repair; on reading, the
 * diagnostic is the part that may be lost without losing the failure.
 */
#include "helper/protocol/Failures.h"

#include <regex>

#include "helper/protocol/TextNormalization.h"
#include "platform/values/Utf8.h"

namespace velmar::protocol {

namespace {

// A run of capitals followed by a capitalised word is split before the word, then every
// lower-case letter followed by a capital is split, and the whole is lower-cased.
std::string kebabCase(std::string_view camelCase) {
    // The last capital of a run belongs to the next word: in "shortIDConflict" the run backs off
    // to "ID" before "Co", giving "shortID-Conflict". The second pattern then gives
    // "short-ID-Conflict". Both are compiled once, on first use.
    static const std::regex acronymBeforeWord("([A-Z]+)([A-Z][a-z])");
    static const std::regex wordBoundary("([a-z])([A-Z])");
    std::string text(camelCase);
    text = std::regex_replace(text, acronymBeforeWord, "$1-$2");
    text = std::regex_replace(text, wordBoundary, "$1-$2");
    return asciiLowercased(text);
}

// Failures carry paths, tool output and names read from files, which need not be UTF-8;
// their text is written well-formed so that a failure can always be sent.
Json text(const std::string& value) { return utf8::repaired(value); }

FailureDiagnostic withStage(FailureDiagnostic diagnostic, const std::optional<std::string>& stage,
                            const std::optional<std::string>& stageSource) {
    // Stage and source change together, so a source is never paired with another error's stage. A
    // source given without a stage is ignored.
    if (!diagnostic.stage && stage) {
        diagnostic.stage = stage;
        diagnostic.stageSource = stageSource;
    }
    return diagnostic;
}

}  // namespace

// The code is derived from the wire name, so renaming one on the wire also changes the diagnostic
// code.
std::string diagnosticCode(HelperErrorCode code) { return kebabCase(wireName(code)); }

const std::set<std::string, std::less<>>& allowedSystemErrorDomains() {
    // The transparent comparison lets a string_view be looked up without building a string.
    static const std::set<std::string, std::less<>> domains{posixErrorDomain, cocoaErrorDomain, osStatusErrorDomain};
    return domains;
}

std::optional<std::string> diagnosticCommandName(std::string_view executablePath) {
    static constexpr std::pair<std::string_view, std::string_view> commands[] = {
        {"/usr/bin/codesign", "codesign"},
        {"/usr/bin/ditto", "ditto"},
        {"/bin/launchctl", "launchctl"},
        {"/usr/bin/xattr", "xattr"},
    };
    // The whole path must be equal: a bare "codesign", or one in another directory, gives no
    // value.
    for (const auto& [path, name] : commands)
        if (path == executablePath) return std::string(name);
    return std::nullopt;
}

FailureDiagnostic FailureDiagnostic::fromError(const HelperFailure& failure, const std::optional<std::string>& stage,
                                               const std::optional<std::string>& stageSource) {
    // A diagnostic the failure already carries wins over one derived from its code. It is copied,
    // so the failure itself stays as it was.
    FailureDiagnostic diagnostic = failure.diagnostic ? *failure.diagnostic : FailureDiagnostic{.code = diagnosticCode(failure.code)};
    return withStage(std::move(diagnostic), stage, stageSource);
}

FailureDiagnostic FailureDiagnostic::fromError(HelperInstallationIntegrityError error,
                                               const std::optional<std::string>& stage,
                                               const std::optional<std::string>& stageSource) {
    return withStage(FailureDiagnostic{.code = kebabCase(wireName(error))}, stage, stageSource);
}

FailureDiagnostic FailureDiagnostic::fromSystemError(std::string_view domain, std::int64_t code,
                                                     const std::optional<std::string>& stage,
                                                     const std::optional<std::string>& stageSource) {
    FailureDiagnostic diagnostic{.code = "unknown"};
    // A number has meaning only within its domain, so for a domain outside the set both are left
    // out and just "unknown" remains.
    if (allowedSystemErrorDomains().contains(domain)) {
        diagnostic.systemDomain = std::string(domain);
        diagnostic.systemCode = code;
    }
    return withStage(std::move(diagnostic), stage, stageSource);
}

FailureDiagnostic FailureDiagnostic::fromError(const Error& error, const std::optional<std::string>& stage,
                                               const std::optional<std::string>& stageSource) {
    // Zero means that no system error is carried. An errno of 2 gives "unknown" with the POSIX
    // domain and 2.
    if (error.systemCode != 0) return fromSystemError(posixErrorDomain, error.systemCode, stage, stageSource);
    return withStage(FailureDiagnostic{.code = "unknown"}, stage, stageSource);
}

Json FailureDiagnostic::toJson() const {
    Json object = Json::object();
    object["code"] = text(code);
    json::setOptional(object, "stage", stage, text);
    json::setOptional(object, "stageSource", stageSource, text);
    json::setOptional(object, "command", command, text);
    json::setOptional(object, "exitCode", exitCode);
    json::setOptional(object, "systemDomain", systemDomain, text);
    json::setOptional(object, "systemCode", systemCode);
    json::setOptional(object, "rollback", rollback, text);
    json::setOptional(object, "sourceVersion", sourceVersion, text);
    return object;
}

FailureDiagnostic FailureDiagnostic::fromJson(const Json& value) {
    // The values follow the declaration order of the struct. Neighbours such as stage and
    // stageSource share a type, so a wrong order would still compile.
    return {
        json::readString(value, "code"),
        json::readOptionalString(value, "stage"),
        json::readOptionalString(value, "stageSource"),
        json::readOptionalString(value, "command"),
        json::readOptionalInteger<std::int32_t>(value, "exitCode"),
        json::readOptionalString(value, "systemDomain"),
        json::readOptionalInteger<std::int64_t>(value, "systemCode"),
        json::readOptionalString(value, "rollback"),
        json::readOptionalString(value, "sourceVersion"),
    };
}

std::string HelperFailure::displayText() const {
    // The view points into detail, which outlives this call. A missing detail and one of white
    // space alone both end as the bare message; "A" with " b " gives "A", a line feed and "b".
    std::string_view trimmed = detail ? trimWhitespaceAndNewlines(*detail) : std::string_view();
    if (trimmed.empty()) return message;
    return message + "\n" + std::string(trimmed);
}

HelperFailure HelperFailure::fromProtocolError(const HelperProtocolError& error) {
    switch (error.kind) {
        case HelperProtocolError::Kind::unsupportedVersion:
            // The refused version number is the whole detail.
            return {HelperErrorCode::protocolIncompatible, "Helper 协议版本不兼容。", std::to_string(error.version), {}};
        case HelperProtocolError::Kind::messageTooLarge:
            return {HelperErrorCode::invalidRequest, "Helper 消息超过大小限制。", {}, {}};
        case HelperProtocolError::Kind::invalidPayload:
            // Leaves the switch for the general answer below.
            break;
    }
    return {HelperErrorCode::invalidRequest, "Helper 请求数据无效。", {}, {}};
}

HelperFailure HelperFailure::fromPlatformError(const Error& error) {
    // No stage is given here, so a later fromError on this failure can still fill it in.
    return {HelperErrorCode::internalFailure, internalFailureMessage, error.message, FailureDiagnostic::fromError(error)};
}

Json HelperFailure::toJson() const {
    Json object = Json::object();
    object["code"] = enumJson(code);
    object["message"] = text(message);
    json::setOptional(object, "detail", detail, text);
    if (diagnostic) object["diagnostic"] = diagnostic->toJson();
    return object;
}

HelperFailure HelperFailure::fromJson(const Json& value) {
    // Code and message are read outside the try block, so an error in either reaches the caller.
    HelperFailure failure{readEnum<HelperErrorCode>(value, "code"), json::readString(value, "message"),
                          json::readOptionalString(value, "detail"), std::nullopt};
    if (const Json* diagnostic = json::member(value, "diagnostic")) {
        // Only field errors are swallowed. The assignment has not happened when one is thrown, so
        // the diagnostic stays without a value.
        try {
            failure.diagnostic = FailureDiagnostic::fromJson(*diagnostic);
        } catch (const json::FieldError&) {
            // An unreadable diagnostic does not make the failure unreadable.
        }
    }
    return failure;
}

}  // namespace velmar::protocol
