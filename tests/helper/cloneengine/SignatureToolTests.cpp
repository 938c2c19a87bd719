/*
 * Signs fixture clones with the installed codesign program and asks the clone engine to judge the
 * results. SetUp installs the tools under a temporary root, makes a certificate authority with one
 * signing leaf, and trusts that authority before the engine is built on the same system paths.
 * signedClone then makes a bundle and signs it, and each test passes the returned path to the
 * engine's signature, runtime or entitlement checks. The tests thereby hold signing and checking
 * to one output format: a change to what codesign prints can fail them even if the engine is
 * untouched.
 */
#include <gtest/gtest.h>

#include "helper/shared/ProcessCommandRunner.h"
#include "platform/system/SystemTools.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"
#include "tests/support/CodeSigningSupport.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using protocol::HelperErrorCode;
using namespace testing;

constexpr char cloneIdentifier[] = "com.ostry.velma.clone.0123abcd89ab4def";

// Fixture clones signed by our codesign program, checked by the engine through the same
// program: the checks see nothing but what it prints.
class SignatureToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto paths = root_.systemPaths();
        velmar::testing::installTools(paths);
        authority_ = velmar::testing::makeCertificateAuthority(keys_.path(), "authority");
        leaf_ = velmar::testing::makeSigningLeaf(authority_, keys_.path(), "leaf", "KQ3ZT7MWP5");
        velmar::testing::installTrustAnchor(paths, authority_.certificate);
        // The temporary root also serves as the home folder, and 501 and 20 are the user and group
        // ids given to the engine. A real process runner is used here, where the preflight tests
        // use a scripted one.
        engine_ = makeEngine(root_.path(), 501, 20, std::make_shared<ProcessCommandRunner>(SystemTools(paths)), paths);
    }

    // A clone bundle with an ELF main executable, signed with the given codesign arguments.
    fsys::path signedClone(const std::string& name, std::vector<std::string> signingArguments) {
        auto bundle = makeBundle(root_.path() / (name + ".app"),
                                 {.bundleIdentifier = cloneIdentifier, .payload = PayloadKind::elf});
        // The caller's arguments go between --force and the bundle path, so {"--sign", "-"} for
        // "Resigned" runs codesign --force --sign - on Resigned.app under the root.
        std::vector<std::string> command{(root_.systemPaths().toolsFolder() / "codesign").string(), "--force"};
        command.insert(command.end(), signingArguments.begin(), signingArguments.end());
        command.push_back(bundle.string());
        // The variable points codesign at the same root that holds the tools and the trust anchor,
        // so signing and checking work on one system tree.
        auto signedBundle =
            velmar::testing::runCommand(command, {"VELMAR_SYSTEM_ROOT=" + root_.path().string()});
        // A failed signing is recorded without stopping the test, because a fatal assertion cannot
        // be used in a function that returns a value.
        EXPECT_EQ(signedBundle.status, 0) << signedBundle.standardError;
        return bundle;
    }

    // The file name is fixed, so a second call in one test overwrites the first file. That works
    // because signedClone has finished signing before the next call is made.
    fsys::path entitlementsFile(const plist::Dictionary& entitlements) {
        auto file = keys_.path() / "entitlements.plist";
        writeInfoPlist(file, entitlements);
        return file;
    }

    velmar::testing::TemporaryRoot root_;
    velmar::testing::TemporaryFolder keys_;
    velmar::testing::CertificateFiles authority_, leaf_;
    // Declared last and so destroyed first, while the folders and the runner's paths it was built
    // on still exist.
    std::unique_ptr<CloneEngine> engine_;
};

TEST_F(SignatureToolTest, AReSignedCloneIsPurelyAdHoc) {
    auto clone = signedClone("Resigned", {"--sign", "-"});
    auto pure = engine_->verifyPureAdHocSignature(clone);
    EXPECT_TRUE(pure.hasValue()) << pure.error().displayText();
    auto verified = engine_->verifyCloneSignature(clone, cloneIdentifier);
    EXPECT_TRUE(verified.hasValue()) << verified.error().displayText();
    EXPECT_FALSE(*engine_->usesHardenedRuntime(clone));
    // A signature without entitlements reads as an empty dictionary, not as a failed read.
    EXPECT_TRUE(engine_->readEntitlements(clone)->empty());
}

TEST_F(SignatureToolTest, ATeamSignatureIsRefusedByBothChecks) {
    auto clone = signedClone("Team", {"--sign", leaf_.certificate.string(), "--key", leaf_.key.string()});
    auto pure = engine_->verifyPureAdHocSignature(clone);
    ASSERT_FALSE(pure.hasValue());
    EXPECT_EQ(pure.error().message, "应用代码对象不是纯 ad-hoc 签名。");
    auto verified = engine_->verifyCloneSignature(clone, cloneIdentifier);
    ASSERT_FALSE(verified.hasValue());
    EXPECT_EQ(verified.error().message, "分身不是无 Team ID 的 ad-hoc 签名。");
    // The detail carries what codesign printed, so the team given to the leaf in SetUp must turn
    // up in it unchanged.
    EXPECT_NE(verified.error().detail->find("TeamIdentifier=KQ3ZT7MWP5"), std::string::npos);
}

TEST_F(SignatureToolTest, ARuntimeFlagIsRefusedAsNotPurelyAdHoc) {
    auto clone = signedClone("Runtime", {"--sign", "-", "--options", "runtime"});
    // The signature still has no certificate behind it; the runtime option alone is enough to fail
    // the pure check.
    EXPECT_TRUE(*engine_->usesHardenedRuntime(clone));
    auto pure = engine_->verifyPureAdHocSignature(clone);
    ASSERT_FALSE(pure.hasValue());
    EXPECT_EQ(pure.error().code, HelperErrorCode::verificationFailed);
}

TEST_F(SignatureToolTest, EntitlementsAreRefusedAsNotPurelyAdHocAndJudgedByThePolicyForClones) {
    auto kept = signedClone("Sandboxed", {"--sign", "-", "--entitlements",
                                          entitlementsFile({{"com.apple.security.app-sandbox", true}}).string()});
    // The same bundle fails the pure check and passes the clone check: the first wants no
    // entitlements at all, the second accepts those that the entitlement policy keeps.
    EXPECT_EQ(engine_->readEntitlements(kept)->size(), 1u);
    EXPECT_FALSE(engine_->verifyPureAdHocSignature(kept).hasValue());
    EXPECT_TRUE(engine_->verifyCloneSignature(kept, cloneIdentifier).hasValue());

    auto refused = signedClone("Extension", {"--sign", "-", "--entitlements",
                                             entitlementsFile({{"com.apple.developer.system-extension.install", true}})
                                                 .string()});
    // This key is bound to the development team, and the code is the one classifyEntitlements
    // gives for it, so the clone check reports the policy's refusal rather than a general
    // verification failure.
    auto verified = engine_->verifyCloneSignature(refused, cloneIdentifier);
    ASSERT_FALSE(verified.hasValue());
    EXPECT_EQ(verified.error().code, HelperErrorCode::restrictedEntitlement);
}

TEST_F(SignatureToolTest, DeepVerificationNoticesAChangedFile) {
    auto clone = signedClone("Changed", {"--sign", "-"});
    // Passing first shows that the signature was valid, so the failure below can only come from
    // the added file.
    EXPECT_TRUE(engine_->verifyCodeSignature(clone, HelperErrorCode::verificationFailed).hasValue());
    // The signature seals the list of resources, so a new file breaks it even though no signed
    // file was altered.
    velmar::testing::writeTextFile(clone / "Contents/Resources/added.txt", "not sealed");
    auto verified = engine_->verifyCodeSignature(clone, HelperErrorCode::verificationFailed);
    ASSERT_FALSE(verified.hasValue());
    EXPECT_EQ(verified.error().message, "应用代码签名验证失败。");
    EXPECT_EQ(verified.error().diagnostic->command, "codesign");
    EXPECT_NE(verified.error().diagnostic->exitCode, 0);
}

}  // namespace
}  // namespace velmar::helper
