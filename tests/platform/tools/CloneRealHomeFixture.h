#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/platform/tools/CloneFixtures.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/TreeSnapshot.h"

namespace velmar::testing {

// The contents of a file; empty where there is none.
std::string contentsOf(const std::filesystem::path& file);

// A real clone as the daemon makes one, in a desktop session of the test account, whose
// program (a script, root's) keeps its settings in the home itself: "~/.velmar-home-fixturerc"
// (its script names it) and "~/.velmar-home-fixture" (named after the program).
class CloneRealHome : public ::testing::Test {
protected:
    void SetUp() override;

public:
    // A file of the user's, made as the user makes it.
    void userFile(const std::filesystem::path& relative, const std::string& contents);

protected:
    // Starts the clone as the daemon does; its program's process.
    pid_t start() { return start(clone); }
    pid_t start(const FixtureClone& which);

    // Runs a shell script as the user inside the clone's session: its namespace, environment and
    // working folder.
    CommandResult inClone(pid_t program, const std::string& script);

    // The processes of the clone's session, its opener included.
    std::vector<pid_t> sessionOf(const FixtureClone& which) const;

    // Ends the clone's program and waits for its session, opener included, to be gone.
    void end(pid_t program) { end(program, clone); }
    void end(pid_t program, const FixtureClone& which);

    // The home before the clone ran. A desktop has a trash (a clone's start makes the user's
    // where there is none, as a first trashing would): only what the clone might add counts.
    TreeSnapshot homeBefore();

    // Everything of the home but the clone's folders, changed since `before`. A program that edits
    // a file through a temporary one beside it (`sed -i`, Vim's look at the folder) makes and
    // removes an entry of the home: there the home's own times may change.
    void expectTheHomeAsItWas(const TreeSnapshot& before, bool homeTimesMayChange = false);

    TemporaryRoot root;
    std::optional<DesktopSession> session;
    std::filesystem::path home;
    std::filesystem::path program;
    FixtureClone clone;
};

}  // namespace velmar::testing
