/*
 * Holds the helper protocol's JSON wire format to fixed bytes and fixed errors. Values go through
 * wireText or encodeLimitedJSON one way and decodeText or decodeLimitedJSON the other, and results
 * are compared as whole values or whole texts. Messages of different types share one table by
 * being wrapped in std::function: golden() does this for texts that must match a file, decoderOf()
 * for texts that must be refused. The remaining tests cover lenient reading, the quick reading of
 * status requests, refused values and the message size limit at its exact edge.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

#include "helper/protocol/CancellationMessages.h"
#include "helper/protocol/CloneDeletionMessages.h"
#include "helper/protocol/CloneManifest.h"
#include "helper/protocol/CloneMessages.h"
#include "helper/protocol/Envelopes.h"
#include "helper/protocol/Progress.h"
#include "helper/protocol/StatusMessages.h"
#include "helper/protocol/UninstallMessages.h"
#include "tests/helper/protocol/ProtocolTestSupport.h"

namespace velmar::protocol {
namespace {

using testing::decodeText;
using testing::uuid;
using testing::wireText;

// Both identifiers contain hex letters, so the lenient reading test can spell them in lower case
// and still expect these same values.
const Uuid operationID = uuid("0123ABCD-89AB-4DEF-8123-456789ABCDEF");
const Uuid requestID = uuid("6F9619FF-8B86-4D01-B42D-00CF4FC964FF");

// Binary mode keeps the bytes as stored, since the comparison is exact. A file that cannot be
// opened gives an empty text rather than an error, and the golden test checks for that first.
std::string goldenText(const std::string& name) {
    std::ifstream file(std::string(VELMAR_PROTOCOL_GOLDEN_DIR) + "/" + name, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

// A value and the file that holds its exact wire bytes (made independently of this code).
struct GoldenCase {
    // Relative to VELMAR_PROTOCOL_GOLDEN_DIR. It also becomes the test's name, so it has to be
    // unique among the cases.
    std::string file;
    std::function<std::string()> encode;
    // False both when the text cannot be decoded and when it decodes to a different value.
    std::function<bool(const std::string&)> decodesToValue;
};

// Hides the message type T behind two functions so that different messages fit in one vector. T
// has to be copyable and comparable with ==, besides being readable and writable by the codec.
template <class T>
GoldenCase golden(std::string file, T value) {
    // Both lambdas capture the value by copy, because they run long after this function's
    // parameter is gone.
    return {std::move(file), [value] { return wireText(value); },
            [value](const std::string& text) {
                // The test of decoded comes first, since there is no value to compare after a
                // failed decode.
                auto decoded = decodeText<T>(text);
                return decoded && *decoded == value;
            }};
}

std::vector<GoldenCase> goldenCases() {
    // The status response comes from the production assembler rather than from a literal, so its
    // golden file covers the assembled content too. The integrity check handed in returns an empty
    // Expected, meaning success.
    auto status = assembleStatusResponse(
        3, [] { return Expected<void, HelperInstallationIntegrityError>(); }, 42);
    // Adding a case here needs a file of the same name in the golden folder. The samples mix
    // non-ASCII text, slashes, an absent optional and a fractional timestamp, places where two
    // JSON writers can easily differ.
    return {
        golden("request-envelope.json",
               HelperRequestEnvelope{4, requestID, operationID, HelperOperation::cancelOperation,
                                     *encodeLimitedJSON(CancelOperationRequest{operationID})}),
        golden("failure-response-envelope.json",
               HelperResponseEnvelope{3, requestID, std::nullopt,
                                      HelperFailure{HelperErrorCode::sourceUnavailable, "来源应用目录不可用或已被替换。",
                                                    "/Applications/Demo.app",
                                                    FailureDiagnostic{"source-unavailable", "copying", "helper", "ditto",
                                                                      1, "NSPOSIXErrorDomain", 13, "succeeded", "2.1"}}}),
        golden("status-response-v3.json", status.value()),
        golden("clone-manifest.json",
               HelperCloneManifest{operationID, "0123abcd89ab4def", "com.example.Notes",
                                   "com.ostry.velma.clone.0123abcd89ab4def", "笔记 工作",
                                   "/home/a/Library/Application Support/Velmar/Clones/c0123abcd89ab4def/Clone.app",
                                   Timestamp{734567890.125}, uuid("11111111-2222-4333-8444-555555555555"), "Notes", 9,
                                   "3.2.1", uuid("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"),
                                   uuid("FFFFFFFF-0000-4111-8222-333333333333"), "selectiveCompatibility", 1}),
    };
}

class GoldenBytes : public ::testing::TestWithParam<GoldenCase> {};

// Encoding and decoding are checked against the file separately, so a mistake made alike in writer
// and reader still shows, which a plain round trip would miss.
TEST_P(GoldenBytes, EncodesToTheFileAndDecodesFromIt) {
    const std::string expected = goldenText(GetParam().file);
    // Stops at a missing or empty file, before the comparisons below report a confusing
    // difference.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(GetParam().encode(), expected);
    EXPECT_TRUE(GetParam().decodesToValue(expected));
}

INSTANTIATE_TEST_SUITE_P(Protocol, GoldenBytes, ::testing::ValuesIn(goldenCases()), [](const auto& info) {
    std::string name;
    // GoogleTest accepts letters, digits and underscores in these names, so "clone-manifest.json"
    // becomes "clone_manifest_json". The cast is needed because isalnum is undefined for negative
    // char values.
    for (char c : info.param.file) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

// Reading is lenient where the rules say so: member order, unknown members, null optional
// members, lower-case identifiers.
TEST(WireReading, AcceptsAnyMemberOrderUnknownMembersAndLowerCaseIdentifiers) {
    auto decoded = decodeText<HelperRequestEnvelope>(
        R"({"payload":"","future":{"x":[1,2]},"requestID":"6f9619ff-8b86-4d01-b42d-00cf4fc964ff",)"
        R"("operation":"status","protocolVersion":2,"operationID":"0123abcd-89ab-4def-8123-456789abcdef"})");
    ASSERT_TRUE(decoded.hasValue());
    // An empty payload string reads as zero bytes. The outer parentheses keep the commas inside
    // the braces from being taken as macro arguments.
    EXPECT_EQ(*decoded, (HelperRequestEnvelope{2, requestID, operationID, HelperOperation::status, {}}));
}

// A status request in the writer's own form is read without a document; whatever it reads
// is what the full reading gives, and everything else is left to the full reading, which
// then gives the same value or the same error as before.
TEST(WireReading, CompactStatusRequestReadsAsTheFullReadingOrNotAtAll) {
    const std::string id = "6F9619FF-8B86-4D01-B42D-00CF4FC964FF";
    const std::string op = "0123ABCD-89AB-4DEF-8123-456789ABCDEF";
    // Builds the writer's form by hand: members in name order, no spaces. The version is inserted
    // as raw text, so spellings such as 04, 4.0 and 4e0 can be tried.
    auto text = [&](std::string operation, std::string payload, std::string version, std::string request) {
        return R"({"operation":")" + operation + R"(","operationID":")" + op + R"(","payload":")" + payload +
               R"(","protocolVersion":)" + version + R"(,"requestID":")" + request + R"("})";
    };
    const std::pair<std::string, bool> cases[] = {
        {wireText(HelperRequestEnvelope{4, requestID, operationID, HelperOperation::status, {}}), true},
        {wireText(HelperRequestEnvelope{2, requestID, operationID, HelperOperation::status, bytesOf("{}")}), true},
        {text("status", "", "0", id), true},
        {text("status", "", "9", "6f9619ff-8b86-4d01-b42d-00cf4fc964ff"), true},
        {text("status", "e30", "4", id), false},
        {text("status", std::string(68, 'A'), "4", id), false},
        {text("status", "", "04", id), false},
        {text("status", "", "-4", id), false},
        {text("status", "", "4.0", id), false},
        {text("status", "", "4e0", id), false},
        {text("status", "", "99999999999999999999", id), false},
        {text("status", "", "4", "6F9619FF-8B86-4D01-B42D-00CF4FC964F\\u0046"), false},
        {text("status", "", "4", "{6F9619FF-8B86-4D01-B42D-00CF4FC964FF}"), false},
        {text("status", "", "4", "6F9619FF-8B86-4D01-B42D-00CF4FC964FG"), false},
        {text("inventory", "", "4", id), false},
        {text("status", "", "4", id) + " ", false},
        {text("status", "", "4", id) + "}", false},
        {" " + text("status", "", "4", id), false},
        {R"({"operation":"status","payload":"","operationID":")" + op + R"(","protocolVersion":4,"requestID":")" + id +
             R"("})",
         false},
    };
    for (const auto& [request, quick] : cases) {
        const Bytes bytes = bytesOf(request);
        auto compact = readCompactStatusRequest(bytes);
        // Checked in both directions: a text taken that should be left alone fails just as one
        // wrongly left alone does.
        EXPECT_EQ(compact.has_value(), quick) << request;
        if (!compact) continue;
        // Reads the very same bytes again, so a shortcut that gives a different value from the
        // full decoder is caught.
        auto full = decodeLimitedJSON<HelperRequestEnvelope>(bytes);
        ASSERT_TRUE(full.hasValue()) << request;
        EXPECT_EQ(*compact, *full) << request;
    }
}

TEST(WireReading, NullOptionalMemberReadsAsAbsentAndIsNotWrittenBack) {
    // The members stand in name order with the slash escaped, exactly as the writer puts them,
    // because this text is also the expected output at the end of the test.
    const std::string members = R"("cloneID":"0123ABCD-89AB-4DEF-8123-456789ABCDEF","displayName":"N",)"
                                R"("expectedBundleIdentifier":"e","shortID":"0123abcd89ab4def","sourcePath":"\/p")";
    auto withNull = decodeText<CreateCloneRequest>("{" + members + R"(,"iconPNGData":null})");
    auto without = decodeText<CreateCloneRequest>("{" + members + "}");
    ASSERT_TRUE(withNull.hasValue());
    ASSERT_TRUE(without.hasValue());
    EXPECT_EQ(*withNull, *without);
    EXPECT_FALSE(withNull->iconPNGData.has_value());
    // A null that was read must not come back as "iconPNGData":null; the member is left out when
    // written.
    EXPECT_EQ(wireText(*withNull), "{" + members + "}");
}

// Messages that cannot be read: each is `invalidPayload`, never an exception or a partial value.
struct UnreadableCase {
    // Used unchanged as the test's name, so letters, digits and underscores are what it may
    // contain.
    std::string name;
    // Gives back the error alone, whatever message type was tried.
    std::function<Expected<void, HelperProtocolError>(std::string_view)> decode;
    std::string text;
};

// Fits decodeText for any T into the common signature by dropping the decoded value. A case is
// therefore judged by its error, and a text that decodes shows up as success.
template <class T>
std::function<Expected<void, HelperProtocolError>(std::string_view)> decoderOf() {
    return [](std::string_view text) -> Expected<void, HelperProtocolError> {
        auto decoded = decodeText<T>(text);
        if (!decoded) return unexpected(decoded.error());
        return {};
    };
}

// A fragment without braces or outer commas; the cases put it last and close the object
// themselves.
const std::string ids = R"("requestID":"6F9619FF-8B86-4D01-B42D-00CF4FC964FF",)"
                        R"("operationID":"0123ABCD-89AB-4DEF-8123-456789ABCDEF")";
// A fragment like ids, but placed first: the cases open the object before it and add a comma when
// more members follow.
const std::string triple = R"("cloneID":"0123ABCD-89AB-4DEF-8123-456789ABCDEF","shortID":"s","bundleIdentifier":"b")";

std::vector<UnreadableCase> unreadableCases() {
    auto envelope = decoderOf<HelperRequestEnvelope>();
    // Several cases sit right beside a readable text. "YQ=" lacks one padding character of "YQ==",
    // and 9223372036854775808 is one more than the largest signed 64-bit number. The \n in the raw
    // string is a JSON escape, so the line break appears inside the base64 text after parsing.
    // "Status" and "Cache" differ from known names in case alone.
    return {
        {"EmptyText", envelope, ""},
        {"TruncatedJson", envelope, "{\"protocolVersion\":4,"},
        {"NotAnObject", envelope, "[4]"},
        {"MissingPayload", envelope, R"({"protocolVersion":4,"operation":"status",)" + ids + "}"},
        {"NullRequiredMember", envelope, R"({"protocolVersion":4,"operation":"status","payload":null,)" + ids + "}"},
        {"OperationOutsideTheList", envelope, R"({"protocolVersion":4,"operation":"Status","payload":"",)" + ids + "}"},
        {"PayloadNotBase64", envelope, R"({"protocolVersion":4,"operation":"status","payload":"YQ=",)" + ids + "}"},
        {"PayloadWithLineBreak", envelope,
         R"({"protocolVersion":4,"operation":"status","payload":"YWJj\nZA==",)" + ids + "}"},
        {"FractionalVersion", envelope, R"({"protocolVersion":4.5,"operation":"status","payload":"",)" + ids + "}"},
        {"VersionBeyondSigned64", envelope,
         R"({"protocolVersion":9223372036854775808,"operation":"status","payload":"",)" + ids + "}"},
        {"VersionAsString", envelope, R"({"protocolVersion":"4","operation":"status","payload":"",)" + ids + "}"},
        {"IdentifierNotAUuid", envelope,
         R"({"protocolVersion":4,"operation":"status","payload":"","requestID":"{6F9619FF-8B86-4D01-B42D-00CF4FC964FF}",)"
         R"("operationID":"0123ABCD-89AB-4DEF-8123-456789ABCDEF"})"},
        {"TextNotUtf8", decoderOf<PreflightCloneRequest>(),
         "{\"sourcePath\":\"\xff\xfe\",\"expectedBundleIdentifier\":\"e\"}"},
        {"FailureCodeOutsideTheList", decoderOf<HelperResponseEnvelope>(),
         R"({"protocolVersion":4,"requestID":"6F9619FF-8B86-4D01-B42D-00CF4FC964FF",)"
         R"("failure":{"code":"InvalidRequest","message":"m"}})"},
        {"UnknownCapability", decoderOf<HelperStatusResponse>(),
         R"({"version":"1.0.0","protocolVersion":4,"state":"ready","capabilities":["teleportation"]})"},
        {"WrongTypeInsideAList", decoderOf<ExecuteCloneDeletionResponse>(),
         R"({"itemResults":[{"itemID":"i","kind":"cache","removed":"no"}]})"},
        {"InventoryWithoutKnownClones", decoderOf<InventoryRequest>(), "{}"},
        {"InventoryWithNonIdentifier", decoderOf<InventoryRequest>(), R"({"knownCloneIDs":["c1"]})"},
        {"UpgradeWithoutIcon", decoderOf<UpgradeCloneContentRequest>(),
         "{" + triple +
             R"(,"sourcePath":"p","expectedSourceBundleIdentifier":"e","expectedSourceVersion":"2","displayName":"d"})"},
        {"DeleteWithoutMode", decoderOf<DeleteCloneRequest>(), "{" + triple + "}"},
        {"PlanItemWithoutSizeState", decoderOf<InspectCloneDeletionResponse>(),
         R"({"planID":"6F9619FF-8B86-4D01-B42D-00CF4FC964FF","isCloneRunning":false,"expiresAt":1,)"
         R"("clone":{)" + triple + R"(,"displayName":"d"},"items":[{"id":"i","kind":"cache","path":"\/p"}]})"},
        {"PlanItemKindInOtherCase", decoderOf<InspectCloneDeletionResponse>(),
         R"({"planID":"6F9619FF-8B86-4D01-B42D-00CF4FC964FF","isCloneRunning":false,"expiresAt":1,)"
         R"("clone":{)" + triple +
             R"(,"displayName":"d"},"items":[{"id":"i","kind":"Cache","path":"\/p","sizeState":"available"}]})"},
        {"NegativeByteCount", decoderOf<InspectCloneDeletionResponse>(),
         R"({"planID":"6F9619FF-8B86-4D01-B42D-00CF4FC964FF","isCloneRunning":false,"expiresAt":1,)"
         R"("clone":{)" + triple +
             R"(,"displayName":"d"},"items":[{"id":"i","kind":"cache","path":"\/p","sizeState":"available","byteCount":-1}]})"},
        {"ManifestVersionAsText", decoderOf<HelperCloneManifest>(),
         "{" + triple + R"(,"sourceBundleIdentifier":"s","cloneBundleIdentifier":"c","displayName":"d",)"
                        R"("applicationPath":"a","createdAt":1,"launchGatekeeperVersion":"9"})"},
        {"UninstallReplyMissingMember", decoderOf<UninstallHelperResponse>(), R"({"removedLaunchDaemon":true})"},
    };
}

class UnreadableMessage : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(UnreadableMessage, IsInvalidPayload) {
    auto decoded = GetParam().decode(GetParam().text);
    // Has to be an ASSERT, because the next line reads an error that exists only after a failed
    // decode.
    ASSERT_FALSE(decoded.hasValue());
    EXPECT_EQ(decoded.error(), HelperProtocolError::invalidPayload());
}

INSTANTIATE_TEST_SUITE_P(Protocol, UnreadableMessage, ::testing::ValuesIn(unreadableCases()),
                         [](const auto& info) { return info.param.name; });

TEST(WireWriting, RefusesNumbersThatAreNotFiniteAndTextThatIsNotUtf8) {
    // JSON has no notation for either value, so writing one would give a text that no reader
    // accepts.
    for (double fraction : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        auto bytes = encodeLimitedJSON(HelperProgressUpdate{operationID, HelperProgressStage::copying, fraction});
        ASSERT_FALSE(bytes.hasValue());
        // The encoder's error is a variant. A value that cannot be written is a general Error,
        // whereas a message over the size limit is a HelperProtocolError.
        EXPECT_TRUE(std::holds_alternative<Error>(bytes.error()));
    }
    // The byte C3 opens a two-byte UTF-8 sequence, and its second byte is absent.
    auto bytes = encodeLimitedJSON(PreflightCloneRequest{"\xc3", "e"});
    ASSERT_FALSE(bytes.hasValue());
    EXPECT_TRUE(std::holds_alternative<Error>(bytes.error()));
}

TEST(WireWriting, ProgressUpdateHasItsThreeMembersInNameOrder) {
    // 0.15 has no exact binary form, so this also requires the short decimal text rather than a
    // long expansion of the stored double.
    EXPECT_EQ(wireText(HelperProgressUpdate{operationID, HelperProgressStage::copying, 0.15}),
              R"({"fractionCompleted":0.15,"operationID":"0123ABCD-89AB-4DEF-8123-456789ABCDEF","stage":"copying"})");
}

// A text of exactly `size` bytes that reads as a CancelOperationRequest (padded with an
// unknown member).
std::string cancelRequestOfSize(std::size_t size) {
    const std::string head = R"({"operationID":"0123ABCD-89AB-4DEF-8123-456789ABCDEF","padding":")";
    const std::string tail = R"("})";
    // The size must be at least that of head and tail together, as the subtraction is unsigned and
    // would wrap to a huge count.
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST(WireLimits, DecodesExactlyTheLimitAndRefusesOneByteMoreWithoutParsing) {
    // Exactly at the limit is still allowed, and the padding member, being unknown, does not
    // disturb the result.
    auto atLimit = decodeText<CancelOperationRequest>(cancelRequestOfSize(maximumMessageByteCount));
    ASSERT_TRUE(atLimit.hasValue());
    EXPECT_EQ(atLimit->operationID, operationID);

    auto over = decodeText<CancelOperationRequest>(cancelRequestOfSize(maximumMessageByteCount + 1));
    ASSERT_FALSE(over.hasValue());
    EXPECT_EQ(over.error(), HelperProtocolError::messageTooLarge());

    // Not JSON at all, so only a size test that comes first can report the size.
    auto garbage = decodeText<CancelOperationRequest>(std::string(maximumMessageByteCount + 1, '@'));
    ASSERT_FALSE(garbage.hasValue());
    EXPECT_EQ(garbage.error(), HelperProtocolError::messageTooLarge());
}

TEST(WireLimits, EncodesExactlyTheLimitAndRefusesOneByteMore) {
    // With one empty path the text consists of nothing but fixed characters. A "p" needs no escape
    // and adds one byte, so a path of the limit minus this overhead makes the message exactly as
    // long as the limit.
    const std::size_t overhead = wireText(DeleteCloneResponse{false, {""}}).size();
    auto atLimit = encodeLimitedJSON(DeleteCloneResponse{false, {std::string(maximumMessageByteCount - overhead, 'p')}});
    ASSERT_TRUE(atLimit.hasValue());
    EXPECT_EQ(atLimit->size(), maximumMessageByteCount);

    auto over = encodeLimitedJSON(DeleteCloneResponse{false, {std::string(maximumMessageByteCount - overhead + 1, 'p')}});
    ASSERT_FALSE(over.hasValue());
    // Confirms which alternative the variant holds before std::get, which would otherwise throw.
    ASSERT_TRUE(std::holds_alternative<HelperProtocolError>(over.error()));
    EXPECT_EQ(std::get<HelperProtocolError>(over.error()), HelperProtocolError::messageTooLarge());
}

// A reader's own protocol error passes through the codec unchanged.
struct RaisesUnsupportedVersion {
    Json toJson() const { return Json::object(); }
    // Reports by throwing, as a reader nested in a message would; the codec has to turn this into
    // the error of its result.
    static RaisesUnsupportedVersion fromJson(const Json&) { throw HelperProtocolError::unsupportedVersion(7); }
};

TEST(WireReading, ProtocolErrorOfANestedReaderPassesUnchanged) {
    // The text itself is valid JSON, so parsing succeeds and the error can come from fromJson
    // alone. The 7 shows that the error's own value survives and that it is not replaced by
    // invalidPayload.
    auto decoded = decodeText<RaisesUnsupportedVersion>("{}");
    ASSERT_FALSE(decoded.hasValue());
    EXPECT_EQ(decoded.error(), HelperProtocolError::unsupportedVersion(7));
}

}  // namespace
}  // namespace velmar::protocol
