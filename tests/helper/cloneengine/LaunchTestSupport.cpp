/*
 * Builds clones on disk whose payload is the recording program, reads back the records it writes
 * and finds or kills the processes started from them. writeProtectedClone lays out the clone
 * folder, and payloadRuns and waitForPayloadRuns turn the records written there into PayloadRun
 * values. The payload reads its mode once, right after recording, so setPayloadMode has to come
 * before the start. The process functions look at the system's process list instead of the
 * records.
 */
#include "tests/helper/cloneengine/LaunchTestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "helper/cloneengine/LaunchProtection.h"
#include "helper/protocol/LimitedJson.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"
#include "tests/support/TestSupport.h"

namespace velmar::helper::testing {

namespace fsys = std::filesystem;

namespace {

// Splits at the first '=' only: "env=PATH=/bin" gives the key "env" and the value "PATH=/bin". A
// line without '=' is skipped.
PayloadRun readRun(const fsys::path& file) {
    PayloadRun run;
    // The stem of "run-4321.txt" is "run-4321"; dropping four characters leaves 4321. std::stoi
    // throws if no number follows.
    run.pid = std::stoi(file.stem().string().substr(4));
    std::ifstream stream(file);
    for (std::string line; std::getline(stream, line);) {
        auto separator = line.find('=');
        if (separator == std::string::npos) continue;
        const auto key = line.substr(0, separator);
        auto value = line.substr(separator + 1);
        if (key == "uid") run.uid = static_cast<uid_t>(std::stoul(value));
        if (key == "ppid") run.parentPid = std::stoi(value);
        if (key == "parent") run.parentProgram = std::move(value);
        if (key == "arg") run.arguments.push_back(std::move(value));
        if (key == "env") run.environment.push_back(std::move(value));
    }
    return run;
}

}  // namespace

std::vector<PayloadRun> payloadRuns(const fsys::path& cloneFolder) {
    std::vector<PayloadRun> runs;
    std::error_code error;
    // With the error code a missing folder gives no runs instead of an exception, and a failed
    // step ends the loop.
    for (auto it = fsys::directory_iterator(cloneFolder, error); !error && it != fsys::directory_iterator();
         it.increment(error)) {
        const auto name = it->path().filename().string();
        // The recorder writes to ".run-<pid>" and renames it when finished, so a name that matches
        // here is a complete record.
        if (name.starts_with("run-") && name.ends_with(".txt")) runs.push_back(readRun(it->path()));
    }
    return runs;
}

// Looks once before checking the clock, so even a zero limit gives what is already there. After
// the limit it returns fewer than `count` runs without an error; the caller has to check the size.
std::vector<PayloadRun> waitForPayloadRuns(const fsys::path& cloneFolder, std::size_t count,
                                           std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto runs = payloadRuns(cloneFolder);
    while (runs.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        runs = payloadRuns(cloneFolder);
    }
    return runs;
}

void setPayloadMode(const fsys::path& cloneFolder, const std::string& mode) {
    velmar::testing::writeTextFile(cloneFolder / "payload-mode", mode + "\n");
}

bool payloadWasTerminated(const fsys::path& cloneFolder, pid_t pid) {
    return fsys::exists(cloneFolder / ("terminated-" + std::to_string(pid)));
}

std::vector<process::ProcessEntry> processesRunningFrom(const fsys::path& application) {
    // Matched as text against the command line, so a process started through another spelling of
    // the path is not found.
    const auto prefix = application.string() + "/Contents/MacOS/";
    std::vector<process::ProcessEntry> found;
    auto listed = process::listProcesses();
    EXPECT_TRUE(listed.hasValue());
    if (!listed) return found;
    for (auto& entry : *listed)
        if (entry.commandLine().starts_with(prefix)) found.push_back(std::move(entry));
    return found;
}

void killProcessesRunningFrom(const fsys::path& application) {
    // At most 100 rounds of 20 ms, about two seconds. Each round lists anew, which also catches
    // processes started meanwhile.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto running = processesRunningFrom(application);
        if (running.empty()) return;
        for (const auto& entry : running) ::kill(entry.pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

fsys::path writeProtectedClone(const CloneEngine& engine, const protocol::CloneIdentity& identity, uid_t owner,
                               gid_t group, const ProtectedCloneSpec& spec) {
    const auto layout = engine.layoutFor(identity);
    const auto folder = layout.cloneDirectory();
    const auto contents = layout.cloneApplication() / "Contents";
    // An empty version equals no number, so it falls through to "Sample": the payload is then the
    // main executable itself.
    const std::string launcher = spec.launchGatekeeperVersion == 1 ? legacyGatekeeperExecutableName
                                 : spec.launchGatekeeperVersion  ? gatekeeperExecutableName
                                                                  : "Sample";

    protocol::HelperCloneManifest manifest;
    manifest.cloneID = identity.id;
    manifest.shortID = identity.shortID;
    manifest.sourceBundleIdentifier = spec.sourceBundleIdentifier;
    manifest.cloneBundleIdentifier = identity.bundleIdentifier();
    manifest.displayName = "Launch Test";
    manifest.applicationPath = layout.cloneApplication().string();
    if (spec.launchGatekeeperVersion) {
        manifest.launchGatekeeperVersion = spec.launchGatekeeperVersion;
        manifest.payloadExecutableName = "Sample";
    }
    velmar::testing::writeTextFile(folder / protocol::cloneManifestFileName,
                                   textOf(*protocol::encodeLimitedJSON(manifest)));
    writeInfoPlist(contents / "Info.plist",
                   {{"CFBundleIdentifier", identity.bundleIdentifier()}, {"CFBundleExecutable", launcher}});

    fsys::create_directories(contents / "MacOS");
    // A copy, not a link: the recorder resolves its own path and climbs four levels from it to
    // find the clone folder.
    fsys::copy_file(VELMAR_LAUNCH_RECORDER, contents / "MacOS/Sample");
    if (launcher != "Sample") fsys::copy_file(VELMAR_GATEKEEPER_EXECUTABLE, contents / "MacOS" / launcher);
    fsys::create_directories(contents / "Resources");
    fsys::copy(fsys::path(VELMAR_SOURCE_DIR) / "resources/gatekeeper/VelmarGatekeeper.bundle",
               contents / "Resources/VelmarGatekeeper.bundle", fsys::copy_options::recursive);
    // Last, so that everything written above changes owner too.
    velmar::testing::chownTree(folder, owner, group);
    return folder;
}

}  // namespace velmar::helper::testing
