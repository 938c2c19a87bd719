// What `make package` builds: the target velmar_package_contents, whose steps (as the build
// tool lists them) make the three programs and what the package installs, and compile or link
// nothing of the tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace velmar {
namespace {

namespace fs = std::filesystem;

TEST(PackageContents, AreBuiltWithoutTheTests) {
    const fs::path build = VELMAR_BUILD_FOLDER;
    if (!fs::exists(build / "build.ninja")) GTEST_SKIP() << "the steps are read from a Ninja build";
    auto listed = testing::runCommand({VELMAR_MAKE_PROGRAM, "-C", build.string(), "-t", "commands", "velmar_package_contents"});
    ASSERT_EQ(listed.status, 0) << listed.standardError;

    const std::string testSources = std::string(VELMAR_SOURCE_FOLDER) + "/tests/";
    std::vector<std::string> testSteps;
    std::vector<std::string> programs;
    std::istringstream steps(listed.standardOutput);
    for (std::string step; std::getline(steps, step);) {
        if (step.find(testSources) != std::string::npos || step.find(" -o tests/") != std::string::npos)
            testSteps.push_back(step.substr(0, 200));
        for (const char* program : {" -o Velmar.app/Contents/MacOS/Velmar ", " -o helper/VelmarHelper ",
                                    " -o gatekeeper/VelmarGatekeeper "})
            if (step.find(program) != std::string::npos) programs.push_back(program);
    }
    EXPECT_EQ(programs.size(), 3u) << ::testing::PrintToString(programs);
    EXPECT_TRUE(testSteps.empty()) << testSteps.size() << " steps of the tests, the first: " << testSteps.front();
}

}  // namespace
}  // namespace velmar
