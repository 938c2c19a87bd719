#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "helper/cloneengine/CloneEngine.h"
#include "helper/protocol/CloneIdentity.h"
#include "platform/process/ProcessInfo.h"

// Clones started for real: the recording payload's runs, the processes of a clone, and a
// protected clone laid out on disk as creation leaves it.
namespace velmar::helper::testing {

// What one start of the recording payload wrote into its clone folder.
struct PayloadRun {
    pid_t pid = 0;
    uid_t uid = 0;
    pid_t parentPid = 0;
    std::string parentProgram;
    std::vector<std::string> arguments;  // the program path first
    std::vector<std::string> environment;  // "NAME=value"
};

// The runs recorded in a clone folder, in no particular order.
std::vector<PayloadRun> payloadRuns(const std::filesystem::path& cloneFolder);
// Waits until at least `count` runs are recorded; gives them all.
std::vector<PayloadRun> waitForPayloadRuns(const std::filesystem::path& cloneFolder, std::size_t count = 1,
                                           std::chrono::milliseconds limit = std::chrono::seconds(10));

// What the payload does after recording: "wait" for SIGTERM, "ignore" it; exit at once otherwise.
void setPayloadMode(const std::filesystem::path& cloneFolder, const std::string& mode);
// Whether the payload of that run recorded receiving SIGTERM.
bool payloadWasTerminated(const std::filesystem::path& cloneFolder, pid_t pid);

// Processes whose command line runs from the application's "Contents/MacOS" folder.
std::vector<process::ProcessEntry> processesRunningFrom(const std::filesystem::path& application);
// Ends them with SIGKILL and waits briefly for them to go.
void killProcessesRunningFrom(const std::filesystem::path& application);

// A protected clone in the engine's clones folder: manifest, Info.plist naming the launcher,
// the built launcher and the recording payload ("Sample") in Contents/MacOS and the
// launcher's resource bundle. The clone folder belongs to `owner` so the payload can record.
struct ProtectedCloneSpec {
    std::string sourceBundleIdentifier = "com.example.Sample";
    std::optional<std::int64_t> launchGatekeeperVersion = 9;  // none: an unprotected clone
};
std::filesystem::path writeProtectedClone(const CloneEngine& engine, const protocol::CloneIdentity& identity,
                                          uid_t owner, gid_t group, const ProtectedCloneSpec& spec = {});

}  // namespace velmar::helper::testing
