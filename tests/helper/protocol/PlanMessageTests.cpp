/*
 * Feeds hand-written JSON to the decoders of the uninstall, clone deletion, clone termination,
 * inventory and cancellation messages, and checks the decoded fields, the refusals and, in places,
 * the text written back. The field tests go through decodeText, which ends in decodeLimitedJSON.
 * The list tests at the end build whole payloads of a chosen length and mostly use
 * decodeRequestJSON, which applies the tighter request bounds. The tests share helpers but no
 * state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "helper/protocol/CancellationMessages.h"
#include "helper/protocol/CloneDeletionMessages.h"
#include "helper/protocol/CloneMessages.h"
#include "helper/protocol/CloneManifest.h"
#include "helper/protocol/LimitedJson.h"
#include "helper/protocol/UninstallMessages.h"
#include "tests/helper/protocol/ProtocolTestSupport.h"

// The decoding rules of the plan messages that go beyond the common ones.
namespace velmar::protocol {
namespace {

using testing::decodeText;
using testing::wireText;

// The fixed part ends in a comma and the closing brace is added directly after `members`. The
// caller must therefore pass at least one member, with no comma at either end.
std::string uninstallItem(const std::string& members) {
    return R"({"id":"i","path":"\/p","isSelectedByDefault":false,)" + members + "}";
}

// The decoder changes the value itself, not only its display: `high` on a chromeData item is held
// as `accountData` and written that way, so such an item does not re-encode to the text it was
// read from.
TEST(UninstallPlanItem, BrowserProfileReadAsHighRiskBecomesAccountData) {
    auto chrome = decodeText<ApplicationUninstallPlanItem>(
        uninstallItem(R"("kind":"chromeData","risk":"high","sizeState":"unavailable")"));
    ASSERT_TRUE(chrome.hasValue());
    EXPECT_EQ(chrome->risk, ApplicationUninstallItemRisk::accountData);
    EXPECT_NE(wireText(*chrome).find(R"("risk":"accountData")"), std::string::npos);

    // The same risk on a groupContainer stays `high`, which shows that the change depends on the
    // kind together with the risk.
    auto group = decodeText<ApplicationUninstallPlanItem>(
        uninstallItem(R"("kind":"groupContainer","risk":"high","sizeState":"unavailable")"));
    ASSERT_TRUE(group.hasValue());
    EXPECT_EQ(group->risk, ApplicationUninstallItemRisk::high);
}

TEST(UninstallPlanItem, MissingSizeStateFollowsTheByteCount) {
    // With neither member present there is no count to go by, so the state falls back to
    // `unavailable`.
    auto uncounted = decodeText<ApplicationUninstallPlanItem>(uninstallItem(R"("kind":"cache","risk":"normal")"));
    ASSERT_TRUE(uncounted.hasValue());
    EXPECT_EQ(uncounted->sizeState, ApplicationUninstallItemSizeState::unavailable);
    EXPECT_EQ(uncounted->byteCount, std::nullopt);

    // A null `sizeState` is treated like a missing one. The count decides by being present, not by
    // being non-zero: `byteCount` 0 still gives `available`.
    auto counted = decodeText<ApplicationUninstallPlanItem>(
        uninstallItem(R"("kind":"cache","risk":"normal","byteCount":0,"sizeState":null)"));
    ASSERT_TRUE(counted.hasValue());
    EXPECT_EQ(counted->sizeState, ApplicationUninstallItemSizeState::available);
    EXPECT_EQ(counted->byteCount, 0u);

    // `sizeState` is missing here too, but the first case shows that this alone is accepted.
    EXPECT_FALSE(decodeText<ApplicationUninstallPlanItem>(uninstallItem(R"("kind":"cache")")).hasValue())
        << "risk is required";
}

TEST(UninstallInspection, MissingExpiryReadsAsLongPastAndIsWrittenBack) {
    auto response = decodeText<InspectApplicationUninstallResponse>(
        R"({"planID":"11111111-2222-4333-8444-555555555555","isApplicationRunning":false,"items":[],)"
        R"("application":{"bundleIdentifier":"b","displayName":"d","version":"v","applicationPath":"\/A.app"}})");
    ASSERT_TRUE(response.hasValue());
    EXPECT_EQ(response->expiresAt, distantPastTimestamp);
    EXPECT_LT(response->expiresAt, Timestamp::fromUnixSeconds(0));
    // The substituted expiry is written as an ordinary number, so a response read without
    // `expiresAt` gains the member when it is encoded again.
    EXPECT_NE(wireText(*response).find(R"("expiresAt":-63114076800)"), std::string::npos);
}

TEST(EmptyResponses, AreWrittenAsAnEmptyObjectAndReadFromTheValuesEachAccepts) {
    // The second text shows that an unknown member is ignored, not refused.
    for (const char* text : {"{}", R"({"extra":[1]})"}) {
        EXPECT_TRUE(decodeText<TerminateApplicationUninstallResponse>(text).hasValue()) << text;
        EXPECT_TRUE(decodeText<TerminateCloneResponse>(text).hasValue()) << text;
        EXPECT_TRUE(decodeText<CancelOperationResponse>(text).hasValue()) << text;
    }
    // The termination answers read from any value; the cancel answer only from an object.
    for (const char* text : {"5", R"("text")", "[]", "null"}) {
        EXPECT_TRUE(decodeText<TerminateApplicationUninstallResponse>(text).hasValue()) << text;
        EXPECT_TRUE(decodeText<TerminateCloneResponse>(text).hasValue()) << text;
        EXPECT_FALSE(decodeText<CancelOperationResponse>(text).hasValue()) << text;
    }
    EXPECT_FALSE(decodeText<TerminateCloneResponse>("{").hasValue()) << "the payload must still be JSON";
    EXPECT_EQ(wireText(TerminateApplicationUninstallResponse{}), "{}");
    EXPECT_EQ(wireText(TerminateCloneResponse{}), "{}");
    EXPECT_EQ(wireText(CancelOperationResponse{}), "{}");
}

TEST(UninstallExecution, MoveToTrashStillDecodes) {
    auto request = decodeText<ExecuteApplicationUninstallRequest>(
        R"({"planID":"11111111-2222-4333-8444-555555555555","selectedItemIDs":["application"],)"
        R"("deletionMode":"moveToTrash"})");
    ASSERT_TRUE(request.hasValue());
    EXPECT_EQ(request->deletionMode, ApplicationUninstallDeletionMode::moveToTrash);
}

TEST(CloneDeletionPlanItem, ByteCountMissingOrNullMeansNoCount) {
    // Each text is spliced in before the closing brace, so it brings its own leading comma; the
    // empty one leaves the member out altogether.
    for (const char* count : {"", R"(,"byteCount":null)"}) {
        auto item = decodeText<CloneDeletionPlanItem>(
            std::string(R"({"id":"cache:\/p","kind":"cache","path":"\/p","sizeState":"unavailable")") + count + "}");
        ASSERT_TRUE(item.hasValue()) << count;
        EXPECT_EQ(item->byteCount, std::nullopt);
        // Both inputs give the same output: a null that was read is not written back.
        EXPECT_EQ(wireText(*item), R"({"id":"cache:\/p","kind":"cache","path":"\/p","sizeState":"unavailable"})");
    }
}

TEST(CloneDeletionItemResult, WithoutFailureHasExactlyThreeMembers) {
    // The failure is left out of the initializer and so stays unset. The writer escapes slashes,
    // which turns `log:/l` into `log:\/l`.
    EXPECT_EQ(wireText(CloneDeletionItemResult{"log:/l", CloneDeletionItemKind::log, true}),
              R"({"itemID":"log:\/l","kind":"log","removed":true})");
}

// A list field is bounded by what it means, and a request's values by the longest such list;
// a response is bounded only by its values per byte.
std::string listOf(std::size_t count, const std::string& element) {
    // `element` must already be JSON text, quotes included. A comma goes before every element but
    // the first, so three times `1` gives `[1,1,1]` and a count of zero gives `[]`.
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) text += (i ? "," : "") + element;
    return text + "]";
}

TEST(RequestLists, SelectionsAndKnownClonesPastTheirBoundsAreRefused) {
    const std::string plan = R"("planID":")" + Uuid::random().text() + R"(","deletionMode":"permanentlyDelete")";
    auto selection = [&](std::size_t count) {
        return bytesOf("{" + plan + R"(,"selectedItemIDs":)" + listOf(count, R"("item")") + "}");
    };
    // The bound is inclusive: exactly the maximum passes and one more fails. The entries are all
    // the same text, so the decoder does not refuse duplicates.
    EXPECT_TRUE(decodeRequestJSON<ExecuteApplicationUninstallRequest>(selection(maximumPlanItemCount)));
    EXPECT_EQ(decodeRequestJSON<ExecuteApplicationUninstallRequest>(selection(maximumPlanItemCount + 1)).error(),
              HelperProtocolError::invalidPayload());

    const auto id = "\"" + Uuid::random().text() + "\"";
    auto known = [&](std::size_t count) { return bytesOf(R"({"knownCloneIDs":)" + listOf(count, id) + "}"); };
    EXPECT_TRUE(decodeRequestJSON<InventoryRequest>(known(maximumKnownCloneIDCount)));
    EXPECT_FALSE(decodeRequestJSON<InventoryRequest>(known(maximumKnownCloneIDCount + 1)));
}

TEST(RequestLists, ValuesAreBoundedPerByteAndARequestFurther) {
    // Empty strings: three bytes a value, past one value per four bytes.
    const auto empties = bytesOf(R"({"knownCloneIDs":)" + listOf(100'000, R"("")") + "}");
    // The list takes about 300,000 bytes, which at that rate allows about 75,000 values, fewer
    // than the 100,000 given.
    EXPECT_FALSE(decodeLimitedJSON<InventoryRequest>(empties));
    // Long texts pass by bytes, but not as a request past its values.
    const auto texts = bytesOf(R"({"selectedItemIDs":)" + listOf(3 * maximumPlanItemCount, "\"" + std::string(40, 'x') + "\"") + "}");
    // Each element takes 43 bytes with its quotes and comma, far more than four bytes a value.
    // Parsing with the per-byte limit first shows that the refusal below does not come from
    // syntax, depth or that limit.
    EXPECT_TRUE(json::parse(std::string_view(reinterpret_cast<const char*>(texts.data()), texts.size()),
                            json::maximumJsonDepth, maximumJsonValuesFor(texts.size())));
    EXPECT_FALSE(decodeRequestJSON<ExecuteApplicationUninstallRequest>(texts));
}

}  // namespace
}  // namespace velmar::protocol
