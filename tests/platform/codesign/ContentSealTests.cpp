/*
 * Checks how file contents are bound to a signature: in pages for a program, by content hash for a
 * plain file in a bundle's seal, and through its own signature for a signed file inside the
 * bundle. The tests sign generated files, change one byte, and compare what the verifier reports
 * with and without checking nested code. Two tests rebuild signatures in the form older ones had
 * and expect them to verify still. The rest covers hashing many files at once and counting a
 * seal's files.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <random>

#include "platform/codesign/CodeDirectory.h"
#include "platform/codesign/CodeVerifier.h"
#include "platform/codesign/ContentHash.h"
#include "platform/codesign/ResourceSeal.h"
#include "platform/codesign/Sha256.h"
#include "platform/codesign/SignatureStore.h"
#include "platform/fs/FileOps.h"
#include "tests/platform/codesign/CodeFixtures.h"
#include "tests/support/TestSupport.h"

namespace velmar::testing {
namespace {

// Random bytes behind the ELF magic, spanning several signing pages.
std::string programBytes(std::size_t size) {
    // The seed is fixed, so a given size yields the same bytes on each run and a failure can be
    // repeated.
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(random());
    // Overwrites the first 4 bytes and keeps the length, given a size of at least 4. The literal
    // is split because E would be read as part of the hex escape.
    bytes.replace(0, 4, "\x7f" "ELF");
    return bytes;
}

// Writes one byte without truncating. An offset equal to the file size appends it and makes the
// file grow. The tests count on the old byte not being an exclamation mark already, which the
// fixed seeds settle.
void changeByteAt(const std::filesystem::path& file, off_t offset) {
    int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "!", 1, offset), 1);
    ::close(fd);
}

void expectModified(const std::filesystem::path& code, const std::filesystem::path& file, bool deep) {
    auto verified = codesign::verifyCode(code, {}, {deep, true});
    ASSERT_FALSE(verified);
    EXPECT_NE(verified.error().message.find("file modified: " + file.string()), std::string::npos)
        << verified.error().message;
}

// Rewrites a lone file's code directory as older signatures have it: one hash of the whole file.
void rewriteWithWholeHash(const std::filesystem::path& file) {
    // Read access is enough, because the signature of a lone file is kept in extended attributes
    // and not in its contents.
    fs::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    auto stored = codesign::readFileSignature(fd.get());
    ASSERT_TRUE(stored && *stored);
    auto directory = codesign::CodeDirectory::decode((*stored)->codeDirectory);
    ASSERT_TRUE(directory);
    ASSERT_NE(directory->executablePageSize, 0u);
    // Page size 0 marks executableHash as one hash over the whole file, so both fields have to
    // change together. The signature is ad hoc, so no CMS signature over the old directory gets in
    // the way.
    directory->executablePageSize = 0;
    directory->executableHash = *codesign::sha256OfFile(fd.get());
    (*stored)->codeDirectory = *directory->encode();
    ASSERT_TRUE(codesign::writeFileSignature(fd.get(), **stored));
}

TEST(PageHashTest, EveryPageOfALargeProgramIsBound) {
    TemporaryFolder folder;
    auto program = folder.path() / "Large";
    // Two full pages and a third of 4321 bytes; offset size - 1 below is the last byte of that
    // third page.
    const std::size_t size = 2 * codesign::signingPageSize + 4321;
    writeTextFile(program, programBytes(size), 0755);
    ASSERT_TRUE(codesign::signCode(program, adHoc()));
    ASSERT_TRUE(codesign::verifyCode(program, {}));

    // The last, partial page counts like the others.
    changeByteAt(program, static_cast<off_t>(size - 1));
    auto verified = codesign::verifyCode(program, {});
    ASSERT_FALSE(verified);
    EXPECT_NE(verified.error().message.find("code or signature have been modified"), std::string::npos);
}

TEST(PageHashTest, SignatureWithAWholeFileHashStillVerifies) {
    TemporaryFolder folder;
    auto program = folder.path() / "Older";
    writeTextFile(program, programBytes(codesign::signingPageSize + 10), 0755);
    ASSERT_TRUE(codesign::signCode(program, adHoc()));
    rewriteWithWholeHash(program);
    ASSERT_TRUE(codesign::verifyCode(program, {}));

    // Offset 5 lies behind the 4 magic bytes, so the file still looks like an ELF program.
    changeByteAt(program, 5);
    EXPECT_FALSE(codesign::verifyCode(program, {}));
}

TEST(PageHashTest, CodeDirectoryWithAnUnusablePageSizeIsMalformed) {
    codesign::CodeDirectory directory;
    directory.identifier = "x";
    directory.executableSize = 3 * codesign::signingPageSize;
    directory.executablePageSize = codesign::signingPageSize;
    // One 32-byte value stands for the three pages, so its length does not grow with the program.
    directory.executableHash = Bytes(32, 1);
    EXPECT_TRUE(codesign::CodeDirectory::decode(*directory.encode()));
    // Tiny pages would make checking any file endless.
    directory.executablePageSize = 16;
    EXPECT_FALSE(codesign::CodeDirectory::decode(*directory.encode()));
    // The page size is put back first, leaving the 31-byte hash as the one fault.
    directory.executablePageSize = codesign::signingPageSize;
    directory.executableHash = Bytes(31, 1);
    EXPECT_FALSE(codesign::CodeDirectory::decode(*directory.encode()));
}

struct SignedPayload : ::testing::Test {
    TemporaryFolder folder;
    BundleFixture bundle = makeBundle(folder.path(), "Clone.app", "com.example.clone");
    std::filesystem::path payload = bundle.path / "Contents/MacOS/Payload";

    void SetUp() override {
        writeTextFile(payload, programBytes(codesign::signingPageSize * 5 + 99), 0755);
        ASSERT_TRUE(codesign::signCode(payload, adHoc()));
        signBundle(bundle, adHoc());
    }

    codesign::StoredSignature bundleSignature() const {
        fs::UniqueFd fd(::open(bundle.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return **codesign::readBundleSignature(fd.get(), "Contents/_CodeSignature");
    }
};

TEST_F(SignedPayload, SignedFileIsSealedByItsSignatureAndItsContentsStillCount) {
    auto seal = codesign::ResourceSeal::decode(*bundleSignature().resources);
    ASSERT_TRUE(seal);
    const auto& entry = seal->files.at("Contents/MacOS/Payload");
    EXPECT_TRUE(entry.hash.empty());
    ASSERT_TRUE(entry.signatureHash);
    ASSERT_TRUE(codesign::verifyCode(bundle.path, {}));

    // Same signature, other bytes: the bundle notices even without checking nested code.
    changeByteAt(payload, codesign::signingPageSize * 3);
    expectModified(bundle.path, payload, false);
    expectModified(bundle.path, payload, true);
}

TEST_F(SignedPayload, SealThatHashedSignedFilesWholeStillVerifies) {
    // The seal as older signatures recorded it: the signed payload by its hash and its CDHash.
    auto stored = bundleSignature();
    auto seal = *codesign::ResourceSeal::decode(*stored.resources);
    fs::UniqueFd payloadFd(::open(payload.c_str(), O_RDONLY | O_CLOEXEC));
    seal.files.at("Contents/MacOS/Payload").hash = *codesign::sha256OfFile(payloadFd.get());
    stored.resources = *seal.encode();
    auto directory = *codesign::CodeDirectory::decode(stored.codeDirectory);
    // The code directory holds the hash of the encoded seal, so it is worked out after the seal is
    // final; with the old hash the check would stop at the resource directory.
    directory.resourcesHash = codesign::sha256(*stored.resources);
    stored.codeDirectory = *directory.encode();
    fs::UniqueFd bundleFd(::open(bundle.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(codesign::writeBundleSignature(bundleFd.get(), "Contents/_CodeSignature", stored));

    auto verified = codesign::verifyCode(bundle.path, {});
    ASSERT_TRUE(verified) << verified.error().message;
    changeByteAt(payload, 100);
    expectModified(bundle.path, payload, false);
}

// A nested program changed after it was signed and before its bundle is signed.
struct StaleNestedSignatureCase {
    const char* name;
    bool keepsSize;
    bool sealedUnread;     // the bundle's seal names it by its CDHash alone
    bool validWhenShallow;  // the bundle passes a check that leaves nested code alone
};

class StaleNestedSignature : public ::testing::TestWithParam<StaleNestedSignatureCase> {};

TEST_P(StaleNestedSignature, SigningTrustsTheSignatureAndCheckingFindsTheChange) {
    const auto& param = GetParam();
    TemporaryFolder folder;
    auto bundle = makeBundle(folder.path(), "Clone.app", "com.example.clone");
    auto payload = bundle.path / "Contents/MacOS/Payload";
    const std::size_t size = codesign::signingPageSize * 2 + 7;
    writeTextFile(payload, programBytes(size), 0755);
    ASSERT_TRUE(codesign::signCode(payload, adHoc()));
    if (param.keepsSize) {
        changeByteAt(payload, codesign::signingPageSize + 1);
    } else {
        // The offset equals the size, so one byte is appended and the file is 1 byte longer than
        // its code directory says.
        changeByteAt(payload, static_cast<off_t>(size));
    }
    signBundle(bundle, adHoc());

    fs::UniqueFd fd(::open(bundle.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto stored = **codesign::readBundleSignature(fd.get(), "Contents/_CodeSignature");
    const auto entry = codesign::ResourceSeal::decode(*stored.resources)->files.at("Contents/MacOS/Payload");
    EXPECT_TRUE(entry.signatureHash);
    // With the size unchanged, the signer takes the signature's word and records no content hash.
    // The grown file no longer fits the signed size, so the seal records its hash as well.
    EXPECT_EQ(entry.hash.empty(), param.sealedUnread);

    // Same size: the shallow check compares the payload with its signature and finds the edit.
    // Grown: the recorded hash is that of the grown file, so the shallow check passes, and the
    // deep check, which looks at the payload's own signature, fails.
    if (param.validWhenShallow) {
        EXPECT_TRUE(codesign::verifyCode(bundle.path, {}, {false, true}));
    } else {
        expectModified(bundle.path, payload, false);
    }
    auto deep = codesign::verifyCode(bundle.path, {}, {true, true});
    ASSERT_FALSE(deep);
    EXPECT_NE(deep.error().message.find(payload.string()), std::string::npos) << deep.error().message;
}

INSTANTIATE_TEST_SUITE_P(Cases, StaleNestedSignature,
                         ::testing::Values(StaleNestedSignatureCase{"SameSize", true, true, false},
                                           StaleNestedSignatureCase{"Grown", false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Files are hashed side by side: small ones in lanes that take the next file as one ends,
// large ones after the walk, four at a time. Every entry must still be its file's own hash,
// across slice edges, the large-file boundary and folders of more files than wait at once.
TEST(SealHashTest, EveryFileIsSealedByItsOwnHash) {
    TemporaryFolder folder;
    auto bundle = makeBundle(folder.path(), "Sizes.app", "com.example.sizes");
    std::mt19937 random(11);
    std::map<std::string, std::string> written;
    auto write = [&](const std::string& relative, std::size_t size) {
        std::string bytes(size, '\0');
        for (auto& byte : bytes) byte = static_cast<char>(random());
        writeTextFile(bundle.path / relative, bytes, 0644);
        written[relative] = bytes;
    };
    const std::size_t slice = 128 * 1024;
    // 63, 64 and 65 sit around the 64-byte block of SHA-256, and three sizes around the slice of
    // 131072 bytes. Size 0 still has to give a 32-byte hash, because an empty one would mean a
    // file named by its signature.
    for (std::size_t size : std::initializer_list<std::size_t>{0, 1, 63, 64, 65, 4096, slice - 1, slice, slice + 1,
                                                               2 * slice, 700 * 1024 + 5, 3 * (1 << 20) + 1})
        write("Contents/Resources/sizes/file" + std::to_string(size), size);
    for (int index = 0; index < 40; ++index)
        write("Contents/Resources/many/item" + std::to_string(index), random() % 20000);
    signBundle(bundle, adHoc());

    fs::UniqueFd fd(::open(bundle.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto signature = codesign::readBundleSignature(fd.get(), "Contents/_CodeSignature");
    ASSERT_TRUE(signature && *signature);
    auto seal = codesign::ResourceSeal::decode(*(*signature)->resources);
    ASSERT_TRUE(seal);
    for (const auto& [relative, bytes] : written) {
        SCOPED_TRACE(relative);
        ASSERT_TRUE(seal->files.contains(relative));
        EXPECT_EQ(codesign::hexOf(seal->files.at(relative).hash), codesign::hexOf(codesign::sha256(bytesOf(bytes))));
    }
    ASSERT_TRUE(codesign::verifyCode(bundle.path, {}));
    // 3 * 1048576 + 1 is 3145729, the size in the name; offset 3145728 is its last byte, alone in
    // the last slice.
    const auto large = bundle.path / "Contents/Resources/sizes/file3145729";
    changeByteAt(large, 3 * (1 << 20));
    expectModified(bundle.path, large, false);
}

TEST(SealCountTest, CountWithoutParsingAgreesWithTheParsedSeal) {
    codesign::ResourceSeal seal;
    // Some names contain closing tags and line breaks that look like the end of a list, so a count
    // that went by unescaped text could stop early.
    for (std::string name : {"a", "R&D <dict> </dict>", "line\n\t</dict>\nbreak", "说明.txt", "z"})
        seal.files[name] = {Bytes(32, 2), std::nullopt};
    // A file named by its signature counts like the other five, which makes 6; the nested
    // framework and the link do not count.
    seal.files["signed"] = {Bytes(), Bytes(32, 3)};
    seal.nested["Contents/Frameworks/Kit.framework"] = Bytes(32, 4);
    seal.symlinks["link"] = "a";
    auto written = *seal.encode();
    EXPECT_EQ(codesign::ResourceSeal::countFiles(written), seal.files.size());

    // Another writer's layout is read whole.
    auto parsed = *plist::parse(written);
    auto other = bytesOf(*plist::toXml(parsed));
    // If both writers gave the same bytes, the check below would just repeat the one above.
    ASSERT_NE(other, written);
    EXPECT_EQ(codesign::ResourceSeal::countFiles(other), seal.files.size());
    EXPECT_FALSE(codesign::ResourceSeal::countFiles(bytesOf("not a seal")));
}

}  // namespace
}  // namespace velmar::testing
