#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/codesign/ContentHash.h"
#include "platform/codesign/Sha256.h"
#include "platform/fs/UniqueFd.h"
#include "tests/support/TestSupport.h"

namespace velmar::codesign {
namespace {

using testing::TemporaryFolder;
using testing::writeTextFile;

// Published SHA-256 answers; the long one spans several of the reads a file is hashed in.
struct KnownAnswer {
    const char* name;
    std::string input;
    const char* digest;
};

class Sha256KnownAnswerTest : public ::testing::TestWithParam<KnownAnswer> {};

TEST_P(Sha256KnownAnswerTest, BytesFileAndRangeGiveThePublishedDigest) {
    const auto& answer = GetParam();
    EXPECT_EQ(hexOf(sha256(bytesOf(answer.input))), answer.digest);

    TemporaryFolder folder;
    const auto path = folder.path() / "input";
    writeTextFile(path, answer.input, 0644);
    fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    auto whole = sha256OfFile(fd.get());
    ASSERT_TRUE(whole);
    EXPECT_EQ(hexOf(*whole), answer.digest);
    HashJob job{fd.get(), 0, answer.input.size()};
    ASSERT_TRUE(hashSideBySide({&job, 1}));
    EXPECT_EQ(hexOf(Bytes(job.digest.begin(), job.digest.end())), answer.digest);
    auto unpaged = contentHash(fd.get(), answer.input.size(), 0);
    ASSERT_TRUE(unpaged);
    EXPECT_EQ(hexOf(*unpaged), answer.digest);
}

INSTANTIATE_TEST_SUITE_P(
    Published, Sha256KnownAnswerTest,
    ::testing::Values(
        KnownAnswer{"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        KnownAnswer{"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        KnownAnswer{"MillionA", std::string(1'000'000, 'a'),
                    "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    [](const auto& info) { return std::string(info.param.name); });

// Ranges hashed side by side: each job's own digest, whatever the others; a range past the
// end fails and names its job unless it may end early.
TEST(Sha256RangeTest, RangesGiveTheirOwnDigestsAndOneThatEndsEarlyFails) {
    TemporaryFolder folder;
    const auto path = folder.path() / "input";
    writeTextFile(path, "xxabc", 0644);
    fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    const char* abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    const char* empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    auto hex = [](const contenthashes::Digest& digest) { return hexOf(Bytes(digest.begin(), digest.end())); };

    HashJob jobs[] = {{fd.get(), 2, 3}, {fd.get(), 0, 0}, {fd.get(), 2, 300, true}};
    ASSERT_TRUE(hashSideBySide(jobs));
    EXPECT_EQ(hex(jobs[0].digest), abc);
    EXPECT_EQ(hex(jobs[1].digest), empty);
    EXPECT_EQ(hex(jobs[2].digest), abc);  // as far as the file goes

    HashJob pastTheEnd[] = {{fd.get(), 0, 5}, {fd.get(), 2, 4}};
    std::size_t failed = 99;
    auto hashed = hashSideBySide(pastTheEnd, &failed);
    ASSERT_FALSE(hashed);
    EXPECT_EQ(failed, 1u);
    EXPECT_NE(hashed.error().message.find("shorter"), std::string::npos);
}

// The paged hash against its definition, the hash of the pages' hashes. Pages are read in
// slices and hashed four at a time, so the cases straddle slices, groups of four and a last
// page that is short.
struct PagedCase {
    const char* name;
    std::uint64_t size;
    std::uint32_t pageSize;
    bool throughMappings = false;  // as the codesign tool hashes large files
};

// Large files hashed through mappings while it lives.
class HashedThroughMappings {
public:
    explicit HashedThroughMappings(bool on) { hashLargeFilesThroughMappings(on); }
    ~HashedThroughMappings() { hashLargeFilesThroughMappings(false); }
};

class PagedContentHashTest : public ::testing::TestWithParam<PagedCase> {};

TEST_P(PagedContentHashTest, EqualsTheHashOfEachPagesHash) {
    const auto& paged = GetParam();
    std::string contents(paged.size, '\0');
    for (std::size_t at = 0; at < contents.size(); ++at) contents[at] = static_cast<char>((at * 2654435761u) >> 13);
    Bytes pageHashes;
    for (std::uint64_t offset = 0; offset < paged.size; offset += paged.pageSize) {
        auto page = sha256(reinterpret_cast<const std::uint8_t*>(contents.data()) + offset,
                           std::min<std::uint64_t>(paged.pageSize, paged.size - offset));
        pageHashes.insert(pageHashes.end(), page.begin(), page.end());
    }
    TemporaryFolder folder;
    writeTextFile(folder.path() / "program", contents, 0755);
    fs::UniqueFd fd(::open((folder.path() / "program").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    HashedThroughMappings mappings(paged.throughMappings);
    auto hash = contentHash(fd.get(), paged.size, paged.pageSize);
    ASSERT_TRUE(hash) << hash.error().message;
    EXPECT_EQ(hexOf(*hash), hexOf(sha256(pageHashes)));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PagedContentHashTest,
    ::testing::Values(PagedCase{"SmallPages", 4096 * 9 + 5, 4096}, PagedCase{"OnePageShort", 1000, 1u << 20},
                      PagedCase{"ExactSlices", 4 * 256 * 1024, 256 * 1024},
                      PagedCase{"SevenMegabytePagesAndABit", 7 * (1u << 20) + 12345, 1u << 20},
                      PagedCase{"EightWholeMegabytePages", 8 * (1u << 20), 1u << 20},
                      PagedCase{"SevenMegabytePagesAndABitMapped", 7 * (1u << 20) + 12345, 1u << 20, true},
                      PagedCase{"SmallPagesOfAMappedFile", 5 * (1u << 20) + 7, 64 * 1024, true}),
    [](const auto& info) { return std::string(info.param.name); });

class ShortFileTest : public ::testing::TestWithParam<PagedCase> {};

// The file holds `size` bytes and is hashed as twice as long; a file too short to map is read.
TEST_P(ShortFileTest, AFileShorterThanItsSizeFails) {
    TemporaryFolder folder;
    writeTextFile(folder.path() / "program", std::string(GetParam().size, 'x'), 0755);
    fs::UniqueFd fd(::open((folder.path() / "program").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    HashedThroughMappings mappings(GetParam().throughMappings);
    auto hash = contentHash(fd.get(), 2 * GetParam().size, GetParam().pageSize);
    ASSERT_FALSE(hash);
    EXPECT_NE(hash.error().message.find("shorter"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Files, ShortFileTest,
                         ::testing::Values(PagedCase{"Read", 300 * 1024, 256 * 1024},
                                           PagedCase{"Mapped", 3 * (1u << 20), 1u << 20, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::codesign
