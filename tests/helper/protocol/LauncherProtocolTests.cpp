/*
 * Pins the JSON messages by which a launcher redeems a token for a launch instruction. Bytes are
 * checked for size first and parsed after that, and encoding keeps the same limit. Whether a
 * message that decoded well may be acted on is a separate step: isRedeemable judges the request
 * and acceptedInstruction the response. Expected texts are compared byte for byte, so member order
 * and escaping are part of the contract.
 */
#include <gtest/gtest.h>

#include <string>

#include "helper/protocol/LauncherCodec.h"
#include "tests/helper/protocol/ProtocolTestSupport.h"

namespace velmar::protocol {
namespace {

using testing::uuid;

const Uuid cloneID = uuid("0123ABCD-89AB-4DEF-8123-456789ABCDEF");

// Uses EXPECT because ASSERT needs a function that returns void. On an error it returns an empty
// string, so the caller's comparison fails without an absent value being read.
std::string encodedText(const Expected<Bytes, LauncherEncodingError>& bytes) {
    EXPECT_TRUE(bytes.hasValue());
    return bytes ? textOf(*bytes) : std::string();
}

// A request text of exactly `size` bytes (the token fills it).
std::string requestOfSize(std::size_t size) {
    const std::string head = R"({"protocolVersion":1,"token":")";
    // The 2 stands for the closing quote and brace. The size must be at least 32, or the unsigned
    // subtraction wraps round to a huge count.
    return head + std::string(size - head.size() - 2, 'A') + "\"}";
}

TEST(LauncherCodec, DecodesExactlyTheLimitAndRefusesOneByteMoreWithoutParsing) {
    auto atLimit = decodeRedeemCloneLaunchRequest(bytesOf(requestOfSize(maximumLauncherMessageByteCount)));
    ASSERT_TRUE(atLimit.hasValue());
    // The text around the token takes 32 bytes: 30 in the head and 2 at the end.
    EXPECT_EQ(atLimit->token.size(), maximumLauncherMessageByteCount - 32);

    auto over = decodeRedeemCloneLaunchRequest(bytesOf(requestOfSize(maximumLauncherMessageByteCount + 1)));
    ASSERT_FALSE(over.hasValue());
    EXPECT_EQ(over.error(), CloneGatekeeperCodecError::messageTooLarge);

    // Parsing a run of '@' would give invalidPayload, so messageTooLarge shows that the size was
    // checked first.
    auto garbage = decodeRedeemCloneLaunchResponse(Bytes(maximumLauncherMessageByteCount + 1, '@'));
    ASSERT_FALSE(garbage.hasValue());
    EXPECT_EQ(garbage.error(), CloneGatekeeperCodecError::messageTooLarge);
}

TEST(LauncherCodec, EncodesExactlyTheLimitAndRefusesOneByteMore) {
    // Measures the text around an empty token instead of assuming it. The letter 't' needs no
    // escape, so each one adds exactly one byte and the message lands on the limit.
    const std::size_t overhead = encodedText(encodeRedeemCloneLaunchRequest({1, ""})).size();
    auto atLimit = encodeRedeemCloneLaunchRequest({1, std::string(maximumLauncherMessageByteCount - overhead, 't')});
    ASSERT_TRUE(atLimit.hasValue());
    EXPECT_EQ(atLimit->size(), maximumLauncherMessageByteCount);

    // The failure message alone fills the limit, so the JSON around it pushes the whole over.
    auto over = encodeRedeemCloneLaunchResponse(
        {1, std::nullopt, std::string(maximumLauncherMessageByteCount, 'f')});
    ASSERT_FALSE(over.hasValue());
    // The encoding error is a variant; std::get throws if it holds another kind of error, which
    // also fails the test.
    EXPECT_EQ(std::get<CloneGatekeeperCodecError>(over.error()), CloneGatekeeperCodecError::messageTooLarge);
}

TEST(LauncherCodec, UnreadableDataIsInvalidPayload) {
    // In turn: no data, cut-off JSON, no version, a version given as text, a null token, and an
    // array in place of an object. Values are not converted from one type to another.
    const char* requests[] = {"", "{", R"({"token":"t"})", R"({"protocolVersion":"1","token":"t"})",
                              R"({"protocolVersion":1,"token":null})", "[]"};
    for (const char* text : requests) {
        auto decoded = decodeRedeemCloneLaunchRequest(bytesOf(text));
        ASSERT_FALSE(decoded.hasValue()) << text;
        EXPECT_EQ(decoded.error(), CloneGatekeeperCodecError::invalidPayload) << text;
    }
    // The part shared by the first two responses, valid in itself, so that the missing arguments
    // or the numeric environment value is the only fault. The third fails because "c1" is not a
    // UUID.
    const std::string instruction = R"("cloneID":"0123ABCD-89AB-4DEF-8123-456789ABCDEF","payloadExecutablePath":"\/p")";
    const std::string responses[] = {
        R"({"protocolVersion":1,"instruction":{)" + instruction + "}}",  // no arguments
        R"({"protocolVersion":1,"instruction":{)" + instruction + R"(,"arguments":[],"environment":{"A":1}}})",
        R"({"protocolVersion":1,"instruction":{"cloneID":"c1","payloadExecutablePath":"\/p","arguments":[]}})",
    };
    for (const auto& text : responses) {
        auto decoded = decodeRedeemCloneLaunchResponse(bytesOf(text));
        ASSERT_FALSE(decoded.hasValue()) << text;
        EXPECT_EQ(decoded.error(), CloneGatekeeperCodecError::invalidPayload) << text;
    }
}

// Environment is the lenient exception; missing arguments are refused. The sample also has an
// unknown member, which is ignored, and a lower-case identifier, which must equal the upper-case
// one.
TEST(LauncherMessages, MissingOrNullEnvironmentReadsAsEmpty) {
    for (const char* environment : {"", R"(,"environment":null)"}) {
        auto decoded = decodeRedeemCloneLaunchResponse(bytesOf(
            std::string(R"({"protocolVersion":1,"extra":0,"instruction":{"cloneID":"0123abcd-89ab-4def-8123-456789abcdef",)"
                        R"("payloadExecutablePath":"\/p","arguments":["-x"])") +
            environment + "}}"));
        ASSERT_TRUE(decoded.hasValue()) << environment;
        EXPECT_EQ(decoded->instruction, (CloneLaunchInstruction{cloneID, "/p", {"-x"}, {}}));
    }
}

TEST(LauncherMessages, InstructionIsWrittenWithSortedMembersAndEscapedSlashes) {
    // The environment is given as Z then A and must be written as A then Z, so the same message
    // gives the same bytes whatever the order of insertion.
    auto response = RedeemCloneLaunchResponse::granted(
        {cloneID, "/Users/a/Clone.app/Contents/MacOS/Notes", {"--user-data-dir=/x y", "-n"}, {{"Z", "1"}, {"A", "2"}}});
    EXPECT_EQ(encodedText(encodeRedeemCloneLaunchResponse(response)),
              R"({"instruction":{"arguments":["--user-data-dir=\/x y","-n"],)"
              R"("cloneID":"0123ABCD-89AB-4DEF-8123-456789ABCDEF","environment":{"A":"2","Z":"1"},)"
              R"("payloadExecutablePath":"\/Users\/a\/Clone.app\/Contents\/MacOS\/Notes"},"protocolVersion":1})");
    auto decoded = decodeRedeemCloneLaunchResponse(*encodeRedeemCloneLaunchResponse(response));
    ASSERT_TRUE(decoded.hasValue());
    EXPECT_EQ(*decoded, response);
}

// An empty map is written out, unlike an absent optional such as the failure message, which is
// left out.
TEST(LauncherMessages, EmptyEnvironmentIsStillWritten) {
    auto text = encodedText(encodeRedeemCloneLaunchResponse(RedeemCloneLaunchResponse::granted({cloneID, "/p", {}, {}})));
    EXPECT_NE(text.find(R"("environment":{})"), std::string::npos) << text;
}

// The absent instruction is left out and not written as null.
TEST(LauncherMessages, RefusalHasExactlyTheMessageAndTheVersion) {
    EXPECT_EQ(encodedText(encodeRedeemCloneLaunchResponse(RedeemCloneLaunchResponse::refused())),
              R"({"failureMessage":"启动授权无效或已过期。","protocolVersion":1})");
}

// In this token only the slash is escaped on the wire; '=' and '+' stay. Reading must undo the
// escape, or the token would no longer match the one handed out.
TEST(LauncherMessages, RequestRoundTripsWithItsTwoMembers) {
    const RedeemCloneLaunchRequest request{1, "q1w2e3r4t5y6u7i8o9p0a1s2d3f4g5h6j7k8l9z0x1c=/+"};
    const std::string text = encodedText(encodeRedeemCloneLaunchRequest(request));
    EXPECT_EQ(text, R"({"protocolVersion":1,"token":"q1w2e3r4t5y6u7i8o9p0a1s2d3f4g5h6j7k8l9z0x1c=\/+"})");
    auto decoded = decodeRedeemCloneLaunchRequest(bytesOf(text));
    ASSERT_TRUE(decoded.hasValue());
    EXPECT_EQ(*decoded, request);
}

TEST(LauncherRules, TokenLimitCountsUtf8Bytes) {
    std::string wide;
    for (int i = 0; i < 171; ++i) wide += "界";  // three bytes each: 513 bytes
    // The limit is 512 bytes, inclusive. The wide text has only 171 characters but 513 bytes, so
    // it is refused; substr(3) drops one whole character and leaves 510. An empty token passes
    // this rule, which looks only at length and version.
    const std::pair<RedeemCloneLaunchRequest, bool> cases[] = {
        {{1, std::string(512, 'a')}, true},
        {{1, std::string(513, 'a')}, false},
        {{1, wide}, false},
        {{1, wide.substr(3)}, true},
        {{1, ""}, true},
        {{2, "token"}, false},
        {{0, "token"}, false},
    };
    for (const auto& [request, redeemable] : cases)
        EXPECT_EQ(request.isRedeemable(), redeemable) << request.protocolVersion << " " << request.token.size();
}

// The version decides first: version 2 yields nothing even with a good instruction. At version 1
// an instruction is accepted although a failure message stands beside it, and a response with
// neither yields nothing.
TEST(LauncherRules, LauncherRunsOnlyAnInstructionOfVersion1) {
    const CloneLaunchInstruction instruction{cloneID, "/p", {}, {}};
    EXPECT_EQ((RedeemCloneLaunchResponse{1, instruction, "ignored"}.acceptedInstruction()), instruction);
    EXPECT_EQ((RedeemCloneLaunchResponse{1, std::nullopt, std::nullopt}.acceptedInstruction()), std::nullopt);
    EXPECT_EQ(RedeemCloneLaunchResponse::refused().acceptedInstruction(), std::nullopt);
    EXPECT_EQ((RedeemCloneLaunchResponse{2, instruction, std::nullopt}.acceptedInstruction()), std::nullopt);
}

}  // namespace
}  // namespace velmar::protocol
