// The program this process runs, against the file at its path: replaced as a package's upgrade
// replaces it (a new file renamed onto the path), and started again from that path.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QTemporaryDir>
#include <fstream>

#include "app/desktop/RunningProgram.h"

namespace velmar::app {
namespace {

namespace fs = std::filesystem;

struct Identity {
    dev_t device;
    ino_t inode;
};

Identity identityOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return {status.st_dev, status.st_ino};
}

void write(const fs::path& path, const char* text) { std::ofstream(path) << text; }

TEST(RunningProgramTest, IsReplacedOnlyByAnotherFileAtItsPath) {
    QTemporaryDir folder;
    const fs::path program = folder.filePath(QStringLiteral("Velmar")).toStdString();
    write(program, "the program as started");
    const auto started = identityOf(program);
    RunningProgram running(program, started.device, started.inode);
    EXPECT_FALSE(running.isReplaced());

    // Written again in place: still the file this process runs.
    write(program, "changed in place");
    EXPECT_FALSE(running.isReplaced());

    // Removed and not replaced: nothing to start again.
    const fs::path aside = program.string() + ".old";
    fs::rename(program, aside);
    EXPECT_FALSE(running.isReplaced());

    // The upgrade: a new file renamed onto the path, the old one gone.
    write(program.string() + ".dpkg-new", "the new program");
    fs::rename(program.string() + ".dpkg-new", program);
    fs::remove(aside);
    EXPECT_TRUE(running.isReplaced());
}

TEST(RunningProgramTest, RestartsFromItsPathWithItsArgumentsButTheLoginStarts) {
    RunningProgram running("/usr/lib/velmar/Velmar.app/Contents/MacOS/Velmar", 1, 2);
    EXPECT_EQ(running.restartCommandLine({"Velmar", "--autostart", "-ui-testing"}),
              (std::vector<std::string>{"/usr/lib/velmar/Velmar.app/Contents/MacOS/Velmar", "-ui-testing"}));
    EXPECT_EQ(running.restartCommandLine({}),
              (std::vector<std::string>{"/usr/lib/velmar/Velmar.app/Contents/MacOS/Velmar"}));
    EXPECT_FALSE(running.isRestartRequested());
}

}  // namespace
}  // namespace velmar::app
