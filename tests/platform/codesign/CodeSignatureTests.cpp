/*
 * Signs lone files and bundles on disk, alters one thing, and checks that the signer or the
 * verifier answers as expected. Signing tests look for a refusal with its reason; verification
 * tests first confirm that the untouched code passes, so that a later failure is due to the
 * change. The last part covers the caching checker and the watched anchors folder, where an
 * earlier answer has to be given up once the bundle or the anchors change. Parameterized tables
 * supply the change and, where it matters, part of the expected error text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "platform/codesign/CodeVerifier.h"
#include "platform/codesign/RequirementCheck.h"
#include "platform/codesign/SignatureStore.h"
#include "platform/fs/FileOps.h"
#include "tests/platform/codesign/CodeFixtures.h"
#include "tests/support/TestSupport.h"

namespace velmar::testing {
namespace {

// The requirement the application sets for the installed daemon and launcher.
std::string componentRequirement(const std::string& identifier) {
    return "identifier \"" + identifier +
           "\" and anchor apple generic and certificate leaf[subject.OU] = \"KQ3ZT7MWP5\"";
}

TEST(LoneFileSignatureTest, SignatureTravelsInExtendedAttributesAndCoversTheContents) {
    const auto& identities = signingIdentities();
    TemporaryFolder folder;
    auto program = folder.path() / "VelmarHelper";
    writeTextFile(program,
                  std::string("\x7f"
                              "ELF daemon",
                              11),
                  0755);
    auto identity = identities.load(identities.teamLeaf);
    codesign::SigningRequest request;
    request.identity = &identity;
    // A lone file has no Info.plist to take an identifier from, so the request names it, and the
    // requirement below compares this text.
    request.identifier = "com.ostry.velma.helper";
    ASSERT_TRUE(codesign::signCode(program, request));

    EXPECT_TRUE(fs::getAttribute(program, codesign::signatureattribute::codeDirectory));
    EXPECT_TRUE(fs::getAttribute(program, codesign::signatureattribute::cms));
    auto info = codesign::verifyCode(program, identities.anchors());
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->format, "ELF");
    EXPECT_TRUE(
        codesign::satisfiesRequirement(program, componentRequirement("com.ostry.velma.helper"), identities.anchors()));
    // Same file and same signer, other identifier: this shows that the identifier is really
    // compared and that the certificate alone does not satisfy the requirement.
    EXPECT_FALSE(codesign::satisfiesRequirement(program, componentRequirement("com.ostry.velma.gatekeeper"),
                                                identities.anchors()));

    // The new contents are 13 bytes long instead of 11 and still begin like an ELF file, so the
    // refusal does not rest on the format.
    writeTextFile(program,
                  std::string("\x7f"
                              "ELF replaced",
                              13),
                  0755);
    EXPECT_FALSE(codesign::verifyCode(program, identities.anchors()));
}

struct SigningRefusal {
    const char* name;
    // Runs on the fresh bundle just before signing. An ASSERT in it returns from the lambda alone,
    // so the test body still goes on.
    std::function<void(const BundleFixture&)> prepare;
    bool replaceExisting;
    const char* reason;
};

class SigningRefusalTest : public ::testing::TestWithParam<SigningRefusal> {};

TEST_P(SigningRefusalTest, BundleIsLeftUnsigned) {
    TemporaryFolder folder;
    auto bundle = makeBundle(folder.path(), "App.app", "com.example.app");
    GetParam().prepare(bundle);
    codesign::SigningRequest request;
    request.replaceExisting = GetParam().replaceExisting;
    // The trailing underscore is needed because signed is a C++ keyword.
    auto signed_ = codesign::signCode(bundle.path, request);
    ASSERT_FALSE(signed_);
    EXPECT_NE(signed_.error().message.find(GetParam().reason), std::string::npos) << signed_.error().message;
}

void setExecutableName(const BundleFixture& bundle, const std::string& name) {
    auto info = plist::readFile(bundle.path / "Contents/Info.plist");
    // insert_or_assign overwrites the name makeBundle wrote; emplace would leave "Main" in place.
    // The dictionary is edited inside info, which is then written back whole.
    info->as<plist::Dictionary>()->insert_or_assign("CFBundleExecutable", name);
    ASSERT_TRUE(plist::writeXmlFileAtomically(bundle.path / "Contents/Info.plist", *info));
}

// The last three rows allow replacing, so an existing signature cannot be the reason for refusal.
// The path ../Resources/readme.txt starts from Contents/MacOS and reaches a file that makeBundle
// did write, so that row fails over the name and not over a missing executable.
INSTANTIATE_TEST_SUITE_P(
    Refusals, SigningRefusalTest,
    ::testing::Values(
        SigningRefusal{"AlreadySignedWithoutForce",
                       [](const BundleFixture& bundle) { ASSERT_TRUE(codesign::signCode(bundle.path, adHoc())); },
                       false, "is already signed"},
        SigningRefusal{"MainExecutableMissing",
                       [](const BundleFixture& bundle) { std::filesystem::remove(bundle.executable()); }, true,
                       "main executable missing"},
        SigningRefusal{"ExecutableNameLeavesTheFolder",
                       [](const BundleFixture& bundle) { setExecutableName(bundle, "../Resources/readme.txt"); }, true,
                       "unsafe executable name"},
        SigningRefusal{"NamedPipeInside",
                       [](const BundleFixture& bundle) {
                           // A pipe is neither a regular file, a folder nor a link, so the seal
                           // has no kind of entry for it.
                           ASSERT_EQ(::mkfifo((bundle.path / "Contents/Resources/pipe").c_str(), 0644), 0);
                       },
                       true, "unsupported file type"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NestedSignatureTest, NestedFileSignatureIsPartOfTheBundleSeal) {
    TemporaryFolder folder;
    auto bundle = makeBundle(folder.path(), "Clone.app", "com.example.clone");
    auto payload = bundle.path / "Contents/MacOS/Payload";
    writeTextFile(payload, "#!/bin/sh\nexit 0\n", 0755);
    ASSERT_TRUE(codesign::signCode(payload, adHoc()));
    signBundle(bundle, adHoc());
    // Empty anchors are enough here, as an ad hoc signature has no certificate chain to check.
    ASSERT_TRUE(codesign::verifyCode(bundle.path, {}));

    // Taking the payload's signature away changes the bundle, although its bytes are the same.
    ASSERT_TRUE(fs::removeAttribute(payload, codesign::signatureattribute::codeDirectory));
    auto verified = codesign::verifyCode(bundle.path, {});
    ASSERT_FALSE(verified);
    EXPECT_NE(verified.error().message.find("file modified: " + payload.string()), std::string::npos)
        << verified.error().message;
}

TEST(ResourceSealTest, FileNamesThatNeedEscapingKeepTheirPlaceInTheSeal) {
    TemporaryFolder folder;
    auto bundle = makeBundle(folder.path(), "App.app", "com.example.app");
    // The ampersand, angle brackets and quotes have to come back unchanged from the XML seal, or
    // verification would look for a file of another name.
    auto awkward = bundle.path / "Contents/Resources/R&D <draft> \"v2\".txt";
    writeTextFile(awkward, "draft\n");
    writeTextFile(bundle.path / "Contents/Resources/zh-Hans.lproj/说明.txt", "说明\n");
    std::filesystem::create_symlink("R&D <draft> \"v2\".txt", bundle.path / "Contents/Resources/latest & greatest");
    signBundle(bundle, adHoc());
    ASSERT_TRUE(codesign::verifyCode(bundle.path, {}));

    // "draft" and "final" have the same length, so the file size gives nothing away and the
    // content hash has to find the edit.
    writeTextFile(awkward, "final\n");
    auto verified = codesign::verifyCode(bundle.path, {});
    ASSERT_FALSE(verified);
    EXPECT_NE(verified.error().message.find("file modified: " + awkward.string()), std::string::npos)
        << verified.error().message;

    // A name that XML cannot carry unchanged is refused rather than sealed wrongly.
    writeTextFile(bundle.path / "Contents/Resources/line\rbreak", "x");
    // An XML reader turns a bare carriage return into a line feed, so the sealed name would no
    // longer match the one on disk.
    auto signed_ = codesign::signCode(bundle.path, adHoc());
    ASSERT_FALSE(signed_);
    EXPECT_NE(signed_.error().message.find("unsupported file name"), std::string::npos) << signed_.error().message;
}

struct UnsealableText {
    const char* what;
    std::string text;
};

class UnsealableTextTest : public ::testing::TestWithParam<UnsealableText> {};

// Names and link targets that are not well-formed UTF-8, or hold a character XML cannot
// carry, are refused for both entry kinds.
TEST_P(UnsealableTextTest, IsRefusedAsFileNameAndAsLinkTarget) {
    const auto& text = GetParam().text;
    {
        // Each entry kind gets a folder of its own: a leftover bad file name could be refused
        // first and hide the answer for the link.
        TemporaryFolder folder;
        auto bundle = makeBundle(folder.path(), "App.app", "com.example.app");
        writeTextFile(bundle.path / "Contents/Resources" / ("name" + text), "x");
        auto signed_ = codesign::signCode(bundle.path, adHoc());
        ASSERT_FALSE(signed_);
        EXPECT_NE(signed_.error().message.find("unsupported file name"), std::string::npos) << signed_.error().message;
    }
    {
        TemporaryFolder folder;
        auto bundle = makeBundle(folder.path(), "App.app", "com.example.app");
        // The target does not have to exist; its text is what gets sealed. The link's own name is
        // plain, so the target is the one fault.
        std::filesystem::create_symlink("target" + text, bundle.path / "Contents/Resources/link");
        auto signed_ = codesign::signCode(bundle.path, adHoc());
        ASSERT_FALSE(signed_);
        EXPECT_NE(signed_.error().message.find("unsupported link target"), std::string::npos)
            << signed_.error().message;
    }
}

// The first five texts are not well-formed UTF-8; the last three are, but stand for characters XML
// 1.0 does not allow. None holds a zero byte, where a std::string made from a literal would end.
INSTANTIATE_TEST_SUITE_P(
    Texts, UnsealableTextTest,
    ::testing::Values(UnsealableText{"StrayContinuationByte", "\x80"}, UnsealableText{"CutShort", "\xe4\xb8"},
                      UnsealableText{"Overlong", "\xc0\xaf"}, UnsealableText{"Surrogate", "\xed\xa0\x80"},
                      UnsealableText{"PastUnicode", "\xf4\x90\x80\x80"},
                      UnsealableText{"NonCharacterFFFE", "\xef\xbf\xbe"},
                      UnsealableText{"NonCharacterFFFF", "\xef\xbf\xbf"}, UnsealableText{"Escape", "\x1b"}),
    [](const auto& info) { return std::string(info.param.what); });

struct SignaturePartTampering {
    const char* name;
    const char* part;
    const char* reason;
};

class SignaturePartTest : public ::testing::TestWithParam<SignaturePartTampering> {};

TEST_P(SignaturePartTest, IdentitySignatureNoticesEditedParts) {
    const auto& identities = signingIdentities();
    TemporaryFolder folder;
    auto bundle = makeBundle(folder.path(), "App.app", "com.example.app");
    auto identity = identities.load(identities.teamLeaf);
    codesign::SigningRequest request = adHoc();
    // With an identity set, the request also yields a CMS signature, the third part under test.
    // The identity is declared before the request because the request points to it.
    request.identity = &identity;
    signBundle(bundle, request);
    ASSERT_TRUE(codesign::verifyCode(bundle.path, identities.anchors()));

    auto part = bundle.path / "Contents/_CodeSignature" / GetParam().part;
    // Compared as std::string so that the text counts, not the pointer. The CMS part is removed,
    // while the other two get one extra line feed.
    if (std::string(GetParam().part) == codesign::signaturefile::cms) {
        std::filesystem::remove(part);
    } else {
        writeTextFile(part, readTextFile(part) + "\n");
    }
    auto verified = codesign::verifyCode(bundle.path, identities.anchors());
    ASSERT_FALSE(verified);
    EXPECT_NE(verified.error().message.find(GetParam().reason), std::string::npos) << verified.error().message;
}

// The reasons follow the chain of hashes: the CMS signature covers CodeDirectory, and
// CodeDirectory holds the hash of CodeResources. An edited CodeDirectory therefore fails at the
// signature, while an edited CodeResources leaves the signature intact and fails at the hash.
INSTANTIATE_TEST_SUITE_P(
    Parts, SignaturePartTest,
    ::testing::Values(SignaturePartTampering{"CodeDirectory", "CodeDirectory", "invalid signature"},
                      SignaturePartTampering{"CodeResources", "CodeResources", "invalid resource directory"},
                      SignaturePartTampering{"CodeSignature", "CodeSignature", "CMS signature is missing"}),
    [](const auto& info) { return std::string(info.param.name); });

struct CacheInvalidation {
    const char* name;
    std::function<void(const BundleFixture&, const TemporaryRoot&)> change;
};

class CachedCheckTest : public ::testing::TestWithParam<CacheInvalidation> {};

TEST_P(CachedCheckTest, KeptAnswerIsDroppedWhenWhatItDependedOnChanges) {
    const auto& identities = signingIdentities();
    TemporaryRoot root;
    installTrustAnchor(root.systemPaths(), identities.trustedAuthority.certificate);
    auto bundle = makeBundle(root.path(), "Velmar.app", "com.ostry.velma");
    auto identity = identities.load(identities.teamLeaf);
    codesign::SigningRequest request = adHoc();
    request.identity = &identity;
    signBundle(bundle, request);

    auto requirement = codesign::Requirement::compile(componentRequirement("com.ostry.velma"));
    ASSERT_TRUE(requirement);
    codesign::CachingCodeRequirementChecker checker(*requirement, root.systemPaths().codesignAnchorsFolder());
    // The first call works out the answer and the second can use the kept one. Without them the
    // final check would start fresh and say nothing about dropping an answer.
    ASSERT_TRUE(checker.checkExecutable(bundle.executable()));
    ASSERT_TRUE(checker.checkExecutable(bundle.executable()));

    GetParam().change(bundle, root);
    EXPECT_FALSE(checker.checkExecutable(bundle.executable()));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, CachedCheckTest,
    ::testing::Values(CacheInvalidation{"ResourceEdited",
                                        [](const BundleFixture& bundle, const TemporaryRoot&) {
                                            // The new text has 8 bytes like the old one, so the
                                            // size alone does not show the edit.
                                            writeTextFile(bundle.resource(), "changed\n");
                                        }},
                      CacheInvalidation{"FileAdded",
                                        [](const BundleFixture& bundle, const TemporaryRoot&) {
                                            // No sealed file changes here; the checker has to
                                            // notice a file the seal does not list.
                                            writeTextFile(bundle.path / "Contents/Resources/extra.txt", "extra\n");
                                        }},
                      CacheInvalidation{"NestedFrameworkEdited",
                                        [](const BundleFixture& bundle, const TemporaryRoot&) {
                                            writeTextFile(bundle.frameworkLibrary(),
                                                          "\x7f"
                                                          "ELF changed",
                                                          0755);
                                        }},
                      CacheInvalidation{"AnchorRemoved",
                                        [](const BundleFixture&, const TemporaryRoot& root) {
                                            std::filesystem::remove_all(root.systemPaths().codesignAnchorsFolder());
                                        }},
                      CacheInvalidation{"AnchorRewrittenInPlace",
                                        [](const BundleFixture&, const TemporaryRoot& root) {
                                            const auto& authorities = signingIdentities();
                                            // Same file name, other certificate: a listing of the
                                            // folder's names looks unchanged, so the file itself
                                            // has to be watched too.
                                            writeTextFile(root.systemPaths().codesignAnchorsFolder() /
                                                              authorities.trustedAuthority.certificate.filename(),
                                                          readTextFile(authorities.untrustedAuthority.certificate));
                                        }},
                      CacheInvalidation{"AnchorMadeWritableByOthers",
                                        [](const BundleFixture&, const TemporaryRoot& root) {
                                            // The certificate stays the same and just its mode
                                            // changes: an anchor that other users can write no
                                            // longer counts.
                                            std::filesystem::permissions(
                                                root.systemPaths().codesignAnchorsFolder() /
                                                    signingIdentities().trustedAuthority.certificate.filename(),
                                                std::filesystem::perms(0666));
                                        }},
                      CacheInvalidation{"AnchorsFolderReplaced",
                                        [](const BundleFixture&, const TemporaryRoot& root) {
                                            const auto folder = root.systemPaths().codesignAnchorsFolder();
                                            // The old folder lives on under another name with the
                                            // first certificate in it, so a checker that held on
                                            // to that folder instead of its path would miss the
                                            // change.
                                            std::filesystem::rename(folder, folder.parent_path() / "old-anchors");
                                            installTrustAnchor(root.systemPaths(),
                                                               signingIdentities().untrustedAuthority.certificate);
                                        }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WatchedTrustAnchors, ParsesTheFolderAgainOnlyOnceItChanges) {
    const auto& identities = signingIdentities();
    TemporaryRoot root;
    installTrustAnchor(root.systemPaths(), identities.trustedAuthority.certificate);
    codesign::WatchedTrustAnchors watched(root.systemPaths().codesignAnchorsFolder());
    auto first = watched.current();
    ASSERT_TRUE(first) << first.error().message;
    auto again = watched.current();
    ASSERT_TRUE(again);
    // Equal addresses show that the same parsed object was handed out, where equal digests would
    // also fit a second parse.
    EXPECT_EQ(first->get(), again->get()) << "an unchanged folder is not parsed again";

    installTrustAnchor(root.systemPaths(), identities.untrustedAuthority.certificate);
    auto changed = watched.current();
    ASSERT_TRUE(changed);
    EXPECT_NE((*changed)->digest(), (*first)->digest());
    auto direct = codesign::TrustAnchors::loadFolder(root.systemPaths().codesignAnchorsFolder());
    ASSERT_TRUE(direct);
    EXPECT_EQ((*changed)->digest(), direct->digest());
}

TEST(CachedCheckTest, ExecutableThatIsNotTheRunningOneIsRefused) {
    TemporaryRoot root;
    auto bundle = makeBundle(root.path(), "Velmar.app", "com.ostry.velma");
    signBundle(bundle, adHoc());
    // No anchor is installed and the signature is ad hoc, so the requirement asks for the
    // identifier alone.
    auto requirement = codesign::Requirement::compile("identifier \"com.ostry.velma\"");
    ASSERT_TRUE(requirement);
    codesign::CachingCodeRequirementChecker checker(*requirement, root.systemPaths().codesignAnchorsFolder());
    auto status = fs::statPath(bundle.executable());
    ASSERT_TRUE(status);
    ASSERT_TRUE(checker.checkExecutable(bundle.executable(), fs::identityOf(*status)));
    // Path, device and contents are right; just the inode is off by one, as if another file were
    // the one running, so the refusal has to come from comparing identities.
    EXPECT_FALSE(checker.checkExecutable(bundle.executable(), fs::FileIdentity{status->device, status->inode + 1}));
}

}  // namespace
}  // namespace velmar::testing
