/*
 * Checks that the records a clone keeps for an unfinished change survive a trip through JSON, and
 * that a deletion plan becomes the rows and total shown to the user. The JSON tests compare exact
 * text on the way out and whole records on the way back, so member names, key order and omitted
 * members are fixed here. The deletion tests build a helper response from small plan items, pass
 * it to CloneDeletionInspection::make and read back the rows. One fixed UUID is shared as the
 * operation and clone ID.
 */
#include <gtest/gtest.h>

#include <limits>

#include "app/model/CloneDeletionInspection.h"
#include "app/model/CloneProfile.h"
#include "tests/app/model/ModelTestSupport.h"

namespace velmar::app {
namespace {

using protocol::CloneDeletionItemKind;
using protocol::CloneDeletionItemSizeState;
using testing::decoded;
using testing::decodingError;
using testing::encoded;

// Dereferenced without a check, so the literal must stay a valid UUID. It is in upper case because
// the encoded JSON below is compared character by character.
const Uuid operation = *Uuid::parse("6B0A1B1C-2D3E-4F50-8172-93A4B5C6D7E8");

// The values go in by position: operation ID, original name, target name, original icon mode,
// target icon mode. Badges and icon asset names are left empty, which the test of omitted members
// relies on.
PendingCloneEdit plainEdit() {
    return {operation, "Notes · Work", "Notes · Home", CloneIconMode::badge, CloneIconMode::source};
}

TEST(PendingCloneEdit, WritesOnlyTheMembersItHas) {
    // The comparison is on raw text, so it also fixes the key order, which is alphabetical.
    EXPECT_EQ(encoded(plainEdit()),
              R"({"operationID":"6B0A1B1C-2D3E-4F50-8172-93A4B5C6D7E8","originalIconMode":"badge",)"
              R"("originalName":"Notes · Work","targetIconMode":"source","targetName":"Notes · Home"})");
    auto json = plainEdit().toJson();
    // An explicit null must read the same as a missing member, so the result still equals the edit
    // without a badge.
    json["originalBadge"] = nullptr;
    EXPECT_EQ(PendingCloneEdit::fromJson(json), plainEdit());
}

TEST(PendingCloneEdit, RoundTripsEveryMember) {
    PendingCloneEdit edit = plainEdit();
    // This and the lines below fill the four optional members that plainEdit leaves empty, so a
    // member dropped by either direction makes the final comparison fail.
    edit.targetIconMode = CloneIconMode::custom;
    edit.pendingCustomIconAssetName = "staged.png";
    edit.originalBadge = CloneBadge::standard();
    edit.targetBadge = CloneBadge{CloneBadgeContent::symbol("star.fill"), {1, 0, 0}, {0, 0}, {0.7}};
    edit.originalCustomIconAssetName = "old.png";
    EXPECT_EQ(decoded<PendingCloneEdit>(encoded(edit)), edit);
}

TEST(PendingCloneEdit, RefusesMissingOrUnknownValues) {
    // Takes one member out of an otherwise valid object, so a throw can come only from its
    // absence.
    auto without = [](const char* member) {
        auto json = plainEdit().toJson();
        json.erase(member);
        return PendingCloneEdit::fromJson(json);
    };
    EXPECT_THROW(without("targetName"), json::FieldError);
    EXPECT_THROW(without("operationID"), json::FieldError);
    auto json = plainEdit().toJson();
    // Mode names are matched exactly: "badge" is valid and "Badge" is not.
    json["targetIconMode"] = "Badge";
    EXPECT_THROW(PendingCloneEdit::fromJson(json), json::FieldError);
    json = plainEdit().toJson();
    json["operationID"] = "not-a-uuid";
    EXPECT_THROW(PendingCloneEdit::fromJson(json), json::FieldError);
}

TEST(PendingRecords, UpgradeAndRestorationRoundTrip) {
    PendingCloneContentUpgrade upgrade{operation, "1.0", "2.0"};
    EXPECT_EQ(decoded<PendingCloneContentUpgrade>(encoded(upgrade)), upgrade);
    // The operation ID is present but both versions are missing, and that must fail to decode.
    EXPECT_TRUE(decodingError<PendingCloneContentUpgrade>(R"({"operationID":"6B0A1B1C-2D3E-4F50-8172-93A4B5C6D7E8"})"));
    PendingCloneRestoration restoration{operation};
    EXPECT_EQ(encoded(restoration), R"({"operationID":"6B0A1B1C-2D3E-4F50-8172-93A4B5C6D7E8"})");
    // A lower-case UUID decodes to the same ID as the upper-case one, and the unknown member "x"
    // is ignored.
    EXPECT_EQ(decoded<PendingCloneRestoration>(R"({"operationID":"6b0a1b1c-2d3e-4f50-8172-93a4b5c6d7e8","x":1})"),
              restoration);
}

TEST(CloneStates, RawValuesAreCaseSensitive) {
    EXPECT_EQ(fromRawValue<CloneInstallationState>("ready"), CloneInstallationState::ready);
    EXPECT_EQ(fromRawValue<CloneInstallationState>("unavailable"), CloneInstallationState::unavailable);
    EXPECT_EQ(fromRawValue<CloneInstallationState>("Ready"), std::nullopt);
    // Arrays compare by position, so this fixes the order of the modes as well as the set.
    EXPECT_EQ(allCases<CloneIconMode>(), (std::array{CloneIconMode::source, CloneIconMode::badge, CloneIconMode::custom}));
}

TEST(CloneProfile, EqualityCoversRunStateAndPendingRecords) {
    // The two copies below each change one field of this profile, so an inequality can come only
    // from that field.
    CloneProfile clone{.id = operation, .shortID = "6b0a1b1c2d3e4f50", .name = "Notes"};
    CloneProfile running = clone;
    running.status = CloneStatus::running;
    EXPECT_NE(clone, running);
    CloneProfile editing = clone;
    editing.pendingEdit = plainEdit();
    EXPECT_NE(clone, editing);
}

// The size state follows from whether a count is present, not from its value: a count of 0 is
// still available, while nullopt gives unavailable.
protocol::CloneDeletionPlanItem planItem(std::string id, std::optional<std::uint64_t> byteCount) {
    return {std::move(id), CloneDeletionItemKind::cache, "/home/u/Library/Caches/x", byteCount,
            byteCount ? CloneDeletionItemSizeState::available : CloneDeletionItemSizeState::unavailable};
}

CloneDeletionInspection inspection(std::vector<protocol::CloneDeletionPlanItem> items,
                                   std::optional<CloneCustomIconFile> icon = std::nullopt) {
    protocol::InspectCloneDeletionResponse response;
    // A new random plan ID for each inspection. The last check of the rows test compares id() with
    // this value as kept in helperInspection.
    response.planID = Uuid::random();
    response.items = std::move(items);
    return CloneDeletionInspection::make(operation, "Notes", response, icon);
}

TEST(CloneDeletionInspection, TotalAddsTheKnownSizes) {
    // With no known size the total is 0, not an absent value.
    EXPECT_EQ(inspection({planItem("a", std::nullopt), planItem("b", std::nullopt)}).totalByteCount(), 0u);
    EXPECT_EQ(inspection({planItem("a", 10), planItem("b", 20), planItem("c", std::nullopt)}).totalByteCount(), 30u);
}

TEST(CloneDeletionInspection, TotalSaturatesInsteadOfWrappingRound) {
    constexpr auto largest = std::numeric_limits<std::uint64_t>::max();
    // Plain 64-bit addition would wrap the first two sizes round to 4. The sum must stop at the
    // maximum instead, and the further 1 must not push it back to 0.
    EXPECT_EQ(inspection({planItem("a", largest - 5), planItem("b", 10), planItem("c", 1)}).totalByteCount(), largest);
    // Adding 0 to the maximum reaches the limit without passing it.
    EXPECT_EQ(inspection({planItem("a", largest), planItem("b", 0)}).totalByteCount(), largest);
}

TEST(CloneDeletionInspection, RowsFollowThePlanThenTheCustomIcon) {
    auto inspected = inspection({planItem("cache:/x", 10), planItem("log:/y", std::nullopt)},
                                CloneCustomIconFile{"9F2C.png", "/home/u/icons/9F2C.png", 300});
    // ASSERT stops the test here if rows are missing, before the indexing below reads past the
    // end.
    ASSERT_EQ(inspected.items.size(), 3u);
    EXPECT_EQ(inspected.items[0].id, "cache:/x");
    EXPECT_EQ(inspected.items[0].kind, CloneDeletionPresentationItemKind::helper(CloneDeletionItemKind::cache));
    EXPECT_EQ(inspected.items[1].byteCount, std::nullopt);
    // The icon has no plan item of its own. Its row comes last, with an ID made of "custom-icon:"
    // and the asset name, and its size counts as known.
    EXPECT_EQ(inspected.items[2], (CloneDeletionPresentationItem{"custom-icon:9F2C.png",
                                                                 CloneDeletionPresentationItemKind::customIcon(),
                                                                 "/home/u/icons/9F2C.png", 300,
                                                                 CloneDeletionItemSizeState::available}));
    // 10 from the cache and 300 from the icon; the log has no size and adds nothing.
    EXPECT_EQ(inspected.totalByteCount(), 310u);
    EXPECT_EQ(inspected.id(), inspected.helperInspection.planID);
}

}  // namespace
}  // namespace velmar::app
