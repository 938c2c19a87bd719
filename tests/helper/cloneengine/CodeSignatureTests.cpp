/*
 * Checks what the engine concludes from codesign's answers, without running the tool. The
 * fixture's scripted runner answers from one shared field, signed_, at the moment of each call, so
 * a test first assigns the report it wants and then asks the engine. Tests that need a fixed
 * result or exact arguments put an engine with a runner of their own in its place. The table puts
 * each report through two checks, since a report can pass the clone check and still fail the
 * stricter pure ad-hoc one.
 */
#include <gtest/gtest.h>

#include "helper/protocol/Failures.h"
#include "platform/system/SystemTools.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using protocol::FailureDiagnostic;
using protocol::HelperErrorCode;
using protocol::HelperFailure;
using namespace testing;

// Also written to the fixture's Info.plist, so passing it to the clone check gets past the
// identifier comparison.
constexpr char cloneIdentifier[] = "com.ostry.velma.clone.0123abcd89ab4def";

// A signed code object as our codesign reports it.
struct Signed {
    std::string display;
    // Sent as XML with status 0 whatever displayStatus says, so a row can make the display fail
    // while the entitlements remain readable.
    plist::Dictionary entitlements{};
    int displayStatus = 0;
};

class SignatureTest : public ::testing::Test {
protected:
    void SetUp() override {
        application_ = folder_.path() / "Clone.app";
        writeInfoPlist(application_ / "Contents/Info.plist",
                       {{"CFBundleIdentifier", cloneIdentifier}, {"CFBundleExecutable", "VelmarGatekeeper"}});
        // The lambda holds the fixture's pointer and reads signed_ only when called. Assigning
        // signed_ after SetUp therefore takes effect, and the runner must not be called once the
        // fixture is gone.
        runner_ = std::make_shared<ScriptedCommandRunner>(
            [this](const std::string& executable, const std::vector<std::string>& arguments) {
                // These two expectations hold for each call in the tests that keep this runner:
                // the tool is codesign and the application's path is its last argument.
                EXPECT_EQ(executable, tool::codesign);
                EXPECT_EQ(arguments.back(), application_.string());
                if (asksForEntitlements(arguments)) return toolOutput(0, entitlementsXml(signed_.entitlements));
                return toolOutput(signed_.displayStatus, "", signed_.display);
            });
        engine_ = makeEngine(folder_.path(), 501, 20, runner_);
    }

    velmar::testing::TemporaryFolder folder_;
    fsys::path application_;
    Signed signed_;
    std::shared_ptr<ScriptedCommandRunner> runner_;
    std::unique_ptr<CloneEngine> engine_;
};

struct SignatureCase {
    const char* name;
    Signed signature;
    // The two expected outcomes are independent: kept entitlements fail the pure check and pass
    // the clone check.
    bool pureAdHoc;
    bool cloneSignature;
};

class SignatureCheckTest : public SignatureTest, public ::testing::WithParamInterface<SignatureCase> {};

const std::string teamSigned = codesignDisplay({.adHoc = false, .team = "KQ3ZT7MWP5"});

TEST_P(SignatureCheckTest, PureAdHocAndCloneChecksReadOnlyTheReport) {
    // Has to come before the first engine call, as both checks read the report through the runner.
    signed_ = GetParam().signature;
    auto pure = engine_->verifyPureAdHocSignature(application_);
    EXPECT_EQ(pure.hasValue(), GetParam().pureAdHoc);
    if (!pure) {
        // The exit code is the tool's own, even when it succeeded: a team signature is displayed
        // with status 0, so the diagnostic says verification-failed with exit code 0.
        FailureDiagnostic diagnostic;
        diagnostic.code = "verification-failed";
        diagnostic.command = "codesign";
        diagnostic.exitCode = signed_.displayStatus;
        EXPECT_EQ(pure.error(), (HelperFailure{HelperErrorCode::verificationFailed, "应用代码对象不是纯 ad-hoc 签名。",
                                               application_.string(), diagnostic}));
    }
    auto clone = engine_->verifyCloneSignature(application_, cloneIdentifier);
    EXPECT_EQ(clone.hasValue(), GetParam().cloneSignature);
    // The clone check can also fail over entitlements, with another message and detail, so these
    // expectations apply only to the refusal of the signature itself.
    if (!clone && clone.error().message == "分身不是无 Team ID 的 ad-hoc 签名。") {
        EXPECT_EQ(clone.error().detail, signed_.display);
        EXPECT_EQ(clone.error().diagnostic->command, "codesign");
    }
}

// The row with the added space inserts it at the position of "not set" plus 7, right after those
// seven characters, and both checks refuse the line: the value has to match to its end.
// DisplayFailed carries a perfect report with status 1 and fails too, so the text does not count
// when the tool failed. The row with runtime on other lines passes the pure check, which heeds
// that word only in the CodeDirectory line.
INSTANTIATE_TEST_SUITE_P(
    Signatures, SignatureCheckTest,
    ::testing::Values(
        SignatureCase{"ResignedAdHoc", {codesignDisplay({})}, true, true},
        SignatureCase{"TeamSigned", {teamSigned}, false, false},
        SignatureCase{"AdHocWithATeamLine", {codesignDisplay({.team = "KQ3ZT7MWP5"})}, false, false},
        SignatureCase{"TeamNotSetFollowedByASpace",
                      {codesignDisplay({}).replace(codesignDisplay({}).find("not set") + 7, 0, " ")},
                      false,
                      false},
        // The clone check leaves the runtime flag to the pure check, as the clone's own
        // signature never asks for it.
        SignatureCase{"RuntimeFlagged", {codesignDisplay({.runtime = true})}, false, true},
        SignatureCase{"RuntimeOnALineThatIsNoCodeDirectory",
                      {codesignDisplay({}) + "Runtime Version=14.0.0\nNote=runtime\n"},
                      true,
                      true},
        SignatureCase{"WithKeptEntitlements",
                      {codesignDisplay({}), {{"com.apple.security.app-sandbox", true}}},
                      false,
                      true},
        SignatureCase{"WithRefusedEntitlements",
                      {codesignDisplay({}), {{"com.apple.developer.endpoint-security.client", true}}},
                      false,
                      false},
        SignatureCase{"DisplayFailed", {codesignDisplay({}), {}, 1}, false, false},
        SignatureCase{"Unsigned", {"code object is not signed at all\n", {}, 1}, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The table only shows that such a clone is refused; this fixes the reason, with the refused key
// as the detail.
TEST_F(SignatureTest, CloneCheckRefusesEntitlementsThePolicyRefuses) {
    signed_ = {codesignDisplay({}), {{"com.apple.developer.endpoint-security.client", true}}};
    EXPECT_EQ(engine_->verifyCloneSignature(application_, cloneIdentifier).error(),
              (HelperFailure{HelperErrorCode::restrictedEntitlement, "应用使用了与原开发团队绑定的权限。",
                             "com.apple.developer.endpoint-security.client", {}}));
}

// The detail is the identifier found in the Info.plist, not the one asked for.
TEST_F(SignatureTest, CloneCheckComparesTheBundleIdentifierFirst) {
    signed_ = {codesignDisplay({})};
    EXPECT_EQ(engine_->verifyCloneSignature(application_, "com.ostry.velma.clone.fedcba9876543210").error(),
              (HelperFailure{HelperErrorCode::verificationFailed, "分身 Bundle ID 验证失败。", cloneIdentifier, {}}));
    // No command has run, so a wrong identifier is settled before the signature is looked at.
    EXPECT_TRUE(runner_->calls().empty());

    // An Info.plist that cannot be read is an internal failure, kept apart from one that has the
    // wrong identifier.
    fsys::remove(application_ / "Contents/Info.plist");
    auto missing = engine_->verifyCloneSignature(application_, cloneIdentifier);
    ASSERT_FALSE(missing.hasValue());
    EXPECT_EQ(missing.error().code, HelperErrorCode::internalFailure);
}

TEST_F(SignatureTest, EntitlementsAreReadAsTheToolPrintsThem) {
    // Each use replaces the engine with one whose runner gives this single result to whatever is
    // asked. The result is captured by value, as the runner outlives the lambda's parameter.
    auto runs = [this](CommandResult result) {
        engine_ = makeEngine(folder_.path(), 501, 20,
                             std::make_shared<ScriptedCommandRunner>([result](auto&, auto&) { return result; }));
        return engine_->readEntitlements(application_);
    };
    // Success with no output means no entitlements, not a malformed list.
    EXPECT_TRUE(runs(toolOutput(0, ""))->empty());
    EXPECT_EQ(runs(toolOutput(0, entitlementsXml({{"com.apple.security.inherit", true}})))->size(), 1u);

    auto refused = runs(toolOutput(1, "", "not signed\n"));
    FailureDiagnostic diagnostic;
    diagnostic.code = "invalid-signature";
    diagnostic.command = "codesign";
    diagnostic.exitCode = 1;
    EXPECT_EQ(refused.error(), (HelperFailure{HelperErrorCode::invalidSignature, "无法读取代码签名权限。",
                                              application_.string(), diagnostic}));
    // Well-formed XML with an array at the top. The tool itself succeeded, so this failure has no
    // diagnostic, unlike the one before.
    auto notADictionary = runs(toolOutput(0, *plist::toXml(plist::Value(plist::Array{plist::Value("x")}))));
    EXPECT_EQ(notADictionary.error(), (HelperFailure{HelperErrorCode::invalidSignature, "代码签名权限格式无效。",
                                                     application_.string(), {}}));
}

TEST_F(SignatureTest, HardenedRuntimeIsAnyMentionOfRuntimeEvenWhenTheToolFailed) {
    // Matches in spite of the capital letter and exit status 1. This is broader than the pure
    // ad-hoc check, which refuses a failed display outright.
    signed_ = {"CodeDirectory flags=0x10000(Runtime)\n", {}, 1};
    EXPECT_TRUE(*engine_->usesHardenedRuntime(application_));
    signed_ = {codesignDisplay({})};
    EXPECT_FALSE(*engine_->usesHardenedRuntime(application_));
}

TEST_F(SignatureTest, DeepVerificationReportsTheToolsFailureWithTheCallersCode) {
    // This runner also checks the full argument list, in order, which the fixture's runner does
    // not.
    engine_ = makeEngine(folder_.path(), 501, 20,
                         std::make_shared<ScriptedCommandRunner>([this](auto&, const std::vector<std::string>& arguments) {
                             EXPECT_EQ(arguments, (std::vector<std::string>{"--verify", "--deep", "--strict",
                                                                            "--verbose=4", application_.string()}));
                             return toolOutput(3, "", "a sealed resource is missing or invalid\n");
                         }));
    // The caller's code shows up twice, as the failure's code and, spelled source-unavailable, in
    // the diagnostic. The tool's text becomes the detail and its status 3 the exit code.
    auto verified = engine_->verifyCodeSignature(application_, HelperErrorCode::sourceUnavailable);
    FailureDiagnostic diagnostic;
    diagnostic.code = "source-unavailable";
    diagnostic.command = "codesign";
    diagnostic.exitCode = 3;
    EXPECT_EQ(verified.error(), (HelperFailure{HelperErrorCode::sourceUnavailable, "应用代码签名验证失败。",
                                               "a sealed resource is missing or invalid\n", diagnostic}));
}

}  // namespace
}  // namespace velmar::helper
