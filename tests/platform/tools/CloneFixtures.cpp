/*
 * Builds a clone's folder on disk, opens it through launchctl, and offers two helpers for watching
 * what follows. makeClone lays out the bundle and returns its paths, which openClone turns into a
 * command line and a packed environment. The clone must exist before it is opened, and both calls
 * need the same session, since the paths lie below its home. The helpers share no state with them:
 * one polls a condition, the other reads a process's words from /proc.
 */
#include "tests/platform/tools/CloneFixtures.h"

#include <fcntl.h>

#include <fstream>
#include <thread>

#include "platform/fs/FolderWalk.h"
#include "platform/fs/UniqueFd.h"
#include "platform/plist/PropertyList.h"
#include "platform/process/SessionEnvironment.h"
#include "tests/support/CodeSigningSupport.h"

namespace velmar::testing {

namespace fsys = std::filesystem;

desktop::GeneratedBundleInfo fixtureBundleInfo(std::vector<fsys::path> programs) {
    desktop::GeneratedBundleInfo info{"org.velmar.test.Fixture.desktop",
                                      "/usr/share/applications/org.velmar.test.Fixture.desktop", "00", {}, {}};
    info.programs = std::move(programs);
    return info;
}

FixtureClone makeClone(const DesktopSession& session, const std::string& shortID, const std::string& entry,
                       desktop::GeneratedBundleInfo info) {
    // An info without a desktop file ID is replaced whole, so programs set in it alone would be
    // dropped; start from fixtureBundleInfo to keep them.
    if (info.desktopFileId.empty()) info = fixtureBundleInfo();
    const auto folder = session.home() / "Library/Application Support/Velmar/Clones" / ("c" + shortID);
    FixtureClone clone{folder / "Clone.app", folder / "UserData"};
    fsys::create_directories(clone.bundle / "Contents/MacOS");
    plist::writeXmlFileAtomically(
        clone.bundle / "Contents/Info.plist",
        plist::Value(plist::Dictionary{{"CFBundleName", "Fixture"},
                                       {"CFBundleExecutable", "Run"},
                                       {"CFBundleIdentifier", "com.ostry.velma.clone." + shortID},
                                       {desktop::generatedBundleKey, info.toPropertyList()}}));
    fsys::copy_file(buildToolsFolder() / "desktoprun", clone.bundle / "Contents/MacOS/Run",
                    fsys::copy_options::overwrite_existing);
    // The entry's text lands inside the [Desktop Entry] group, so it is whole lines such as
    // "Exec=/usr/bin/xterm\n".
    writeTextFile(clone.bundle / desktop::generatedEntryFile, "[Desktop Entry]\nType=Application\nName=Fixture\n" + entry);
    // Last, so that it covers every file written above; what a test adds later needs its own
    // change of owner.
    chownTree(session.home() / "Library", session.user().uid, session.user().gid);
    return clone;
}

CommandResult openClone(const DesktopSession& session, const FixtureClone& clone,
                        const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    // The home held open, as the daemon holds it, and handed to launchctl under its number.
    fs::UniqueFd home(::open(session.home().c_str(), O_PATH | O_DIRECTORY));
    // For the short ID "0F0F" this is "Library/Application Support/Velmar/Clones/c0F0F", looked up
    // below the descriptor, which stays open until the command has returned.
    const auto cloneFolder = clone.bundle.parent_path().lexically_relative(session.home()).string();
    std::vector<std::string> command{(buildToolsFolder() / "launchctl").string(),
                                     "asuser",
                                     std::to_string(session.user().uid),
                                     "--clone-session",
                                     fs::descriptorPath(home.get(), cloneFolder),
                                     (buildToolsFolder() / "open").string(),
                                     "-n",
                                     "-a",
                                     clone.bundle.string()};
    if (!arguments.empty()) {
        command.emplace_back("--args");
        command.insert(command.end(), arguments.begin(), arguments.end());
    }
    auto full = session.environment();
    full.insert(full.end(), environment.begin(), environment.end());
    // The variables travel packed in a single one, which is empty if they cannot be packed.
    std::vector<std::string> added{std::string(process::callerEnvironmentVariable) + "=" +
                                   process::packEnvironment(full).value_or("")};
    // The system root the caller names is the one launchctl keeps for the user's programs.
    if (auto root = process::variableOf(full, "VELMAR_SYSTEM_ROOT")) added.push_back("VELMAR_SYSTEM_ROOT=" + *root);
    return runCommand(command, added);
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so it runs at least once even with a limit of
    // zero. With 120 ms, quick tests come at about 0, 50, 100 and 150 ms, and the last one
    // decides.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::vector<std::string> commandLineOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> words;
    // Each word ends in a null byte, so "a\0\0b\0" gives "a", "" and "b", with no extra word at
    // the end.
    for (std::string word; std::getline(file, word, '\0');) words.push_back(word);
    return words;
}

}  // namespace velmar::testing
