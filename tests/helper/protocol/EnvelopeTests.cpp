/*
 * Checks the rules a helper envelope follows on its way in and out. One shared builder makes the
 * requests, validate() judges them, and a refusal from there is mapped to the failure that a
 * response can carry. Responses take their version and identifier from the request, except where
 * the version is unsupported or the request could not be read. The two identifiers defined first
 * are shared by the tests and differ, so a value put in the wrong field makes a comparison fail.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "helper/protocol/CancellationMessages.h"
#include "helper/protocol/Envelopes.h"
#include "tests/helper/protocol/ProtocolTestSupport.h"

namespace velmar::protocol {
namespace {

using testing::uuid;

const Uuid operationID = uuid("0123ABCD-89AB-4DEF-8123-456789ABCDEF");
// Doubles in the cancel test as a well-formed identifier that names the wrong operation.
const Uuid requestID = uuid("6F9619FF-8B86-4D01-B42D-00CF4FC964FF");

// The payload is a run of '{' bytes, which is not JSON at any length, so a case that passes
// validation also shows that the payload is measured and not parsed.
HelperRequestEnvelope envelope(std::int64_t version, std::size_t payloadSize = 0,
                               HelperOperation operation = HelperOperation::status) {
    return {version, requestID, operationID, operation, Bytes(payloadSize, '{')};
}

struct ValidationCase {
    std::string name;
    std::int64_t version;
    std::size_t payloadSize;
    // Empty means that validation must succeed.
    std::optional<HelperProtocolError> expected;
};

class EnvelopeValidation : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(EnvelopeValidation, ChecksVersionThenPayloadSize) {
    auto result = envelope(GetParam().version, GetParam().payloadSize).validate();
    if (!GetParam().expected) {
        EXPECT_TRUE(result.hasValue());
    } else {
        // Stops the test on an unexpected success, so that error() is not read from a result that
        // holds none.
        ASSERT_FALSE(result.hasValue());
        EXPECT_EQ(result.error(), *GetParam().expected);
    }
}

// Versions 2 to 4 pass and their neighbours 1 and 5 do not. The size limit is inclusive:
// maximumMessageByteCount bytes pass and one more is refused. Version 9 with 20,000,000 bytes must
// give the version error, which fixes the order of the two checks.
INSTANTIATE_TEST_SUITE_P(
    Protocol, EnvelopeValidation,
    ::testing::Values(ValidationCase{"Version1", 1, 0, HelperProtocolError::unsupportedVersion(1)},
                      ValidationCase{"Version5", 5, 0, HelperProtocolError::unsupportedVersion(5)},
                      ValidationCase{"NegativeVersion", -2, 0, HelperProtocolError::unsupportedVersion(-2)},
                      ValidationCase{"Version2", 2, 0, std::nullopt},
                      ValidationCase{"Version3", 3, 0, std::nullopt},
                      ValidationCase{"Version4", 4, 0, std::nullopt},
                      ValidationCase{"PayloadAtLimit", 4, maximumMessageByteCount, std::nullopt},
                      ValidationCase{"PayloadOverLimit", 4, maximumMessageByteCount + 1,
                                     HelperProtocolError::messageTooLarge()},
                      ValidationCase{"VersionReportedBeforeSize", 9, 20'000'000,
                                     HelperProtocolError::unsupportedVersion(9)}),
    [](const auto& info) { return info.param.name; });

// A plain TEST beside the parameterized suite of the same name; it does not use the fixture.
// validate() accepts restoreClone at version 2, so code that runs operations cannot rely on it to
// refuse one for its version.
TEST(EnvelopeValidation, LeavesOperationGatesToTheHandler) {
    EXPECT_TRUE(envelope(2, 0, HelperOperation::restoreClone).validate().hasValue());
}

struct ProtocolFailureCase {
    std::string name;
    HelperProtocolError error;
    HelperFailure failure;
};

class ProtocolErrorFailure : public ::testing::TestWithParam<ProtocolFailureCase> {};

TEST_P(ProtocolErrorFailure, MapsToTheFixedFailure) {
    EXPECT_EQ(HelperFailure::fromProtocolError(GetParam().error), GetParam().failure);
}

// Only the version error carries a detail, the refused version as decimal text with its sign, such
// as "-12". The other two leave the detail empty.
INSTANTIATE_TEST_SUITE_P(
    Protocol, ProtocolErrorFailure,
    ::testing::Values(
        ProtocolFailureCase{"UnsupportedVersion", HelperProtocolError::unsupportedVersion(5),
                            {HelperErrorCode::protocolIncompatible, "Helper 协议版本不兼容。", "5"}},
        ProtocolFailureCase{"NegativeVersion", HelperProtocolError::unsupportedVersion(-12),
                            {HelperErrorCode::protocolIncompatible, "Helper 协议版本不兼容。", "-12"}},
        ProtocolFailureCase{"TooLarge", HelperProtocolError::messageTooLarge(),
                            {HelperErrorCode::invalidRequest, "Helper 消息超过大小限制。"}},
        ProtocolFailureCase{"InvalidPayload", HelperProtocolError::invalidPayload(),
                            {HelperErrorCode::invalidRequest, "Helper 请求数据无效。"}}),
    [](const auto& info) { return info.param.name; });

// The answer stays at version 2 and is not raised to the newest one, 4.
TEST(ResponseEnvelope, SuccessRepeatsTheRequestsVersionAndIdentifier) {
    auto response = HelperResponseEnvelope::success(envelope(2), bytesOf("{}"));
    EXPECT_EQ(response, (HelperResponseEnvelope{2, requestID, bytesOf("{}"), std::nullopt}));
}

// Version 3 is repeated, while 1 and 5, on either side of the supported range, are answered with
// 4. The request identifier is repeated even for an unsupported version, so the sender can still
// match the answer.
TEST(ResponseEnvelope, FailureCarriesTheRequestsVersionOnlyWhenSupported) {
    const HelperFailure failure{HelperErrorCode::cancelled, cancelledMessage};
    EXPECT_EQ(HelperResponseEnvelope::failed(envelope(3), failure),
              (HelperResponseEnvelope{3, requestID, std::nullopt, failure}));
    EXPECT_EQ(HelperResponseEnvelope::failed(envelope(1), failure),
              (HelperResponseEnvelope{4, requestID, std::nullopt, failure}));
    EXPECT_EQ(HelperResponseEnvelope::failed(envelope(5), failure).protocolVersion, 4);
}

// There is no request to copy an identifier from, so each call makes its own: two calls must
// differ, and the default Uuid must not be used.
TEST(ResponseEnvelope, UnreadableRequestGetsANewIdentifierAndTheFixedFailure) {
    auto first = HelperResponseEnvelope::unreadableRequest();
    auto second = HelperResponseEnvelope::unreadableRequest();
    EXPECT_EQ(first.protocolVersion, 4);
    EXPECT_NE(first.requestID, second.requestID);
    EXPECT_NE(first.requestID, Uuid());
    EXPECT_FALSE(first.payload.has_value());
    EXPECT_EQ(first.failure, (HelperFailure{HelperErrorCode::invalidRequest, "Helper 请求数据无效或过大。"}));
}

// The envelope and the cancel payload both name an operation, and they have to agree. A mismatch
// comes back as a complete HelperFailure, not as a protocol error that still needs mapping.
TEST(CancelRequest, MustNameTheEnvelopesOperation) {
    HelperRequestEnvelope cancel = envelope(4, 0, HelperOperation::cancelOperation);
    EXPECT_TRUE(checkCancelRequest(cancel, CancelOperationRequest{operationID}).hasValue());

    auto mismatch = checkCancelRequest(cancel, CancelOperationRequest{requestID});
    ASSERT_FALSE(mismatch.hasValue());
    EXPECT_EQ(mismatch.error(), (HelperFailure{HelperErrorCode::invalidRequest, "取消请求的操作标识不一致。"}));
}

}  // namespace
}  // namespace velmar::protocol
