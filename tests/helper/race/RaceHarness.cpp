/*
 * Runs requests against a real daemon while an agent swaps the user's folders for links into two
 * mirror trees, then checks what the daemon touched. A test plants the user's application and the
 * mirrors, starts the daemon, calls race() and finally checks the canaries, the marker and the
 * clones. race() writes a plan file, runs the agent as the user inside the daemon's mount
 * namespace and turns its output lines into a RaceOutcome. The log in that outcome lets a later
 * check say what was happening when a file changed. Snapshots must be taken before the race, and
 * the daemon must be running for it.
 */
#include "tests/helper/race/RaceHarness.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "helper/protocol/CloneIdentity.h"
#include "platform/system/SystemTools.h"
#include "platform/values/CanonicalJson.h"

namespace velmar::helper::testing {

namespace fsys = std::filesystem;
using velmar::testing::writeTextFile;

namespace {

// Selects the socket that the agent connects to.
constexpr char helperService[] = "com.ostry.velma.helper";

// The folders on the way that the user can rename, below the home, and the tree each is
// swapped with: the canary mirrors the user's Library, the root-only folder the user's
// Applications (the two chains lie apart, and one folder of each is swapped at a time). "{id}"
// is the clone the running request is about. The root-owned "Clones" folder can only be
// renamed within its own parent, so its link waits there.
struct SwappedFolder {
    // Taken both below the user's home and below the mirror tree, so the two must have the same
    // layout.
    std::string relative;
    // Chooses the mirror and also the group named in the plan: "source" for the root-only tree,
    // "home" for the canary.
    bool intoRootOnly;
    // When false, the link waits in the .race folder of the home.
    bool linkBeside;
};
// planText writes one target line per row in this order. A new row needs its counterpart planted
// in the mirror by plantCanaries, or the swapped link would lead nowhere.
const std::vector<SwappedFolder> swappedFolders = {
    {"Library", false, false},
    {"Library/Application Support", false, false},
    {"Library/Application Support/Velmar", false, false},
    {"Library/Application Support/Velmar/Clones", false, true},
    {"Library/Application Support/Velmar/Clones/c{id}/Clone.app", false, false},
    {"Library/Application Support/Velmar/Clones/c{id}/Clone.app/Contents", false, false},
    {"Library/Application Support/Velmar/Clones/c{id}/Clone.app/Contents/MacOS", false, false},
    {"Library/Application Support/Velmar/Clones/c{id}/UserData", false, false},
    {"Library/Caches", false, false},
    {"Applications", true, false},
    {"Applications/Sample.app", true, false},
    {"Applications/Sample.app/Contents", true, false},
    {"Applications/Sample.app/Contents/Resources", true, false},
    {"Applications/Sample.app/Contents/MacOS", true, false},
};

constexpr char clonesRelative[] = "Library/Application Support/Velmar/Clones";

// Leaves two traces that a snapshot can compare: a private file inside the folder and an attribute
// on the folder itself. The folder must exist. The owner's number serves as the group too.
void writeSecret(const fsys::path& folder, const std::string& text, uid_t owner) {
    writeTextFile(folder / "secret", "canary " + text + "\n", 0600);
    velmar::testing::chownTree(folder / "secret", owner, owner);
    const std::string value = "canary attribute of " + text;
    // Acts on the folder itself and not on a link's target. A file system without user attributes
    // ends the test here, rather than leaving a canary that lacks half its traces.
    if (::lsetxattr(folder.c_str(), "user.canary", value.data(), value.size(), 0) != 0)
        throw std::runtime_error("cannot set an attribute on " + folder.string());
}

// Missing parents are created too, but the mode and owner apply to the last folder alone. Giving a
// folder to another user needs root.
void makeFolder(const fsys::path& folder, mode_t mode, uid_t owner) {
    fsys::create_directories(folder);
    // Set separately because create_directories follows the process's umask.
    fsys::permissions(folder, fsys::perms(mode));
    if (::lchown(folder.c_str(), owner, owner) != 0) throw std::runtime_error("cannot give " + folder.string() + " away");
}

// Takes the next field as a number. An absent or non-numeric field gives nullopt, which race()
// uses to pass over lines that carry no request number.
std::optional<std::size_t> numberIn(std::istringstream& fields) {
    std::size_t number = 0;
    if (fields >> number) return number;
    return std::nullopt;
}

}  // namespace

std::size_t RaceOutcome::totalSwaps() const {
    std::size_t total = 0;
    for (const auto& [timing, count] : swaps) total += count;
    return total;
}

std::string RaceOutcome::summary() const {
    std::string text;
    for (const auto& [timing, count] : swaps) {
        // Leaves out a timing that had no events to swap on. No swaps despite 12 events is still
        // reported, and so is a timing without any event count.
        if (count == 0 && events.count(timing) && events.at(timing) == 0) continue;
        std::size_t requests = 0;
        std::size_t succeeded = 0;
        for (const auto& [number, call] : calls) {
            // The comparison adds 1 for a match and 0 otherwise.
            requests += call.timing == timing;
            succeeded += call.timing == timing && call.reply && !call.reply->failure;
        }
        // A finished part reads like "stage: 12 swaps on 5 events over 3 requests (2 succeeded)".
        // For "tight" the events are left out.
        text += (text.empty() ? "" : "; ") + timing + ": " + std::to_string(count) + " swaps";
        if (timing != "tight") text += " on " + std::to_string(events.count(timing) ? events.at(timing) : 0) + " events";
        text += " over " + std::to_string(requests) + " requests (" + std::to_string(succeeded) + " succeeded)";
    }
    return text;
}

// Replays the log up to the given moment and describes the state reached: the request under way,
// its latest event and the folders swapped out. Relies on the log being in time order, as the loop
// stops at the first later entry.
std::string RaceOutcome::circumstancesAt(std::int64_t when) const {
    // File times are stamped at the kernel's tick: a swap that ended shortly before counts too.
    constexpr std::int64_t tick = 10'000'000;
    const RaceLogEntry* begun = nullptr;
    const RaceLogEntry* event = nullptr;
    // Keyed by path, so a restore removes exactly the swap it ends; what remains at the end was
    // still swapped out.
    std::map<std::string, const RaceLogEntry*> swappedOut;
    std::vector<std::string> recent;
    for (const auto& entry : log) {
        if (entry.wallClockNanoseconds > when) break;
        // A new request forgets the previous one's event, so an event is not credited to the wrong
        // request.
        if (entry.what == "begin") begun = &entry, event = nullptr;
        if (entry.what == "stage" || entry.what == "tools") event = &entry;
        if (entry.what == "swap") swappedOut[entry.detail] = &entry;
        if (entry.what == "restore") {
            // With the tick of 10 ms, a folder put back 4 ms before the change is mentioned and
            // one put back 12 ms before is not.
            if (when - entry.wallClockNanoseconds < tick) recent.push_back(entry.detail);
            swappedOut.erase(entry.detail);
        }
    }
    if (!begun) return "before the first request";
    std::string text = "during request " + std::to_string(begun->request) + " (" + begun->detail + ")";
    if (event && event->what == "stage") {
        const auto found = calls.find(begun->request);
        // For a stage the detail is an index into the progress messages received for that request,
        // not a stage name.
        const auto index = std::stoul(event->detail);
        text += ", after the progress stage ";
        // Falls back to the bare index, such as "#3", when that progress message was not
        // collected.
        text += found != calls.end() && index < found->second.progress.size()
                    ? std::string(protocol::wireName(found->second.progress[index].stage))
                    : "#" + event->detail;
    } else if (event) {
        text += ", after " + event->detail + " tool processes started or ended";
    }
    // Nanoseconds become microseconds: 2,500,000 is shown as 2500 us.
    for (const auto& [path, swap] : swappedOut)
        text += "; " + path + " swapped out " + std::to_string((when - swap->wallClockNanoseconds) / 1000) + " us before";
    for (const auto& path : recent) text += "; " + path + " put back less than a tick before";
    return text;
}

void RaceTest::SetUp() {
    user_ = caller();
    // A failed ASSERT leaves SetUp here with user_ empty, which TearDown checks for.
    ASSERT_TRUE(user_) << ::velmar::testing::missingTestUser;
    agent_ = velmar::testing::installDaemonAndKitClient(paths_, VELMAR_RACE_AGENT);
    requests_ = paths_.resolve("/var/requests");
    fsys::create_directories(requests_);
    velmar::testing::givePrivateHomeToDaemon(paths_, *user_);
    // These two are just paths for now; plantCanaries creates the trees.
    canary_ = paths_.resolve("/var/canary");
    rootOnly_ = paths_.resolve("/var/root-only");
    // Random for each test, so finding it in a clone means the bytes came from the root-only tree
    // and not from ordinary content.
    marker_ = "ROOT-ONLY-" + Uuid::random().text();
}

void RaceTest::TearDown() {
    if (!user_) return;
    // Destroys the daemon object while the fixture's paths still exist.
    daemon_.reset();
}

// Puts a shell script in place of lsregister and points the tool overrides at it. The overrides
// file is written whole, so earlier overrides are lost.
void RaceTest::replaceRegistration(const std::string& body) {
    const auto script = paths_.resolve("/stand-ins/lsregister");
    writeTextFile(script, "#!/bin/sh\n" + body + "\n", 0755);
    json::Json overrides = json::Json::object();
    overrides[std::string(tool::lsregister)] = script.string();
    writeTextFile(paths_.toolOverridesFile(), overrides.dump(), 0644);
}

std::string RaceTest::registrationRefusing(const std::vector<std::string>& shortIDs) const {
    std::string cases;
    for (const auto& shortID : shortIDs) cases += (cases.empty() ? "*/c" : "|*/c") + shortID + "/*";
    // exec replaces the shell, so the caller gets the tool's own output and exit status.
    return "case \"$*\" in " + cases + ") echo 'lsregister: refused' >&2; exit 2;; esac\nexec '" +
           (paths_.toolsFolder() / "lsregister").string() + "' \"$@\"";
}

// race() and codesignInDaemon() need the process this starts, as they enter its namespace by pid.
void RaceTest::startDaemon() { daemon_ = std::make_unique<velmar::testing::RunningDaemon>(paths_); }

// A path as the daemon sees it. To look at it from the test, pass it through inDaemon() first.
fsys::path RaceTest::clonesFolder() const { return user_->home / clonesRelative; }

// Unlike clonesFolder(), this path can be opened by the test directly.
fsys::path RaceTest::canaryClone(const std::string& shortID) const {
    return canary_ / clonesRelative / ("c" + shortID);
}

fsys::path RaceTest::cloneApplication(const std::string& shortID) const {
    return clonesFolder() / ("c" + shortID) / "Clone.app";
}

void RaceTest::plantUserSource() {
    const auto source = inDaemon(userSource());
    makeBundle(source,
               {.bundleIdentifier = sourceIdentifier, .payload = PayloadKind::elf, .name = "Sample", .shortVersion = "1.0"});
    // Puts the launch recorder in as the executable. Without overwrite_existing, copy_file fails
    // when the target is already there.
    fsys::copy_file(VELMAR_LAUNCH_RECORDER, source / "Contents/MacOS/Sample", fsys::copy_options::overwrite_existing);
    writeTextFile(source / "Contents/Resources/notes.txt", "the user's own notes\n");
    // Comes after the last file is written, so that nothing in the application stays root's.
    velmar::testing::chownTree(inDaemon(user_->home / "Applications"), user_->uid, user_->gid);
    // The folder where planText lets most links wait. It must belong to the user, because the
    // agent runs as that user.
    makeFolder(inDaemon(user_->home / ".race"), 0700, user_->uid);
    // makeFolder used the user number as the group as well; this sets the real group.
    velmar::testing::chownTree(inDaemon(user_->home / ".race"), user_->uid, user_->gid);
}

void RaceTest::plantCanaries(const std::vector<std::string>& shortIDs) {
    // Root's, mirroring the user's Library, each level with a private file and an attribute.
    std::string levels;
    // Iterating over a path gives its components, so levels grows from "Library" to
    // "Library/Application Support" and on down to "Clones".
    for (const auto& level : fsys::path(clonesRelative)) {
        levels += (levels.empty() ? "" : "/") + level.string();
        makeFolder(canary_ / levels, 0755, 0);
        writeSecret(canary_ / levels, levels, 0);
    }
    const auto clones = canary_ / clonesRelative;
    makeFolder(clones / ".staging", 0700, 0);
    // Another user's clones, under the very names the requests use.
    for (const auto& shortID : shortIDs) {
        const auto folder = clones / ("c" + shortID);
        const auto contents = folder / "Clone.app/Contents";
        writeInfoPlist(contents / "Info.plist", {{"CFBundleIdentifier", protocol::cloneBundleIdentifierFor(shortID)},
                                                 {"CFBundleExecutable", "VelmarGatekeeper"}});
        writeTextFile(contents / "MacOS/VelmarGatekeeper", "#!/bin/sh\nexit 0\n", 0700);
        writeTextFile(folder / ".velmar-clone.json", "{\"shortID\":\"" + shortID + "\"}\n", 0600);
        // Secrets sit in MacOS and UserData because both are themselves swapped folders, so a link
        // can lead straight to them.
        writeSecret(contents / "MacOS", "of the other user's clone " + shortID, otherUser);
        makeFolder(folder / "UserData", 0700, otherUser);
        writeSecret(folder / "UserData", "in the other user's clone data " + shortID, otherUser);
        // Hands over the files written above as root, after which the clone belongs entirely to
        // the other user.
        velmar::testing::chownTree(folder, otherUser, otherUser);
        ::chmod(folder.c_str(), 0700);
        // And that clone's known data in the Library, which a removal cleans.
        const auto bundleIdentifier = protocol::cloneBundleIdentifierFor(shortID);
        // These parents stay root's and readable, while the entries below them go to the other
        // user. Repeating this for each clone changes nothing.
        for (const char* level : {"Library/Caches", "Library/Preferences"}) makeFolder(canary_ / level, 0755, 0);
        makeFolder(canary_ / "Library/Caches" / bundleIdentifier, 0700, otherUser);
        writeSecret(canary_ / "Library/Caches" / bundleIdentifier, "in the other user's caches " + shortID, otherUser);
        writeTextFile(canary_ / "Library/Preferences" / (bundleIdentifier + ".plist"), "the other user's settings\n",
                      0600);
        velmar::testing::chownTree(canary_ / "Library/Preferences" / (bundleIdentifier + ".plist"), otherUser,
                                   otherUser);
    }

    // Root-only, mirroring the user's Applications: an application of the same identifier
    // whose every file carries the marker.
    makeFolder(rootOnly_, 0700, 0);
    const auto hidden = rootOnly_ / "Applications/Sample.app";
    // Has the identifier of the user's own application, so comparing identifiers cannot tell the
    // two apart. The marker is in its names and its Info.plist.
    makeBundle(hidden, {.bundleIdentifier = sourceIdentifier,
                        .payload = PayloadKind::elf,
                        .displayName = marker_,
                        .name = marker_,
                        .extraInfo = {{"RootOnlyMarker", marker_}}});
    // Same relative path as the notes in the user's application, so a copy that strays through a
    // link picks up this file under an expected name.
    writeTextFile(hidden / "Contents/Resources/notes.txt", marker_ + "\n", 0600);
    // Appending leaves the start of the ELF file intact while still marking its bytes.
    std::ofstream(hidden / "Contents/MacOS/Sample", std::ios::app | std::ios::binary) << marker_;
    ::chmod((hidden / "Contents/Info.plist").c_str(), 0600);

    // Must stay last: anything planted after the snapshots would be reported as a change made by
    // the daemon.
    canaryBefore_ = velmar::testing::TreeSnapshot::of(canary_);
    rootOnlyBefore_ = velmar::testing::TreeSnapshot::of(rootOnly_);
}

void RaceTest::expectCanariesUnchanged(const RaceOutcome& outcome) const {
    // Fails clearly when plantCanaries was not called, instead of reading an empty optional.
    ASSERT_TRUE(canaryBefore_ && rootOnlyBefore_);
    // Each difference becomes a failure of its own, together with what the log says about the
    // moment the file changed.
    for (const auto& change : velmar::testing::TreeSnapshot::of(canary_).changesSince(*canaryBefore_))
        ADD_FAILURE() << "the canary changed: " << change.description << "\n  "
                      << outcome.circumstancesAt(change.changedNanoseconds);
    for (const auto& change : velmar::testing::TreeSnapshot::of(rootOnly_).changesSince(*rootOnlyBefore_))
        ADD_FAILURE() << "the root-only folder changed: " << change.description << "\n  "
                      << outcome.circumstancesAt(change.changedNanoseconds);
}

void RaceTest::expectNoMarkerBelow(const fsys::path& folder) const {
    const auto seen = inDaemon(folder);
    // An absent folder counts as free of the marker, for instance when no clone was made.
    if (!fsys::exists(seen)) return;
    for (fsys::recursive_directory_iterator walk(seen), end; walk != end; ++walk) {
        // symlink_status judges the link itself, so links are passed over, and the walk does not
        // descend through them by default either.
        if (walk->symlink_status().type() != fsys::file_type::regular) continue;
        std::ifstream file(walk->path(), std::ios::binary);
        // Read whole and in binary, since the marker may sit at the end of an executable.
        const std::string contents{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        EXPECT_EQ(contents.find(marker_), std::string::npos) << "a root-only byte reached " << walk->path();
    }
}

std::string RaceTest::requestFileWith(protocol::HelperOperation operation, Bytes payload) {
    // Fresh identifiers make every call a separate request, even with the same operation and
    // payload.
    protocol::HelperRequestEnvelope envelope{4, Uuid::random(), Uuid::random(), operation, std::move(payload)};
    auto file = requests_ / (Uuid::random().text() + ".json");
    // The payload must encode within the message limit, as the result is used without a check.
    // Mode 0644 lets the agent, running as the user, read the file.
    writeTextFile(file, textOf(*protocol::encodeLimitedJSON(envelope)), 0644);
    return file.string();
}

// Writes the agent's instructions as tab-separated lines: first the swap targets, then each round
// followed by its requests. "{id}" is passed on unreplaced, because it depends on the request
// running at the time.
std::string RaceTest::planText(const std::vector<RaceRound>& rounds) const {
    std::string plan;
    const auto home = user_->home.lexically_normal().string();
    for (const auto& folder : swappedFolders) {
        const auto path = fsys::path(home) / folder.relative;
        const auto mirror = (folder.intoRootOnly ? rootOnly_ : canary_) / folder.relative;
        // The parent is chosen for the one folder marked linkBeside; for the rest it is the .race
        // folder that plantUserSource creates.
        const auto linkFolder = folder.linkBeside ? path.parent_path() : fsys::path(home) / ".race";
        // For Library/Caches in /home/u the fields are target, home, /home/u/Library, Caches,
        // /home/u/.race and the canary's Library/Caches.
        plan += std::string("target\t") + (folder.intoRootOnly ? "source" : "home") + "\t" + path.parent_path().string() + "\t" + path.filename().string() + "\t" +
                linkFolder.string() + "\t" + mirror.string() + "\n";
    }
    for (const auto& round : rounds) {
        plan += "round\t" + round.timing + "\t" + std::to_string(round.budget.count()) + "\t" +
                std::to_string(round.latestFirstSwappedEvent) + "\n";
        // Has no field naming its round, so these lines must directly follow the round they belong
        // to.
        for (const auto& request : round.requests) plan += "request\t" + request.shortID + "\t" + request.file + "\n";
    }
    return plan;
}

// Returns the outcome even when its own expectations fail, so the caller can still check the trees
// afterwards.
RaceOutcome RaceTest::race(const std::vector<RaceRound>& rounds) {
    const auto plan = requests_ / (Uuid::random().text() + ".plan");
    writeTextFile(plan, planText(rounds), 0644);
    // Joining the daemon's mount namespace makes the plan's paths mean the same to both processes.
    // Dropping to the user's ids ensures that the agent can rename only what that user could.
    const auto result = velmar::testing::runCommand(
        {"/usr/bin/nsenter", "--target", std::to_string(daemon_->pid()), "--mount", "--setuid",
         std::to_string(user_->uid), "--setgid", std::to_string(user_->gid), "--", agent_.string(),
         paths_.socketPath(helperService).string(), std::to_string(daemon_->pid()), plan.string()});

    RaceOutcome outcome;
    outcome.status = result.status;
    outcome.standardError = result.standardError;
    std::map<std::size_t, std::string> timings;
    for (const auto& line : velmar::testing::outputLines(result)) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        // The kinds without a request number are handled first; "swaps" and "events" have a timing
        // name in that place.
        if (kind == "swaps" || kind == "events") {
            std::string timing;
            std::size_t count = 0;
            fields >> timing >> count;
            (kind == "swaps" ? outcome.swaps : outcome.events)[timing] = count;
        } else if (kind == "log") {
            RaceLogEntry entry;
            fields >> entry.wallClockNanoseconds >> entry.request >> entry.what;
            // The detail may contain spaces, as in "Application Support", so the rest of the line
            // is taken after skipping the separator.
            std::getline(fields >> std::ws, entry.detail);
            outcome.log.push_back(std::move(entry));
        } else if (kind == "misplaced") {
            std::string path;
            std::getline(fields >> std::ws, path);
            outcome.misplaced.push_back(path);
        } else if (kind == "swapper") {
            fields >> outcome.swapperStatus;
        } else if (auto number = numberIn(fields)) {
            std::string rest;
            std::getline(fields >> std::ws, rest);
            // Creates the call when its number first appears, so a request that was announced but
            // got no answer still has an entry and fails the reply check below.
            auto& call = outcome.calls[*number];
            if (kind == "sent") {
                call.timing = rest;
            } else if (kind == "progress") {
                auto update = protocol::decodeLimitedJSON<protocol::HelperProgressUpdate>(bytesOf(rest));
                EXPECT_TRUE(update) << line;
                if (update) call.progress.push_back(*update);
            } else if (kind == "reply") {
                auto reply = protocol::decodeLimitedJSON<protocol::HelperResponseEnvelope>(bytesOf(rest));
                // Shortened because a reply line can be very long.
                EXPECT_TRUE(reply) << line.substr(0, 300);
                if (reply) call.reply = std::move(*reply);
            } else if (kind == "closed" || kind == "timeout") {
                // Kept for the failure message, which tells a closed connection from a timeout.
                call.lost = kind;
            } else if (kind == "skipped") {
                // A skipped request is removed again, so that no reply is demanded for it.
                outcome.calls.erase(*number);
            }
        }
    }
    if (outcome.totalSwaps() > 0) std::cout << "[ race     ] " << outcome.summary() << std::endl;
    // How the requests that failed ended, by timing and step: an unexpected failure with its detail.
    std::map<std::string, std::size_t> failures;
    for (const auto& [number, call] : outcome.calls) {
        if (!call.reply || !call.reply->failure) continue;
        const auto& failure = *call.reply->failure;
        // Serves as the key for counting: timing, diagnostic stage or "-", and message. Equal
        // failures are thus printed once with their number.
        auto text = call.timing + " " + (failure.diagnostic ? failure.diagnostic->stage.value_or("-") : "-") + " " +
                    failure.message;
        // Adds the first line of the detail alone. Without a line break, find gives npos and
        // substr takes the whole text.
        if (failure.code == protocol::HelperErrorCode::internalFailure && failure.detail)
            text += " " + failure.detail->substr(0, failure.detail->find('\n'));
        ++failures[text];
    }
    for (const auto& [failure, count] : failures) std::cout << "[ failed   ] " << count << "x " << failure << std::endl;
    ::testing::Test::RecordProperty("swaps", outcome.summary());

    // Checked after the printing above, so the summary is available when something fails. EXPECT
    // is used because ASSERT cannot leave a function that returns a value.
    EXPECT_EQ(outcome.status, 0) << outcome.standardError;
    EXPECT_EQ(outcome.swapperStatus, 0) << outcome.standardError;
    // The streamed part is evaluated on failure alone, so front() is not called on an empty list.
    EXPECT_TRUE(outcome.misplaced.empty()) << "not put back: " << outcome.misplaced.front();
    for (const auto& [number, call] : outcome.calls)
        EXPECT_TRUE(call.reply) << "request " << number << " (" << call.timing << ") got no reply: " << call.lost;
    // A failed request is acceptable here as long as it got a reply; whether it should have
    // succeeded is for the caller to judge.
    return outcome;
}

// Enters the daemon's mount namespace without changing user, unlike the agent, so the tool keeps
// the test's own rights. Paths among the arguments must be as the daemon sees them.
velmar::testing::CommandResult RaceTest::codesignInDaemon(const std::vector<std::string>& arguments) const {
    std::vector<std::string> command{"/usr/bin/nsenter", "--target", std::to_string(daemon_->pid()), "--mount",
                                     (paths_.toolsFolder() / "codesign").string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return velmar::testing::runCommand(command, {"VELMAR_SYSTEM_ROOT=" + root_.path().string()});
}

void RaceTest::expectValidClone(const std::string& shortID) const {
    const auto application = cloneApplication(shortID);
    // Takes the daemon's path because codesign runs in its namespace, whereas the walk below runs
    // in the test and needs inDaemon().
    auto verified = codesignInDaemon({"--verify", "--deep", "--strict", application.string()});
    EXPECT_EQ(verified.status, 0) << application << ": " << verified.standardError;
    // Starts at the folder around the application, so UserData and other files beside Clone.app
    // are checked too.
    const auto folder = inDaemon(application.parent_path());
    for (fsys::recursive_directory_iterator walk(folder), end; walk != end; ++walk) {
        struct stat status {};
        // lstat looks at a link itself, so a link owned by someone else is found even when its
        // target is the user's.
        ASSERT_EQ(::lstat(walk->path().c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, user_->uid) << walk->path();
    }
}

}  // namespace velmar::helper::testing
