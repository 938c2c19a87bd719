/*
 * Checks how clone manifests found on disk are sorted into those that can be added and those that
 * cannot. Each case starts from one sound manifest, changes it or adds known clones, further
 * manifests or unfinished operations, and reads the availability of the first candidate. An
 * unsound manifest is invalid before anything else is considered; after that a clash with another
 * manifest or a partly matching known clone is a conflict, and a single full match is already
 * added. What remains is available, or busy while an operation is unfinished.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "app/model/ExistingCloneCandidate.h"
#include "helper/protocol/CloneIdentity.h"

namespace velmar::app {
namespace {

using protocol::HelperCloneManifest;
using Availability = ExistingCloneCandidate::Availability;

// The fields depend on each other in order: the short ID comes from the clone ID, and the bundle
// identifier and folder come from the short ID. A test that changes the short ID must rebuild the
// later two, or it breaks several rules at once. The random ID keeps separate manifests from
// clashing by chance.
HelperCloneManifest soundManifest() {
    HelperCloneManifest manifest;
    manifest.cloneID = Uuid::random();
    manifest.shortID = protocol::shortIDFor(manifest.cloneID);
    manifest.sourceBundleIdentifier = "com.example.notes";
    manifest.cloneBundleIdentifier = protocol::cloneBundleIdentifierFor(manifest.shortID);
    manifest.displayName = "Notes · Work";
    // The folder must be "c" followed by the short ID, with Clone.app inside it. The cases with
    // another folder and with a relative path each break one part of this.
    manifest.applicationPath = "/home/u/Library/Application Support/Velmar/Clones/c" + manifest.shortID + "/Clone.app";
    manifest.createdAt = Timestamp{700'000'000};
    return manifest;
}

// Copies the four fields that identify a clone: ID, short ID, bundle identifier and path. The name
// is left at its default, and TheKnownClone still expects alreadyAdded, so a full match does not
// depend on it.
CloneProfile knownCloneOf(const HelperCloneManifest& manifest) {
    CloneProfile clone;
    clone.id = manifest.cloneID;
    clone.shortID = manifest.shortID;
    clone.bundleIdentifier = manifest.cloneBundleIdentifier;
    clone.applicationPath = manifest.applicationPath;
    return clone;
}

// The classification of the first manifest of an inventory.
struct ClassificationCase {
    // Becomes part of the test's name, so it must be unique in the suite and hold only letters,
    // digits and underscores.
    std::string name;
    // Changes the first manifest, and may add known clones, manifests and busy operations.
    std::function<void(HelperCloneManifest&, std::vector<CloneProfile>&, std::vector<HelperCloneManifest>&,
                       std::vector<Uuid>&)>
        arrange;
    Availability expected;
};

class Classification : public ::testing::TestWithParam<ClassificationCase> {};

TEST_P(Classification, FollowsTheFirstMatchingRule) {
    HelperCloneManifest manifest = soundManifest();
    std::vector<CloneProfile> known;
    std::vector<HelperCloneManifest> others;
    // Operations not yet finished. The busy case adds a random ID that has no link to the
    // manifest, so one entry is enough to turn an available clone into a busy one.
    std::vector<Uuid> incomplete;
    // Must run before the manifest is copied into the list below, or the changes a case makes
    // would not reach makeCandidates.
    GetParam().arrange(manifest, known, others, incomplete);
    std::vector<HelperCloneManifest> manifests{manifest};
    manifests.insert(manifests.end(), others.begin(), others.end());
    auto candidates = ExistingCloneCandidate::makeCandidates(manifests, incomplete, known);
    // Unsound manifests are kept too, as candidates marked invalid, so the counts match. ASSERT
    // also guards the indexing below.
    ASSERT_EQ(candidates.size(), manifests.size());
    EXPECT_EQ(candidates[0].availability, GetParam().expected) << rawValue(candidates[0].availability);
    // The candidate carries the manifest unchanged, even when it is unsound.
    EXPECT_EQ(candidates[0].manifest, manifest);
}

using Known = std::vector<CloneProfile>;
using Manifests = std::vector<HelperCloneManifest>;
using Operations = std::vector<Uuid>;

INSTANTIATE_TEST_SUITE_P(
    Adoption, Classification,
    ::testing::Values(
        ClassificationCase{"SoundAndUnclaimed", [](auto&, auto&, auto&, auto&) {}, Availability::available},
        ClassificationCase{"UnclaimedWhileBusy", [](auto&, auto&, auto&, Operations& busy) { busy = {Uuid::random()}; },
                           Availability::busy},
        ClassificationCase{"UpperCaseShortID",
                           [](HelperCloneManifest& m, auto&, auto&, auto&) {
                               // An upper-case letter is not allowed in a short ID. The bundle
                               // identifier and path are rebuilt from the changed value, so they
                               // agree with it and are not the reason for the result.
                               m.shortID[0] = 'A';
                               m.cloneBundleIdentifier = protocol::cloneBundleIdentifierFor(m.shortID);
                               m.applicationPath = "/c" + m.shortID + "/Clone.app";
                           },
                           Availability::invalid},
        ClassificationCase{"ShortIDOfFifteenDigits",
                           [](HelperCloneManifest& m, auto&, auto&, auto&) {
                               // Leaves fifteen of the sixteen digits, again with matching bundle
                               // identifier and path.
                               m.shortID.pop_back();
                               m.cloneBundleIdentifier = protocol::cloneBundleIdentifierFor(m.shortID);
                               m.applicationPath = "/c" + m.shortID + "/Clone.app";
                           },
                           Availability::invalid},
        ClassificationCase{"InvalidEvenWhenBusy",
                           [](HelperCloneManifest& m, auto&, auto&, Operations& busy) {
                               // A name of nothing but white space counts as empty. The unfinished
                               // operation shows that invalid wins over busy.
                               m.displayName = " \n";
                               busy = {Uuid::random()};
                           },
                           Availability::invalid},
        ClassificationCase{"BundleIdentifierOfAnotherShortID",
                           [](HelperCloneManifest& m, auto&, auto&, auto&) {
                               // A well-formed identifier, but one that belongs to a different
                               // short ID.
                               m.cloneBundleIdentifier = protocol::cloneBundleIdentifierFor("0123456789abcdef");
                           },
                           Availability::invalid},
        ClassificationCase{"PathInAnotherFolder",
                           [](HelperCloneManifest& m, auto&, auto&, auto&) { m.applicationPath = "/x/c0/Clone.app"; },
                           Availability::invalid},
        ClassificationCase{"RelativePath",
                           [](HelperCloneManifest& m, auto&, auto&, auto&) {
                               // The folder and file names are right and only the leading slash is
                               // missing.
                               m.applicationPath = "c" + m.shortID + "/Clone.app";
                           },
                           Availability::invalid},
        ClassificationCase{"NoSourceIdentifier",
                           [](HelperCloneManifest& m, auto&, auto&, auto&) { m.sourceBundleIdentifier = "\t"; },
                           Availability::invalid},
        ClassificationCase{"CreationTimeNotFinite",
                           [](HelperCloneManifest& m, auto&, auto&, auto&) {
                               m.createdAt = Timestamp{std::numeric_limits<double>::infinity()};
                           },
                           Availability::invalid},
        ClassificationCase{"TheKnownClone",
                           [](HelperCloneManifest& m, Known& known, auto&, auto&) { known = {knownCloneOf(m)}; },
                           Availability::alreadyAdded},
        ClassificationCase{"KnownCloneWithoutAPath",
                           [](HelperCloneManifest& m, Known& known, auto&, auto&) {
                               known = {knownCloneOf(m)};
                               // ID, short ID and bundle identifier still match, but the path does
                               // not. A known clone must match in full to count as already added;
                               // a partial match is a conflict.
                               known[0].applicationPath.reset();
                           },
                           Availability::conflict},
        ClassificationCase{"KnownCloneDiffersInLetterCase",
                           [](HelperCloneManifest& m, Known& known, auto&, auto&) {
                               known = {knownCloneOf(m)};
                               // The ID and short ID no longer match, while the path is still the
                               // one copied from the manifest. Sharing part of an identity is a
                               // conflict.
                               known[0].id = Uuid::random();
                               known[0].shortID = "ffffffffffffffff";
                               known[0].bundleIdentifier = "COM.OSTRY.VELMA.CLONE." + m.shortID;
                           },
                           Availability::conflict},
        ClassificationCase{"ClaimedByTwoKnownClones",
                           [](HelperCloneManifest& m, Known& known, auto&, auto&) {
                               // This clone shares nothing but the path. The other known clone
                               // matches in full and alone would give alreadyAdded, but a second
                               // claim turns the result into a conflict.
                               CloneProfile samePath;
                               samePath.id = Uuid::random();
                               samePath.applicationPath = m.applicationPath;
                               known = {knownCloneOf(m), samePath};
                           },
                           Availability::conflict},
        ClassificationCase{"DuplicateShortIDWinsOverAKnownClone",
                           [](HelperCloneManifest& m, Known& known, Manifests& others, auto&) {
                               known = {knownCloneOf(m)};
                               HelperCloneManifest twin = soundManifest();
                               // The twin keeps the bundle identifier and path of its own old
                               // short ID, so it is unsound itself, yet it still counts as a
                               // duplicate. Without it the first manifest would be alreadyAdded.
                               twin.shortID = m.shortID;
                               others = {twin};
                           },
                           Availability::conflict},
        ClassificationCase{"DuplicateOfAnUnsoundManifest",
                           [](HelperCloneManifest& m, auto&, Manifests& others, auto&) {
                               // The empty name makes the first manifest invalid, and that wins
                               // over the conflict which the shared clone ID would otherwise
                               // cause.
                               m.displayName = "";
                               HelperCloneManifest twin = soundManifest();
                               twin.cloneID = m.cloneID;
                               others = {twin};
                           },
                           Availability::invalid},
        ClassificationCase{"DuplicateBundleIdentifierIgnoringCase",
                           [](HelperCloneManifest& m, auto&, Manifests& others, auto&) {
                               // The twin's ID, short ID and path come from its own random UUID,
                               // so the bundle identifier is the one field left to clash.
                               HelperCloneManifest twin = soundManifest();
                               twin.cloneBundleIdentifier = "Com.Ostry.Velma.Clone." + m.shortID;
                               others = {twin};
                           },
                           Availability::conflict}),
    [](const auto& info) { return info.param.name; });

TEST(ExistingCloneCandidates, AreNumberedByPositionAndBothTwinsConflict) {
    HelperCloneManifest first = soundManifest();
    HelperCloneManifest twin = soundManifest();
    // The twin now points into the folder of the first manifest's short ID. That makes the twin
    // invalid, but its path still counts against the first one, which is sound and becomes a
    // conflict. The third shares nothing and stays available.
    twin.applicationPath = first.applicationPath;
    HelperCloneManifest third = soundManifest();
    auto candidates = ExistingCloneCandidate::makeCandidates({first, twin, third}, {}, {});
    ASSERT_EQ(candidates.size(), 3u);
    // A candidate's ID is its position in the list passed in, whatever its availability.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(candidates[i].id, i);
    EXPECT_EQ(candidates[0].availability, Availability::conflict);
    EXPECT_EQ(candidates[1].availability, Availability::invalid);  // its path names another folder
    EXPECT_EQ(candidates[2].availability, Availability::available);
    // An unfinished operation alone creates no candidate; without manifests the result is empty.
    EXPECT_TRUE(ExistingCloneCandidate::makeCandidates({}, {Uuid::random()}, {}).empty());
}

TEST(ExistingCloneCandidates, AvailabilityRawValues) {
    EXPECT_EQ(fromRawValue<Availability>("alreadyAdded"), Availability::alreadyAdded);
    // Raw values are matched with their letter case, and an unknown one gives nullopt.
    EXPECT_EQ(fromRawValue<Availability>("AlreadyAdded"), std::nullopt);
}

}  // namespace
}  // namespace velmar::app
