#pragma once

// Clone operations through the real daemon, asked by a signed client running as the test
// account. The daemon runs in a mount namespace of its own in which the account's home is
// an empty volume, so clones land there and vanish with the daemon; the tests look at them
// through the daemon's view of the file system.
#include <gtest/gtest.h>

#include <unistd.h>

#include <future>
#include <memory>
#include <set>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "helper/protocol/CancellationMessages.h"
#include "helper/protocol/CloneManifest.h"
#include "helper/protocol/CloneMessages.h"
#include "helper/protocol/Envelopes.h"
#include "helper/protocol/LimitedJson.h"
#include "platform/system/SystemTools.h"
#include "platform/fs/FileOps.h"
#include "platform/values/CanonicalJson.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"
#include "tests/helper/cloneengine/CreationTestSupport.h"
#include "tests/helper/service/DaemonFixture.h"

namespace velmar::helper::testing {

namespace fsys = std::filesystem;
using protocol::CreateCloneRequest;
using protocol::CreateCloneResponse;
using protocol::HelperErrorCode;
using protocol::HelperFailure;
using protocol::HelperOperation;
using protocol::HelperProgressStage;
using protocol::HelperProgressUpdate;
using protocol::HelperResponseEnvelope;

inline constexpr char helperService[] = "com.ostry.velma.helper";
inline constexpr char sourceIdentifier[] = "com.example.Sample";

// What came back for one request.
struct CallOutcome {
    std::vector<HelperProgressUpdate> progress;
    std::optional<HelperResponseEnvelope> reply;

    HelperFailure failure() const {
        EXPECT_TRUE(reply && reply->failure) << "the call did not fail";
        return reply && reply->failure ? *reply->failure : HelperFailure{};
    }
    template <class Response>
    Response answer() const {
        EXPECT_TRUE(reply && !reply->failure) << (reply && reply->failure ? reply->failure->displayText() : "no reply");
        auto decoded = protocol::decodeLimitedJSON<Response>(reply ? reply->payload.value_or(Bytes{}) : Bytes{});
        return decoded ? *decoded : Response{};
    }
    protocol::CreateCloneResponse created() const { return answer<protocol::CreateCloneResponse>(); }
};

class CloneOverSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        user = caller();
        ASSERT_TRUE(user) << ::velmar::testing::missingTestUser;
        probe = velmar::testing::installDaemonAndKitClient(paths, VELMAR_OPERATION_PROBE);
        exchange = paths.resolve("/var/exchange");
        fsys::create_directories(exchange);
        source = makeBundle(paths.resolve("/Applications/Sample.app"),
                            {.bundleIdentifier = sourceIdentifier,
                             .payload = PayloadKind::elf,
                             .extraInfo = {{"CFBundleIconFile", "AppIcon.icns"}, {"CFBundleDevelopmentRegion", "en"}}});
        velmar::testing::writeTextFile(source / "Contents/Resources/AppIcon.icns", "the source's icon");
        for (const char* language : {"en", "zh-Hans"})
            velmar::testing::writeTextFile(
                source / "Contents/Resources" / (std::string(language) + ".lproj") / "InfoPlist.strings",
                "\"CFBundleName\" = \"Sample\";\n");
        isolateHome();
    }

    // The installed daemon, wrapped so that it runs with an empty volume as the account's home.
    void isolateHome() { velmar::testing::givePrivateHomeToDaemon(paths, *user); }

    // A script the daemon runs in place of a tool.
    void standIn(std::string_view logicalTool, const std::string& body) {
        auto script = paths.resolve("/stand-ins") / fsys::path(std::string(logicalTool)).filename();
        velmar::testing::writeTextFile(script, "#!/bin/sh\n" + body + "\n", 0755);
        overrides[std::string(logicalTool)] = script.string();
    }

    void startDaemon() {
        // A daemon started again without stand-ins must not find the earlier ones.
        if (!overrides.empty() || fsys::exists(paths.toolOverridesFile()))
            velmar::testing::writeTextFile(paths.toolOverridesFile(), overrides.dump(), 0644);
        daemon = std::make_unique<velmar::testing::RunningDaemon>(paths);
    }

    // A path as the daemon sees it.
    fsys::path inDaemon(const fsys::path& path) const { return daemon->seen(path); }
    fsys::path clonesFolder() const { return user->home / "Library/Application Support/Velmar/Clones"; }

    // Our codesign, run where the daemon's files are: in its mount namespace.
    velmar::testing::CommandResult codesignInDaemon(const std::vector<std::string>& arguments) const {
        std::vector<std::string> command{"/usr/bin/nsenter", "--target", std::to_string(daemon->pid()), "--mount",
                                         (paths.toolsFolder() / "codesign").string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return velmar::testing::runCommand(command, {"VELMAR_SYSTEM_ROOT=" + root.path().string()});
    }

    CreateCloneRequest creation(const Uuid& cloneID, std::optional<Bytes> icon = std::nullopt) const {
        return {cloneID, protocol::shortIDFor(cloneID), source.string(), sourceIdentifier, "工作分身", std::move(icon)};
    }

    std::string requestFile(HelperOperation operation, Bytes payload, const Uuid& operationID) {
        protocol::HelperRequestEnvelope envelope{4, Uuid::random(), operationID, operation, std::move(payload)};
        auto file = exchange / (Uuid::random().text() + ".json");
        velmar::testing::writeTextFile(file, textOf(*protocol::encodeLimitedJSON(envelope)), 0644);
        return file.string();
    }
    std::string createFile(const CreateCloneRequest& request, const Uuid& operationID = Uuid::random()) {
        return requestFile(HelperOperation::createClone, *protocol::encodeLimitedJSON(request), operationID);
    }
    std::string cancelFile(const Uuid& operationID) {
        return requestFile(HelperOperation::cancelOperation,
                           *protocol::encodeLimitedJSON(protocol::CancelOperationRequest{operationID}), operationID);
    }

    // Runs the probe's steps as the test account; one outcome per request file.
    std::vector<CallOutcome> run(const std::vector<std::string>& steps) { return runAs(*user, steps); }
    // The same as another account.
    std::vector<CallOutcome> runAs(const TestUser& caller, const std::vector<std::string>& steps) {
        std::vector<std::string> arguments{paths.socketPath(helperService).string()};
        arguments.insert(arguments.end(), steps.begin(), steps.end());
        auto result = velmar::testing::runProbe(probe, caller, arguments);
        EXPECT_EQ(result.status, 0) << result.standardError;
        std::vector<CallOutcome> outcomes;
        for (const auto& line : velmar::testing::outputLines(result)) {
            std::istringstream fields(line);
            std::string kind;
            std::size_t call = 0;
            fields >> kind >> call;
            std::string body;
            std::getline(fields >> std::ws, body);
            if (outcomes.size() <= call) outcomes.resize(call + 1);
            if (kind == "progress") {
                auto update = protocol::decodeLimitedJSON<HelperProgressUpdate>(bytesOf(body));
                EXPECT_TRUE(update) << line;
                if (update) outcomes[call].progress.push_back(*update);
            } else if (kind == "reply") {
                auto reply = protocol::decodeLimitedJSON<HelperResponseEnvelope>(bytesOf(body));
                EXPECT_TRUE(reply) << line.substr(0, 200);
                if (reply) outcomes[call].reply = *reply;
            }
        }
        return outcomes;
    }

    void expectNothingLeftOf(const std::string& shortID) {
        EXPECT_FALSE(fsys::exists(inDaemon(clonesFolder() / ("c" + shortID))));
        EXPECT_FALSE(fsys::exists(inDaemon(clonesFolder() / ".staging" / ("c" + shortID))));
    }

    velmar::testing::TemporaryRoot root;
    SystemPaths paths = root.systemPaths();
    std::optional<TestUser> user;
    fsys::path probe;
    fsys::path exchange;
    fsys::path source;
    json::Json overrides = json::Json::object();
    std::unique_ptr<velmar::testing::RunningDaemon> daemon;
};

// The daemon stopped dead (SIGKILL) and started again over the same home.
class RestartedDaemonTest : public CloneOverSocketTest {
protected:
    void SetUp() override {
        CloneOverSocketTest::SetUp();
        if (!user) return;
        velmar::testing::giveLastingHomeToDaemon(paths, *user, lastingHome);
    }

    std::string inventoryFile() {
        return requestFile(HelperOperation::inventory, *protocol::encodeLimitedJSON(protocol::InventoryRequest{}),
                           Uuid::random());
    }
    protocol::InventoryResponse inventory() {
        auto outcomes = run({inventoryFile()});
        EXPECT_TRUE(outcomes.size() == 1 && outcomes[0].reply && !outcomes[0].reply->failure);
        if (outcomes.size() != 1 || !outcomes[0].reply || !outcomes[0].reply->payload) return {};
        auto decoded = protocol::decodeLimitedJSON<protocol::InventoryResponse>(*outcomes[0].reply->payload);
        return decoded ? *decoded : protocol::InventoryResponse{};
    }
    // The user's clones folder as it stays on disk between daemons.
    fsys::path lastingClones() const { return lastingHome / "Library/Application Support/Velmar/Clones"; }

    fsys::path lastingHome = root.path() / "lasting-home";
};

// One clone the daemon made, with a file of the user's data, and the daemon stopped.
class ExistingCloneOverSocketTest : public RestartedDaemonTest {
protected:
    void createClone() {
        startDaemon();
        ASSERT_EQ(run({createFile(creation(cloneID))}).at(0).created().cloneID, cloneID);
        daemon.reset();
        velmar::testing::writeTextFile(cloneFolder() / "UserData/notes.txt", "the user's notes");
        for (const auto& path : {cloneFolder() / "UserData", cloneFolder() / "UserData/notes.txt"})
            ASSERT_EQ(::lchown(path.c_str(), user->uid, user->gid), 0);
    }

    fsys::path cloneFolder() const { return lastingClones() / ("c" + protocol::shortIDFor(cloneID)); }
    std::string cloneBundleIdentifier() const { return "com.ostry.velma.clone." + protocol::shortIDFor(cloneID); }
    protocol::HelperCloneManifest manifest() const {
        return *protocol::decodeLimitedJSON<protocol::HelperCloneManifest>(
            *fs::readFile(cloneFolder() / ".velmar-clone.json"));
    }
    void writeManifest(const protocol::HelperCloneManifest& manifest) const {
        ASSERT_TRUE(fs::writeFileAtomically(cloneFolder() / ".velmar-clone.json", *protocol::encodeLimitedJSON(manifest)));
    }

    // One complete clone: nothing beside its bundle, manifest and data, valid by our codesign,
    // with the user's data as it was.
    void expectOneValidClone() {
        std::set<std::string> entries;
        for (const auto& entry : fsys::directory_iterator(cloneFolder())) entries.insert(entry.path().filename());
        EXPECT_EQ(entries, (std::set<std::string>{"Clone.app", ".velmar-clone.json", "UserData"}));
        const auto seen = inDaemon(clonesFolder() / cloneFolder().filename() / "Clone.app");
        auto verified = codesignInDaemon({"--verify", "--deep", "--strict", seen.string()});
        EXPECT_EQ(verified.status, 0) << verified.standardError;
        EXPECT_EQ(velmar::testing::readTextFile(cloneFolder() / "UserData/notes.txt"), "the user's notes");
    }

    // The requests of the operations on the clone, written for the probe.
    std::string editFile(std::optional<Bytes> icon, const Uuid& operationID) {
        protocol::EditCloneRequest request{cloneID, protocol::shortIDFor(cloneID), cloneBundleIdentifier(), "改名分身",
                                           std::move(icon)};
        return requestFile(HelperOperation::editClone, *protocol::encodeLimitedJSON(request), operationID);
    }
    std::string restoreFile(const Uuid& operationID) {
        protocol::RestoreCloneRequest request{cloneID,         protocol::shortIDFor(cloneID), cloneBundleIdentifier(),
                                              source.string(), sourceIdentifier,              "恢复的分身",
                                              std::nullopt};
        return requestFile(HelperOperation::restoreClone, *protocol::encodeLimitedJSON(request), operationID);
    }
    // An upgrade to the source's 1.2.10 (see createOutdatedClone).
    std::string upgradeFile(const Uuid& operationID) {
        protocol::UpgradeCloneContentRequest request{cloneID,         protocol::shortIDFor(cloneID), cloneBundleIdentifier(),
                                                     source.string(), sourceIdentifier,              "1.2.10",
                                                     "新版分身",      pngImage(64, 64)};
        return requestFile(HelperOperation::upgradeCloneContent, *protocol::encodeLimitedJSON(request), operationID);
    }
    std::string protectFile(const Uuid& operationID) {
        protocol::UpgradeCloneLaunchProtectionRequest request{cloneID, protocol::shortIDFor(cloneID),
                                                              cloneBundleIdentifier()};
        return requestFile(HelperOperation::upgradeCloneLaunchProtection, *protocol::encodeLimitedJSON(request),
                           operationID);
    }

    void setSourceVersion(const std::string& version) {
        auto info = readDictionary(source / "Contents/Info.plist");
        info["CFBundleShortVersionString"] = plist::Value(version);
        writeInfoPlist(source / "Contents/Info.plist", info);
    }
    // A clone of the source at 1.2.9, whose source is 1.2.10 by now.
    void createOutdatedClone() {
        setSourceVersion("1.2.9");
        createClone();
        setSourceVersion("1.2.10");
    }

    // The clone as a release without launch protection made it: its own program runs, signed
    // ad hoc, and its record names no launcher or signing profile.
    void removeLauncher() {
        const auto bundle = cloneFolder() / "Clone.app";
        auto info = readDictionary(bundle / "Contents/Info.plist");
        info["CFBundleExecutable"] = plist::Value("Sample");
        writeInfoPlist(bundle / "Contents/Info.plist", info);
        fsys::remove(bundle / "Contents/MacOS/VelmarGatekeeper");
        fsys::remove_all(bundle / "Contents/Resources/VelmarGatekeeper.bundle");
        auto signedAgain = velmar::testing::runCommand(
            {(paths.toolsFolder() / "codesign").string(), "--force", "--sign", "-", "--identifier",
             cloneBundleIdentifier(), bundle.string()},
            {"VELMAR_SYSTEM_ROOT=" + root.path().string()});
        ASSERT_EQ(signedAgain.status, 0) << signedAgain.standardError;
        auto record = manifest();
        record.payloadExecutableName.reset();
        record.launchGatekeeperVersion.reset();
        record.signingProfileIdentifier.reset();
        record.signingProfileVersion.reset();
        writeManifest(record);
    }
    // The daemon's `tool` blocks on the calls whose arguments match `pattern` (as the shell's
    // case matches them) and for which the shell command `when` holds, and passes the others
    // to `realTool` (below the tools folder, or absolute). Bounded: the stand-in outlives the
    // daemon it was started by.
    void blockTool(std::string_view tool, std::string_view pattern, const fsys::path& realTool,
                   std::string_view when = "true") {
        const auto real = realTool.is_absolute() ? realTool : paths.toolsFolder() / realTool;
        standIn(tool, "case \"$*\" in " + std::string(pattern) + ")\n  if " + std::string(when) + "; then\n  touch '" +
                          toolStarted().string() + "'\n  i=0\n  while [ $i -lt 300 ] && [ ! -e '" +
                          toolReleased().string() + "' ]; do sleep 0.1; i=$((i+1)); done\n  exit 1\n  fi;;\nesac\nexec '" +
                          real.string() + "' \"$@\"");
    }
    // Sends the request, kills the daemon (SIGKILL) once the blocked tool runs, then releases it.
    void killWhileToolBlocks(const std::string& requestFile) {
        auto running = std::async(std::launch::async, [&] { return run({requestFile}); });
        ASSERT_TRUE(velmar::testing::eventually([&] { return fsys::exists(toolStarted()); }, std::chrono::seconds(60)));
        daemon.reset();
        velmar::testing::writeTextFile(toolReleased(), "");
        running.get();
        overrides = json::Json::object();
    }
    // Whether the clone folder holds an entry whose name starts with `prefix`.
    bool holdsEntryNamed(std::string_view prefix) const {
        for (const auto& entry : fsys::directory_iterator(cloneFolder()))
            if (entry.path().filename().string().starts_with(prefix)) return true;
        return false;
    }
    fsys::path toolStarted() const { return exchange / "tool-started"; }
    fsys::path toolReleased() const { return exchange / "release"; }

    const Uuid cloneID = Uuid::random();
};


}  // namespace velmar::helper::testing
