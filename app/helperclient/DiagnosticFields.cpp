/*
 * Turns a failure diagnostic into a flat map of strings, testing text against fixed lists or a
 * version pattern before copying it. Some parts depend on others: the stage source is looked at
 * only once the stage passes, the exit code only once the command passes, and a system domain and
 * its code pass together or not at all. A new stage or command has to be listed here before it can
 * appear in the map.
 */
#include "app/helperclient/DiagnosticFields.h"

#include <limits>
#include <regex>
#include <set>

namespace velmar::app {

namespace {

using Allowed = std::set<std::string, std::less<>>;

// Codes derived from HelperErrorCode are added by the loop, so a new enum case needs no edit;
// codes with no enum case of their own must be added by hand.
const Allowed& allowedCodes() {
    static const Allowed codes = [] {
        Allowed all;
        for (auto code : protocol::allCases<protocol::HelperErrorCode>()) all.insert(protocol::diagnosticCode(code));
        for (const char* code :
             {"copy-failed", "registration-failed", "request-timeout", "response-mismatch", "response-missing",
              "response-decode-failed", "connection-interrupted", "connection-invalidated", "helper-missing",
              "incomplete-installation", "invalid-owner", "gatekeeper-missing", "resource-bundle-missing",
              "package-missing", "installer-open-failed", "post-install-validation-failed", "termination-unconfirmed",
              "persistence-failed", "invalid-input", "unknown"})
            all.insert(code);
        return all;
    }();
    return codes;
}

const Allowed allowedStages{"preflight",     "prepare-directory", "copying",       "configuring",
                            "signing",       "verifying",         "committing",    "registering",
                            "saving",        "source-resolution", "icon-rendering", "inventory",
                            "helper-request", "package-lookup",   "installer-open", "post-install-validation",
                            "connection",    "status",            "reconciliation"};
const Allowed allowedStageSources{"helper", "app-boundary", "last-observed"};
const Allowed allowedCommands{"codesign", "ditto", "launchctl", "xattr"};
const Allowed allowedRollbackResults{"not-needed", "succeeded", "failed", "quarantined"};

constexpr std::size_t longestSourceVersion = 32;

bool looksLikeVersion(const std::string& text) {
    // Needs digits in dot-separated groups, then at most one suffix opened by - or +:
    // "1.2.3-beta.1" passes, "v1.2" and "1." do not.
    static const std::regex version("^[0-9]+(?:[.][0-9]+)*(?:[-+][A-Za-z0-9.-]+)?$");
    // The length is tested first, so the pattern never runs on more than 32 bytes.
    return text.size() <= longestSourceVersion && std::regex_match(text, version);
}

// An absent value is not allowed, which is why callers may dereference the optional after a true
// result.
bool isAllowed(const Allowed& allowed, const std::optional<std::string>& value) {
    return value && allowed.contains(*value);
}

}  // namespace

std::map<std::string, std::string> diagnosticFields(const protocol::FailureDiagnostic& diagnostic) {
    // Both keys are present in every result; the domain stays "unknown" unless the system error
    // check further down passes.
    std::map<std::string, std::string> fields{
        {"Velmar.diagnosticCode", allowedCodes().contains(diagnostic.code) ? diagnostic.code : "unknown"},
        {"Velmar.systemErrorDomain", "unknown"},
    };
    if (isAllowed(allowedStages, diagnostic.stage)) {
        fields["Velmar.failureStage"] = *diagnostic.stage;
        fields["Velmar.stageSource"] =
            isAllowed(allowedStageSources, diagnostic.stageSource) ? *diagnostic.stageSource : "unknown";
    }
    if (isAllowed(allowedCommands, diagnostic.command)) {
        fields["Velmar.command"] = *diagnostic.command;
        if (diagnostic.exitCode) fields["Velmar.commandExitCode"] = std::to_string(*diagnostic.exitCode);
    }
    // A code outside 32 bits drops the domain as well: 2147483647 passes, 2147483648 leaves
    // "unknown" and no code.
    if (isAllowed(protocol::allowedSystemErrorDomains(), diagnostic.systemDomain) && diagnostic.systemCode &&
        *diagnostic.systemCode >= std::numeric_limits<std::int32_t>::min() &&
        *diagnostic.systemCode <= std::numeric_limits<std::int32_t>::max()) {
        fields["Velmar.systemErrorDomain"] = *diagnostic.systemDomain;
        fields["Velmar.systemErrorCode"] = std::to_string(*diagnostic.systemCode);
    }
    if (isAllowed(allowedRollbackResults, diagnostic.rollback)) fields["Velmar.rollbackResult"] = *diagnostic.rollback;
    if (diagnostic.sourceVersion && looksLikeVersion(*diagnostic.sourceVersion))
        fields["Velmar.sourceApplicationVersion"] = *diagnostic.sourceVersion;
    return fields;
}

}  // namespace velmar::app
