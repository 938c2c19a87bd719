/*
 * Turns tool results and errors into HelperFailure values with a diagnostic, and errors into short
 * text. The stagedFailure overloads meet in FailureDiagnostic::fromError followed by
 * withStageSource; the one for CommandFailure first reduces its variant to an Error, so a runner
 * error takes the same path as other errors.
 */
#include "helper/cloneengine/ToolFailureReports.h"

#include "helper/protocol/TextNormalization.h"
#include "platform/system/SystemTools.h"
#include "platform/values/CanonicalJson.h"

namespace velmar::helper {

using protocol::FailureDiagnostic;
using protocol::HelperErrorCode;
using protocol::HelperFailure;

namespace {

constexpr char stageSource[] = "helper";

// The engine names every stage it reports: a stage that came without its source gets it.
FailureDiagnostic withStageSource(FailureDiagnostic diagnostic) {
    // A source that is already set stays, and a diagnostic without a stage gets no source.
    if (diagnostic.stage && !diagnostic.stageSource) diagnostic.stageSource = stageSource;
    return diagnostic;
}

}  // namespace

HelperFailure commandFailure(const CommandResult& result, std::string_view executablePath, HelperErrorCode code,
                             std::string_view message) {
    HelperFailure failure{code, std::string(message), std::nullopt, std::nullopt};
    std::string standardError = textOf(result.standardError);
    if (json::isValidUtf8(standardError)) failure.detail = std::move(standardError);
    FailureDiagnostic diagnostic;
    // The path text decides here, so the copy tool named by another path would get the general
    // code.
    diagnostic.code = executablePath == tool::ditto ? "copy-failed" : protocol::diagnosticCode(code);
    diagnostic.command = protocol::diagnosticCommandName(executablePath);
    diagnostic.exitCode = result.terminationStatus;
    failure.diagnostic = std::move(diagnostic);
    return failure;
}

HelperFailure stagedFailure(const HelperFailure& failure, std::string_view stage) {
    HelperFailure staged = failure;
    staged.diagnostic =
        withStageSource(FailureDiagnostic::fromError(failure, std::string(stage), std::string(stageSource)));
    return staged;
}

HelperFailure stagedFailure(const Error& error, std::string_view stage) {
    HelperFailure staged = unexpectedFailure(error);
    // Built from the original error, not from the converted failure, and replaces whatever
    // diagnostic unexpectedFailure set.
    staged.diagnostic =
        withStageSource(FailureDiagnostic::fromError(error, std::string(stage), std::string(stageSource)));
    return staged;
}

HelperFailure stagedFailure(const CommandFailure& failure, std::string_view stage) {
    if (const auto* error = std::get_if<Error>(&failure)) return stagedFailure(*error, stage);
    // A runner error holds no Error, so its description becomes the message of a new one.
    return stagedFailure(Error{describeCommandFailure(failure)}, stage);
}

std::string failureSummary(const HelperFailure& failure) {
    std::string summary;
    auto keep = [&](const std::string& text) {
        // Trimming only decides whether the text counts as blank; the text is added untrimmed.
        // Message "A" with a blank detail gives "A", without a trailing line feed.
        if (protocol::trimWhitespaceAndNewlines(text).empty()) return;
        if (!summary.empty()) summary += "\n";
        summary += text;
    };
    keep(failure.message);
    if (failure.detail) keep(*failure.detail);
    return summary;
}

std::string failureSummary(const Error& error) { return error.message; }

std::string describeCommandFailure(const CommandFailure& failure) {
    if (const auto* error = std::get_if<Error>(&failure)) return error->message;
    // std::get throws for another alternative, so one added to CommandFailure needs its own branch
    // before this.
    const auto& stopped = std::get<CommandRunnerError>(failure);
    if (stopped.kind == CommandRunnerError::Kind::cancelled) return "CommandRunnerError.cancelled";
    if (stopped.kind == CommandRunnerError::Kind::timedOut) return "CommandRunnerError.timedOut";
    return "CommandRunnerError.terminationUnconfirmed(processIdentifier: " +
           std::to_string(stopped.processIdentifier) + ")";
}

}  // namespace velmar::helper
