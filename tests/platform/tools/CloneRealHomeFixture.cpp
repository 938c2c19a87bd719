/*
 * Gives each test a desktop session of the test account, a sleeping script as the program and a
 * clone of it. SetUp fills the shared session, home, program and clone that the other methods work
 * on. To check that a run leaves the home alone, take homeBefore, start the clone, hand its pid to
 * inClone, call end, then compare.
 */
#include "tests/platform/tools/CloneRealHomeFixture.h"

#include <signal.h>
#include <sys/stat.h>

#include <fstream>

namespace velmar::testing {

namespace fsys = std::filesystem;

std::string contentsOf(const fsys::path& file) {
    std::ifstream stream(file);
    return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

void CloneRealHome::SetUp() {
    auto user = testUser();
    // A fatal failure here leaves session empty; GoogleTest then skips the test body, which would
    // dereference it.
    ASSERT_TRUE(user) << missingTestUser;
    session.emplace(root.path(), *user);
    home = session->home();
    program = root.path() / "fixtures" / "velmar-home-fixture";
    writeTextFile(program, "#!/bin/sh\n# Keeps its settings in $HOME/.velmar-home-fixturerc.\nexec sleep 300\n", 0755);
    ::chmod(program.parent_path().c_str(), 0755);
    clone = makeClone(*session, "00AA11BB22CC33DD", "Exec=" + program.string() + "\n", fixtureBundleInfo({program}));
    fsys::create_directories(home / "Documents");
    chownTree(home / "Documents", session->user().uid, session->user().gid);
}

void CloneRealHome::userFile(const fsys::path& relative, const std::string& contents) {
    writeTextFile(home / relative, contents);
    // Chowns from the first component down, so parent folders become the user's too:
    // "Documents/y.txt" hands over all of home/Documents. The path must be relative and not empty.
    chownTree(home / *relative.begin(), session->user().uid, session->user().gid);
}

// Gives 0 when no process turns up in time, so callers must check the pid before using it.
pid_t CloneRealHome::start(const FixtureClone& which) {
    auto opened = openClone(*session, which);
    EXPECT_EQ(opened.status, 0) << opened.standardError;
    pid_t found = 0;
    eventually([&] {
        for (pid_t pid : session->processes()) {
            auto words = commandLineOf(pid);
            // The script's exec turns its process into "sleep"; the variable tells two clones of
            // one program apart.
            if (!words.empty() && words.front() == "sleep" &&
                variableIn(environmentOf(pid), "VELMAR_CLONE_DATA") == which.userData.string())
                found = pid;
        }
        return found != 0;
    });
    return found;
}

CommandResult CloneRealHome::inClone(pid_t program, const std::string& script) {
    return session->runBeside(program, {"/bin/sh", "-c", script}, environmentOf(program));
}

std::vector<pid_t> CloneRealHome::sessionOf(const FixtureClone& which) const {
    std::vector<pid_t> found;
    for (pid_t pid : session->processes()) {
        const auto environment = environmentOf(pid);
        auto words = commandLineOf(pid);
        // The second test finds a process by its arguments, even where its environment lacks the
        // variable.
        if (variableIn(environment, "VELMAR_CLONE_DATA") == which.userData.string() ||
            (words.size() >= 3 && words[1] == "--serve" && words[2].starts_with(which.userData.string())))
            found.push_back(pid);
    }
    return found;
}

// The pid must be above 0: kill with 0 signals the test's own process group.
void CloneRealHome::end(pid_t program, const FixtureClone& which) {
    ::kill(program, SIGTERM);
    EXPECT_TRUE(eventually([&] { return sessionOf(which).empty(); }));
}

TreeSnapshot CloneRealHome::homeBefore() {
    for (const char* part : {".local/share/Trash/files", ".local/share/Trash/info"}) fsys::create_directories(home / part);
    chownTree(home / ".local", session->user().uid, session->user().gid);
    ::chmod((home / ".local/share/Trash").c_str(), 0700);
    return TreeSnapshot::of(home);
}

void CloneRealHome::expectTheHomeAsItWas(const TreeSnapshot& before, bool homeTimesMayChange) {
    auto changes = TreeSnapshot::of(home).changesSince(before);
    std::erase_if(changes, [&](const TreeChange& change) {
        return change.path.starts_with("Library") || (homeTimesMayChange && change.path == ".");
    });
    // Reports each remaining change as its own failure without stopping the test.
    for (const auto& change : changes) ADD_FAILURE() << change.path << ": " << change.description;
}

}  // namespace velmar::testing
