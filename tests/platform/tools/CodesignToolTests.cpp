/*
 * Runs the codesign tool on fixture bundles and checks its exit status and the text it prints. One
 * test signs a bundle with a team identity, signs it again ad hoc and compares the two reports;
 * another asks about a bundle that was never signed. The parameterized test signs a bundle,
 * confirms that it verifies, damages it through a function taken from the table at the end, then
 * verifies it with and without the strict option. Each test builds its own bundle in a temporary
 * folder, so damage in one never reaches the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "platform/codesign/CodeSigner.h"
#include "tests/platform/codesign/CodeFixtures.h"
#include "tests/platform/tools/ToolTestSupport.h"

namespace velmar::testing {
namespace {

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Gives the first match, or an empty string when no line has the prefix. Callers therefore compare
// with "" to test for absence, and a find on a missing line gives npos, which fails the flag
// checks.
std::string lineStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const auto& line : lines) {
        if (line.starts_with(prefix)) return line;
    }
    return {};
}

// The lambda takes unsigned char because tolower is undefined for negative values, which a plain
// char can hold for bytes above 127.
std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

TEST(CodesignToolTest, AdHocResigningDropsTeamRuntimeAndEntitlements) {
    const auto& identities = signingIdentities();
    TemporaryRoot root;
    installTrustAnchor(root.systemPaths(), identities.trustedAuthority.certificate);
    const std::vector<std::string> environment{"VELMAR_SYSTEM_ROOT=" + root.path().string()};
    auto bundle = makeBundle(root.path(), "Velmar Kit.app", "com.ostry.velmakit");
    writeTextFile(root.path() / "entitlements.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>com.apple.security.app-sandbox</key><true/></dict></plist>\n");
    // Nested code is signed before the bundle around it, since the outer seal records the
    // framework's signature and would no longer match if that were made afterwards.
    ASSERT_EQ(runTool("codesign", {"--force", "--sign", "-", bundle.framework().string()}).status, 0);
    auto identitySigned = runTool(
        "codesign", {"--force", "--sign", identities.teamLeaf.certificate.string(), "--key",
                     identities.teamLeaf.key.string(), "--identifier", "com.ostry.velmakit", "--entitlements",
                     (root.path() / "entitlements.plist").string(), "--options", "runtime", bundle.path.string()});
    ASSERT_EQ(identitySigned.status, 0) << identitySigned.standardError;

    auto before = runTool("codesign", {"--display", "--verbose=4", bundle.path.string()}, environment);
    ASSERT_EQ(before.status, 0) << before.standardError;
    auto lines = linesOf(before.standardError);
    EXPECT_TRUE(hasLine(lines, "Executable=" + bundle.executable().string()));
    EXPECT_TRUE(hasLine(lines, "Identifier=com.ostry.velmakit"));
    EXPECT_TRUE(hasLine(lines, "Format=app bundle with generic"));
    EXPECT_TRUE(hasLine(lines, "Authority=Team Developer"));
    EXPECT_TRUE(hasLine(lines, "Authority=Trusted Test CA"));
    EXPECT_TRUE(hasLine(lines, "TeamIdentifier=KQ3ZT7MWP5"));
    EXPECT_NE(lineStartingWith(lines, "CodeDirectory ").find("flags=0x10000(runtime)"), std::string::npos);
    EXPECT_NE(lineStartingWith(lines, "Sealed Resources"), "");
    auto entitlements = runTool("codesign", {"--display", "--entitlements", "-", "--xml", bundle.path.string()});
    EXPECT_NE(entitlements.standardOutput.find("com.apple.security.app-sandbox"), std::string::npos);
    EXPECT_EQ(runTool("codesign", {"--verify", "--deep", "--strict", bundle.path.string()}, environment).status, 0);

    // Nothing but the ad hoc identity is passed here, so a team, runtime flag or entitlement in
    // the next report could only have been carried over from the signature being replaced. The
    // framework is left alone because it is already signed ad hoc.
    ASSERT_EQ(runTool("codesign", {"--force", "--sign", "-", bundle.path.string()}).status, 0);
    auto after = runTool("codesign", {"--display", "--verbose=4", bundle.path.string()}, environment);
    ASSERT_EQ(after.status, 0) << after.standardError;
    lines = linesOf(after.standardError);
    EXPECT_TRUE(hasLine(lines, "Signature=adhoc"));
    EXPECT_TRUE(hasLine(lines, "TeamIdentifier=not set"));
    EXPECT_EQ(lineStartingWith(lines, "Authority="), "");
    // The closing parenthesis makes this an exact match on the flags: a signature that kept the
    // runtime bit would have 0x10002, the sum of 0x2 and 0x10000, and fail.
    EXPECT_NE(lineStartingWith(lines, "CodeDirectory ").find("flags=0x2(adhoc)"), std::string::npos);
    // Callers look for "runtime" anywhere in the lower-cased report.
    EXPECT_EQ(lowerCase(after.standardError).find("runtime"), std::string::npos) << after.standardError;
    entitlements = runTool("codesign", {"--display", "--entitlements", "-", "--xml", bundle.path.string()});
    // Signed code without entitlements is a success with empty output, unlike unsigned code, where
    // the same query must exit with 1.
    EXPECT_EQ(entitlements.status, 0);
    EXPECT_EQ(entitlements.standardOutput, "");
    EXPECT_EQ(runTool("codesign", {"--verify", "--deep", "--strict", bundle.path.string()}, environment).status, 0);
}

TEST(CodesignToolTest, UnsignedCodeFailsEveryQuery) {
    TemporaryFolder folder;
    auto bundle = makeBundle(folder.path(), "App.app", "com.example.app");
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"--display", "--verbose=4", bundle.path.string()},
             {"--display", "--entitlements", "-", "--xml", bundle.path.string()},
             {"--verify", "--deep", "--strict", "--verbose=4", bundle.path.string()}}) {
        auto result = runTool("codesign", arguments);
        EXPECT_EQ(result.status, 1) << arguments.front();
        EXPECT_NE(result.standardError.find("code object is not signed at all"), std::string::npos);
        EXPECT_EQ(result.standardOutput, "");
    }
}

// One way to spoil a bundle that was validly signed. The reason is matched as a substring of the
// strict check's error output, so entries such as "file added: " stop before the path, which
// differs from run to run.
struct BundleDamage {
    // Becomes the end of the generated test name, so it must be unique in the table and hold only
    // letters, digits or underscores.
    const char* name;
    std::function<void(const BundleFixture&)> damage;
    const char* reason;
    bool strictOnly;  // a problem only the strict check reports
};

class StrictVerificationTest : public ::testing::TestWithParam<BundleDamage> {};

TEST_P(StrictVerificationTest, DeepStrictVerificationFailsWithTheReason) {
    TemporaryFolder folder;
    auto bundle = makeBundle(folder.path(), "App.app", "com.example.app");
    codesign::SigningRequest adHoc;
    adHoc.replaceExisting = true;
    signBundle(bundle, adHoc);
    // Shows that the bundle passes before it is touched, so the failure below can only come from
    // the damage.
    ASSERT_EQ(runTool("codesign", {"--verify", "--deep", "--strict", bundle.path.string()}).status, 0);

    GetParam().damage(bundle);
    auto strict = runTool("codesign", {"--verify", "--deep", "--strict", "--verbose=4", bundle.path.string()});
    EXPECT_EQ(strict.status, 1);
    EXPECT_NE(strict.standardError.find(GetParam().reason), std::string::npos) << strict.standardError;
    auto lenient = runTool("codesign", {"--verify", "--deep", bundle.path.string()});
    // FileAdded has strictOnly false, so the lenient run must also exit with 1; LinkOutOfTheBundle
    // has it true, so the same run must exit with 0.
    EXPECT_EQ(lenient.status, GetParam().strictOnly ? 0 : 1) << lenient.standardError;
}

INSTANTIATE_TEST_SUITE_P(
    Damage, StrictVerificationTest,
    ::testing::Values(
        BundleDamage{"ResourceChanged",
                     [](const BundleFixture& bundle) { writeTextFile(bundle.resource(), "read me too\n"); },
                     "file modified: ", false},
        BundleDamage{"FileAdded",
                     [](const BundleFixture& bundle) { writeTextFile(bundle.path / "Contents/MacOS/extra", "x"); },
                     "file added: ", false},
        BundleDamage{"FileRemoved", [](const BundleFixture& bundle) { std::filesystem::remove(bundle.resource()); },
                     "file missing: ", false},
        BundleDamage{"NestedFrameworkChanged",
                     [](const BundleFixture& bundle) {
                         // The literal is split after \x7f because a hex escape takes in every hex
                         // digit that follows: joined up, the E of ELF would be read as part of
                         // the number.
                         writeTextFile(bundle.frameworkLibrary(),
                                       "\x7f"
                                       "ELF patched",
                                       0755);
                     },
                     "nested code is modified or invalid", false},
        BundleDamage{
            "MainExecutableChanged",
            [](const BundleFixture& bundle) { writeTextFile(bundle.executable(), "#!/bin/sh\nexit 1\n", 0755); },
            "code or signature have been modified", false},
        BundleDamage{"LinkOutOfTheBundle",
                     [](const BundleFixture& bundle) {
                         // The target is resolved from Contents/Resources, where the link sits:
                         // one step up is Contents, two is the bundle, and three is the folder
                         // that holds the bundle, so the link leaves it.
                         std::filesystem::create_directory_symlink("../../..", bundle.path / "Contents/Resources/up");
                         codesign::SigningRequest adHoc;
                         adHoc.replaceExisting = true;
                         // Signing again seals the link itself. Without this the link would be an
                         // addition to the sealed files, and the lenient check would fail too
                         // instead of passing.
                         ASSERT_TRUE(codesign::signCode(bundle.path, adHoc));
                     },
                     "invalid destination for symbolic link", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::testing
