// What scripts/install-deps counts as installed, and what it does while another installation
// runs: a package whose triggers are still pending (as an installation that runs leaves them)
// is there, so nothing is installed and the run goes on; where something is missing, it says
// once that it waits for the other installation and lets the package manager wait for its lock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/TestSupport.h"

namespace velmar {
namespace {

namespace fs = std::filesystem;

constexpr char installDeps[] = VELMAR_SOURCE_FOLDER "/scripts/install-deps";

struct StatusCase {
    const char* status;  // dpkg's "want error state"
    bool present;
};

class PackageState : public ::testing::TestWithParam<StatusCase> {};

TEST_P(PackageState, CountsAPackageAsPresentOnceUnpackedAndConfigured) {
    const auto result =
        testing::runCommand({"/bin/bash", "-c", "source \"$1\" && package_present \"$2\"", "bash", installDeps,
                             GetParam().status});
    EXPECT_EQ(result.status == 0, GetParam().present) << result.standardError;
}

INSTANTIATE_TEST_SUITE_P(
    DpkgStatusLines, PackageState,
    ::testing::Values(StatusCase{"install ok installed", true}, StatusCase{"install ok triggers-pending", true},
                      StatusCase{"install ok triggers-awaited", true}, StatusCase{"hold ok installed", true},
                      StatusCase{"deinstall ok installed", true}, StatusCase{"install ok half-installed", false},
                      StatusCase{"install ok unpacked", false}, StatusCase{"install ok half-configured", false},
                      StatusCase{"deinstall ok config-files", false}, StatusCase{"unknown ok not-installed", false},
                      StatusCase{"install reinstreq half-installed", false}, StatusCase{"", false}),
    [](const auto& info) {
        std::string name = *info.param.status ? info.param.status : "nothing";
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// Stand-ins for the package manager: dpkg-query says every package's triggers are pending
// but one half-installed; apt-get records how it was called.
struct StandInPackageManager {
    testing::TemporaryFolder folder;
    fs::path calls = folder.path() / "calls";

    StandInPackageManager() {
        const auto tools = folder.path() / "tools";
        testing::writeTextFile(tools / "dpkg-query",
                               "#!/bin/sh\neval last=\\${$#}\n"
                               "if [ \"$last\" = g++ ]; then printf 'install ok half-installed'; "
                               "else printf 'install ok triggers-pending'; fi\n",
                               0755);
        testing::writeTextFile(tools / "apt-get", "#!/bin/sh\necho \"apt-get $*\" >>'" + calls.string() + "'\n", 0755);
        testing::writeTextFile(tools / "sudo", "#!/bin/sh\nexec \"$@\"\n", 0755);
    }

    testing::CommandResult run() const {
        return testing::runCommand({installDeps, "--package"},
                                   {"PATH=" + (folder.path() / "tools").string() + ":/usr/bin:/bin"});
    }
};

TEST(InstallDeps, InstallsOnlyWhatIsNotThereAndWaitsForTheLockOfAnotherInstallation) {
    const fs::path lock = "/var/lib/dpkg/lock-frontend";
    if (!fs::exists(lock)) GTEST_SKIP() << lock << " is missing: no package manager here";
    // Another installation: a process that holds the package manager's lock file open.
    const int file = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    const pid_t other = ::fork();
    if (other == 0) {
        ::dup2(file, 0);
        ::execl("/bin/sleep", "sleep", "120", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(file);
    StandInPackageManager packageManager;
    const auto result = packageManager.run();
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);

    ASSERT_EQ(result.status, 0) << result.standardOutput << result.standardError;
    EXPECT_NE(result.standardOutput.find("install-deps: installing g++\n"), std::string::npos) << result.standardOutput;
    // The one line that says what it waits for (here the stand-in's, or a real installation
    // that runs on this machine at the same time).
    const auto waiting = result.standardOutput.find("install-deps: another installation is running (process ");
    ASSERT_NE(waiting, std::string::npos) << result.standardOutput;
    EXPECT_NE(result.standardOutput.find("); waiting for it to finish\n", waiting), std::string::npos)
        << result.standardOutput;
    EXPECT_EQ(result.standardOutput.find("another installation", waiting + 20), std::string::npos) << "said once";
    EXPECT_EQ(testing::readTextFile(packageManager.calls),
              "apt-get -o DPkg::Lock::Timeout=1800 update -qq\n"
              "apt-get -o DPkg::Lock::Timeout=1800 install -y -qq --no-install-recommends g++\n");
}

}  // namespace
}  // namespace velmar
