/*
 * Checks the frame format and its limits, partly over a real socket pair and partly on the
 * decoding functions alone. A frame is a four-byte big-endian length, a type byte, an eight-byte
 * call id and the payload; the length counts all that follows it, so at least 9. Tests that need
 * malformed input send raw bytes past `writeFrame`, then close the writing end so that the reader
 * meets the end of the stream.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <thread>

#include "platform/fs/UniqueFd.h"
#include "platform/ipc/FrameCodec.h"
#include "tests/support/TestSupport.h"

namespace velmar::ipc {
namespace {

struct SocketPair {
    fs::UniqueFd writer, reader;
    SocketPair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        writer.reset(fds[0]);
        reader.reset(fds[1]);
    }
};

TEST(FrameCodec, WritesLengthTypeAndCallIdBigEndian) {
    SocketPair pair;
    ASSERT_TRUE(writeFrame(pair.writer.get(), {FrameType::reply, 0x0102030405060708, bytesOf("abc")}));
    Bytes received(64);
    // MSG_DONTWAIT makes a missing frame fail rather than block, and the buffer is larger than the
    // 16 bytes expected, so surplus bytes would show.
    auto got = ::recv(pair.reader.get(), received.data(), received.size(), MSG_DONTWAIT);
    ASSERT_GT(got, 0);
    received.resize(static_cast<std::size_t>(got));
    // The length is 12: 1 for the type, 8 for the call id and 3 for "abc".
    EXPECT_EQ(received, (Bytes{0, 0, 0, 12, 3, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 'a', 'b', 'c'}));
}

TEST(FrameCodec, FramesSurviveTheSocketIntactAndInOrder) {
    const std::vector<Frame> frames = {
        {FrameType::call, 1, {}},
        {FrameType::progress, 0xFFFFFFFFFFFFFFFF, bytesOf("half")},
        {FrameType::reply, 42, Bytes(3 * 1024 * 1024, 0xA5)},  // larger than a socket buffer
    };
    SocketPair pair;
    // Writing needs its own thread: the 3 MiB payload fills the socket's buffer, and the write
    // cannot finish until the loop below reads.
    std::thread writer([&] {
        for (const auto& frame : frames) EXPECT_TRUE(writeFrame(pair.writer.get(), frame));
        pair.writer.reset();
    });
    for (const auto& frame : frames) {
        auto read = readFrame(pair.reader.get());
        ASSERT_TRUE(read) << read.error().message;
        ASSERT_TRUE(read->has_value());
        EXPECT_EQ(**read, frame);
    }
    writer.join();
    auto end = readFrame(pair.reader.get());
    ASSERT_TRUE(end);
    EXPECT_FALSE(end->has_value());  // a clean close between frames is no error
}

TEST(FrameCodec, ClosingInsideAFrameIsAnError) {
    SocketPair pair;
    // The length announces 16 bytes, 9 of header and 7 of payload, but only 2 of the payload
    // arrive.
    const Bytes truncated = {0, 0, 0, 16, 1, 0, 0, 0, 0, 0, 0, 0, 7, 'p', 'a'};
    ASSERT_EQ(::send(pair.writer.get(), truncated.data(), truncated.size(), 0), static_cast<ssize_t>(truncated.size()));
    pair.writer.reset();
    EXPECT_FALSE(readFrame(pair.reader.get()));
}

TEST(FrameCodec, AnAnnouncedBodyCostsOnlyWhatArrives) {
    // The peak is reset before the reading, so that memory used by earlier tests cannot hide what
    // this frame costs.
    testing::resetPeakResidentBytes();
    const auto before = testing::peakResidentBytes();
    SocketPair pair;
    const Bytes start = {0x03, 0xc0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 7};  // announces 60 MiB
    ASSERT_EQ(::send(pair.writer.get(), start.data(), start.size(), 0), static_cast<ssize_t>(start.size()));
    const Bytes some(1024, 'x');
    ASSERT_EQ(::send(pair.writer.get(), some.data(), some.size(), 0), static_cast<ssize_t>(some.size()));
    pair.writer.reset();
    EXPECT_FALSE(readFrame(pair.reader.get()));
    // The 8 MiB of slack absorbs incidental use yet stays far below the 60 MiB a buffer filled to
    // the announced size would take.
    EXPECT_LT(testing::peakResidentBytes(), before + 8 * 1024 * 1024);
}

TEST(FrameCodec, EachEndSetsItsOwnBodyLimit) {
    // The limit is inclusive: 0x0100 is 256 and passes, 0x0101 is 257 and does not.
    EXPECT_TRUE(decodeFrameLength({0, 0, 0x01, 0x00}, 256));
    EXPECT_FALSE(decodeFrameLength({0, 0, 0x01, 0x01}, 256));
}

TEST(FrameCodec, WriterRefusesAPayloadThePeerWouldReject) {
    SocketPair pair;
    // With the header added, the body comes to exactly one byte over the maximum.
    Frame frame{FrameType::reply, 1, Bytes(maximumFrameBodySize - frameHeaderSize + 1)};
    EXPECT_FALSE(writeFrame(pair.writer.get(), frame));
}

struct LengthCase {
    const char* name;
    std::array<std::uint8_t, frameLengthSize> prefix;
    bool accepted;
};

class FrameCodecLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(FrameCodecLength, IsCheckedOnThePrefixAlone) {
    EXPECT_EQ(static_cast<bool>(decodeFrameLength(GetParam().prefix)), GetParam().accepted);
}

// A length of 8 cannot hold the 9-byte header, while 9 is a frame with an empty payload.
// 0x04000000, 64 MiB, is the last length the default limit takes.
INSTANTIATE_TEST_SUITE_P(FrameCodec, FrameCodecLength,
                         ::testing::Values(LengthCase{"Empty", {0, 0, 0, 0}, false},
                                           LengthCase{"ShorterThanHeader", {0, 0, 0, 8}, false},
                                           LengthCase{"HeaderOnly", {0, 0, 0, 9}, true},
                                           LengthCase{"AtTheLimit", {0x04, 0, 0, 0}, true},
                                           LengthCase{"OverTheLimit", {0x04, 0, 0, 1}, false},
                                           LengthCase{"Largest", {0xFF, 0xFF, 0xFF, 0xFF}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

class FrameCodecType : public ::testing::TestWithParam<std::pair<std::uint8_t, bool>> {};

TEST_P(FrameCodecType, OnlyTheThreeKnownTypesAreAccepted) {
    auto [type, accepted] = GetParam();
    // The id's last two bytes, 1 and 2, read big-endian as 0x0102; a swapped order would give
    // another number.
    auto header = decodeFrameHeader({type, 0, 0, 0, 0, 0, 0, 1, 2});
    ASSERT_EQ(static_cast<bool>(header), accepted);
    if (accepted) {
        EXPECT_EQ(static_cast<std::uint8_t>(header->type), type);
        EXPECT_EQ(header->callId, 0x0102u);
    }
}

// 0 and 4 lie just outside the known types, and 0x81 is type 1 with its top bit set, which must
// not be masked away.
INSTANTIATE_TEST_SUITE_P(
    FrameCodec, FrameCodecType,
    ::testing::Values(std::pair<std::uint8_t, bool>{0, false}, std::pair<std::uint8_t, bool>{1, true},
                      std::pair<std::uint8_t, bool>{2, true}, std::pair<std::uint8_t, bool>{3, true},
                      std::pair<std::uint8_t, bool>{4, false}, std::pair<std::uint8_t, bool>{0x81, false}));

}  // namespace
}  // namespace velmar::ipc
