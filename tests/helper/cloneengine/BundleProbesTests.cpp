/*
 * Runs the helper's bundle probes, label reader and small file helpers against real folders and
 * checks both answers and failures. Tests build their own temporary folder, arrange bundles, links
 * or attributes in it, and then call one function. Many cases differ from an accepted one in a
 * single point, so that a refusal can be put down to that point. Where a failure is compared
 * whole, its code, message and detail are all part of what callers may rely on. The label tests go
 * through a CloneEngine built by a fixture; the others call free functions directly.
 */
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include <gtest/gtest.h>

#include <fcntl.h>

#include "helper/cloneengine/BundleProbes.h"
#include "helper/shared/FileUtilities.h"
#include "helper/cloneengine/SignableCodeItems.h"
#include "platform/fs/FileOps.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using protocol::HelperErrorCode;
using protocol::HelperFailure;
using namespace testing;

// The string is built from the whole range, so its length counts zero bytes too, such as the last
// byte of the thin64 case below.
void writeBytes(const fsys::path& file, std::initializer_list<std::uint8_t> bytes) {
    velmar::testing::writeTextFile(file, std::string(bytes.begin(), bytes.end()));
}

// --- Names, versions and identities ----------------------------------------------------------------

struct ComponentCase {
    std::string text;
    bool safe;
};

class SafeComponentTest : public ::testing::TestWithParam<ComponentCase> {};

TEST_P(SafeComponentTest, AllowsAnySingleComponent) { EXPECT_EQ(isSafePathComponent(GetParam().text), GetParam().safe); }

// The last case passes the length 3 explicitly. Without it the text would stop at the zero byte
// and become plain "a", which is an accepted component. Leading dots, spaces and a newline are
// accepted; an empty text, the two dot entries, a slash and a zero byte are not.
INSTANTIATE_TEST_SUITE_P(Texts, SafeComponentTest,
                         ::testing::Values(ComponentCase{"a.b", true}, ComponentCase{".hidden", true},
                                           ComponentCase{"with space\n", true}, ComponentCase{"", false},
                                           ComponentCase{".", false}, ComponentCase{"..", false},
                                           ComponentCase{"a/b", false}, ComponentCase{std::string("a\0b", 3), false}));

TEST(BundleProbes, ShortVersionIsTrimmedTextOrNothing) {
    velmar::testing::TemporaryFolder folder;
    // Rewrites the plist on each call, so one case leaves nothing behind for the next. The result
    // has two layers: the outer one says whether the plist could be read, the inner one whether it
    // held a usable version.
    auto versionOf = [&](plist::Value version) {
        writeInfoPlist(folder.path() / "Contents/Info.plist", {{"CFBundleShortVersionString", std::move(version)}});
        return readShortVersion(folder.path());
    };
    EXPECT_EQ(*versionOf(" 3.1\n"), "3.1");
    // Trimming leaves nothing of three spaces, and that counts as having no version rather than as
    // an empty one. It is still a successful read.
    EXPECT_EQ(*versionOf("   "), std::nullopt);
    // A number is not turned into text: the integer 3 gives no version, not "3".
    EXPECT_EQ(*versionOf(plist::Value(std::int64_t(3))), std::nullopt);

    // This plist parses, but its root is an array and has no keys to look up. That is a failure
    // naming the file, unlike a dictionary whose version is merely unusable.
    auto array = *plist::toXml(plist::Value(plist::Array{}));
    velmar::testing::writeTextFile(folder.path() / "Contents/Info.plist", array);
    EXPECT_EQ(readShortVersion(folder.path()).error(),
              (HelperFailure{HelperErrorCode::unsupportedStructure, "无法读取应用版本信息。",
                             (folder.path() / "Contents/Info.plist").string(), {}}));
}

TEST(BundleProbes, SourceIdentityRefusesALinkToTheFolder) {
    velmar::testing::TemporaryFolder folder;
    fsys::create_directory(folder.path() / "Real.app");
    fsys::create_directory_symlink(folder.path() / "Real.app", folder.path() / "Link.app");
    // The same folder is asked for twice, once by its own path and once through a link. The first
    // answer must carry the folder's inode; the second must be refused even though the link
    // resolves to that very folder, and the detail names the link, not its target.
    auto identity = sourceDirectoryIdentity(folder.path() / "Real.app");
    ASSERT_TRUE(identity.hasValue());
    EXPECT_EQ(identity->inode, fs::statPath(folder.path() / "Real.app")->inode);
    EXPECT_EQ(sourceDirectoryIdentity(folder.path() / "Link.app").error(),
              (HelperFailure{HelperErrorCode::sourceUnavailable, "来源应用目录不可用或已被替换。",
                             (folder.path() / "Link.app").string(), {}}));
}

// --- Code files and bundles -------------------------------------------------------------------------

TEST(BundleProbes, RecognisesObjectFilesByTheirFirstFourBytes) {
    velmar::testing::TemporaryFolder folder;
    const auto f = folder.path();
    writeBytes(f / "thin64", {0xcf, 0xfa, 0xed, 0xfe, 0x07, 0x00});
    writeBytes(f / "universal", {0xca, 0xfe, 0xba, 0xbe});
    // The first three bytes of thin64 without the fourth. A file too short to decide on is simply
    // not code, which is a normal answer and not a read failure.
    writeBytes(f / "short", {0xcf, 0xfa, 0xed});
    velmar::testing::writeTextFile(f / "script", "#!/bin/sh\n");
    // ELF files count as code too, whatever the probe's name suggests; the scan for signable items
    // below relies on that for its payloads.
    fsys::copy_file(VELMAR_TEST_ELF_PAYLOAD, f / "elf");
    for (auto [name, code] : {std::pair{"thin64", true}, {"universal", true}, {"elf", true}, {"short", false},
                              {"script", false}}) {
        auto result = isMachOFile(f / name);
        ASSERT_TRUE(result.hasValue()) << name;
        EXPECT_EQ(*result, code) << name;
    }
    // A file that cannot be opened gives a failure. Answering false here would let a caller take
    // an unreadable file for one that holds no code.
    EXPECT_EQ(isMachOFile(f / "missing").error().code, HelperErrorCode::internalFailure);
}

TEST(BundleProbes, ABundleNeedsAnInfoPlistThatNamesAPresentExecutable) {
    velmar::testing::TemporaryFolder folder;
    const auto nested = makeBundle(folder.path() / "Nested.bundle");
    EXPECT_TRUE(looksLikeApplicationBundle(nested));

    // The flat layout has the plist and the executable directly in the bundle folder, without
    // Contents or MacOS.
    const auto flat = folder.path() / "Flat.bundle";
    writeInfoPlist(flat / "Info.plist", {{"CFBundleExecutable", "tool"}});
    velmar::testing::writeTextFile(flat / "tool", "x");
    EXPECT_TRUE(looksLikeApplicationBundle(flat));

    // Taken from Contents/MacOS, "../MacOS/tool" leads back to the file written here. The
    // executable is therefore present, and the bundle is refused for the name, which is more than
    // a single path component.
    const auto escaping = folder.path() / "Escaping.bundle";
    writeInfoPlist(escaping / "Contents/Info.plist", {{"CFBundleExecutable", "../MacOS/tool"}});
    velmar::testing::writeTextFile(escaping / "Contents/MacOS/tool", "x");
    EXPECT_FALSE(looksLikeApplicationBundle(escaping));

    // The linked plist is valid and the executable it names exists, so the link in place of a
    // regular Info.plist is what rules this bundle out.
    const auto linked = folder.path() / "Linked.bundle";
    writeInfoPlist(folder.path() / "elsewhere.plist", {{"CFBundleExecutable", "tool"}});
    fsys::create_directories(linked / "Contents/MacOS");
    fsys::create_symlink(folder.path() / "elsewhere.plist", linked / "Contents/Info.plist");
    velmar::testing::writeTextFile(linked / "Contents/MacOS/tool", "x");
    EXPECT_FALSE(looksLikeApplicationBundle(linked));

    EXPECT_FALSE(looksLikeApplicationBundle(folder.path() / "Missing.bundle"));
}

TEST(SignableCodeItems, FindsNestedCodeAndNothingElse) {
    velmar::testing::TemporaryFolder folder;
    // The payload has to be a real ELF file, because a code file is recognised by its content and
    // would otherwise be passed over.
    const auto app = makeBundle(folder.path() / "Sample.app", {.payload = PayloadKind::elf});
    const auto contents = app / "Contents";
    const auto framework = contents / "Frameworks/Kit.framework";
    fsys::create_directories(framework / "Versions/A");
    fsys::copy_file(VELMAR_TEST_ELF_PAYLOAD, framework / "Versions/A/Kit");
    // Following this link would add Versions/Current/Kit as a further path for the same file, and
    // the comparison below would fail.
    fsys::create_directory_symlink("A", framework / "Versions/Current");
    // Without an Info.plist this folder is no bundle, so it is not an item itself, yet the code
    // file inside it still has to be found.
    const auto plain = contents / "Resources/Plain.bundle";
    fsys::create_directories(plain);
    fsys::copy_file(VELMAR_TEST_ELF_PAYLOAD, plain / "inner");
    // The extension is in upper case, and the plug-in must be found all the same. It is listed as
    // a bundle; its own executable is not expected as a separate item.
    const auto plugin = makeBundle(contents / "PlugIns/Extra.APPEX");
    velmar::testing::writeTextFile(contents / "Resources/notes.txt", "text");
    writeInfoPlist(contents / "Resources/data.plist", {{"a", "b"}});

    auto items = signableCodeItems(app);
    ASSERT_TRUE(items.hasValue()) << items.error().displayText();
    // Collected into a set because this test makes no demand on the order of the items.
    std::set<fsys::path> found(items->begin(), items->end());
    EXPECT_EQ(found, (std::set<fsys::path>{contents / "MacOS/Sample", framework, framework / "Versions/A/Kit",
                                           plain / "inner", plugin}));
    // A missing application gives an empty list and not a failure, so a caller cannot tell it from
    // one without code.
    EXPECT_TRUE(signableCodeItems(folder.path() / "Missing.app")->empty());
}

// --- Privileged-executable labels ----------------------------------------------------------------------

class PrivilegedLabelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        bundle_ = makeBundle(folder_.path() / "Sample.app");
        engine_ = makeEngine(folder_.path(), 501, 20, std::make_shared<ScriptedCommandRunner>(cleanSignatureResponder));
    }

    // Writes the declaration into the bundle's plist and has the engine read it back from disk.
    // Other keys are kept, and a later call replaces the declaration of an earlier one. Passing
    // nullopt leaves the key as it is and does not remove it, so it stands for "no declaration"
    // only before the first real one.
    EngineResult<std::vector<std::string>> labelsFor(std::optional<plist::Value> declaration) {
        auto info = *plist::readFile(bundle_ / "Contents/Info.plist");
        // A reference into info, so the change below is made in place and info has to live until
        // the plist is written.
        auto& dictionary = *info.as<plist::Dictionary>();
        if (declaration) dictionary["SMPrivilegedExecutables"] = *declaration;
        writeInfoPlist(bundle_ / "Contents/Info.plist", dictionary);
        return engine_->privilegedExecutableLabels(bundle_);
    }

    void placeHelper(const std::string& label) {
        velmar::testing::writeTextFile(bundle_ / "Contents/Library/LaunchServices" / label, "x");
    }

    // Declared first and so destroyed last: the engine and the bundle path are gone before the
    // folder is.
    velmar::testing::TemporaryFolder folder_;
    fsys::path bundle_;
    std::unique_ptr<CloneEngine> engine_;
};

TEST_F(PrivilegedLabelsTest, ValidLabelsComeBackSorted) {
    // An application that declares nothing is fine and has no labels. An empty declaration, in the
    // next test, is refused.
    EXPECT_TRUE(labelsFor(std::nullopt)->empty());
    // The longest label accepted, 255 bytes; the next test shows 256 refused. The files must exist
    // here, since a label without its file is refused as well.
    const std::string longest(255, 'h');
    for (const auto& label : {std::string("zeta"), std::string("alpha"), longest}) placeHelper(label);
    auto labels = labelsFor(plist::Dictionary{{"zeta", "req"}, {"alpha", "req"}, {longest, "req"}});
    ASSERT_TRUE(labels.hasValue()) << labels.error().displayText();
    EXPECT_EQ(*labels, (std::vector<std::string>{"alpha", longest, "zeta"}));
}

TEST_F(PrivilegedLabelsTest, MalformedDeclarationsAreRefused) {
    const std::string message = "应用的特权安装组件声明格式无效。";
    // With a declaration of the wrong type there is no label to blame, so the detail stays empty.
    EXPECT_EQ(labelsFor(plist::Array{}).error(), (HelperFailure{HelperErrorCode::unsupportedStructure, message, {}, {}}));
    EXPECT_EQ(labelsFor(plist::Dictionary{}).error().detail, std::nullopt);
    const std::string tooLong(256, 'h');
    // No helper file is placed for these labels, yet the failure is about the declaration's
    // format. The name is therefore judged before a file is looked for.
    for (const auto& label : {std::string("."), std::string("a/b"), tooLong}) {
        auto refused = labelsFor(plist::Dictionary{{label, "req"}});
        ASSERT_FALSE(refused.hasValue()) << label;
        EXPECT_EQ(refused.error(), (HelperFailure{HelperErrorCode::unsupportedStructure, message, label, {}}));
    }
    // With the file in place, the empty requirement text is the one thing left to refuse.
    placeHelper("helper");
    EXPECT_EQ(labelsFor(plist::Dictionary{{"helper", ""}}).error().detail, "helper");
}

TEST_F(PrivilegedLabelsTest, EveryLabelMustNameARegularFile) {
    const auto services = bundle_ / "Contents/Library/LaunchServices";
    fsys::create_directories(services / "folder");
    velmar::testing::writeTextFile(bundle_ / "Contents/MacOS/real", "x");
    // From LaunchServices two steps up is Contents, so the link reaches the regular file written
    // above. It is refused for being a link, not for a missing target.
    fsys::create_symlink("../../MacOS/real", services / "link");
    for (const char* label : {"missing", "folder", "link"}) {
        auto refused = labelsFor(plist::Dictionary{{label, "req"}});
        ASSERT_FALSE(refused.hasValue()) << label;
        // The detail is the full path here, whereas a badly formed label is reported by its bare
        // text.
        EXPECT_EQ(refused.error(), (HelperFailure{HelperErrorCode::unsupportedStructure,
                                                  "应用声明的特权安装组件无法安全中和。", (services / label).string(), {}}));
    }
}

// --- File helpers ---------------------------------------------------------------------------------------

TEST(FileUtilities, RemovalFollowsNothingAndLinksCountOnlyWhileTheyStayInside) {
    velmar::testing::TemporaryFolder folder;
    const auto f = folder.path() / "bundle";
    velmar::testing::writeTextFile(f / "target", "x");
    velmar::testing::writeTextFile(folder.path() / "outside", "x");
    fsys::create_symlink("nowhere", f / "dangling");
    fsys::create_symlink(folder.path() / "outside", f / "leaving");
    fsys::create_symlink("../outside", f / "climbing");
    fsys::create_symlink("target", f / "inside");
    velmar::testing::writeTextFile(f / "tree/a/b", "x");
    // Removal starts from this open folder and takes names relative to it, so the tests below pass
    // "tree/a" and not an absolute path.
    fs::UniqueFd bundle(::open(f.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    // Links that dangle or lead out of the folder are left alone, and so is a name that does not
    // exist. All of them report success, so the return value does not tell whether something was
    // removed.
    for (const char* kept : {"dangling", "leaving", "climbing", "missing"})
        ASSERT_TRUE(removeItemIfPresent(bundle.get(), kept).hasValue()) << kept;
    // is_symlink looks at the link itself; exists would follow it and call the dangling one
    // absent.
    for (const char* kept : {"dangling", "leaving", "climbing"}) EXPECT_TRUE(fsys::is_symlink(f / kept)) << kept;
    // A link whose target lies inside the folder is removed, but just the link: the target file
    // has to survive.
    ASSERT_TRUE(removeItemIfPresent(bundle.get(), "inside").hasValue());
    EXPECT_FALSE(fsys::is_symlink(f / "inside"));
    EXPECT_TRUE(fsys::exists(f / "target"));
    EXPECT_TRUE(fsys::exists(folder.path() / "outside"));
    ASSERT_TRUE(removeItemIfPresent(bundle.get(), "tree/a").hasValue());
    EXPECT_FALSE(fsys::exists(f / "tree/a"));
    ASSERT_TRUE(removeItemIfPresent(bundle.get(), "tree").hasValue());
    EXPECT_FALSE(fsys::exists(f / "tree"));
}

TEST(FileUtilities, AttributesAreRemovedFromTheOpenFile) {
    velmar::testing::TemporaryFolder folder;
    const auto file = folder.path() / "target";
    velmar::testing::writeTextFile(file, "x");
    ASSERT_TRUE(fs::setAttribute(file, "com.apple.quarantine", bytesOf("q")).hasValue());
    // Opened for reading only, which is enough to remove an attribute through the descriptor.
    fs::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(removeExtendedAttribute(fd.get(), "com.apple.quarantine"), 0);
    EXPECT_FALSE(fs::getAttribute(file, "com.apple.quarantine").hasValue());
    // Cleared first, so that the ENODATA checked below can only come from this second removal,
    // which finds the attribute already gone.
    errno = 0;
    EXPECT_EQ(removeExtendedAttribute(fd.get(), "com.apple.quarantine"), -1);
    EXPECT_EQ(errno, ENODATA);
}

TEST(FileUtilities, InventoryOrdersAreStable) {
    protocol::HelperCloneManifest late, first, second;
    late.createdAt = Timestamp{30};
    first.createdAt = Timestamp{10};
    // first and second share a creation time, and the names tell them apart in the comparison.
    // Since they tie, they must keep the order in which they were put in.
    first.displayName = "first";
    second.createdAt = Timestamp{10};
    second.displayName = "second";
    std::vector<protocol::HelperCloneManifest> manifests{late, first, second};
    sortManifestsByCreation(manifests);
    EXPECT_EQ(manifests, (std::vector<protocol::HelperCloneManifest>{first, second, late}));

    // Compared as raw text, "B" would sort before "a". The expected front is the identifier
    // written with "a", whose text comes out in upper case, so the letter case of the input plays
    // no part in the order.
    std::vector<Uuid> identifiers{*Uuid::parse("B0000000-0000-4000-8000-000000000000"),
                                  *Uuid::parse("a0000000-0000-4000-8000-000000000000")};
    sortOperationIdentifiers(identifiers);
    EXPECT_EQ(identifiers.front().text(), "A0000000-0000-4000-8000-000000000000");
}

}  // namespace
}  // namespace velmar::helper
