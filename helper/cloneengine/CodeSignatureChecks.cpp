/*
 * Judges signatures by running codesign and reading its exit status and report. One display run
 * yields the entitlements as XML, another a verbose text that is searched for the signature kind,
 * the team and the runtime flag. verifyPureAdHocSignature allows neither entitlements nor the
 * runtime flag, whereas verifyCloneSignature compares the bundle identifier and allows the
 * entitlements that classifyEntitlements does not refuse. These look at what a signature says;
 * whether it still matches the bundle's contents is checked by verifyCodeSignature.
 */
#include <algorithm>
#include <cctype>

#include "helper/cloneengine/ApplicationBundle.h"
#include "helper/cloneengine/CloneEngine.h"
#include "helper/cloneengine/EntitlementPolicy.h"
#include "helper/cloneengine/ToolFailureReports.h"
#include "platform/system/SystemTools.h"
#include "platform/values/CanonicalJson.h"
#include "platform/values/Try.h"

namespace velmar::helper {

using protocol::HelperErrorCode;
using protocol::HelperFailure;

namespace {

// The tool's report of a code object: standard error, where the tool writes it, then
// standard output, as UTF-8 (empty when it is not).
std::string displayText(const CommandResult& result) {
    std::string text = textOf(result.standardError) + textOf(result.standardOutput);
    // An empty text holds no "Signature=adhoc", so both ad hoc checks refuse a report that is not
    // UTF-8.
    return json::isValidUtf8(text) ? text : std::string();
}

// For "a\n\nb" the pieces end at 1, 2 and 4; the middle one is empty and dropped, which leaves "a"
// and "b". A missing final newline is handled by taking the end of the text as the end of the
// line.
std::vector<std::string> nonEmptyLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Every "TeamIdentifier=" line must say that no team is set.
bool hasNoTeam(const std::vector<std::string>& lines) {
    // A report without any such line passes as well, so the callers also ask for exit status 0 and
    // "Signature=adhoc".
    return std::all_of(lines.begin(), lines.end(), [](const std::string& line) {
        return !line.starts_with("TeamIdentifier=") || line == "TeamIdentifier=not set";
    });
}

bool hasRuntimeFlag(const std::vector<std::string>& lines) {
    return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        // Tied to the CodeDirectory line so that the word in another line, such as the path of the
        // executable, does not count as the flag.
        return line.starts_with("CodeDirectory ") && line.find("runtime") != std::string::npos;
    });
}

HelperFailure verificationFailure(const CommandResult& result, std::string_view message, std::string detail) {
    HelperFailure failure = commandFailure(result, tool::codesign, HelperErrorCode::verificationFailed, message);
    // Replaces whatever detail commandFailure filled in with the caller's own.
    failure.detail = std::move(detail);
    return failure;
}

// An error means that the run itself did not complete. A nonzero exit status comes back as an
// ordinary result and is for the caller to judge.
EngineResult<CommandResult> runCodesign(const CommandRunning& runner, std::vector<std::string> arguments) {
    auto result = runCommandToCompletion(runner, std::string(tool::codesign), arguments);
    if (!result) return unexpected(unexpectedFailure(result.error()));
    return std::move(*result);
}

std::vector<std::string> displayArguments(const std::filesystem::path& code) {
    return {"--display", "--verbose=4", code.string()};
}

}  // namespace

EngineResult<plist::Dictionary> CloneEngine::readEntitlements(const std::filesystem::path& code) const {
    auto result =
        VELMAR_TRY(runCodesign(commandRunner(), {"--display", "--entitlements", "-", "--xml", code.string()}));
    if (result.terminationStatus != 0) {
        HelperFailure failure =
            commandFailure(result, tool::codesign, HelperErrorCode::invalidSignature, "无法读取代码签名权限。");
        failure.detail = code.string();
        return unexpected(std::move(failure));
    }
    // Success without output means that the code carries no entitlements. This has to be settled
    // before parsing, as zero bytes are not a property list.
    if (result.standardOutput.empty()) return plist::Dictionary();
    auto parsed = plist::parse(result.standardOutput, bundlePropertyListLimits);
    if (!parsed) return unexpected(unexpectedFailure(parsed.error()));
    if (!parsed->isDictionary())
        return unexpected(engineFailure(HelperErrorCode::invalidSignature, "代码签名权限格式无效。", code.string()));
    return *parsed->as<plist::Dictionary>();
}

EngineResult<bool> CloneEngine::usesHardenedRuntime(const std::filesystem::path& code) const {
    auto result = VELMAR_TRY(runCodesign(commandRunner(), displayArguments(code)));
    std::string text = displayText(result);
    // The lambda takes unsigned char because tolower is undefined for negative values, which the
    // bytes of a non-ASCII path can be. Lowering the text lets "Runtime" match as well as
    // "runtime".
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text.find("runtime") != std::string::npos;
}

EngineResult<void> CloneEngine::verifyPureAdHocSignature(const std::filesystem::path& code) const {
    auto result = VELMAR_TRY(runCodesign(commandRunner(), displayArguments(code)));
    const auto text = displayText(result);
    const auto lines = nonEmptyLines(text);
    // Runs before the first report is judged, so if the entitlements cannot be read the caller
    // gets that failure and not verificationFailed.
    auto entitlements = VELMAR_TRY(readEntitlements(code));
    if (result.terminationStatus == 0 && text.find("Signature=adhoc") != std::string::npos && hasNoTeam(lines) &&
        !hasRuntimeFlag(lines) && entitlements.empty())
        return {};
    return unexpected(verificationFailure(result, "应用代码对象不是纯 ad-hoc 签名。", code.string()));
}

EngineResult<void> CloneEngine::verifyCodeSignature(const std::filesystem::path& bundle,
                                                    HelperErrorCode code) const {
    // "--deep" takes in nested code. The caller's error code is used for a nonzero exit status; a
    // run that cannot be completed is reported through unexpectedFailure instead.
    auto result =
        VELMAR_TRY(runCodesign(commandRunner(), {"--verify", "--deep", "--strict", "--verbose=4", bundle.string()}));
    if (result.terminationStatus != 0)
        return unexpected(commandFailure(result, tool::codesign, code, "应用代码签名验证失败。"));
    return {};
}

EngineResult<void> CloneEngine::verifyCloneSignature(const std::filesystem::path& application,
                                                     std::string_view expectedBundleIdentifier) const {
    auto info = readPropertyListFile(application / "Contents" / "Info.plist");
    if (!info) return unexpected(unexpectedFailure(info.error()));
    const auto* dictionary = info->as<plist::Dictionary>();
    auto identifier = info->string("CFBundleIdentifier");
    if (!dictionary || dictionary->empty() || identifier != expectedBundleIdentifier)
        return unexpected(engineFailure(HelperErrorCode::verificationFailed, "分身 Bundle ID 验证失败。", identifier));

    auto entitlements = VELMAR_TRY(readEntitlements(application));
    // Only the verdict counts here and the filtered dictionary is discarded. Keys the policy would
    // drop therefore do not fail the clone, while team-bound and unknown ones do.
    VELMAR_TRY(classifyEntitlements(entitlements));

    auto result = VELMAR_TRY(runCodesign(commandRunner(), displayArguments(application)));
    const auto text = displayText(result);
    if (result.terminationStatus == 0 && hasNoTeam(nonEmptyLines(text)) &&
        text.find("Signature=adhoc") != std::string::npos)
        return {};
    // The detail is the whole report, unlike in the pure check, which gives the path.
    return unexpected(verificationFailure(result, "分身不是无 Team ID 的 ad-hoc 签名。", text));
}

}  // namespace velmar::helper
