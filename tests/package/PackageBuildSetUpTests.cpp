// What `make package` installs before it builds: `scripts/install-deps --package` asks the
// package manager for what building the package reads and runs, and for nothing the tests or the
// local run need; it makes no group or account. The set-up of `make run` makes the application's
// group, and only that of `make test` the accounts its tests log in as.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace velmar {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> wordsOf(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream stream(text);
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// What the set-up asked for, run as root on a machine that has none of its packages and none of
// its accounts: stand-ins for the package manager and the account tools record each call
// instead of changing this machine.
struct SetUpRun {
    int status = -1;
    std::set<std::string> installed;  // the packages `apt-get install` was given
    std::vector<std::string> accountCalls;  // groupadd, useradd, chown, runuser
};

SetUpRun runSetUp(const std::vector<std::string>& arguments) {
    testing::TemporaryRoot folder;
    const fs::path tools = folder.path() / "tools";
    const fs::path calls = folder.path() / "calls";
    const fs::path homes = folder.path() / "homes";
    auto recording = [&](const std::string& name) {
        testing::writeTextFile(tools / name, "#!/bin/sh\necho \"" + name + " $*\" >>'" + calls.string() + "'\n", 0755);
    };
    for (const char* name : {"apt-get", "groupadd", "useradd", "chown", "runuser"}) recording(name);
    testing::writeTextFile(tools / "dpkg-query", "#!/bin/sh\nexit 1\n", 0755);
    testing::writeTextFile(tools / "sudo", "#!/bin/sh\nexec \"$@\"\n", 0755);
    testing::writeTextFile(tools / "id", "#!/bin/sh\n[ \"$1\" = -u ] && echo 0 && exit 0\nexit 1\n", 0755);
    testing::writeTextFile(tools / "getent",
                           "#!/bin/sh\n[ \"$1\" = passwd ] && echo \"$2:x:4242:4242::" + homes.string() +
                               "/$2:/bin/bash\" && exit 0\nexit 2\n",
                           0755);
    std::vector<std::string> command{std::string(VELMAR_SOURCE_FOLDER) + "/scripts/install-deps"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    auto result = testing::runCommand(command, {"PATH=" + tools.string() + ":/usr/bin:/bin"});
    SetUpRun run;
    run.status = result.status;
    EXPECT_EQ(result.status, 0) << result.standardOutput << result.standardError;
    for (const auto& line : linesOf(fs::exists(calls) ? testing::readTextFile(calls) : "")) {
        auto words = wordsOf(line);
        if (words.empty()) continue;
        if (words[0] == "apt-get") {
            auto install = std::ranges::find(words, "install");
            if (install == words.end()) continue;
            for (auto word = install + 1; word != words.end(); ++word)
                if (!word->starts_with("-")) run.installed.insert(*word);
        } else {
            run.accountCalls.push_back(line);
        }
    }
    return run;
}

// Programs and files only the tests, the benchmarks or the local run use.
const char* const testTools[] = {"libgtest-dev", "libgmock-dev", "libbenchmark-dev", "xvfb", "xdotool", "lintian",
                                 "l3afpad", "python3-pyatspi", "wmdocker", "imagemagick", "dbus-daemon", "ccache"};

// Building the package makes no group and no account; running Velmar (`make run`) makes its
// application's group and no account (least of all an administrator); only the tests' set-up
// makes the accounts they log in as.
TEST(PackageBuildSetUp, InstallsOnlyWhatBuildingThePackageNeedsAndMakesNoAccount) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool developmentTools;
        bool group;
        bool accounts;
    };
    const Case cases[] = {{"make package", {"--package"}, false, false, false},
                          {"make run", {}, true, true, false},
                          {"make test", {"--tests"}, true, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = runSetUp(c.arguments);
        for (const char* needed : {"g++", "cmake", "qt6-webengine-dev", "qcoro-qt6-dev", "dpkg-dev", "file", "attr"})
            EXPECT_TRUE(run.installed.contains(needed)) << needed;
        for (const char* tool : testTools) EXPECT_EQ(run.installed.contains(tool), c.developmentTools) << tool;
        const auto made = [&](const char* tool) {
            return std::ranges::any_of(run.accountCalls, [&](const std::string& call) { return call.starts_with(tool); });
        };
        EXPECT_EQ(made("groupadd --system velmar"), c.group) << ::testing::PrintToString(run.accountCalls);
        EXPECT_EQ(made("useradd"), c.accounts) << ::testing::PrintToString(run.accountCalls);
        EXPECT_EQ(made("useradd --create-home --shell /bin/bash --groups sudo"), c.accounts)
            << ::testing::PrintToString(run.accountCalls);
        if (!c.group) {
            EXPECT_TRUE(run.accountCalls.empty()) << ::testing::PrintToString(run.accountCalls);
        }
    }
    auto refused = testing::runCommand({std::string(VELMAR_SOURCE_FOLDER) + "/scripts/install-deps", "--other"});
    EXPECT_EQ(refused.status, 2);
}

// The packages that give what the package's build reads (every header its compile steps
// depended on) and runs (the compiler, the build tools, cpack's helpers, the signing tools) are
// the set-up's packages or packages they depend on: a clean machine given only that list
// builds the package.
TEST(PackageBuildSetUp, ItsPackagesGiveWhatThePackagesBuildReadsAndRuns) {
    const fs::path build = VELMAR_BUILD_FOLDER;
    if (!fs::exists(build / "build.ninja")) GTEST_SKIP() << "the steps are read from a Ninja build";
    const auto run = runSetUp({"--package"});
    ASSERT_FALSE(run.installed.empty());

    // Everything the list brings in.
    std::vector<std::string> dependencies{"/usr/bin/apt-cache", "depends", "--recurse", "--no-recommends",
                                          "--no-suggests", "--no-conflicts", "--no-breaks", "--no-replaces",
                                          "--no-enhances"};
    dependencies.insert(dependencies.end(), run.installed.begin(), run.installed.end());
    auto closure = testing::runCommand(dependencies);
    ASSERT_EQ(closure.status, 0) << closure.standardError;
    std::set<std::string> brought;
    for (const auto& line : linesOf(closure.standardOutput))
        if (!line.empty() && line[0] != ' ' && line[0] != '<') brought.insert(line.substr(0, line.find(':')));

    // The headers the package's compile steps read.
    auto listed = testing::runCommand({VELMAR_MAKE_PROGRAM, "-C", build.string(), "-t", "commands", "velmar_package_contents"});
    ASSERT_EQ(listed.status, 0) << listed.standardError;
    std::vector<std::string> objects;
    for (const auto& step : linesOf(listed.standardOutput)) {
        if (step.find(" -c ") == std::string::npos) continue;
        auto words = wordsOf(step);
        auto output = std::ranges::find(words, "-o");
        if (output != words.end() && output + 1 != words.end()) objects.push_back(*(output + 1));
    }
    ASSERT_FALSE(objects.empty());
    std::vector<std::string> deps{VELMAR_MAKE_PROGRAM, "-C", build.string(), "-t", "deps"};
    deps.insert(deps.end(), objects.begin(), objects.end());
    auto read = testing::runCommand(deps);
    ASSERT_EQ(read.status, 0) << read.standardError;
    std::set<std::string> files;
    for (const auto& line : linesOf(read.standardOutput)) {
        auto words = wordsOf(line);
        std::error_code error;
        if (line.starts_with(" ") && words.size() == 1 && words[0].starts_with("/usr/"))
            if (auto file = fs::canonical(words[0], error); !error) files.insert(file);
    }
    ASSERT_FALSE(files.empty()) << "no system header among the steps' dependencies";
    // The programs it runs.
    for (const char* program : {"c++", "g++", "cmake", "cpack", "ninja", "pkg-config", "openssl", "getfattr",
                                "dpkg-shlibdeps", "file"}) {
        auto found = testing::runCommand({"/bin/sh", "-c", "command -v \"$0\"", program});
        ASSERT_EQ(found.status, 0) << program;
        files.insert(fs::canonical(linesOf(found.standardOutput).front()));
    }

    std::vector<std::string> search{"/usr/bin/dpkg-query", "--search"};
    search.insert(search.end(), files.begin(), files.end());
    auto owners = testing::runCommand(search);
    std::set<std::string> unowned = files;
    std::set<std::string> missing;
    for (const auto& line : linesOf(owners.standardOutput)) {
        if (line.starts_with("diversion ")) continue;
        const auto separator = line.find(": ");
        if (separator == std::string::npos) continue;
        unowned.erase(line.substr(separator + 2));
        std::istringstream packages(line.substr(0, separator));
        for (std::string package; std::getline(packages, package, ',');) {
            package.erase(0, package.find_first_not_of(' '));
            package = package.substr(0, package.find(':'));
            if (!brought.contains(package)) missing.insert(package + " (" + line.substr(separator + 2) + ")");
        }
    }
    EXPECT_TRUE(missing.empty()) << "read or run by the package's build but not installed by its set-up: "
                                 << ::testing::PrintToString(missing);
    // A file dpkg does not know under its present name (merged /usr) is looked for no further.
    EXPECT_LT(unowned.size(), files.size() / 10) << ::testing::PrintToString(unowned);
}

}  // namespace
}  // namespace velmar
