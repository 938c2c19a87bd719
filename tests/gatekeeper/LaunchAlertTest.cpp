/*
 * Checks how the alert texts reach the user: as arguments of an alert program, or on standard
 * error when there is no display, no program, or the program fails. The fixture writes a shell
 * script as the alert program, which records its arguments in one file, while standard error is
 * captured in another. The last test covers the order in which findAlertProgram looks for a
 * program.
 */
#include <gtest/gtest.h>

#include "gatekeeper/LaunchAlert.h"
#include "tests/gatekeeper/GatekeeperTestSupport.h"

namespace velmar::gatekeeper {
namespace {

using testing::readTextFile;
using testing::StandardErrorCapture;
using testing::writeTextFile;

// The message holds quotes, a semicolon, shell expansions and a format directive, so a shell or
// formatting step on the way to the program would change it and fail the comparison.
const LaunchAlertTexts texts{"请从 Velmar 启动", "Two words; \"quoted\" $HOME `x` %@", "好"};

class LaunchAlertTest : public ::testing::Test {
protected:
    // A stand-in alert program that records its arguments and exits with `status`.
    std::filesystem::path alertProgram(int status) {
        const auto program = folder_.path() / "MacOS" / alertProgramName;
        writeTextFile(program,
                      "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (folder_.path() / "shown").string() + "'\nexit " +
                          std::to_string(status) + "\n",
                      0755);
        return program;
    }
    std::string shown() const { return readTextFile(folder_.path() / "shown"); }

    std::string showCapturingStandardError(const std::optional<std::filesystem::path>& program, bool display) {
        StandardErrorCapture capture(folder_.path() / "stderr");
        showLaunchAlert(texts, program, display);
        return capture.text();
    }

    velmar::testing::TemporaryFolder folder_;
};

TEST_F(LaunchAlertTest, AlertProgramGetsTheTextsAsArguments) {
    EXPECT_EQ(showCapturingStandardError(alertProgram(0), true), "");
    EXPECT_EQ(shown(), texts.title + "\n" + texts.message + "\n" + texts.button + "\n");
}

TEST_F(LaunchAlertTest, TextsGoToStandardErrorWithoutDisplayOrWhenTheProgramFails) {
    const std::string expected = texts.title + "\n" + texts.message + "\n";
    EXPECT_EQ(showCapturingStandardError(alertProgram(0), false), expected);
    // An empty record means the script did not run, although it was there to be used.
    EXPECT_EQ(shown(), "");
    EXPECT_EQ(showCapturingStandardError(std::nullopt, true), expected);
    EXPECT_EQ(showCapturingStandardError(alertProgram(1), true), expected);
    // The script records its arguments before it exits with 1, so the program was tried first and
    // standard error came second.
    EXPECT_NE(shown(), "");
}

TEST_F(LaunchAlertTest, AlertProgramIsTakenBesideTheLauncherThenFromTheInstalledComponents) {
    velmar::testing::TemporaryRoot root;
    const auto launcher = folder_.path() / "MacOS/VelmarGatekeeper";
    const auto installed = root.systemPaths().resolve("/Library/Application Support/Velmar/Components") / alertProgramName;
    EXPECT_EQ(findAlertProgram(launcher, root.systemPaths()), std::nullopt);

    writeTextFile(installed, "#!/bin/sh\n", 0755);
    EXPECT_EQ(findAlertProgram(launcher, root.systemPaths()), installed);

    const auto beside = alertProgram(0);
    EXPECT_EQ(findAlertProgram(launcher, root.systemPaths()), beside);

    // Without its execute permission the neighbour no longer counts, and the search goes on to the
    // installed copy.
    std::filesystem::permissions(beside, std::filesystem::perms::owner_read);
    EXPECT_EQ(findAlertProgram(launcher, root.systemPaths()), installed);
}

}  // namespace
}  // namespace velmar::gatekeeper
