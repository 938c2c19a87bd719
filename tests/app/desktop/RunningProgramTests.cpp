// The program this process runs, against the file at its path: replaced as a package's upgrade
// replaces it (a new file renamed onto the path), by its own version or another, and started
// again from that path.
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

// The bundle's Info.plist, with a version and a build.
void writeInfo(const fs::path& bundle, const char* version, const char* build) {
    std::ofstream(bundle / "Contents/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        << "<key>CFBundleShortVersionString</key><string>" << version << "</string>"
        << "<key>CFBundleVersion</key><string>" << build << "</string></dict></plist>\n";
}

// A reinstall renames a new file onto the path as an upgrade does, but its bundle gives the
// version the running program was started with: the restart prompt says reinstalled.
TEST(RunningProgramTest, ReplacedBySameVersionOnlyWhenItsBundleGivesTheVersionItStartedWith) {
    QTemporaryDir folder;
    const fs::path bundle = folder.filePath(QStringLiteral("Velmar.app")).toStdString();
    const fs::path program = bundle / "Contents/MacOS/Velmar";
    fs::create_directories(program.parent_path());
    writeInfo(bundle, "1.0.0", "1");
    write(program, "the program as started");
    const auto started = identityOf(program);
    RunningProgram running(program, started.device, started.inode);
    EXPECT_FALSE(running.isReplacedBySameVersion()) << "not replaced";

    write(program.string() + ".dpkg-new", "the same version again");
    fs::rename(program.string() + ".dpkg-new", program);
    ASSERT_TRUE(running.isReplaced());
    EXPECT_TRUE(running.isReplacedBySameVersion());

    writeInfo(bundle, "1.0.0", "2");
    EXPECT_FALSE(running.isReplacedBySameVersion()) << "a newer build";
    writeInfo(bundle, "1.1.0", "1");
    EXPECT_FALSE(running.isReplacedBySameVersion()) << "a newer version";

    // A program outside a bundle has no version to compare.
    const fs::path lone = folder.filePath(QStringLiteral("lone")).toStdString();
    write(lone, "a program");
    const auto loneIdentity = identityOf(lone);
    RunningProgram loneProgram(lone, loneIdentity.device, loneIdentity.inode);
    write(lone.string() + ".new", "another");
    fs::rename(lone.string() + ".new", lone);
    EXPECT_TRUE(loneProgram.isReplaced());
    EXPECT_FALSE(loneProgram.isReplacedBySameVersion());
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
