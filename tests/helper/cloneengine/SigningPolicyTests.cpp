/*
 * Checks the rules around signing that need no real tool or bundle: the order in which code is
 * signed, which entitlements a clone may keep, and how failures are turned into reports. The
 * inputs are plain paths, dictionaries and command results, so nothing here runs codesign or
 * touches the disk. The report tests follow a failure from commandFailure, which describes one
 * tool run, through stagedFailure, which adds where it happened, to failureSummary, which makes
 * the text.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "helper/cloneengine/CodeSigningSteps.h"
#include "helper/cloneengine/EntitlementPolicy.h"
#include "helper/cloneengine/ToolFailureReports.h"
#include "platform/system/SystemTools.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using protocol::FailureDiagnostic;
using protocol::HelperErrorCode;
using protocol::HelperFailure;

// --- Signing steps ---------------------------------------------------------------------------------

std::vector<std::string> stepPaths(const std::vector<CodeSigningStep>& steps) {
    std::vector<std::string> paths;
    for (const auto& step : steps) {
        // Checking the arguments here makes each comparison of paths also prove that every step
        // signs ad hoc and ends with its own path.
        EXPECT_EQ(step.arguments, (std::vector<std::string>{"--force", "--sign", "-", step.url.string()}));
        paths.push_back(step.url.string());
    }
    return paths;
}

TEST(CodeSigningSteps, NestedCodeGoesFirstDeepestThenByPathAndTheBundleLast) {
    const fsys::path app = "/c/Clone.app";
    // Seven nested paths give only five steps. Contents/./PlugIns/a.appex is the same place as
    // Contents/PlugIns/a.appex, and both app / "." and app are the bundle itself, which is signed
    // once, at the end. H.app lies deepest and comes first; the other three are equally deep and
    // are ordered by path, so Frameworks precedes PlugIns. An outer signature covers the code
    // inside it, so signing an inner item later would invalidate the outer one.
    auto steps = makeCodeSigningSteps(
        app, {app / "Contents/PlugIns/b.appex", app / "Contents/Frameworks/A.framework",
              app / "Contents/PlugIns/a.appex", app / "Contents/Frameworks/A.framework/Versions/A/Resources/H.app",
              app / "Contents/./PlugIns/a.appex", app / ".", app});
    EXPECT_EQ(stepPaths(steps), (std::vector<std::string>{
                                    "/c/Clone.app/Contents/Frameworks/A.framework/Versions/A/Resources/H.app",
                                    "/c/Clone.app/Contents/Frameworks/A.framework",
                                    "/c/Clone.app/Contents/PlugIns/a.appex",
                                    "/c/Clone.app/Contents/PlugIns/b.appex",
                                    "/c/Clone.app",
                                }));
    // Without nested code the bundle itself still has to be signed.
    EXPECT_EQ(stepPaths(makeCodeSigningSteps(app, {})), (std::vector<std::string>{"/c/Clone.app"}));
}

// --- Entitlement policy -----------------------------------------------------------------------------

struct EntitlementCase {
    const char* name;
    plist::Dictionary entitlements;
    std::optional<HelperErrorCode> refusal;  // none: kept as the expectation below
    // Left empty when nothing survives, so a case with neither a refusal nor kept entries expects
    // all its entitlements to be dropped.
    plist::Dictionary kept{};
};

class EntitlementPolicyTest : public ::testing::TestWithParam<EntitlementCase> {};

TEST_P(EntitlementPolicyTest, KeepsDropsOrRefuses) {
    const auto& param = GetParam();
    auto classified = classifyEntitlements(param.entitlements);
    // Dropping is not a refusal: the call succeeds with a smaller dictionary, and the comparison
    // covers the values as well as the keys.
    if (!param.refusal) {
        ASSERT_TRUE(classified.hasValue()) << classified.error().displayText();
        EXPECT_EQ(*classified, param.kept);
        return;
    }
    ASSERT_FALSE(classified.hasValue());
    EXPECT_EQ(classified.error().code, *param.refusal);
    // There are just two refusal messages, one for keys bound to the original team and one for
    // keys the policy does not know. A case with a third code would be held to the second message.
    EXPECT_EQ(classified.error().message, *param.refusal == HelperErrorCode::restrictedEntitlement
                                              ? "应用使用了与原开发团队绑定的权限。"
                                              : "应用包含当前版本无法安全保留的权限。");
    // No command was run to reach this verdict, so there is no exit status to report, unlike in
    // the tool failures below.
    EXPECT_FALSE(classified.error().diagnostic.has_value());
}

// The cases cover the three outcomes: identity and group keys vanish, known keys stay with their
// values, and the rest refuse the whole dictionary. Keys are compared exactly, so App-Sandbox is
// unknown although app-sandbox is kept. In the last case one team-bound key is enough to refuse a
// dictionary that also holds a key fit to keep.
INSTANTIATE_TEST_SUITE_P(
    Entitlements, EntitlementPolicyTest,
    ::testing::Values(
        EntitlementCase{"Empty", {}, std::nullopt},
        EntitlementCase{"IdentityAndGroupsDropped",
                        {{"com.apple.application-identifier", "T.x"},
                         {"com.apple.developer.team-identifier", "T"},
                         {"keychain-access-groups", plist::Array{}},
                         {"com.apple.developer.icloud-container-identifiers", plist::Array{}},
                         {"com.apple.developer.ubiquity", true}},
                        std::nullopt},
        EntitlementCase{"PreservedWithTheirValues",
                        {{"com.apple.security.app-sandbox", true}, {"com.apple.security.cs.allow-jit", true}},
                        std::nullopt,
                        {{"com.apple.security.app-sandbox", true}, {"com.apple.security.cs.allow-jit", true}}},
        EntitlementCase{"NetworkExtensionPrefixAlone",
                        {{"com.apple.developer.networking.networkextension", true}},
                        HelperErrorCode::restrictedEntitlement},
        EntitlementCase{"TemporaryException",
                        {{"com.apple.security.temporary-exception.files.absolute-path.read-only", true}},
                        HelperErrorCode::restrictedEntitlement},
        EntitlementCase{"UnknownSecurityKey", {{"com.apple.security.smartcard", true}},
                        HelperErrorCode::unsupportedEntitlement},
        EntitlementCase{"OtherLetterCase", {{"com.apple.security.App-Sandbox", true}},
                        HelperErrorCode::unsupportedEntitlement},
        EntitlementCase{"KeptAndTeamBoundTogether",
                        {{"com.apple.security.app-sandbox", true},
                         {"com.apple.developer.system-extension.install", true}},
                        HelperErrorCode::restrictedEntitlement}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EntitlementPolicy, TheRefusedKeyIsTheDetail) {
    auto refused = classifyEntitlements({{"com.example.private", true}});
    // The message is the same for every unknown key, so the detail is what tells the reader which
    // one was at fault.
    EXPECT_EQ(refused.error().detail, "com.example.private");
}

// --- Tool failure reports -------------------------------------------------------------------------------

TEST(ToolFailureReports, CarryTheToolsErrorOutputAndExitStatus) {
    // The fields are standard output, standard error and exit status. Only the error output
    // reaches the detail, with its trailing newline left in place.
    CommandResult result{{}, bytesOf("invalid signature\n"), 1};
    auto codesign = commandFailure(result, tool::codesign, HelperErrorCode::verificationFailed, "应用代码签名验证失败。");
    // Fields not set here keep their defaults, so the comparison also proves that commandFailure
    // adds no stage.
    FailureDiagnostic expected;
    expected.code = "verification-failed";
    expected.command = "codesign";
    expected.exitCode = 1;
    EXPECT_EQ(codesign, (HelperFailure{HelperErrorCode::verificationFailed, "应用代码签名验证失败。",
                                       "invalid signature\n", expected}));

    // The diagnostic's code can follow the tool rather than the error code: ditto gives
    // copy-failed although the failure itself is an internalFailure.
    auto ditto = commandFailure(result, tool::ditto, HelperErrorCode::internalFailure, "复制失败。");
    EXPECT_EQ(ditto.diagnostic->code, "copy-failed");
    EXPECT_EQ(ditto.diagnostic->command, "ditto");

    // The bytes 0xff 0xfe are not valid UTF-8, so the detail is left out instead of being garbled.
    // The path is not one of the known tools either, so no command is named, while exit status 2
    // still gets through.
    CommandResult undecodable{{}, Bytes{0xff, 0xfe}, 2};
    auto hidden = commandFailure(undecodable, "/usr/local/bin/tool", HelperErrorCode::signingFailed, "失败。");
    EXPECT_EQ(hidden.detail, std::nullopt);
    EXPECT_EQ(hidden.diagnostic->command, std::nullopt);
    EXPECT_EQ(hidden.diagnostic->exitCode, 2);
}

TEST(ToolFailureReports, StagedFailuresNameTheirStageOnce) {
    // A runner that was stopped has no exit status or error output, so it becomes a general
    // internal failure that still has some detail.
    auto stopped = stagedFailure(CommandFailure(CommandRunnerError::cancelled()), "verifying");
    EXPECT_EQ(stopped.code, HelperErrorCode::internalFailure);
    EXPECT_EQ(stopped.message, "Helper 操作失败。");
    EXPECT_TRUE(stopped.detail.has_value() && !stopped.detail->empty());
    EXPECT_EQ(stopped.diagnostic->stage, "verifying");
    EXPECT_EQ(stopped.diagnostic->stageSource, "helper");

    // This failure already carries a stage but no source for it. The earlier stage is nearer to
    // the cause, so passing through stagedFailure again must not replace it.
    HelperFailure earlier{HelperErrorCode::signingFailed, "签名失败。", "detail", FailureDiagnostic{}};
    earlier.diagnostic->code = "signing-failed";
    earlier.diagnostic->stage = "signing";
    auto kept = stagedFailure(earlier, "verifying");
    EXPECT_EQ(kept.diagnostic->stage, "signing");
    EXPECT_EQ(kept.diagnostic->stageSource, "helper") << "a stage without its source gets the engine's";
    EXPECT_EQ(kept.detail, "detail");

    // With both stage and source present, stagedFailure leaves the two as they are.
    earlier.diagnostic->stageSource = "application";
    EXPECT_EQ(stagedFailure(earlier, "verifying").diagnostic->stageSource, "application");

    // A system error keeps its number: ENOENT is stored beside the POSIX domain, and the code is
    // unknown because no helper error code came with it.
    auto system = stagedFailure(Error{"gone", ENOENT}, "verifying");
    EXPECT_EQ(system.diagnostic, (FailureDiagnostic{.code = "unknown", .stage = "verifying", .stageSource = "helper",
                                                    .systemDomain = "NSPOSIXErrorDomain", .systemCode = ENOENT}));

    // A failure without a diagnostic gets a new one, its code derived from the failure's own error
    // code.
    auto fresh = stagedFailure(HelperFailure{HelperErrorCode::verificationFailed, "m", {}, {}}, "verifying");
    EXPECT_EQ(fresh.diagnostic->code, "verification-failed");
    EXPECT_EQ(fresh.diagnostic->stage, "verifying");
}

TEST(ToolFailureReports, SummaryKeepsWhatIsNotBlankAsItWas) {
    // Blank parts are left out and the others are joined by a newline without trimming. A detail
    // of " \n" leaves only the message, a message of two spaces leaves "word\n" with its newline,
    // and "a" with "b" gives "a\nb".
    EXPECT_EQ(failureSummary(HelperFailure{HelperErrorCode::internalFailure, "消息", " \n", {}}), "消息");
    EXPECT_EQ(failureSummary(HelperFailure{HelperErrorCode::internalFailure, "  ", "word\n", {}}), "word\n");
    EXPECT_EQ(failureSummary(HelperFailure{HelperErrorCode::internalFailure, "a", "b", {}}), "a\nb");
    EXPECT_EQ(failureSummary(Error{"plain"}), "plain");
}

}  // namespace
}  // namespace velmar::helper
