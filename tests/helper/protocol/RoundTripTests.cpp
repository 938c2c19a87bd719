/*
 * Runs two typed tests over a table of sample messages. Each type listed in WireMessages has a
 * `sample` specialization that supplies values and the member names expected for the first of
 * them. One test encodes, decodes, compares and encodes again; the other parses the encoded text
 * as plain JSON and inspects names and nulls. The constants at the top are shared by the samples
 * and never changed. A new message type needs both a specialization and an entry in the type list,
 * and its first value must have the optional members set.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "helper/protocol/CancellationMessages.h"
#include "helper/protocol/CloneDeletionMessages.h"
#include "helper/protocol/CloneIdentity.h"
#include "helper/protocol/CloneManifest.h"
#include "helper/protocol/CloneMessages.h"
#include "helper/protocol/Envelopes.h"
#include "helper/protocol/Progress.h"
#include "helper/protocol/StatusMessages.h"
#include "helper/protocol/UninstallMessages.h"
#include "tests/helper/protocol/ProtocolTestSupport.h"

// Every wire message survives encoding and decoding unchanged, is written with exactly the
// members its definition names (optional ones left out when empty, never null), and
// re-encodes to the same bytes.
namespace velmar::protocol {
namespace {

using testing::uuid;

// `uuid` dereferences the parse result, so these texts must be well-formed identifiers.
const Uuid cloneA = uuid("0123ABCD-89AB-4DEF-8123-456789ABCDEF");
const Uuid operationA = uuid("6F9619FF-8B86-4D01-B42D-00CF4FC964FF");
const Uuid planA = uuid("11111111-2222-4333-8444-555555555555");
// The zero byte and 0xff make sure that the bytes are carried as binary: handling that stops at a
// zero or expects UTF-8 would alter them.
const Bytes icon = {0x89, 'P', 'N', 'G', 0x00, 0xff};
// The path holds spaces and slashes; the slashes are escaped on the wire and must come back plain.
const std::string appPath = "/home/a/Library/Application Support/Velmar/Clones/c0123abcd89ab4def/Clone.app";

// Combines non-ASCII text, a negative exit code and a diagnostic whose stage members stay at their
// defaults, so the nested failure is also tried with members left out.
const HelperFailure sampleFailure{HelperErrorCode::uninstallFailed, "未能删除分身数据。", "/home/a/Library/Caches/x",
                                  FailureDiagnostic{.code = "uninstall-failed", .exitCode = -3, .systemCode = 1}};

// Sets all fifteen fields by position, so the order must follow the struct's declaration. The
// three operation identifiers differ from one another, so a decoder that mixed them up would fail
// the comparison. The short ID equals the first sixteen hex digits of `cloneA` in lower case.
HelperCloneManifest fullManifest() {
    return {cloneA,        "0123abcd89ab4def", "com.example.Notes", "com.ostry.velma.clone.0123abcd89ab4def",
            "Notes 工作",  appPath,            Timestamp{734567890.5}, operationA,
            "Notes",       9,                  "3.2.1",            planA,
            cloneA,        "selectiveCompatibility", 1};
}

// Stops after the seven leading fields and leaves the eight optional ones unset. The time is
// negative and has a fraction, and -12.25 is exact in binary, so an equality check is fair.
HelperCloneManifest minimalManifest() {
    return {cloneA, "0123abcd89ab4def", "com.example.Notes", "com.ostry.velma.clone.0123abcd89ab4def", "Notes",
            appPath, Timestamp{-12.25}};
}

// Sample values of one message type and the members its fullest sample is written with.
template <class T>
struct Sample {
    // Must hold at least one value, with the fullest first: the member test takes `front()` and
    // compares only that one with the names.
    std::vector<T> values;
    std::string fullMembers;  // the first value's members, sorted, comma-separated
};

// Has no general definition on purpose of the table: a type listed in WireMessages without its own
// specialization fails the build instead of going untested.
template <class T>
Sample<T> sample();

template <>
Sample<HelperRequestEnvelope> sample() {
    // The second request carries an empty payload and a lower protocol version; both must come
    // back as they were.
    return {{{4, operationA, cloneA, HelperOperation::createClone, bytesOf("{\"a\":1}")},
             {2, cloneA, cloneA, HelperOperation::status, {}}},
            "operation,operationID,payload,protocolVersion,requestID"};
}
template <>
Sample<HelperResponseEnvelope> sample() {
    // The payload appears in three states: with content, unset, and present but empty. The last
    // two must stay apart, or the third value would not compare equal after decoding.
    return {{{3, operationA, bytesOf("{}"), sampleFailure}, {4, cloneA, {}, {}}, {2, cloneA, Bytes{}, {}}},
            "failure,payload,protocolVersion,requestID"};
}
template <>
Sample<HelperProgressUpdate> sample() {
    // 0.625 is five eighths and so exact in binary. The 1.0 checks that a whole number still reads
    // back as a fraction field.
    return {{{operationA, HelperProgressStage::signing, 0.625}, {cloneA, HelperProgressStage::finished, 1.0}},
            "fractionCompleted,operationID,stage"};
}
template <>
Sample<HelperStatusResponse> sample() {
    // `{}` leaves the two optional lists unset, while the empty vectors are lists without entries.
    // Decoding must keep the difference, so an unset list is left out and an empty one has to be
    // written.
    return {{{"1.0.0", 77, 4, HelperServiceState::incompatible,
              std::vector{HelperOperation::status, HelperOperation::executeApplicationUninstall},
              std::vector{HelperCapability::distinctClonePayloadProcessLaunch}},
             {"1.0.0", {}, 2, HelperServiceState::ready, {}, {}},
             {"1.0.0", {}, 2, HelperServiceState::ready, std::vector<HelperOperation>{},
              std::vector<HelperCapability>{}}},
            "buildNumber,capabilities,protocolVersion,state,supportedOperations,version"};
}
template <>
Sample<CancelOperationRequest> sample() {
    return {{{operationA}}, "operationID"};
}
template <>
Sample<CancelOperationResponse> sample() {
    // One default-constructed message. It encodes to an object without members, whose joined names
    // are the empty string.
    return {{{}}, ""};
}
template <>
Sample<UninstallHelperResponse> sample() {
    // The flags are opposite in each value, so a decoder that read one member for both would be
    // caught.
    return {{{true, false}, {false, true}}, "removedExecutable,removedLaunchDaemon"};
}
template <>
Sample<PreflightCloneRequest> sample() {
    return {{{"/Applications/Notes.app", "com.example.Notes"}}, "expectedBundleIdentifier,sourcePath"};
}
template <>
Sample<PreflightCloneResponse> sample() {
    // The version is free text to the decoder: a lone dash passes as well as `1.0`.
    return {{{"com.example.Notes", "笔记", "\u2014", 1, true, false}, {"a", "b", "1.0", 1, false, true}},
            "bundleIdentifier,codeObjectCount,displayName,usesAppSandbox,usesHardenedRuntime,version"};
}
template <>
Sample<CreateCloneRequest> sample() {
    // The two values differ only in the icon, which singles out the optional member: binary data
    // in the first, nothing in the second.
    return {{{cloneA, "0123abcd89ab4def", "/Applications/Notes.app", "com.example.Notes", "Notes 2", icon},
             {cloneA, "0123abcd89ab4def", "/Applications/Notes.app", "com.example.Notes", "Notes 2", {}}},
            "cloneID,displayName,expectedBundleIdentifier,iconPNGData,shortID,sourcePath"};
}
template <>
Sample<CreateCloneResponse> sample() {
    return {{{cloneA, "0123abcd89ab4def", "com.ostry.velma.clone.0123abcd89ab4def", appPath}},
            "applicationPath,bundleIdentifier,cloneID,shortID"};
}
template <>
Sample<RestoreCloneRequest> sample() {
    // `s` and `b` are enough as short ID and bundle identifier, because decoding neither checks
    // their form nor ties them to the clone identifier. Several samples below rely on this.
    return {{{cloneA, "s", "b", "/Applications/Notes.app", "com.example.Notes", "Notes", icon},
             {cloneA, "s", "b", "/Applications/Notes.app", "com.example.Notes", "Notes", {}}},
            "bundleIdentifier,cloneID,displayName,expectedSourceBundleIdentifier,iconPNGData,shortID,sourcePath"};
}
template <>
Sample<RestoreCloneResponse> sample() {
    return {{{operationA, cloneA, "s", "b", appPath, "\u2014", 9}},
            "applicationPath,bundleIdentifier,cloneID,launchGatekeeperVersion,operationID,shortID,sourceVersion"};
}
template <>
Sample<EditCloneRequest> sample() {
    return {{{cloneA, "s", "b", "新名字", icon}, {cloneA, "s", "b", "新名字", {}}},
            "bundleIdentifier,cloneID,displayName,iconPNGData,shortID"};
}
template <>
Sample<EditCloneResponse> sample() {
    return {{{cloneA, "s", "b", appPath}}, "applicationPath,bundleIdentifier,cloneID,shortID"};
}
template <>
Sample<UpgradeCloneContentRequest> sample() {
    // Here the second icon is present but empty, unlike the unset icons in the samples above, and
    // it must not decode as unset.
    return {{{cloneA, "s", "b", "/Applications/Notes.app", "com.example.Notes", "3.0", "Notes", icon},
             {cloneA, "s", "b", "/x", "y", "3.0", "Notes", Bytes{}}},
            "bundleIdentifier,cloneID,displayName,expectedSourceBundleIdentifier,expectedSourceVersion,iconPNGData,"
            "shortID,sourcePath"};
}
template <>
Sample<UpgradeCloneContentResponse> sample() {
    return {{{operationA, cloneA, "s", "b", appPath, "3.0", 9}},
            "applicationPath,bundleIdentifier,cloneID,launchGatekeeperVersion,operationID,shortID,sourceVersion"};
}
template <>
Sample<UpgradeCloneLaunchProtectionRequest> sample() {
    return {{{cloneA, "s", "b"}}, "bundleIdentifier,cloneID,shortID"};
}
template <>
Sample<UpgradeCloneLaunchProtectionResponse> sample() {
    return {{{cloneA, "s", "b", appPath, 9}}, "applicationPath,bundleIdentifier,cloneID,launchGatekeeperVersion,shortID"};
}
template <>
Sample<LaunchCloneRequest> sample() {
    return {{{cloneA, "s", "b"}}, "bundleIdentifier,cloneID,shortID"};
}
template <>
Sample<LaunchCloneResponse> sample() {
    // The second value has no user data path, the only optional member of this answer.
    return {{{cloneA, "s", "b", appPath, "/home/a/Library/Application Support/Velmar/Clones/c1/UserData"},
             {cloneA, "s", "b", appPath, {}}},
            "applicationPath,bundleIdentifier,cloneID,shortID,userDataPath"};
}
template <>
Sample<TerminateCloneRequest> sample() {
    return {{{cloneA, "s", "b"}}, "bundleIdentifier,cloneID,shortID"};
}
template <>
Sample<TerminateCloneResponse> sample() {
    return {{{}}, ""};
}
template <>
Sample<HelperCloneManifest> sample() {
    // The full manifest comes first because the expected names include the optional members; the
    // minimal one shows that the same type also passes without them.
    return {{fullManifest(), minimalManifest()},
            "applicationPath,cloneBundleIdentifier,cloneID,createdAt,displayName,lastContentUpgradeOperationID,"
            "lastEditOperationID,lastRestorationOperationID,launchGatekeeperVersion,payloadExecutableName,shortID,"
            "signingProfileIdentifier,signingProfileVersion,sourceBundleIdentifier,sourceVersion"};
}
template <>
Sample<InventoryRequest> sample() {
    // The second request has an empty identifier list, which must survive as such.
    return {{{{cloneA, operationA}}, {{}}}, "knownCloneIDs"};
}
template <>
Sample<InventoryResponse> sample() {
    // Nesting the minimal manifest matters for the null check, which descends into the list and
    // would find an unset member written as null there.
    return {{{{fullManifest(), minimalManifest()}, {operationA, planA}}, {{}, {}}}, "clones,incompleteOperationIDs"};
}
template <>
Sample<InspectCloneDeletionRequest> sample() {
    return {{{cloneA, "s", "b"}}, "bundleIdentifier,cloneID,shortID"};
}
template <>
Sample<InspectCloneDeletionResponse> sample() {
    // One item has a count and the other none. The second item's identifier starts with `log:`
    // although its kind is `darwinCache`: decoding does not compare the two. The second response
    // covers an empty plan with an expiry of zero.
    return {{{planA,
              {cloneA, "s", "b", "笔记"},
              true,
              {{"cache:/home/a/Library/Caches/b", CloneDeletionItemKind::cache, "/home/a/Library/Caches/b", 4096,
                CloneDeletionItemSizeState::available},
               {"log:/l", CloneDeletionItemKind::darwinCache, "/l", {}, CloneDeletionItemSizeState::unavailable}},
              Timestamp{734567890.75}},
             {planA, {cloneA, "s", "b", "b"}, false, {}, Timestamp{0}}},
            "clone,expiresAt,isCloneRunning,items,planID"};
}
template <>
Sample<ExecuteCloneDeletionRequest> sample() {
    return {{{planA}}, "planID"};
}
template <>
Sample<ExecuteCloneDeletionResponse> sample() {
    // A removed item without a failure stands beside a failed one with the full sample failure, so
    // the member is tried both unset and nested.
    return {{{{{"managedClone:/x", CloneDeletionItemKind::managedClone, true, {}},
               {"cookie:/y", CloneDeletionItemKind::cookie, false, sampleFailure}}}},
            "itemResults"};
}
template <>
Sample<DeleteCloneRequest> sample() {
    return {{{cloneA, "s", "b", CloneDeletionMode::preserveData}, {cloneA, "s", "b", CloneDeletionMode::cleanKnownData}},
            "bundleIdentifier,cloneID,mode,shortID"};
}
template <>
Sample<DeleteCloneResponse> sample() {
    return {{{true, {"/home/a/Library/Caches/b", "/home/a/Library/Logs/b"}}, {false, {}}},
            "removedApplication,removedDataPaths"};
}
template <>
Sample<InspectApplicationUninstallRequest> sample() {
    return {{{"/Applications/Vim.app", "desktop.vim", {".viminfo", ".vimrc"}}, {"/Applications/Notes.app", "com.example.Notes"}},
            "applicationPath,expectedBundleIdentifier,programHomeFiles"};
}
template <>
Sample<InspectApplicationUninstallResponse> sample() {
    // The count is the largest unsigned 64-bit value: a signed type could not hold it and a double
    // would round it up by one. The item with risk `high` is a groupContainer for a reason: on
    // chromeData the decoder would turn it into `accountData`, and the value would no longer
    // compare equal.
    return {{{planA,
              {"com.example.Notes", "Notes", "3.2", "/Applications/Notes.app"},
              true,
              {{"application", ApplicationUninstallItemKind::application, "/Applications/Notes.app",
                ApplicationUninstallItemRisk::normal, true, 18446744073709551615ull,
                ApplicationUninstallItemSizeState::available},
               {"2b1c8d6e-0f0a-4b7e-9c51-6a0f7e7d2e11", ApplicationUninstallItemKind::groupContainer, "/g",
                ApplicationUninstallItemRisk::high, false, {}, ApplicationUninstallItemSizeState::diskAccessRequired}},
              Timestamp{734567890.25}},
             {planA, {"a", "b", "c", "d"}, false, {}, Timestamp{-1}}},
            "application,expiresAt,isApplicationRunning,items,planID"};
}
template <>
Sample<TerminateApplicationUninstallRequest> sample() {
    return {{{planA}}, "planID"};
}
template <>
Sample<TerminateApplicationUninstallResponse> sample() {
    return {{{}}, ""};
}
template <>
Sample<ExecuteApplicationUninstallRequest> sample() {
    // The selected identifiers are deliberately not in alphabetical order, so sorting them on the
    // way would show. The second value selects nothing, which decoding accepts.
    return {{{planA, {"x", "application"}, ApplicationUninstallDeletionMode::permanentlyDelete},
             {planA, {}, ApplicationUninstallDeletionMode::moveToTrash}},
            "deletionMode,planID,selectedItemIDs"};
}
template <>
Sample<ExecuteApplicationUninstallResponse> sample() {
    return {{{{{"application", ApplicationUninstallItemKind::application, true, {}},
               {"x", ApplicationUninstallItemKind::xcodeData, false, sampleFailure}}}},
            "itemResults"};
}
template <>
Sample<CloneIdentity> sample() {
    return {{CloneIdentity::derivedFrom(cloneA)}, "id,shortID"};
}

// Searches depth-first through objects and arrays, so `{"a":[1,null]}` counts as containing a
// null. Empty containers and other scalars give false.
bool containsNull(const json::Json& value) {
    if (value.is_null()) return true;
    if (value.is_structured())
        for (const auto& element : value) if (containsNull(element)) return true;
    return false;
}

// Does not sort: the names come in the order in which the parsed object iterates, which is by key.
// `{"b":1,"a":2}` gives `a,b`, and an empty object gives an empty string, as the messages without
// members expect.
std::string memberNames(const json::Json& object) {
    std::string names;
    for (const auto& [name, ignored] : object.items()) names += (names.empty() ? "" : ",") + name;
    return names;
}

// Holds no state; it only carries the message type into the tests as TypeParam.
template <class T>
class WireRoundTrip : public ::testing::Test {};

using WireMessages = ::testing::Types<
    HelperRequestEnvelope, HelperResponseEnvelope, HelperProgressUpdate, HelperStatusResponse, CancelOperationRequest,
    CancelOperationResponse, UninstallHelperResponse, PreflightCloneRequest, PreflightCloneResponse,
    CreateCloneRequest, CreateCloneResponse, RestoreCloneRequest, RestoreCloneResponse, EditCloneRequest,
    EditCloneResponse, UpgradeCloneContentRequest, UpgradeCloneContentResponse, UpgradeCloneLaunchProtectionRequest,
    UpgradeCloneLaunchProtectionResponse, LaunchCloneRequest, LaunchCloneResponse, TerminateCloneRequest,
    TerminateCloneResponse, HelperCloneManifest, InventoryRequest, InventoryResponse, InspectCloneDeletionRequest,
    InspectCloneDeletionResponse, ExecuteCloneDeletionRequest, ExecuteCloneDeletionResponse, DeleteCloneRequest,
    DeleteCloneResponse, InspectApplicationUninstallRequest, InspectApplicationUninstallResponse,
    TerminateApplicationUninstallRequest, TerminateApplicationUninstallResponse, ExecuteApplicationUninstallRequest,
    ExecuteApplicationUninstallResponse, CloneIdentity>;
// Creates both tests below once for each listed type, so a failure names the type by its position
// in the list.
TYPED_TEST_SUITE(WireRoundTrip, WireMessages);

TYPED_TEST(WireRoundTrip, DecodesToTheSameValueAndReencodesToTheSameBytes) {
    // The loop binds to a member of the temporary sample, which keeps the whole sample alive until
    // the loop ends.
    for (const TypeParam& value : sample<TypeParam>().values) {
        auto bytes = encodeLimitedJSON(value);
        // An ASSERT leaves the test at once, so the dereference that follows is reached only with
        // a value.
        ASSERT_TRUE(bytes.hasValue());
        auto decoded = decodeLimitedJSON<TypeParam>(*bytes);
        ASSERT_TRUE(decoded.hasValue()) << textOf(*bytes);
        EXPECT_TRUE(*decoded == value) << textOf(*bytes);
        auto again = encodeLimitedJSON(*decoded);
        ASSERT_TRUE(again.hasValue());
        // Equal values alone would not pin down the text. Comparing the bytes also fixes member
        // order, escapes and the form of numbers.
        EXPECT_EQ(textOf(*again), textOf(*bytes));
    }
}

TYPED_TEST(WireRoundTrip, WritesExactlyItsMembersAndNeverNull) {
    const auto cases = sample<TypeParam>();
    auto parsed = json::parse(textOf(*encodeLimitedJSON(cases.values.front())));
    ASSERT_TRUE(parsed.hasValue());
    // Only the first value is compared, since later ones may leave optional members out and would
    // have fewer names.
    EXPECT_EQ(memberNames(*parsed), cases.fullMembers);
    // The null check covers every sample, because the sparse ones are where an unset member could
    // turn up as null.
    for (const TypeParam& value : cases.values) {
        auto text = textOf(*encodeLimitedJSON(value));
        EXPECT_FALSE(containsNull(*json::parse(text))) << text;
    }
}

}  // namespace
}  // namespace velmar::protocol
