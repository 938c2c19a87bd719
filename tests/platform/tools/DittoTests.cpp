/*
 * Builds source trees in a temporary folder, copies them with the ditto tool and judges the copy
 * by what then lies on disk. One helper runs each copy with the same options, so the tests differ
 * only in their trees and paths. They cover a signed bundle copied whole, a destination where
 * links stand in the way, and copies that have to fail. Each test makes its own folder, so none
 * depends on another's files or order.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/codesign/CodeSigner.h"
#include "platform/codesign/CodeVerifier.h"
#include "platform/fs/FileOps.h"
#include "tests/platform/codesign/CodeFixtures.h"
#include "tests/platform/tools/ToolTestSupport.h"

namespace velmar::testing {
namespace {

const std::vector<std::string> bundleCopyOptions{"--rsrc", "--extattr", "--acl", "--noqtn"};

CommandResult ditto(const std::filesystem::path& source, const std::filesystem::path& destination) {
    auto arguments = bundleCopyOptions;
    arguments.push_back(source.string());
    arguments.push_back(destination.string());
    return runTool("ditto", arguments);
}

// Uses lstat so that a link in a file's place is reported as a link, not as its target. If the
// call fails, the zeroed struct is returned and the caller's comparisons still run.
struct stat statOf(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

TEST(DittoTest, CopiedBundleKeepsItsSignatureLinksModesAndAttributesButNotQuarantine) {
    TemporaryFolder folder;
    auto bundle = makeBundle(folder.path(), "App.app", "com.example.app");
    auto payload = bundle.path / "Contents/MacOS/Payload";
    // 0750 differs from the usual 0755, so a copy that gave files a default mode would show.
    writeTextFile(payload, "#!/bin/sh\nexit 0\n", 0750);
    std::filesystem::create_symlink("../MacOS/Main", bundle.path / "Contents/Resources/main-link");
    ASSERT_TRUE(fs::setAttribute(bundle.resource(), "com.example.note", bytesOf("kept")));
    ASSERT_TRUE(fs::setAttribute(bundle.resource(), "com.apple.quarantine", bytesOf("0081;00000000;Safari;")));
    // Giving a file to another user needs privilege, so without it the test stops here. The two
    // ids differ so that an exchange of owner and group would be noticed.
    ASSERT_EQ(::lchown(bundle.resource().c_str(), 4321, 4322), 0);
    ASSERT_TRUE(fs::setAttribute(bundle.resource(), "system.posix_acl_access", bytesOf(posixAccessList())));
    codesign::SigningRequest adHoc;
    adHoc.replaceExisting = true;
    // The payload is signed before the bundle around it, because the bundle's seal covers nested
    // code as it stands at that moment.
    ASSERT_TRUE(codesign::signCode(payload, adHoc));
    signBundle(bundle, adHoc);
    auto copy = folder.path() / "staging/c0123/Clone.app";
    std::filesystem::create_directories(copy.parent_path());

    auto result = ditto(bundle.path, copy);
    ASSERT_EQ(result.status, 0) << result.standardError;

    auto verified = codesign::verifyCode(copy, {});
    EXPECT_TRUE(verified) << (verified ? "" : verified.error().message);
    EXPECT_EQ(std::filesystem::read_symlink(copy / "Contents/Resources/main-link"), "../MacOS/Main");
    // The mask drops the file type and keeps the permission bits: 0100750 & 07777 is 0750.
    EXPECT_EQ(statOf(copy / "Contents/MacOS/Payload").st_mode & 07777, 0750u);
    EXPECT_EQ(statOf(copy / "Contents/MacOS/Main").st_mode & 07777, 0755u);
    auto note = fs::getAttribute(copy / "Contents/Resources/readme.txt", "com.example.note");
    ASSERT_TRUE(note);
    EXPECT_EQ(textOf(*note), "kept");
    // A shell script has no place for an embedded signature, so it lies in extended attributes and
    // would be lost with them.
    EXPECT_TRUE(fs::getAttribute(copy / "Contents/MacOS/Payload", "com.apple.cs.CodeDirectory"));
    EXPECT_FALSE(fs::getAttribute(copy / "Contents/Resources/readme.txt", "com.apple.quarantine"));
    // The quarantine mark is left out of the copy, not taken off the source.
    EXPECT_TRUE(fs::getAttribute(bundle.resource(), "com.apple.quarantine"));
    auto accessList = fs::getAttribute(copy / "Contents/Resources/readme.txt", "system.posix_acl_access");
    ASSERT_TRUE(accessList);
    EXPECT_EQ(textOf(*accessList), posixAccessList());
    auto original = statOf(bundle.resource());
    auto copied = statOf(copy / "Contents/Resources/readme.txt");
    EXPECT_EQ(copied.st_uid, 4321u);
    EXPECT_EQ(copied.st_gid, 4322u);
    EXPECT_EQ(copied.st_mtim.tv_sec, original.st_mtim.tv_sec);
    EXPECT_EQ(copied.st_mtim.tv_nsec, original.st_mtim.tv_nsec);
}

TEST(DittoTest, EntryInTheWayIsReplacedNotFollowed) {
    TemporaryFolder folder;
    auto source = folder.path() / "source";
    writeTextFile(source / "config", "new\n");
    writeTextFile(source / "Resources/data", "data\n");
    auto outside = folder.path() / "outside";
    writeTextFile(outside / "victim", "untouched\n");
    auto destination = folder.path() / "destination";
    std::filesystem::create_directories(destination);
    // Both kinds of link are tried, one to a file and one to a folder. Followed, they would put
    // "new" into victim and create data in outside.
    std::filesystem::create_symlink(outside / "victim", destination / "config");
    std::filesystem::create_directory_symlink(outside, destination / "Resources");

    auto result = ditto(source, destination);
    ASSERT_EQ(result.status, 0) << result.standardError;
    EXPECT_EQ(readTextFile(outside / "victim"), "untouched\n");
    // Reading destination/Resources/data would also succeed through a followed link, so this check
    // is what tells the two apart.
    EXPECT_FALSE(std::filesystem::exists(outside / "data"));
    EXPECT_FALSE(std::filesystem::is_symlink(destination / "config"));
    EXPECT_EQ(readTextFile(destination / "config"), "new\n");
    EXPECT_EQ(readTextFile(destination / "Resources/data"), "data\n");
}

TEST(DittoTest, FailureNamesThePathAndExitsNonZero) {
    TemporaryFolder folder;
    auto missing = ditto(folder.path() / "missing.app", folder.path() / "copy.app");
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.standardError.find("missing.app"), std::string::npos) << missing.standardError;

    // A plain file cannot hold entries, so file/copy has no folder to be made in.
    writeTextFile(folder.path() / "file", "x");
    writeTextFile(folder.path() / "source/a", "a");
    auto blocked = ditto(folder.path() / "source", folder.path() / "file/copy");
    EXPECT_NE(blocked.status, 0);
    EXPECT_FALSE(blocked.standardError.empty());

    // The refusal has to come before anything is created, since a half-made copy would become part
    // of its own source.
    auto intoItself = ditto(folder.path() / "source", folder.path() / "source/nested/copy");
    EXPECT_NE(intoItself.status, 0);
    EXPECT_NE(intoItself.standardError.find("inside the source"), std::string::npos) << intoItself.standardError;
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "source/nested"));
}

}  // namespace
}  // namespace velmar::testing
