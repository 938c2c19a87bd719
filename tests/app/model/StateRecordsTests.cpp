/*
 * Checks how the persisted records turn into JSON and back: which members a record must have,
 * which may be absent, which values are refused and what exact text is written. Records with every
 * member filled in go to checkPresenceRules, which takes their JSON apart one member at a time;
 * other tests start from hand-written JSON or compare with it. The decoded and encoded helpers
 * work on text, while fromJson and toJson work on the JSON object, where a refusal shows as
 * json::FieldError.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/model/PendingApplicationUninstall.h"
#include "app/model/PersistedCloneRecords.h"
#include "app/model/PersistedWorkspaceRecords.h"
#include "tests/app/model/ModelTestSupport.h"

namespace velmar::app {
namespace {

using testing::decoded;
using testing::decodingError;
using testing::encoded;

// Both contain hex letters, so a change of case in reading or writing shows up in the comparisons.
const Uuid first = *Uuid::parse("1A000000-0000-4000-8000-000000000001");
const Uuid second = *Uuid::parse("3C000000-0000-4000-8000-000000000001");

// Sets every optional member, even those that would hardly occur together, because
// checkPresenceRules can only remove what is there. A new member of the record needs a value here
// and a place in one of the test's two lists.
PersistedCloneRecord fullClone() {
    PersistedCloneRecord clone;
    clone.id = second;
    clone.shortID = "3c00000000004000";
    clone.bundleIdentifier = "com.ostry.velma.clone.3c00000000004000";
    clone.sourceApplicationID = first;
    clone.sourceApplicationBundleIdentifier = "com.example.notes";
    clone.sourceApplicationName = "Notes";
    clone.version = "4.2";
    clone.name = "Notes · Work";
    clone.badge = CloneBadge::standard();
    clone.iconMode = CloneIconMode::custom;
    clone.customIconAssetName = "3c000000-0000-4000-8000-000000000001.png";
    clone.pendingEdit = PendingCloneEdit{first, "Notes", "Notes · Work", CloneIconMode::source, CloneIconMode::custom};
    clone.pendingContentUpgrade = PendingCloneContentUpgrade{first, "4.1", "4.2"};
    clone.pendingRestoration = PendingCloneRestoration{second};
    clone.installationState = CloneInstallationState::deleting;
    clone.pendingDeletionMode = protocol::CloneDeletionMode::cleanKnownData;
    clone.applicationPath = "/Users/ada/Clone.app";
    clone.createdAt = Timestamp{700000000.25};
    return clone;
}

// The values are given by position, so they must follow the order in which the record declares its
// members. The customization is itself present although two of its own members are empty.
PersistedWebsiteCloneRecord fullWebsiteClone() {
    return {second,
            "Docs",
            "https://docs.example.com",
            bytesOf("icon"),
            Timestamp{710000000},
            WebsiteCloneInstallationState::deleting,
            WebsiteCloneDevicePreset::padLandscape,
            WebsiteCloneIconCustomization{std::nullopt, CloneIconMode::badge, CloneBadge::standard(), std::nullopt}};
}

// Removing, or nulling, each member of a full record: required members fail the record,
// optional ones leave a record without them.
template <class Record>
void checkPresenceRules(const Record& full, const std::vector<std::string>& required,
                        const std::vector<std::string>& optional) {
    json::Json object = full.toJson();
    // Catches a member that was added to the record but to neither list. For the clone record that
    // is 9 required and 9 optional members, 18 in all.
    EXPECT_EQ(object.size(), required.size() + optional.size()) << "every member is written";
    // The record can be written in two ways, directly as text or through a JSON object; both must
    // give the same bytes.
    EXPECT_EQ(prettyRecordText(full).value(), json::writePretty(object).value()) << "the streamed text";
    for (const auto& name : required) {
        // A null counts as a missing value, so both forms must be refused for a required member.
        for (bool asNull : {false, true}) {
            json::Json changed = object;
            if (asNull) changed[name] = nullptr;
            else changed.erase(name);
            EXPECT_THROW(Record::fromJson(changed), json::FieldError) << name << (asNull ? " null" : " missing");
        }
    }
    // Only null is decoded here; the object without the member serves as the expected output.
    // Reading null and writing again must therefore drop the key and not keep it as null.
    for (const auto& name : optional) {
        json::Json changed = object;
        changed[name] = nullptr;
        Record decoded = Record::fromJson(changed);
        // Fails if the full record held nothing for this member, as the check would then prove
        // nothing.
        EXPECT_NE(decoded, full) << name;
        json::Json without = object;
        without.erase(name);
        EXPECT_EQ(decoded.toJson(), without) << name << " is read as absent and not written again";
        EXPECT_EQ(prettyRecordText(decoded).value(), json::writePretty(without).value()) << name;
    }
}

TEST(PersistedCloneRecord, RequiredAndOptionalMembers) {
    checkPresenceRules(fullClone(),
                       {"id", "shortID", "bundleIdentifier", "sourceApplicationID", "sourceApplicationName", "version",
                        "name", "installationState", "createdAt"},
                       {"sourceApplicationBundleIdentifier", "badge", "iconMode", "customIconAssetName", "pendingEdit",
                        "pendingContentUpgrade", "pendingRestoration", "pendingDeletionMode", "applicationPath"});
    // The presence rules never decode the untouched record, so the full round trip is checked
    // separately.
    EXPECT_EQ(decoded<PersistedCloneRecord>(encoded(fullClone())), fullClone());
}

TEST(PersistedWebsiteCloneRecord, RequiredAndOptionalMembers) {
    checkPresenceRules(fullWebsiteClone(), {"id", "name", "startURLString", "createdAt", "installationState"},
                       {"iconData", "devicePreset", "iconCustomization"});
    EXPECT_EQ(decoded<PersistedWebsiteCloneRecord>(encoded(fullWebsiteClone())), fullWebsiteClone());
}

// With no optional members the second loop of checkPresenceRules does not run; the size check
// still proves that these five are all that is written.
TEST(PendingApplicationUninstall, EveryMemberIsRequired) {
    PendingApplicationUninstall uninstall{first, "com.example.chat", "/Applications/Chat.app", second,
                                          Timestamp{720000000.5}};
    checkPresenceRules(uninstall, {"applicationID", "bundleIdentifier", "originalApplicationPath", "operationID", "startedAt"},
                       {});
    EXPECT_EQ(decoded<PendingApplicationUninstall>(encoded(uninstall)), uninstall);
}

// A record without a stored icon mode gets one from its badge: badge if it has one, source if not.
// A stored mode wins even when a badge is present, as the last two cases show.
TEST(PersistedCloneRecord, IconModeOfOlderRecords) {
    struct Case {
        std::optional<CloneIconMode> stored;
        bool hasBadge;
        CloneIconMode resolved;
    };
    for (const Case& c : {Case{std::nullopt, true, CloneIconMode::badge}, Case{std::nullopt, false, CloneIconMode::source},
                          Case{CloneIconMode::custom, true, CloneIconMode::custom},
                          Case{CloneIconMode::source, true, CloneIconMode::source}}) {
        PersistedCloneRecord clone = fullClone();
        clone.iconMode = c.stored;
        if (!c.hasBadge) clone.badge.reset();
        EXPECT_EQ(clone.resolvedIconMode(), c.resolved);
    }
}

TEST(PersistedCloneRecord, RefusesMalformedValues) {
    // Each value breaks one member in its own way: an identifier one digit short, a number for an
    // identifier, names that are not among the known ones, digits in a string where a number is
    // due, an array for an object. An optional member such as badge may be absent or null, but a
    // value of the wrong type is refused and not treated as absent.
    for (auto [member, value] : std::vector<std::pair<std::string, json::Json>>{
             {"id", "3C000000-0000-4000-8000-00000000000"},
             {"sourceApplicationID", 5},
             {"iconMode", "Custom"},
             {"installationState", "installed"},
             {"pendingDeletionMode", "cleanAll"},
             {"createdAt", "700000000"},
             {"badge", json::Json::array()},
             {"name", false}}) {
        // Starts from a fresh object each time, so that an earlier bad value cannot cause the
        // later refusals.
        json::Json object = fullClone().toJson();
        object[member] = value;
        EXPECT_THROW(PersistedCloneRecord::fromJson(object), json::FieldError) << member;
    }
    json::Json object = fullWebsiteClone().toJson();
    object["iconData"] = "not base64!";
    EXPECT_THROW(PersistedWebsiteCloneRecord::fromJson(object), json::FieldError);
}

TEST(PersistedRecords, UuidsAreReadInEitherCaseAndWrittenInUpperCase) {
    // The identifier is in lower case and "extra" is a member the record does not know. Reading
    // accepts both; the text written below has the identifier in upper case, no "extra" and its
    // keys in alphabetical order.
    auto record = decoded<PersistedApplicationRecord>(
        R"({"id":"1a000000-0000-4000-8000-000000000001","name":"Notes","bundleIdentifier":"com.example.notes",)"
        R"("version":"4.2","locator":{"securityScopedBookmark":{"_0":""}},"extra":1})");
    EXPECT_EQ(record.id, first);
    EXPECT_EQ(record.locator, ApplicationLocator::securityScopedBookmark({}));
    EXPECT_EQ(encoded(record),
              R"({"bundleIdentifier":"com.example.notes","id":"1A000000-0000-4000-8000-000000000001",)"
              R"("locator":{"securityScopedBookmark":{"_0":""}},"name":"Notes","version":"4.2"})");
}

TEST(PersistedWorkspaceEntryPayload, EachCaseRoundTrips) {
    struct Case {
        PersistedWorkspaceEntryPayload payload;
        WorkspaceEntryKind kind;
        const char* json;
    };
    const Case cases[] = {
        {{PersistedWorkspaceEntryPayload::Application{first}}, WorkspaceEntryKind::originalApplication,
         R"({"application":{"applicationID":"1A000000-0000-4000-8000-000000000001"}})"},
        {{PersistedWorkspaceEntryPayload::Clone{second}}, WorkspaceEntryKind::clone,
         R"({"clone":{"cloneID":"3C000000-0000-4000-8000-000000000001"}})"},
        {{PersistedWorkspaceEntryPayload::Website{"Docs", "https://docs.example.com/"}}, WorkspaceEntryKind::website,
         R"({"website":{"name":"Docs","urlString":"https:\/\/docs.example.com\/"}})"},
        {{PersistedWorkspaceEntryPayload::WebsiteClone{second}}, WorkspaceEntryKind::websiteClone,
         R"({"websiteClone":{"websiteCloneID":"3C000000-0000-4000-8000-000000000001"}})"},
    };
    for (const auto& c : cases) {
        // The kind is derived from the case held in the payload; an Application payload reports
        // originalApplication.
        EXPECT_EQ(c.payload.kind(), c.kind);
        EXPECT_EQ(encoded(c.payload), c.json);
        EXPECT_EQ(decoded<PersistedWorkspaceEntryPayload>(c.json), c.payload);
    }
}

// Only known case names are counted. Two known ones, none at all, or a single unknown one give the
// same error, since the count is 2, 0 and 0.
TEST(PersistedWorkspaceEntryPayload, ExactlyOneCaseMember) {
    const std::string application = R"("application":{"applicationID":"1A000000-0000-4000-8000-000000000001"})";
    for (const std::string& refused :
         {"{" + application + R"(,"clone":{"cloneID":"3C000000-0000-4000-8000-000000000001"}})", std::string("{}"),
          std::string(R"({"spreadsheet":{"id":1}})")})
        EXPECT_EQ(decodingError<PersistedWorkspaceEntryPayload>(refused), "Invalid number of keys found, expected one.")
            << refused;
    // An unknown name beside a known one does not add to the count, so the payload is read as the
    // application.
    EXPECT_EQ(decoded<PersistedWorkspaceEntryPayload>("{" + application + R"(,"spreadsheet":{}})").kind(),
              WorkspaceEntryKind::originalApplication);
    // Here the case name is right but its content is not: urlString is missing, or a string stands
    // where an object is due. Only the failure matters, not its text.
    EXPECT_TRUE(decodingError<PersistedWorkspaceEntryPayload>(R"({"website":{"name":"Docs"}})"));
    EXPECT_TRUE(decodingError<PersistedWorkspaceEntryPayload>(R"({"clone":"3C000000-0000-4000-8000-000000000001"})"));
}

TEST(PersistedWorkspaceEntryRecord, WebsiteMembersOnlyWhereGiven) {
    PersistedWorkspaceEntryRecord cloneEntry{first, {PersistedWorkspaceEntryPayload::Clone{second}}};
    // The exact text shows that the website members and the note are left out when unset, not
    // written as null.
    EXPECT_EQ(encoded(cloneEntry), R"({"id":"1A000000-0000-4000-8000-000000000001",)"
                                   R"("payload":{"clone":{"cloneID":"3C000000-0000-4000-8000-000000000001"}}})");
    // Gives two of the three optional members, so the missing browser must come back as nullopt
    // while the others are read. The icon travels as base64 and comes back as the bytes of "icon".
    auto website = decoded<PersistedWorkspaceEntryRecord>(
        R"({"id":"1A000000-0000-4000-8000-000000000001","payload":{"website":{"name":"A","urlString":"b"}},)"
        R"("websiteIconData":"aWNvbg==","note":"n"})");
    EXPECT_EQ(website.websiteBrowserBundleIdentifier, std::nullopt);
    EXPECT_EQ(website.websiteIconData, bytesOf("icon"));
    EXPECT_EQ(website.note, "n");
}

TEST(PersistedWorkspaceRecord, KeepsEntriesInOrderAndNeedsThem) {
    // The entries' identifiers run first, second and their payloads the other way round, so
    // swapped entries would break the equality below.
    PersistedWorkspaceRecord workspace{second, "Work", WorkspaceAccent::amber,
                                       {{first, {PersistedWorkspaceEntryPayload::Clone{second}}},
                                        {second, {PersistedWorkspaceEntryPayload::Application{first}}}}};
    EXPECT_EQ(decoded<PersistedWorkspaceRecord>(encoded(workspace)), workspace);
    // Without the entries the record is refused; it is not read as an empty workspace.
    json::Json object = workspace.toJson();
    object.erase("entries");
    EXPECT_THROW(PersistedWorkspaceRecord::fromJson(object), json::FieldError);
    // Takes a new object, as the old one lacks its entries and would be refused whatever the
    // accent.
    object = workspace.toJson();
    object["accent"] = "purple";
    EXPECT_THROW(PersistedWorkspaceRecord::fromJson(object), json::FieldError);
}

}  // namespace
}  // namespace velmar::app
