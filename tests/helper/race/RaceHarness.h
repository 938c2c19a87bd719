#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "helper/protocol/Envelopes.h"
#include "helper/protocol/LimitedJson.h"
#include "helper/protocol/Operations.h"
#include "helper/protocol/Progress.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"
#include "tests/helper/service/DaemonFixture.h"
#include "tests/support/TreeSnapshot.h"

// The race harness: the real daemon serves the test account while a second process of that
// account keeps swapping the account's folders with links to canaries that belong to root or
// to another user (renameat2 with RENAME_EXCHANGE, inside the daemon's mount namespace). The
// canaries must come out of every run unchanged.
namespace velmar::helper::testing {

// A round of requests and the moments its swaps are timed on.
struct RaceRound {
    std::string timing;  // "calm", "stages", "tools" or "tight"
    std::chrono::milliseconds budget;  // past it, the round's further requests are skipped
    // Each request lets a random number of its first events (progress frames or tool processes
    // starting and ending), up to this, pass before the first swap: a swap early in a request
    // ends it, and its later steps would never meet one.
    std::size_t latestFirstSwappedEvent = 0;
    struct Request {
        std::string shortID;  // of the clone the request is about
        std::string file;
    };
    std::vector<Request> requests;
};

// One request of a run and what came back for it.
struct RaceCall {
    std::string timing;
    std::vector<protocol::HelperProgressUpdate> progress;
    std::optional<protocol::HelperResponseEnvelope> reply;
    std::string lost;  // "closed" or "timeout" when no reply came
};

// A line of the swapper's log, stamped by the wall clock.
struct RaceLogEntry {
    std::int64_t wallClockNanoseconds = 0;
    std::size_t request = 0;
    // begin (the detail: the timing and its choices), stage or tools (the count of the request's
    // events), swap or restore (the folder)
    std::string what;
    std::string detail;
};

struct RaceOutcome {
    std::map<std::size_t, RaceCall> calls;  // the requests sent, by their number in the plan
    std::map<std::string, std::size_t> swaps;  // by timing
    std::map<std::string, std::size_t> events;  // progress frames and tool processes seen, by timing
    std::vector<std::string> misplaced;  // folders the swapper could not put back
    std::vector<RaceLogEntry> log;
    int status = -1;
    int swapperStatus = -1;
    std::string standardError;

    std::size_t totalSwaps() const;
    // "stages: 21 swaps on 21 events; tools: …", for the test's output.
    std::string summary() const;
    // What was going on at that moment: the request, its last step or tool event, the folder
    // swapped out then or just before.
    std::string circumstancesAt(std::int64_t wallClockNanoseconds) const;
};

class RaceTest : public ::testing::Test {
protected:
    static constexpr char sourceIdentifier[] = "com.example.Sample";
    // Owns the canaries that stand for another user's clones.
    static constexpr uid_t otherUser = 4242;

    void SetUp() override;
    void TearDown() override;

    // Before the daemon starts: the registration tool becomes a shell script with this body,
    // run as the user by launchctl with the tool's arguments ("-f" and the clone's path).
    void replaceRegistration(const std::string& body);
    // The body that refuses the named clones, so that their creations roll back a committed
    // clone, and registers the others.
    std::string registrationRefusing(const std::vector<std::string>& shortIDs) const;
    void startDaemon();

    // A path as the daemon sees it.
    std::filesystem::path inDaemon(const std::filesystem::path& path) const { return daemon_->seen(path); }
    std::filesystem::path clonesFolder() const;
    std::filesystem::path userSource() const { return user_->home / "Applications/Sample.app"; }
    std::filesystem::path cloneApplication(const std::string& shortID) const;

    // The user's own application (the launch recorder as its program) in the user's home, and
    // the user's folder where the swapper keeps its links.
    void plantUserSource();
    // The root-owned canary that mirrors the user's Library, with another user's clone folder
    // and known data for each short identifier, and the root-only folder that mirrors the user's Applications
    // with an application of the same identifier carrying the marker; snapshots of both.
    void plantCanaries(const std::vector<std::string>& shortIDs);
    // Each change is reported with the circumstances the run's log gives for its time.
    void expectCanariesUnchanged(const RaceOutcome& outcome) const;
    // No file below the folder (as the daemon sees it) holds the root-only marker.
    void expectNoMarkerBelow(const std::filesystem::path& folder) const;
    const std::string& marker() const { return marker_; }
    // The other user's clone the canary holds under the short identifier.
    std::filesystem::path canaryClone(const std::string& shortID) const;

    template <class Request>
    std::string requestFile(protocol::HelperOperation operation, const Request& request) {
        return requestFileWith(operation, *protocol::encodeLimitedJSON(request));
    }

    // Runs the agent as the test account in the daemon's mount namespace; prints the counts.
    RaceOutcome race(const std::vector<RaceRound>& rounds);

    // Our codesign, run as root where the daemon's files are.
    velmar::testing::CommandResult codesignInDaemon(const std::vector<std::string>& arguments) const;
    // The clone is complete, signed and valid, and the user's.
    void expectValidClone(const std::string& shortID) const;

    std::optional<TestUser> user_;
    std::unique_ptr<velmar::testing::RunningDaemon> daemon_;

private:
    std::string requestFileWith(protocol::HelperOperation operation, Bytes payload);
    std::string planText(const std::vector<RaceRound>& rounds) const;

    velmar::testing::TemporaryRoot root_;
    SystemPaths paths_ = root_.systemPaths();
    std::filesystem::path agent_;
    std::filesystem::path requests_;
    std::filesystem::path canary_;  // mirrors the user's home
    std::filesystem::path rootOnly_;
    std::string marker_;
    std::optional<velmar::testing::TreeSnapshot> canaryBefore_;
    std::optional<velmar::testing::TreeSnapshot> rootOnlyBefore_;
};

}  // namespace velmar::helper::testing
