#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/desktopentry/GeneratedBundleInfo.h"
#include "tests/support/DesktopSession.h"

namespace velmar::testing {

// A clone as the daemon makes one of a bundle it generated from a desktop entry, in the
// session's home, with the bundle's runner as its program.
struct FixtureClone {
    std::filesystem::path bundle;
    std::filesystem::path userData;
    std::filesystem::path stateHome() const { return userData / ".local/state"; }
    // Where it keeps its own entries of the home, which its program sees at their places there.
    std::filesystem::path home() const { return userData / "Home"; }
};

// The clone's key names the entry "org.velmar.test.Fixture.desktop" and what `info` adds (the
// entry's programs, say).
FixtureClone makeClone(const DesktopSession& session, const std::string& shortID, const std::string& entry,
                       desktop::GeneratedBundleInfo info = {});

// The key of a bundle made from that entry, with its programs.
desktop::GeneratedBundleInfo fixtureBundleInfo(std::vector<std::filesystem::path> programs = {});

// `open -n -a CLONE [--args …]` run as the user in the session, with `environment` added, as the
// daemon runs it: through `launchctl asuser UID --clone-session …` as root, which makes the
// clone's session and hands the environment on to the user's programs only.
CommandResult openClone(const DesktopSession& session, const FixtureClone& clone,
                        const std::vector<std::string>& arguments = {},
                        const std::vector<std::string>& environment = {});

// Whether `condition` comes to hold within `limit`, looked at every 50 ms.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20));

// A process's command line, word by word; empty once it has gone.
std::vector<std::string> commandLineOf(pid_t pid);

}  // namespace velmar::testing
