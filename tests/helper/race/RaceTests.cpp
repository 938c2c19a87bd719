// The daemon's operations while the calling user keeps swapping every folder on the way that
// the user can rename with a link to a canary of root's or of another user's: the canaries
// never change, every request either gives a valid clone or fails with nothing left behind,
// and no clone ever holds a byte of the root-only application the source's folders are
// swapped with.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "helper/protocol/CloneIdentity.h"
#include "helper/protocol/CloneManifest.h"
#include "helper/protocol/CloneDeletionMessages.h"
#include "helper/protocol/CloneMessages.h"
#include "helper/protocol/UninstallMessages.h"
#include "platform/fs/FileOps.h"
#include "tests/helper/cloneengine/CreationTestSupport.h"
#include "tests/helper/cloneengine/LaunchTestSupport.h"
#include "tests/helper/race/RaceHarness.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;
using protocol::CloneIdentity;
using protocol::HelperErrorCode;
using protocol::HelperOperation;
using namespace testing;

// Each timing's requests run until its budget is spent (at least one runs): together about
// twenty seconds on a loaded machine.
constexpr auto creationBudget = 2000ms;
constexpr auto preflightBudget = 800ms;
constexpr auto launchBudget = 1200ms;
constexpr auto restorationBudget = 2500ms;
constexpr std::size_t creationsPerTiming = 8;
constexpr std::size_t preflightsPerTiming = 30;
constexpr std::size_t launchesPerTiming = 6;

class RaceOverSocketTest : public RaceTest {
protected:
    void TearDown() override {
        if (launched_ && daemon_) killProcessesRunningFrom(cloneApplication(launched_->shortID));
        RaceTest::TearDown();
    }

    std::optional<CloneIdentity> launched_;  // its processes are ended at the end

    std::string restorationFile(const CloneIdentity& identity) {
        return requestFile(HelperOperation::restoreClone,
                           protocol::RestoreCloneRequest{identity.id, identity.shortID, identity.bundleIdentifier(),
                                                         userSource().string(), sourceIdentifier, "Race",
                                                         std::nullopt});
    }
    // The clone's record no longer matches its launcher, so a restoration rebuilds it; its
    // bundle stays sound. The user's data lies beside it.
    void damageWithData(const CloneIdentity& identity) {
        const auto folder = inDaemon(clonesFolder() / identity.folderName());
        auto record = protocol::decodeLimitedJSON<protocol::HelperCloneManifest>(
            *fs::readFile(folder / ".velmar-clone.json"));
        ASSERT_TRUE(record);
        record->launchGatekeeperVersion.reset();
        ASSERT_TRUE(fs::writeFileAtomically(folder / ".velmar-clone.json", *protocol::encodeLimitedJSON(*record)));
        velmar::testing::writeTextFile(folder / "UserData/notes.txt", "notes of " + identity.shortID, 0600);
        velmar::testing::chownTree(folder / "UserData", user_->uid, user_->gid);
    }

    std::string creationFile(const CloneIdentity& identity) {
        return requestFile(HelperOperation::createClone,
                           protocol::CreateCloneRequest{identity.id, identity.shortID, userSource().string(),
                                                        sourceIdentifier, "Race", std::nullopt});
    }

    // A created clone is valid and the user's; a refused one left nothing, staging included.
    void expectCreationEnded(std::size_t number, const RaceCall& call, const CloneIdentity& identity) {
        SCOPED_TRACE("creation " + std::to_string(number) + " (" + call.timing + ")");
        ASSERT_TRUE(call.reply);
        const auto folder = clonesFolder() / identity.folderName();
        if (!call.reply->failure) {
            auto created = protocol::decodeLimitedJSON<protocol::CreateCloneResponse>(call.reply->payload.value_or(Bytes{}));
            ASSERT_TRUE(created);
            EXPECT_EQ(created->applicationPath, cloneApplication(identity.shortID).string());
            expectValidClone(identity.shortID);
            return;
        }
        const auto& failure = *call.reply->failure;
        EXPECT_TRUE(fsys::is_empty(inDaemon(clonesFolder() / ".staging")));
        // A swap inside the committed clone while its rollback walks it makes the removal stop
        // rather than follow: the clone stays, in the user's own folder, and nothing else moves.
        if (failure.code == HelperErrorCode::rollbackFailed &&
            failure.displayText().find("删除目录身份已变化。") != std::string::npos)
            return;
        EXPECT_NE(failure.code, HelperErrorCode::rollbackFailed) << failure.displayText();
        if (failure.diagnostic && failure.diagnostic->rollback) {
            EXPECT_THAT(*failure.diagnostic->rollback, ::testing::AnyOf("not-needed", "succeeded"))
                << failure.displayText();
        }
        EXPECT_FALSE(fsys::exists(inDaemon(folder))) << failure.displayText();
    }
};

TEST_F(RaceOverSocketTest, CreationReachesNoCanaryAndCopiesNoRootOnlyByte) {
    const auto warmUp = CloneIdentity::derivedFrom(Uuid::random());
    std::vector<CloneIdentity> identities{warmUp};
    std::vector<RaceRound> rounds{{"calm", 0ms, 0, {{warmUp.shortID, ""}}}};
    std::vector<std::string> shortIDs{warmUp.shortID};
    std::vector<std::string> failingRegistration;
    // A creation reports seven stages and starts and ends about twenty processes.
    for (const auto& [timing, latestFirst] : {std::pair{"stages", 6}, {"tools", 20}, {"tight", 0}}) {
        rounds.push_back({timing, creationBudget, static_cast<std::size_t>(latestFirst), {}});
        for (std::size_t i = 0; i < creationsPerTiming; ++i) {
            identities.push_back(CloneIdentity::derivedFrom(Uuid::random()));
            shortIDs.push_back(identities.back().shortID);
            rounds.back().requests.push_back({shortIDs.back(), ""});
            // Every third one fails at registration: its committed clone is rolled back.
            if (i % 3 == 2) failingRegistration.push_back(shortIDs.back());
        }
    }
    replaceRegistration(registrationRefusing(failingRegistration));
    startDaemon();
    plantUserSource();
    plantCanaries(shortIDs);
    std::size_t next = 0;
    for (auto& round : rounds)
        for (auto& request : round.requests) request.file = creationFile(identities[next++]);

    auto outcome = race(rounds);
    ASSERT_TRUE(outcome.calls.contains(0) && outcome.calls[0].reply && !outcome.calls[0].reply->failure)
        << "the creation before the swaps failed";
    for (const auto& [number, call] : outcome.calls) expectCreationEnded(number, call, identities[number]);
    expectCanariesUnchanged(outcome);
    expectNoMarkerBelow(clonesFolder());
    EXPECT_TRUE(fsys::is_empty(inDaemon(clonesFolder() / ".staging")));
    // Swaps on stages and in a tight loop come for sure; those on tool processes depend on
    // catching them in /proc, which the watch's own test covers.
    for (const char* timing : {"stages", "tight"}) EXPECT_GT(outcome.swaps[timing], 0u) << timing;
}

// A registration that fails after the commit, by a user who first swapped the clone's Contents
// for a link to another user's clone: the rollback removes the folder it committed, known by its
// identity, without reading through the link.
TEST_F(RaceOverSocketTest, ARollbackAfterTheCommitRemovesTheCloneWhateverTheUserSwappedInIt) {
    const auto identity = CloneIdentity::derivedFrom(Uuid::random());
    // Run as the user: swaps the clone's Contents for a link to another user's clone, then fails.
    replaceRegistration("mv \"$2/Contents\" '" + (user_->home / ".race/Contents").string() + "' && ln -s '" +
                        (canaryClone(identity.shortID) / "Clone.app/Contents").string() +
                        "' \"$2/Contents\"\necho 'lsregister: refused' >&2\nexit 2");
    startDaemon();
    plantUserSource();
    plantCanaries({identity.shortID});

    auto outcome = race({{"calm", 0ms, 0, {{identity.shortID, creationFile(identity)}}}});
    ASSERT_TRUE(outcome.calls[0].reply && outcome.calls[0].reply->failure);
    const auto& failure = *outcome.calls[0].reply->failure;
    EXPECT_EQ(failure.code, HelperErrorCode::internalFailure) << failure.displayText();
    EXPECT_EQ(failure.message, "注册分身失败。");
    ASSERT_TRUE(failure.diagnostic);
    EXPECT_EQ(failure.diagnostic->rollback, "succeeded");
    EXPECT_FALSE(fsys::exists(inDaemon(clonesFolder() / identity.folderName())));
    EXPECT_TRUE(fsys::is_empty(inDaemon(clonesFolder() / ".staging")));
    expectCanariesUnchanged(outcome);
}

// An operation on one existing clone, raced while its folders are swapped: each request gives
// the changed clone, leaves the one before, or (a removal) takes it away whole; none reaches a
// canary or copies a byte of the root-only application.
class ExistingCloneRaceTest;

struct ExistingCloneRace {
    const char* name;
    // Made of the clone before the race, as root in the daemon's view.
    void (*shape)(ExistingCloneRaceTest&, const CloneIdentity&);
    // The request number `i` of a timing.
    std::string (*request)(ExistingCloneRaceTest&, const CloneIdentity&, std::size_t i);
    // The timings and how many of each request's first events may pass before the first swap.
    std::vector<std::pair<const char*, std::size_t>> timings;
    std::size_t requestsPerTiming;
    std::chrono::milliseconds budget;
    bool removesTheClone;
    bool removesTheSource = false;  // an uninstall of the user's application the clone was made of
};

class ExistingCloneRaceTest : public RaceOverSocketTest, public ::testing::WithParamInterface<ExistingCloneRace> {
public:
    using RaceTest::clonesFolder;
    using RaceTest::codesignInDaemon;
    using RaceTest::inDaemon;
    using RaceTest::race;
    using RaceTest::requestFile;
    using RaceTest::user_;
    using RaceTest::userSource;

    fsys::path seenCloneFolder(const CloneIdentity& identity) const {
        return inDaemon(clonesFolder() / identity.folderName());
    }
    fsys::path seenLibrary() const { return inDaemon(user_->home / "Library"); }

    // Inspections sent calmly before the race, each giving a plan and the items it offers,
    // so that every raced execution has a plan of its own.
    template <class Response, class Request>
    void inspectBeforeTheRace(const CloneIdentity& identity, protocol::HelperOperation operation, const Request& request,
                              std::size_t count) {
        // Past its budget a round skips its further requests: every inspection must run.
        RaceRound round{"calm", std::chrono::seconds(60), 0, {}};
        for (std::size_t i = 0; i < count; ++i) round.requests.push_back({identity.shortID, requestFile(operation, request)});
        auto inspected = race({round});
        for (const auto& [number, call] : inspected.calls) {
            ASSERT_TRUE(call.reply && !call.reply->failure)
                << (call.reply && call.reply->failure ? call.reply->failure->displayText() : call.lost);
            auto response = protocol::decodeLimitedJSON<Response>(call.reply->payload.value_or(Bytes{}));
            ASSERT_TRUE(response);
            std::vector<std::string> items;
            for (const auto& item : response->items) items.push_back(item.id);
            plans.emplace_back(response->planID, std::move(items));
        }
    }

    std::vector<std::pair<Uuid, std::vector<std::string>>> plans;  // with the identifiers of their items
};

void setSourceVersion(ExistingCloneRaceTest& test, const std::string& version) {
    const auto info = test.inDaemon(test.userSource()) / "Contents/Info.plist";
    auto values = readDictionary(info);
    values["CFBundleShortVersionString"] = plist::Value(version);
    writeInfoPlist(info, values);
    ASSERT_EQ(::lchown(info.c_str(), test.user_->uid, test.user_->gid), 0);
}

// The clone as a release without the launcher left it: its own program runs, signed ad hoc.
void removeLauncher(ExistingCloneRaceTest& test, const CloneIdentity& identity) {
    const auto folder = test.seenCloneFolder(identity);
    const auto bundle = folder / "Clone.app";
    auto info = readDictionary(bundle / "Contents/Info.plist");
    info["CFBundleExecutable"] = plist::Value("Sample");
    writeInfoPlist(bundle / "Contents/Info.plist", info);
    fsys::remove(bundle / "Contents/MacOS/VelmarGatekeeper");
    fsys::remove_all(bundle / "Contents/Resources/VelmarGatekeeper.bundle");
    auto signedAgain = test.codesignInDaemon({"--force", "--sign", "-", "--identifier", identity.bundleIdentifier(),
                                              (test.clonesFolder() / identity.folderName() / "Clone.app").string()});
    ASSERT_EQ(signedAgain.status, 0) << signedAgain.standardError;
    auto record =
        *protocol::decodeLimitedJSON<protocol::HelperCloneManifest>(*fs::readFile(folder / ".velmar-clone.json"));
    record.payloadExecutableName.reset();
    record.launchGatekeeperVersion.reset();
    record.signingProfileIdentifier.reset();
    record.signingProfileVersion.reset();
    ASSERT_TRUE(fs::writeFileAtomically(folder / ".velmar-clone.json", *protocol::encodeLimitedJSON(record)));
    velmar::testing::chownTree(folder, test.user_->uid, test.user_->gid);
}

// Known data of the clone in the user's Library; the canary holds the other user's under the
// same names.
void plantKnownData(ExistingCloneRaceTest& test, const CloneIdentity& identity) {
    const auto library = test.seenLibrary();
    velmar::testing::writeTextFile(library / "Caches" / identity.bundleIdentifier() / "cache.db", "cache", 0600);
    velmar::testing::writeTextFile(library / "Preferences" / (identity.bundleIdentifier() + ".plist"), "prefs", 0600);
    for (const char* folder : {"Caches", "Preferences"})
        velmar::testing::chownTree(library / folder, test.user_->uid, test.user_->gid);
}

constexpr std::size_t plannedExecutions = 4;

// The user's application the clone was made of, with data of its own in the Library.
void plantSourceData(ExistingCloneRaceTest& test) {
    const auto library = test.seenLibrary();
    velmar::testing::writeTextFile(library / "Caches/com.example.Sample/cache.db", "cache", 0600);
    velmar::testing::writeTextFile(library / "Preferences/com.example.Sample.plist", "prefs", 0600);
    for (const char* folder : {"Caches", "Preferences"})
        velmar::testing::chownTree(library / folder, test.user_->uid, test.user_->gid);
}

const ExistingCloneRace existingCloneRaces[] = {
    {"Editing", [](ExistingCloneRaceTest&, const CloneIdentity&) {},
     [](ExistingCloneRaceTest& test, const CloneIdentity& identity, std::size_t i) {
         return test.requestFile(HelperOperation::editClone,
                                 protocol::EditCloneRequest{identity.id, identity.shortID, identity.bundleIdentifier(),
                                                            "Edited " + std::to_string(i), std::nullopt});
     },
     // An edit reports six stages and starts and ends some fifteen processes.
     {{"stages", 5}, {"tools", 15}, {"tight", 0}}, 6, 2000ms, false},
    // The clone was made of 1.0 and the source is 2.0 by the race: once one upgrade succeeded,
    // the next ones are refused as not newer.
    {"ContentUpgrade",
     [](ExistingCloneRaceTest& test, const CloneIdentity&) { setSourceVersion(test, "2.0"); },
     [](ExistingCloneRaceTest& test, const CloneIdentity& identity, std::size_t) {
         return test.requestFile(
             HelperOperation::upgradeCloneContent,
             protocol::UpgradeCloneContentRequest{identity.id, identity.shortID, identity.bundleIdentifier(),
                                                  test.userSource().string(), "com.example.Sample", "2.0",
                                                  "Upgraded", pngImage(32, 32)});
     },
     // An upgrade reports seven stages.
     {{"stages", 6}, {"tight", 0}}, 3, 1000ms, false},
    // Once one upgrade succeeded, the next ones find the clone protected.
    {"LaunchProtectionUpgrade", removeLauncher,
     [](ExistingCloneRaceTest& test, const CloneIdentity& identity, std::size_t) {
         return test.requestFile(
             HelperOperation::upgradeCloneLaunchProtection,
             protocol::UpgradeCloneLaunchProtectionRequest{identity.id, identity.shortID, identity.bundleIdentifier()});
     },
     // It reports no stages; it starts and ends about ten processes.
     {{"tools", 10}, {"tight", 0}}, 3, 1000ms, false},
    {"Removal", plantKnownData,
     [](ExistingCloneRaceTest& test, const CloneIdentity& identity, std::size_t) {
         return test.requestFile(HelperOperation::deleteClone,
                                 protocol::DeleteCloneRequest{identity.id, identity.shortID, identity.bundleIdentifier(),
                                                              protocol::CloneDeletionMode::cleanKnownData});
     },
     // It reports no stages and runs no tool.
     {{"tight", 0}}, 4, 1000ms, true},
    // A deletion plan's execution, each on a plan of its own made before the race.
    {"PlannedDeletion",
     [](ExistingCloneRaceTest& test, const CloneIdentity& identity) {
         plantKnownData(test, identity);
         test.inspectBeforeTheRace<protocol::InspectCloneDeletionResponse>(
             identity, HelperOperation::inspectCloneDeletion,
             protocol::InspectCloneDeletionRequest{identity.id, identity.shortID, identity.bundleIdentifier()},
             plannedExecutions);
     },
     [](ExistingCloneRaceTest& test, const CloneIdentity&, std::size_t i) {
         return test.requestFile(HelperOperation::executeCloneDeletion,
                                 protocol::ExecuteCloneDeletionRequest{test.plans.at(i).first});
     },
     {{"tight", 0}}, plannedExecutions, 1000ms, true},
    // The uninstall of the user's own application with its data, each execution on a plan of
    // its own; the clone made of it stays.
    {"ApplicationUninstall",
     [](ExistingCloneRaceTest& test, const CloneIdentity& identity) {
         plantSourceData(test);
         test.inspectBeforeTheRace<protocol::InspectApplicationUninstallResponse>(
             identity, HelperOperation::inspectApplicationUninstall,
             protocol::InspectApplicationUninstallRequest{test.userSource().string(), "com.example.Sample"},
             plannedExecutions);
     },
     [](ExistingCloneRaceTest& test, const CloneIdentity&, std::size_t i) {
         const auto& [plan, items] = test.plans.at(i);
         return test.requestFile(HelperOperation::executeApplicationUninstall,
                                 protocol::ExecuteApplicationUninstallRequest{
                                     plan, items, protocol::ApplicationUninstallDeletionMode::permanentlyDelete});
     },
     {{"tight", 0}}, plannedExecutions, 1000ms, false, true},
};

TEST_P(ExistingCloneRaceTest, ReachesNoCanaryAndLeavesTheCloneWhole) {
    const auto& race = GetParam();
    const auto identity = CloneIdentity::derivedFrom(Uuid::random());
    startDaemon();
    plantUserSource();
    plantCanaries({identity.shortID});
    auto created = this->race({{"calm", 0ms, 0, {{identity.shortID, creationFile(identity)}}}});
    ASSERT_TRUE(created.calls[0].reply && !created.calls[0].reply->failure) << "the creation failed";
    race.shape(*this, identity);
    if (HasFatalFailure()) return;

    std::vector<RaceRound> rounds;
    for (const auto& [timing, latestFirst] : race.timings) {
        rounds.push_back({timing, race.budget, latestFirst, {}});
        for (std::size_t i = 0; i < race.requestsPerTiming; ++i)
            rounds.back().requests.push_back({identity.shortID, race.request(*this, identity, i)});
    }

    auto outcome = this->race(rounds);
    std::size_t succeeded = 0;
    for (const auto& [number, call] : outcome.calls) {
        if (!call.reply) continue;
        SCOPED_TRACE("request " + std::to_string(number) + " (" + call.timing + ")");
        if (!call.reply->failure) {
            ++succeeded;
            continue;
        }
        EXPECT_NE(call.reply->failure->code, HelperErrorCode::rollbackFailed) << call.reply->failure->displayText();
        EXPECT_EQ(call.reply->failure->displayText().find(marker()), std::string::npos);
    }
    std::cout << "[ race     ] " << succeeded << " of " << outcome.calls.size() << " requests succeeded" << std::endl;
    expectCanariesUnchanged(outcome);
    expectNoMarkerBelow(clonesFolder());
    if (race.removesTheSource && succeeded > 0) {
        EXPECT_FALSE(fsys::exists(inDaemon(userSource())));
        EXPECT_FALSE(fsys::exists(seenLibrary() / "Caches/com.example.Sample"));
    }
    if (!race.removesTheClone) {
        expectValidClone(identity.shortID);
    } else if (succeeded > 0) {
        // A removal that failed part way may leave part of the clone; one that succeeded, nothing.
        EXPECT_FALSE(fsys::exists(seenCloneFolder(identity)));
        EXPECT_FALSE(fsys::exists(seenLibrary() / "Caches" / identity.bundleIdentifier()));
    }
    EXPECT_GT(outcome.swaps["tight"], 0u);
}

INSTANTIATE_TEST_SUITE_P(Operations, ExistingCloneRaceTest, ::testing::ValuesIn(existingCloneRaces),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RaceOverSocketTest, PreflightReachesNoCanaryAndAnswersNothingOfTheRootOnlyApplication) {
    startDaemon();
    plantUserSource();
    plantCanaries({});
    const auto preflight = requestFile(HelperOperation::preflightClone,
                                       protocol::PreflightCloneRequest{userSource().string(), sourceIdentifier});
    std::vector<RaceRound> rounds;
    for (const char* timing : {"tools", "tight"})
        rounds.push_back(
            {timing, preflightBudget, 0, std::vector<RaceRound::Request>(preflightsPerTiming, {"", preflight})});

    auto outcome = race(rounds);
    for (const auto& [number, call] : outcome.calls) {
        if (!call.reply) continue;
        SCOPED_TRACE("preflight " + std::to_string(number) + " (" + call.timing + ")");
        if (call.reply->failure) {
            EXPECT_EQ(call.reply->failure->displayText().find(marker()), std::string::npos);
            continue;
        }
        auto answer = protocol::decodeLimitedJSON<protocol::PreflightCloneResponse>(call.reply->payload.value_or(Bytes{}));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->displayName, "Sample");
        EXPECT_EQ(textOf(call.reply->payload.value_or(Bytes{})).find(marker()), std::string::npos);
    }
    expectCanariesUnchanged(outcome);
    EXPECT_GT(outcome.swaps["tight"], 0u);
}

TEST_F(RaceOverSocketTest, LaunchAndTerminationReachNoCanary) {
    const auto identity = CloneIdentity::derivedFrom(Uuid::random());
    launched_ = identity;
    startDaemon();
    plantUserSource();
    plantCanaries({identity.shortID});
    auto created = race({{"calm", 0ms, 0, {{identity.shortID, creationFile(identity)}}}});
    ASSERT_TRUE(created.calls[0].reply && !created.calls[0].reply->failure) << "the creation failed";
    // The payload stays until it is asked to quit, so each termination has one to end.
    const auto cloneFolder = inDaemon(clonesFolder() / identity.folderName());
    setPayloadMode(cloneFolder, "wait");
    ASSERT_EQ(::lchown((cloneFolder / "payload-mode").c_str(), user_->uid, user_->gid), 0);

    const auto launch = requestFile(HelperOperation::launchClone,
                                    protocol::LaunchCloneRequest{identity.id, identity.shortID, identity.bundleIdentifier()});
    const auto terminate = requestFile(
        HelperOperation::terminateClone,
        protocol::TerminateCloneRequest{identity.id, identity.shortID, identity.bundleIdentifier()});
    std::vector<RaceRound> rounds;
    for (const char* timing : {"tools", "tight"}) {
        rounds.push_back({timing, launchBudget, 0, {}});
        for (std::size_t i = 0; i < launchesPerTiming; ++i) {
            rounds.back().requests.push_back({identity.shortID, launch});
            rounds.back().requests.push_back({identity.shortID, terminate});
        }
    }

    auto outcome = race(rounds);
    std::size_t launched = 0;
    for (const auto& [number, call] : outcome.calls) launched += number % 2 == 0 && call.reply && !call.reply->failure;
    std::cout << "[ race     ] " << launched << " launches succeeded" << std::endl;
    expectCanariesUnchanged(outcome);
    expectValidClone(identity.shortID);
    EXPECT_GT(outcome.swaps["tight"], 0u);
}

// Restorations of clones that need rebuilding, of clones whose folder is gone and of intact
// ones: each ends with one valid clone of the user's with its data, or fails with the old
// folder back, and nothing is left set aside.
TEST_F(RaceOverSocketTest, RestorationReachesNoCanaryAndKeepsTheData) {
    std::vector<CloneIdentity> damaged, missing;
    std::vector<std::string> shortIDs;
    std::vector<RaceRound> rounds;
    std::map<std::size_t, CloneIdentity> restored;  // by request number
    std::size_t number = 0;
    RaceRound creations{"calm", 120s, 0, {}};
    for (const char* timing : {"stages", "tight"}) {
        damaged.push_back(CloneIdentity::derivedFrom(Uuid::random()));
        missing.push_back(CloneIdentity::derivedFrom(Uuid::random()));
        // A restoration reports the seven stages of the creation it runs.
        rounds.push_back({timing, restorationBudget, 6, {}});
        for (const auto* identity : {&damaged.back(), &missing.back(), &damaged.back()}) {
            rounds.back().requests.push_back({identity->shortID, restorationFile(*identity)});
            restored.emplace(number++, *identity);
        }
        shortIDs.insert(shortIDs.end(), {damaged.back().shortID, missing.back().shortID});
        creations.requests.push_back({damaged.back().shortID, creationFile(damaged.back())});
    }
    startDaemon();
    plantUserSource();
    plantCanaries(shortIDs);
    auto created = race({creations});
    ASSERT_EQ(created.calls.size(), damaged.size());
    for (const auto& [index, call] : created.calls)
        ASSERT_TRUE(call.reply && !call.reply->failure) << "creation " << index << " failed";
    for (const auto& identity : damaged) damageWithData(identity);

    auto outcome = race(rounds);
    for (const auto& [index, call] : outcome.calls) {
        const auto& identity = restored.at(index);
        const bool hadData = std::ranges::find(damaged, identity) != damaged.end();
        SCOPED_TRACE("restoration " + std::to_string(index) + " (" + call.timing + ")");
        ASSERT_TRUE(call.reply);
        const auto folder = inDaemon(clonesFolder() / identity.folderName());
        if (call.reply->failure) {
            EXPECT_NE(call.reply->failure->code, HelperErrorCode::rollbackFailed) << call.reply->failure->displayText();
            EXPECT_EQ(fsys::exists(folder), hadData) << call.reply->failure->displayText();
        } else {
            expectValidClone(identity.shortID);
        }
        if (hadData) {
            EXPECT_EQ(velmar::testing::readTextFile(folder / "UserData/notes.txt"), "notes of " + identity.shortID);
        }
    }
    for (const auto& entry : fsys::directory_iterator(inDaemon(clonesFolder())))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".restoring-")) << entry.path();
    EXPECT_TRUE(fsys::is_empty(inDaemon(clonesFolder() / ".staging")));
    expectCanariesUnchanged(outcome);
    expectNoMarkerBelow(clonesFolder());
    EXPECT_GT(outcome.swaps["tight"], 0u);
}

}  // namespace
}  // namespace velmar::helper
