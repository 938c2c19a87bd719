/*
 * Checks the launcher's own reading and writing of redemption messages against the daemon's
 * encoder. Grants are encoded by the daemon's code, read by RedemptionReplyReader, copied into an
 * owned instruction and compared whole. Handwritten JSON with one defect each must give a null
 * result, as must refusals, another protocol version and too many arguments. For requests, the
 * bytes of writeRedemptionRequest are compared with those of the daemon's encoder.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "gatekeeper/LaunchMessages.h"
#include "helper/protocol/LauncherCodec.h"

namespace velmar::gatekeeper {
namespace {

using protocol::CloneLaunchInstruction;
using protocol::RedeemCloneLaunchResponse;

const Uuid cloneID = *Uuid::parse("01234567-89AB-CDEF-0123-456789ABCDEF");

// The span only points into the string, so the string has to outlive its use; the callers pass a
// parameter or a temporary that lives until the full expression ends.
std::span<const std::uint8_t> spanOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Copies what the reader reports through pointers and counts into the daemon's own type, so that
// one comparison covers all four fields. The clone ID is parsed from text, which makes the
// comparison one of values and not of spelling.
CloneLaunchInstruction instructionOf(const GrantedLaunch& granted) {
    CloneLaunchInstruction instruction{*Uuid::parse(granted.cloneID), std::string(granted.payloadExecutablePath), {},
                                       {}};
    for (std::size_t i = 0; i < granted.argumentCount; ++i) instruction.arguments.emplace_back(granted.arguments[i]);
    for (std::size_t i = 0; i < granted.environmentCount; ++i)
        instruction.environment.emplace(granted.environment[i].first, granted.environment[i].second);
    return instruction;
}

struct GrantCase {
    const char* name;
    CloneLaunchInstruction instruction;
};

class GrantedReply : public ::testing::TestWithParam<GrantCase> {};

// Whatever the daemon's encoder writes for a grant reads back field for field.
TEST_P(GrantedReply, ReadsBackWhatTheDaemonWrote) {
    auto reply = protocol::encodeRedeemCloneLaunchResponse(RedeemCloneLaunchResponse::granted(GetParam().instruction));
    ASSERT_TRUE(reply);
    // The reader is static, so cases that run in one process share it: a read must not depend on
    // what an earlier reply left behind.
    static RedemptionReplyReader reader;
    const GrantedLaunch* granted = reader.read(*reply);
    ASSERT_NE(granted, nullptr) << textOf(*reply);
    EXPECT_EQ(instructionOf(*granted), GetParam().instruction);
}

// The cases go from empty lists to text that needs care in JSON: an empty argument, which must not
// vanish, quotes and backslashes in the path, control characters that have to be escaped, and
// UTF-8 sequences of three and four bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, GrantedReply,
    ::testing::Values(
        GrantCase{"NoArgumentsNoEnvironment", {cloneID, "/home/a/Clone.app/Contents/MacOS/Payload", {}, {}}},
        GrantCase{"ArgumentsAndEnvironment",
                  {cloneID,
                   "/home/a/Clone.app/Contents/MacOS/Payload",
                   {"--flag", "", "two words"},
                   {{"VELMAR_USER_DATA_DIR", "/home/a/UserData"}}}},
        GrantCase{"EscapesAndOtherScripts",
                  {cloneID,
                   "/home/\xe5\x88\x86\xe8\xba\xab/Clone.app/Contents/MacOS/\"P\\ay\"",
                   {"tab\there", "line\nbreak", "\x01\x1f", "emoji \xf0\x9f\x98\x80", "slash/"},
                   {{"A", "\xe2\x82\xac"}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RedemptionReplyReaderTest, ARefusalOrAnotherVersionIsNoInstruction) {
    static RedemptionReplyReader reader;
    auto refused = protocol::encodeRedeemCloneLaunchResponse(RedeemCloneLaunchResponse::refused());
    ASSERT_TRUE(refused);
    EXPECT_EQ(reader.read(*refused), nullptr);
    RedeemCloneLaunchResponse otherVersion = RedeemCloneLaunchResponse::granted({cloneID, "/p", {}, {}});
    // Apart from its version this reply is a complete grant, so the version alone must be enough
    // to reject it.
    otherVersion.protocolVersion = 2;
    EXPECT_EQ(reader.read(*protocol::encodeRedeemCloneLaunchResponse(otherVersion)), nullptr);
}

// The cases that break the outer object reuse this instruction, so that the defect lies around it
// and not in it.
constexpr char validInstruction[] =
    R"({"arguments":["a"],"cloneID":"01234567-89AB-CDEF-0123-456789ABCDEF","environment":null,"payloadExecutablePath":"/p"})";

struct MalformedCase {
    const char* name;
    std::string reply;
};

class MalformedReply : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedReply, IsNoInstruction) {
    static RedemptionReplyReader reader;
    EXPECT_EQ(reader.read(spanOf(GetParam().reply)), nullptr) << GetParam().reply;
}

// Puts the version after the instruction, so a reader going from left to right meets the whole
// instruction before it can check the version.
std::string withInstruction(const std::string& instruction) {
    return R"({"instruction":)" + instruction + R"(,"protocolVersion":1})";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedReply,
    ::testing::Values(
        MalformedCase{"BytesAfterTheObject", withInstruction(validInstruction) + "x"},
        MalformedCase{"VersionMissing", std::string(R"({"instruction":)") + validInstruction + "}"},
        MalformedCase{"VersionAsText", std::string(R"({"instruction":)") + validInstruction + R"(,"protocolVersion":"1"})"},
        MalformedCase{"VersionWithFraction", std::string(R"({"instruction":)") + validInstruction + R"(,"protocolVersion":1.0})"},
        MalformedCase{"KeyTwice", std::string(R"({"protocolVersion":1,"protocolVersion":1,"instruction":)") + validInstruction + "}"},
        MalformedCase{"UnknownKey", std::string(R"({"protocolVersion":1,"extra":0,"instruction":)") + validInstruction + "}"},
        MalformedCase{"ArgumentNotText", withInstruction(R"({"arguments":[1],"cloneID":"01234567-89AB-CDEF-0123-456789ABCDEF","payloadExecutablePath":"/p"})")},
        MalformedCase{"PathMissing", withInstruction(R"({"arguments":[],"cloneID":"01234567-89AB-CDEF-0123-456789ABCDEF"})")},
        MalformedCase{"BadCloneID", withInstruction(R"({"arguments":[],"cloneID":"0123456789AB","payloadExecutablePath":"/p"})")},
        MalformedCase{"NulInAText", withInstruction(R"({"arguments":["a\u0000b"],"cloneID":"01234567-89AB-CDEF-0123-456789ABCDEF","payloadExecutablePath":"/p"})")},
        MalformedCase{"LoneSurrogate", withInstruction(R"({"arguments":["\ud800"],"cloneID":"01234567-89AB-CDEF-0123-456789ABCDEF","payloadExecutablePath":"/p"})")},
        MalformedCase{"RawControlCharacter", withInstruction("{\"arguments\":[\"a\tb\"],\"cloneID\":\"01234567-89AB-CDEF-0123-456789ABCDEF\",\"payloadExecutablePath\":\"/p\"}")},
        MalformedCase{"InvalidUtf8", withInstruction("{\"arguments\":[\"\xc0\xaf\"],\"cloneID\":\"01234567-89AB-CDEF-0123-456789ABCDEF\",\"payloadExecutablePath\":\"/p\"}")},
        MalformedCase{"EnvironmentNameTwice", withInstruction(R"({"arguments":[],"cloneID":"01234567-89AB-CDEF-0123-456789ABCDEF","environment":{"A":"1","A":"2"},"payloadExecutablePath":"/p"})")},
        MalformedCase{"EnvironmentNameWithEquals", withInstruction(R"({"arguments":[],"cloneID":"01234567-89AB-CDEF-0123-456789ABCDEF","environment":{"A=B":"1"},"payloadExecutablePath":"/p"})")},
        MalformedCase{"UnterminatedText", R"({"protocolVersion":1,"instruction":{"arguments":["a)"},
        MalformedCase{"Empty", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RedemptionReplyReaderTest, TooManyArgumentsAreRefused) {
    std::string arguments;
    // The bound is inclusive, so the list is one longer than allowed: a maximum of 3 would give
    // four entries. The comma is left out before the first entry, which keeps the JSON well formed
    // and leaves the count as the reason for the refusal.
    for (std::size_t i = 0; i <= maximumLaunchArguments; ++i) arguments += std::string(i ? "," : "") + "\"a\"";
    static RedemptionReplyReader reader;
    EXPECT_EQ(reader.read(spanOf(withInstruction(R"({"arguments":[)" + arguments +
                                                 R"(],"cloneID":"01234567-89AB-CDEF-0123-456789ABCDEF","payloadExecutablePath":"/p"})"))),
              nullptr);
}

// The request is the bytes the daemon's own encoder writes, so the daemon reads it alike.
TEST(RedemptionRequestWriterTest, WritesWhatTheDaemonsEncoderWrites) {
    char buffer[launchMessageCapacity];
    // Comparing bytes means that both sides must choose the same escape for each character, not
    // just an equivalent one. The tokens therefore cover plain text, quote, backslash and slash,
    // control characters with and without a short escape, and UTF-8.
    for (std::string token : {std::string("q83vEjRWeJq8+3wEjRWeJq83vASNFZ4mrze8BI0Vng="), std::string("q\"u\\o/te"),
                              std::string("\x01\b\f\n\r\t\x1f\x7f"), std::string("\xe4\xbb\xa4\xe7\x89\x8c")}) {
        const std::size_t length = writeRedemptionRequest(token, buffer);
        auto expected = protocol::encodeRedeemCloneLaunchRequest({protocol::launcherProtocolVersion, token});
        ASSERT_TRUE(expected);
        EXPECT_EQ(std::string(buffer, length), textOf(*expected));
    }
    // The twenty letters would fit into 40 bytes, but not together with the JSON around them. The
    // writer reports that with length 0 and not with a shortened message.
    char small[40];
    EXPECT_EQ(writeRedemptionRequest(std::string(20, 'a'), small), 0u);
}

}  // namespace
}  // namespace velmar::gatekeeper
