// The copy that hashes and the signing that reuses its hashes: "ditto --content-hashes"
// records what it wrote, "codesign --sign --content-hashes" takes a file's recorded hashes
// only while the file is as the copy left it, and the checks never read the record, so a
// stale one gives a signature they reject, never one they pass.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "platform/contenthashes/ContentHashRecord.h"
#include "platform/fs/UniqueFd.h"
#include "tests/platform/codesign/CodeFixtures.h"
#include "tests/platform/tools/ToolTestSupport.h"

namespace velmar::testing {
namespace {

namespace fsys = std::filesystem;

std::string randomText(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string text(size, ' ');
    for (auto& c : text) c = static_cast<char>('a' + random() % 26);
    return text;
}

// A bundle with a main executable of several pages, a resource of several pages, one too
// large for the copy to hash whole (signing reads it), a small signed tool (the record knows
// it, but its seal entry needs its own signature) and nested code whose library is as large
// (the copy takes its pages on several threads and records their hashes only), copied with a
// record of the copy's hashes.
struct CopiedBundle {
    TemporaryFolder folder;
    BundleFixture source = makeBundle(folder.path(), "App.app", "com.example.app");
    BundleFixture copy{folder.path() / "Copy.app"};
    fsys::path record = folder.path() / "copy.hashes";

    CopiedBundle() {
        writeTextFile(source.executable(), "#!/bin/sh\n#" + randomText((3 << 20) + 100, 1) + "\n", 0755);
        writeTextFile(source.path / "Contents/Resources/data.bin", randomText((17 << 20) + 5, 2));
        // Several pages: the copy takes its whole hash and its pages' side by side.
        writeTextFile(source.path / "Contents/Resources/pages.bin", randomText((2 << 20) + 77, 4));
        writeTextFile(source.frameworkLibrary(), "\x7f" "ELF" + randomText((17 << 20) + 3, 3), 0755);
        writeTextFile(source.path / "Contents/Resources/tool", "\x7f" "ELF" + randomText(5000, 5), 0755);
        auto toolSigned = runTool("codesign", {"--sign", "-", (source.path / "Contents/Resources/tool").string()});
        EXPECT_EQ(toolSigned.status, 0) << toolSigned.standardError;
        auto copied = runTool("ditto", {"--content-hashes", record.string(), source.path.string(), copy.path.string()});
        EXPECT_EQ(copied.status, 0) << copied.standardError;
    }

    // Signs the nested framework, then the bundle, as the daemon does.
    CommandResult sign(const BundleFixture& bundle, const std::optional<fsys::path>& withRecord) const {
        CommandResult signedCode;
        for (const auto& code : {bundle.framework(), bundle.path}) {
            std::vector<std::string> arguments{"--force", "--sign", "-"};
            if (withRecord) arguments.insert(arguments.end(), {"--content-hashes", withRecord->string()});
            arguments.push_back(code.string());
            signedCode = runTool("codesign", arguments);
            if (signedCode.status != 0) break;
        }
        return signedCode;
    }

    static CommandResult verify(const BundleFixture& bundle) {
        return runTool("codesign", {"--verify", "--deep", "--strict", "--verbose=4", bundle.path.string()});
    }
};

std::string signatureOf(const BundleFixture& bundle) {
    return readTextFile(bundle.path / "Contents/_CodeSignature/CodeDirectory") + "\n--\n" +
           readTextFile(bundle.path / "Contents/_CodeSignature/CodeResources");
}

TEST(ContentHashReuse, SigningFromTheRecordGivesTheSignatureOfAFullReading) {
    CopiedBundle bundle;
    auto signedCopy = bundle.sign(bundle.copy, bundle.record);
    ASSERT_EQ(signedCopy.status, 0) << signedCopy.standardError;
    auto verified = CopiedBundle::verify(bundle.copy);
    EXPECT_EQ(verified.status, 0) << verified.standardError;

    const BundleFixture plain{bundle.folder.path() / "Plain.app"};
    ASSERT_EQ(runTool("ditto", {bundle.source.path.string(), plain.path.string()}).status, 0);
    ASSERT_EQ(bundle.sign(plain, std::nullopt).status, 0);
    EXPECT_EQ(signatureOf(bundle.copy), signatureOf(plain));
}

TEST(ContentHashReuse, ALargeLibraryIsRecordedByItsPagesAlone) {
    CopiedBundle bundle;
    auto record = contenthashes::readRecord(bundle.record);
    ASSERT_TRUE(record) << record.error().message;
    auto status = fs::statPath(bundle.copy.frameworkLibrary());
    ASSERT_TRUE(status);
    const auto* library = record->find(*status);
    ASSERT_NE(library, nullptr);
    EXPECT_TRUE(library->paged);
    EXPECT_FALSE(library->whole);
    auto data = fs::statPath(bundle.copy.path / "Contents/Resources/data.bin");
    ASSERT_TRUE(data);
    EXPECT_EQ(record->find(*data), nullptr);
}

// Rewrites a file in place with new bytes of the same length and gives it back its
// modification time: only its change time tells.
void rewriteKeepingSizeAndTime(const fsys::path& file) {
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    fs::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    const std::string changed = "CHANGED";
    ASSERT_EQ(::pwrite(fd.get(), changed.data(), changed.size(), 20), static_cast<ssize_t>(changed.size()));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::futimens(fd.get(), times), 0);
}

struct ChangeCase {
    const char* name;
    std::function<fsys::path(const BundleFixture&)> file;
    bool keepSize;
};

class ChangedBetweenCopyAndSigning : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangedBetweenCopyAndSigning, TheFileIsReadAgainAndTheSignatureHolds) {
    CopiedBundle bundle;
    const auto file = GetParam().file(bundle.copy);
    // The change time moves with the clock's tick; a change within the copy's own tick is
    // the stale record below.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (GetParam().keepSize) {
        rewriteKeepingSizeAndTime(file);
    } else {
        std::ofstream(file, std::ios::app) << "appended";
    }
    auto signedCopy = bundle.sign(bundle.copy, bundle.record);
    ASSERT_EQ(signedCopy.status, 0) << signedCopy.standardError;
    auto verified = CopiedBundle::verify(bundle.copy);
    EXPECT_EQ(verified.status, 0) << verified.standardError;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedBetweenCopyAndSigning,
    ::testing::Values(
        ChangeCase{"resourceRewrittenKeepingSizeAndTime", [](const BundleFixture& b) { return b.resource(); }, true},
        ChangeCase{"resourceGrown", [](const BundleFixture& b) { return b.resource(); }, false},
        ChangeCase{"largeResourceRewrittenKeepingSizeAndTime",
                   [](const BundleFixture& b) { return b.path / "Contents/Resources/data.bin"; }, true},
        ChangeCase{"executableRewrittenKeepingSizeAndTime", [](const BundleFixture& b) { return b.executable(); }, true},
        ChangeCase{"executableGrown", [](const BundleFixture& b) { return b.executable(); }, false},
        ChangeCase{"largeLibraryRewrittenKeepingSizeAndTime",
                   [](const BundleFixture& b) { return b.frameworkLibrary(); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct StaleCase {
    const char* name;
    std::function<fsys::path(const BundleFixture&)> file;
    const char* reason;
};

class StaleRecord : public ::testing::TestWithParam<StaleCase> {};

// An entry whose stamp still matches but whose hashes are not the file's (what a change
// within the copy's own clock tick would leave): signing takes it, and the check, which
// reads every file, rejects the signature.
TEST_P(StaleRecord, GivesASignatureTheCheckRejects) {
    CopiedBundle bundle;
    auto record = contenthashes::readRecord(bundle.record);
    ASSERT_TRUE(record) << record.error().message;
    auto status = fs::statPath(GetParam().file(bundle.copy));
    ASSERT_TRUE(status);
    const auto* found = record->find(*status);
    ASSERT_NE(found, nullptr);
    auto stale = *found;
    if (stale.whole) (*stale.whole)[0] ^= 1;
    if (stale.paged) (*stale.paged)[0] ^= 1;
    record->add(stale);
    const auto staleRecord = bundle.folder.path() / "stale.hashes";
    ASSERT_TRUE(contenthashes::writeRecord(*record, staleRecord));

    auto signedCopy = bundle.sign(bundle.copy, staleRecord);
    ASSERT_EQ(signedCopy.status, 0) << signedCopy.standardError;
    auto verified = CopiedBundle::verify(bundle.copy);
    EXPECT_EQ(verified.status, 1);
    EXPECT_NE(verified.standardError.find(GetParam().reason), std::string::npos) << verified.standardError;
}

INSTANTIATE_TEST_SUITE_P(
    Entries, StaleRecord,
    ::testing::Values(StaleCase{"resource", [](const BundleFixture& b) { return b.resource(); }, "file modified: "},
                      StaleCase{"executable", [](const BundleFixture& b) { return b.executable(); },
                                "code or signature have been modified"},
                      StaleCase{"largeLibrary", [](const BundleFixture& b) { return b.frameworkLibrary(); },
                                "code or signature have been modified"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ContentHashReuse, ARecordOthersCouldChangeIsRefused) {
    CopiedBundle bundle;
    ASSERT_EQ(::chmod(bundle.record.c_str(), 0644), 0);
    auto signedCopy = bundle.sign(bundle.copy, bundle.record);
    EXPECT_EQ(signedCopy.status, 1);
    EXPECT_NE(signedCopy.standardError.find("only its owner can use"), std::string::npos) << signedCopy.standardError;
}

}  // namespace
}  // namespace velmar::testing
