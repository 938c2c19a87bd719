#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "helper/protocol/InstallationLayout.h"
#include "tests/support/TestSupport.h"

// The daemon's systemd unit: it still parses, and it keeps the daemon to what it uses.
namespace velmar::helper {
namespace {

namespace fs = std::filesystem;

constexpr char systemdAnalyze[] = "/usr/bin/systemd-analyze";

TEST(ServiceUnit, RestrictsTheDaemonToWhatItUses) {
    const auto unit = testing::readTextFile(VELMAR_SERVICE_UNIT);
    for (const char* line :
         {"RestrictAddressFamilies=AF_UNIX\n", "NoNewPrivileges=yes\n", "KillMode=process\n",
          "CapabilityBoundingSet=CAP_CHOWN CAP_DAC_OVERRIDE CAP_DAC_READ_SEARCH CAP_FOWNER CAP_FSETID CAP_KILL "
          "CAP_SETUID CAP_SETGID CAP_SYS_PTRACE\n"})
        EXPECT_NE(unit.find(line), std::string::npos) << line;
}

// Nothing starts it here (systemd is not the service manager of the test machine); its
// description is checked as systemd reads it, with a program that exists in place of the
// daemon's, which it names where the install puts it.
TEST(ServiceUnit, IsReadBySystemdWithoutComplaint) {
    if (::access(systemdAnalyze, X_OK) != 0) GTEST_SKIP() << "systemd-analyze is not installed";
    testing::TemporaryFolder folder;
    auto unit = testing::readTextFile(VELMAR_SERVICE_UNIT);
    const std::string daemon =
        "ExecStart=" + SystemPaths().resolve(protocol::installedHelperExecutablePath).string() + "\n";
    ASSERT_NE(unit.find(daemon), std::string::npos);
    unit.replace(unit.find(daemon), daemon.size(), "ExecStart=/bin/true\n");
    const auto copy = folder.path() / "com.ostry.velma.helper.service";
    testing::writeTextFile(copy, unit);

    auto verified = testing::runCommand({systemdAnalyze, "verify", copy.string()});
    EXPECT_EQ(verified.status, 0) << verified.standardError;
    EXPECT_EQ(verified.standardError, "");
}

}  // namespace
}  // namespace velmar::helper
