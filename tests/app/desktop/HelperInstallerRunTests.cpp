// The daemon's installer run through a stand-in authorization program: it is a child the
// application waits for (the real one refuses a caller that has left it to process 1), and
// its exit status becomes the installation's outcome.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <fstream>

#include "app/desktop/QtChildProcessRunner.h"
#include "app/helperclient/HelperPackageInstaller.h"
#include "tests/support/TestSupport.h"

namespace velmar::app {
namespace {

namespace fs = std::filesystem;

class HelperInstallerRun : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root.path() / "Velmar.app/Contents/Resources/VelmarHelper.pkg");
        velmar::testing::writeTextFile(package() / "install-helper", "#!/bin/sh\n", 0755);
        // Ends with the status written beside it, after checking that its parent is still
        // there and still its parent a moment later (it waits for it).
        velmar::testing::writeTextFile(runnerPath(),
                                       "#!/bin/sh\n"
                                       "parent=$PPID\n"
                                       "[ \"$parent\" -ne 1 ] || exit 90\n"
                                       "sleep 0.2\n"
                                       "[ \"$(ps -o ppid= -p $$ | tr -d ' ')\" = \"$parent\" ] || exit 91\n"
                                       "kill -0 \"$parent\" || exit 92\n"
                                       "printf '%s\\n' \"$@\" > \"$0.arguments\"\n"
                                       "exit $(cat \"$0.status\")\n",
                                       0755);
    }
    fs::path package() const { return root.path() / "Velmar.app/Contents/Resources/VelmarHelper.pkg"; }
    fs::path runnerPath() const { return root.path() / "pkexec"; }

    Expected<void, HelperInstallerFailure> installEndingWith(int status) {
        std::ofstream(runnerPath().string() + ".status") << status;
        HelperPackageInstaller installer(Bundle((root.path() / "Velmar.app").string()), SystemPaths("/"),
                                         std::make_shared<QtChildProcessRunner>(), runnerPath().string());
        return QCoro::waitFor(installer.install());
    }

    velmar::testing::TemporaryRoot root;
};

TEST_F(HelperInstallerRun, WaitsForTheAuthorizationProgramAndTellsHowItEnded) {
    ASSERT_TRUE(installEndingWith(0));
    std::ifstream arguments(runnerPath().string() + ".arguments");
    std::string program;
    std::getline(arguments, program);
    EXPECT_EQ(program, (package() / "install-helper").string());

    const std::pair<int, HelperInstallerFailure> endings[] = {
        {126, HelperInstallerFailure::dismissed},
        {127, HelperInstallerFailure::notAuthorized},
        {3, HelperInstallerFailure::installationFailed},
    };
    for (const auto& [status, failure] : endings) {
        auto installed = installEndingWith(status);
        ASSERT_FALSE(installed) << status;
        EXPECT_EQ(installed.error(), failure) << status;
    }
}

TEST_F(HelperInstallerRun, AProgramThatCannotStartIsAFailureToOpen) {
    HelperPackageInstaller installer(Bundle((root.path() / "Velmar.app").string()), SystemPaths("/"),
                                     std::make_shared<QtChildProcessRunner>(), (root.path() / "missing").string());
    auto installed = QCoro::waitFor(installer.install());
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), HelperInstallerFailure::openFailed);
}

}  // namespace
}  // namespace velmar::app
