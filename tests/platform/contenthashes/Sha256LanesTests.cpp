/*
 * Checks SHA-256 code that hashes up to four messages side by side, mostly by comparing each lane
 * with OpenSSL's digest of the same message. Messages are pseudo-random but repeatable, and differ
 * between lanes so that mixed-up lanes show. Whole messages go through sha256Together and
 * sha256Of. Streams are advanced by whole 64-byte blocks and then closed with finish, which takes
 * the bytes left over; the general, one-by-one and vector ways of absorbing must all lead to the
 * same digests.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "platform/contenthashes/Sha256Lanes.h"

namespace velmar::contenthashes {
namespace {

using Message = std::vector<std::uint8_t>;

// The same size and seed give the same bytes on every run, so a failure can be repeated. Each
// octet is the low eight bits of one generator output.
Message randomMessage(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Message message(size);
    for (auto& octet : message) octet = static_cast<std::uint8_t>(random());
    return message;
}

// What every lane's digest must equal.
Digest referenceDigest(const Message& message) {
    Digest digest{};
    unsigned int length = 0;
    EVP_Digest(message.data(), message.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

// Writes the high half of each octet first, so 0xba becomes "ba", matching the lowercase form of
// the published digests.
std::string hex(const Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (auto octet : digest) {
        text += digits[octet >> 4];
        text += digits[octet & 0x0f];
    }
    return text;
}

// Ties the code to fixed values, independent of OpenSSL. The second call passes an empty message,
// which still yields a digest made from padding alone.
TEST(Sha256LanesTest, PublishedAnswers) {
    const std::string abc = "abc";
    EXPECT_EQ(hex(sha256Of({reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()})),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(sha256Of({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Lengths around the block and padding edges: 55 is the longest rest that takes one final
// block, 56 the shortest that takes two.
struct LaneLengths {
    const char* name;
    // One message per entry, so the number of entries is also the number of lanes. The edge at 55
    // comes from the padding: 55 bytes, one marker byte and eight length bytes fill exactly 64,
    // while 56 need 65.
    std::vector<std::size_t> lengths;
};

class Sha256TogetherTest : public ::testing::TestWithParam<LaneLengths> {};

TEST_P(Sha256TogetherTest, EachLaneEqualsItsMessageHashedAlone) {
    std::vector<Message> messages;
    std::vector<std::span<const std::uint8_t>> views;
    // The seed changes with the lane, so even messages of equal length differ and a swapped digest
    // cannot go unnoticed.
    for (std::size_t lane = 0; lane < GetParam().lengths.size(); ++lane)
        messages.push_back(randomMessage(GetParam().lengths[lane], static_cast<unsigned>(lane + 7)));
    for (const auto& message : messages) views.emplace_back(message);
    // Needs one slot per message, in the same order as the views.
    std::vector<Digest> digests(messages.size());
    sha256Together(views, digests);
    for (std::size_t lane = 0; lane < messages.size(); ++lane) {
        SCOPED_TRACE("lane " + std::to_string(lane) + ", " + std::to_string(messages[lane].size()) + " bytes");
        EXPECT_EQ(hex(digests[lane]), hex(referenceDigest(messages[lane])));
        EXPECT_EQ(hex(sha256Of(messages[lane])), hex(referenceDigest(messages[lane])));
    }
}

// Uneven lengths make lanes run out at different times: with padding, 70001, 3 and 128 bytes take
// 1094, 1 and 3 blocks. 119 and 120 repeat the 55 and 56 edge one block later.
INSTANTIATE_TEST_SUITE_P(
    Lengths, Sha256TogetherTest,
    ::testing::Values(LaneLengths{"PaddingEdgesAlone", {55}}, LaneLengths{"TwoFinalBlocks", {56, 63, 64, 65}},
                      LaneLengths{"EmptyBesideLong", {0, 1000, 119, 120}},
                      LaneLengths{"EqualWholePages", {4096, 4096, 4096, 4096}},
                      LaneLengths{"ThreeUneven", {70001, 3, 128}},
                      LaneLengths{"MegabyteAndSmall", {(1u << 20) + 17, 64 * 3, 1, 20000}}),
    [](const auto& info) { return std::string(info.param.name); });

// Streams advanced together by whole blocks in several steps, then finished with uneven
// rests, as a paged hash reads its pages.
TEST(Sha256LanesTest, StreamsAbsorbedInStepsThenFinished) {
    const std::size_t blocksPerStep = 37;
    const std::size_t steps = 5;
    // Each lane absorbs 5 * 37 * 64 = 11840 bytes before its rest. A rest may be empty, exactly
    // one block, or several: 200 bytes are three blocks and 8 bytes, so finish has to absorb whole
    // blocks too.
    const std::size_t rests[] = {0, 13, 64, 200};
    std::vector<Message> messages;
    for (std::size_t lane = 0; lane < 4; ++lane)
        messages.push_back(randomMessage(steps * blocksPerStep * sha256BlockSize + rests[lane], 100 + lane));
    Sha256Stream streams[4];
    Sha256Stream* pointers[4] = {&streams[0], &streams[1], &streams[2], &streams[3]};
    for (std::size_t step = 0; step < steps; ++step) {
        // Pointers are worked out anew for each step, 37 * 64 = 2368 bytes further on; step 2
        // starts at byte 4736.
        const std::uint8_t* data[4];
        for (std::size_t lane = 0; lane < 4; ++lane)
            data[lane] = messages[lane].data() + step * blocksPerStep * sha256BlockSize;
        absorbBlocks(pointers, data, blocksPerStep);
    }
    for (std::size_t lane = 0; lane < 4; ++lane) {
        const std::size_t absorbed = steps * blocksPerStep * sha256BlockSize;
        EXPECT_EQ(hex(finish(streams[lane], messages[lane].data() + absorbed, rests[lane])),
                  hex(referenceDigest(messages[lane])));
    }
}

// Compares both the chaining state and the byte count, because the padding written by finish
// encodes the message length.
TEST(Sha256LanesTest, ProcessorsWithoutShaInstructionsAbsorbTheSame) {
    const auto message = randomMessage(50 * sha256BlockSize, 3);
    Sha256Stream together, oneByOne;
    Sha256Stream* first = &together;
    Sha256Stream* second = &oneByOne;
    const std::uint8_t* data = message.data();
    absorbBlocks({&first, 1}, {&data, 1}, 50);
    detail::absorbBlocksOneByOne({&second, 1}, {&data, 1}, 50);
    EXPECT_EQ(together.state, oneByOne.state);
    EXPECT_EQ(together.bytes, oneByOne.bytes);
    // Fifty whole blocks leave no rest, so only padding is added. Comparing with OpenSSL also
    // catches the two ways agreeing on a wrong state.
    EXPECT_EQ(hex(finish(oneByOne, nullptr, 0)), hex(referenceDigest(message)));
}

// The vector forms run four lanes whatever the count of streams; a lane left empty repeats
// the first stream and must not disturb it. Each stream starts from its own state (absorbed
// one by one first), so a lane reading another's state or words shows.
struct VectorLanesCase {
    const char* name;
    detail::VectorLanes form;
    std::size_t streams;
};

class VectorLanesTest : public ::testing::TestWithParam<VectorLanesCase> {};

TEST_P(VectorLanesTest, EachStreamAdvancesAsItWouldAlone) {
    // Running instructions the processor lacks would end the whole test program, so the case is
    // skipped.
    if (!detail::processorRuns(GetParam().form)) GTEST_SKIP() << "this processor lacks the instructions";
    const std::size_t count = GetParam().streams;
    const std::size_t headBlocks = 3, stepBlocks = 5, steps = 2;
    std::vector<Message> messages;
    // Lengths are 832, 843, 854 and 865 bytes: 13 blocks plus 11 more bytes per lane.
    for (std::size_t lane = 0; lane < count; ++lane)
        messages.push_back(randomMessage((headBlocks + steps * stepBlocks) * sha256BlockSize + 11 * lane, 40 + lane));
    // Sized once and never grown, so the pointers collected below stay valid.
    std::vector<Sha256Stream> streams(count);
    std::vector<Sha256Stream*> pointers;
    for (std::size_t lane = 0; lane < count; ++lane) {
        Sha256Stream* stream = &streams[lane];
        const std::uint8_t* head = messages[lane].data();
        // Odd lanes absorb one block less, so lanes enter the vector code at byte 192 or 128 with
        // different counts as well as different states.
        detail::absorbBlocksOneByOne({&stream, 1}, {&head, 1}, headBlocks - lane % 2);
        pointers.push_back(stream);
    }
    for (std::size_t step = 0; step < steps; ++step) {
        std::vector<const std::uint8_t*> data;
        // Each lane continues where its own count stands, so the second step relies on the first
        // having advanced it: lane 0 reads from 192 and then 512, lane 1 from 128 and then 448.
        for (std::size_t lane = 0; lane < count; ++lane)
            data.push_back(messages[lane].data() + (streams[lane].bytes));
        detail::absorbBlocksInVectorLanes(pointers, data, stepBlocks, GetParam().form);
    }
    for (std::size_t lane = 0; lane < count; ++lane) {
        SCOPED_TRACE("lane " + std::to_string(lane));
        const std::size_t absorbed = streams[lane].bytes;
        // Lane 0 ends at (3 + 10) * 64 = 832 bytes and lane 1 at (2 + 10) * 64 = 768. That leaves
        // finish 0 and 75 bytes, the latter more than a block.
        EXPECT_EQ(absorbed, (headBlocks - lane % 2 + steps * stepBlocks) * sha256BlockSize);
        EXPECT_EQ(hex(finish(streams[lane], messages[lane].data() + absorbed, messages[lane].size() - absorbed)),
                  hex(referenceDigest(messages[lane])));
    }
}

// Counts below four leave lanes empty, and four fills them all, for both instruction sets.
INSTANTIATE_TEST_SUITE_P(
    Forms, VectorLanesTest,
    ::testing::Values(VectorLanesCase{"Avx2TwoStreams", detail::VectorLanes::avx2, 2},
                      VectorLanesCase{"Avx2FourStreams", detail::VectorLanes::avx2, 4},
                      VectorLanesCase{"Avx512OneStream", detail::VectorLanes::avx512, 1},
                      VectorLanesCase{"Avx512ThreeStreams", detail::VectorLanes::avx512, 3},
                      VectorLanesCase{"Avx512FourStreams", detail::VectorLanes::avx512, 4}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::contenthashes
