// The Debian package as `make package` builds it (cpack over the build folder), checked as
// Debian checks packages: lintian, the places of its files, its control fields and maintainer
// scripts; and its files as dpkg puts them, completed as its postinst completes them, form an
// installation that the application's check and the daemon's caller check accept.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "app/helperclient/HelperInstallationVerifier.h"
#include "helper/applicationsync/SystemDesktopEntries.h"
#include "helper/protocol/InstallationLayout.h"
#include "helper/service/ClientRequirement.h"
#include "platform/codesign/RequirementCheck.h"
#include "platform/ipc/ApplicationGroup.h"
#include "platform/codesign/TrustAnchors.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/UniqueFd.h"
#include "platform/system/SystemTools.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TreeSnapshot.h"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using testing::runCommand;

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

std::string describe(const testing::CommandResult& result) {
    return "status " + std::to_string(result.status) + "\n" + result.standardOutput + result.standardError;
}

// The value of a key of a desktop entry or unit ("Key=value"), the first one.
std::optional<std::string> valueOf(const std::string& text, const std::string& key) {
    for (const auto& line : linesOf(text))
        if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
    return std::nullopt;
}

class DebianPackage : public ::testing::Test {
protected:
    // Built once for every check of every suite; removed when the program ends. Where the
    // test run built it already, the folder it lies in is named by VELMAR_TEST_PACKAGE_FOLDER.
    static void SetUpTestSuite() {
        if (folder_) return;
        folder_ = std::make_unique<testing::TemporaryRoot>();
        fs::path output = folder_->path() / "cpack";
        if (const char* folder = std::getenv("VELMAR_TEST_PACKAGE_FOLDER"); folder && *folder) {
            output = folder;
        } else {
            auto built = runCommand({VELMAR_CPACK_COMMAND, "--config",
                                     std::string(VELMAR_BUILD_FOLDER) + "/CPackConfig.cmake", "-B", output.string()});
            ASSERT_EQ(built.status, 0) << describe(built);
        }
        for (const auto& entry : fs::directory_iterator(output))
            if (entry.path().extension() == ".deb") package_ = entry.path();
        ASSERT_FALSE(package_.empty()) << "no .deb in " << output;
    }

    static std::string field(const std::string& name) {
        auto result = runCommand({"/usr/bin/dpkg-deb", "--field", package_.string(), name});
        EXPECT_EQ(result.status, 0) << describe(result);
        auto value = result.standardOutput;
        while (!value.empty() && value.back() == '\n') value.pop_back();
        return value;
    }

    // The control files (maintainer scripts, triggers), once.
    static fs::path controlFolder() {
        const fs::path control = folder_->path() / "control";
        if (!fs::exists(control)) {
            auto extracted = runCommand({"/usr/bin/dpkg-deb", "--control", package_.string(), control.string()});
            EXPECT_EQ(extracted.status, 0) << describe(extracted);
        }
        return control;
    }

    // The package's files as dpkg unpacks them, below a system root.
    static void unpackInto(const testing::TemporaryRoot& root) {
        auto extracted = runCommand({"/usr/bin/dpkg-deb", "--extract", package_.string(), root.path().string()});
        ASSERT_EQ(extracted.status, 0) << describe(extracted);
    }

    // For a run of prerm: the package unpacked below `work`, and a password database whose one user
    // (4242, group 4343) has the home "/mnt/home", `work`'s "home" as prerm sees it, beside the
    // system accounts whose home is "/bin", a link on Debian. Gives the setup that puts the
    // daemon's program in place and that database over the machine's.
    static std::string prepareHandBack(const testing::TemporaryRoot& work) {
        unpackInto(work);
        testing::writeTextFile(work.path() / "passwd", "root:x:0:0:root:/root:/bin/sh\n"
                                                       "bin:x:2:2:bin:/bin:/usr/sbin/nologin\n"
                                                       "sync:x:4:65534:sync:/bin:/bin/sync\n"
                                                       "someone:x:4242:4343::/mnt/home:/bin/sh\n"
                                                       "proxy:x:13:13:proxy:/bin:/usr/sbin/nologin\n");
        const auto helper = SystemPaths().resolve(protocol::installedHelperExecutablePath);
        return "mkdir -p " + helper.parent_path().string() + " && cp /mnt" + helper.string() + " " + helper.string() +
               "\nmount --bind /mnt/passwd /etc/passwd";
    }

    static inline std::unique_ptr<testing::TemporaryRoot> folder_;
    static inline fs::path package_;
};

// No errors; the warnings and other notes are listed in the test's output.
TEST_F(DebianPackage, LintianFindsNoErrors) {
    auto result = runCommand({"/usr/bin/lintian", "--no-tag-display-limit", "--display-info", package_.string()});
    std::vector<std::string> errors;
    for (const auto& line : linesOf(result.standardOutput)) {
        std::cout << "lintian: " << line << "\n";
        if (line.starts_with("E: ")) errors.push_back(line);
    }
    EXPECT_TRUE(errors.empty()) << describe(result);
    EXPECT_TRUE(result.status == 0 || !errors.empty()) << describe(result);
}

// Files lie in Debian's folders only, owned by root; none in a new folder at the top of the
// file system.
TEST_F(DebianPackage, PutsItsFilesInDebiansFoldersOnly) {
    auto listing = runCommand({"/usr/bin/dpkg-deb", "--contents", package_.string()});
    ASSERT_EQ(listing.status, 0) << describe(listing);
    const std::string allowed[] = {"/usr/lib/", "/usr/libexec/", "/usr/share/", "/etc/", "/var/lib/", "/lib/systemd/system/"};
    std::set<std::string> files;
    bool sawDecoder = false;
    for (const auto& line : linesOf(listing.standardOutput)) {
        std::istringstream fields(line);
        std::string mode, owner, size, date, time, path;
        fields >> mode >> owner >> size >> date >> time >> path;
        ASSERT_TRUE(path.starts_with("./")) << line;
        path = path.substr(1);
        EXPECT_EQ(owner, "root/root") << line;
        // No set-id program in the archive: the postinst gives the application its group.
        EXPECT_EQ(mode.find_first_of("sS"), std::string::npos) << line;
        if (mode.front() == 'd') {
            // A folder on the way to one of Debian's folders, or inside one.
            bool onTheWay = std::ranges::any_of(allowed, [&](const std::string& place) {
                return place.starts_with(path) || path.starts_with(place);
            });
            EXPECT_TRUE(onTheWay) << line;
            continue;
        }
        EXPECT_TRUE(std::ranges::any_of(allowed, [&](const std::string& place) { return path.starts_with(place); }))
            << line;
        files.insert(path);
        // The decoding program runs as a user of its own that must not be able to read it.
        if (path == SystemTools(SystemPaths()).programFor(tool::imageDecode)) {
            EXPECT_EQ(mode, "-rwx--x--x") << line;
            sawDecoder = true;
        }
    }

    EXPECT_TRUE(sawDecoder);
    // Where the programs look for what they need, as the one table of system paths says.
    const SystemPaths system;
    for (const char* logical : {protocol::installedHelperExecutablePath, protocol::installedLaunchDaemonPath,
                                protocol::installedGatekeeperExecutablePath,
                                "/Applications/Velmar.app/Contents/MacOS/Velmar", "/Applications/Velmar.app/Contents/Info.plist",
                                "/Library/Application Support/Velmar/Components/VelmarGatekeeper.bundle/Contents/Info.plist",
                                "/usr/libexec/velmar/codesign", "/usr/libexec/velmar/launchctl"})
        EXPECT_TRUE(files.contains(system.resolve(logical).string())) << logical << " at " << system.resolve(logical);
    EXPECT_TRUE(files.contains(system.codesignAnchorsFolder() / "velmar-development-ca.pem"));
    EXPECT_TRUE(files.contains(system.packagedSignaturesFile().string()));
    for (const char* path : {"/lib/systemd/system/com.ostry.velma.helper.service", "/usr/share/applications/com.ostry.velma.desktop",
                             "/usr/share/icons/hicolor/48x48/apps/com.ostry.velma.png",
                             "/usr/share/icons/hicolor/scalable/apps/com.ostry.velma.svg",
                             "/usr/share/icons/hicolor/symbolic/apps/com.ostry.velma-symbolic.svg",
                             "/usr/share/doc/velmar/copyright", "/usr/share/doc/velmar/changelog.Debian.gz"})
        EXPECT_TRUE(files.contains(path)) << path;
    // The application's own installer of the daemon stays out: the package brings the daemon.
    for (const auto& file : files) {
        EXPECT_EQ(file.find("VelmarHelper.pkg"), std::string::npos) << file;
        EXPECT_NE(file, "/usr/share/polkit-1/actions/com.ostry.velma.install-helper.policy") << file;
    }
}

TEST_F(DebianPackage, DeclaresItsLibrariesSectionAndDescription) {
    EXPECT_EQ(field("Package"), "velmar");
    EXPECT_EQ(field("Architecture"), "amd64");
    EXPECT_EQ(field("Section"), "utils");
    const auto depends = field("Depends");
    for (const char* needed : {"libc6", "libqt6core6", "libqt6widgets6", "libqt6webenginecore6", "libssl3", "attr"})
        EXPECT_NE(depends.find(needed), std::string::npos) << needed << " in " << depends;
    const auto description = field("Description");
    EXPECT_GT(linesOf(description).size(), 2u) << description;
    // Uninstalling an application removes its package through PackageKit.
    const auto recommends = field("Recommends");
    EXPECT_NE(recommends.find("packagekit"), std::string::npos) << recommends;
}

// The maintainer scripts are in the package, are POSIX shell that parses, stop at the first
// failure, and name the unit the package installs.
TEST_F(DebianPackage, HasMaintainerScriptsThatParse) {
    const fs::path control = controlFolder();
    for (const char* name : {"postinst", "prerm", "postrm"}) {
        const fs::path script = control / name;
        ASSERT_TRUE(fs::exists(script)) << name;
        EXPECT_EQ(fs::status(script).permissions() & fs::perms::owner_exec, fs::perms::owner_exec) << name;
        const auto text = testing::readTextFile(script);
        EXPECT_TRUE(text.starts_with("#!/bin/sh\n")) << name;
        EXPECT_NE(text.find("\nset -e\n"), std::string::npos) << name;
        EXPECT_EQ(text.find("@VELMAR"), std::string::npos) << name << " has an unconfigured name";
        // The unit they handle is the one the package installs.
        EXPECT_NE(text.find("\nunit=com.ostry.velma.helper.service\n"), std::string::npos) << name;
        auto parsed = runCommand({"/bin/sh", "-n", script.string()});
        EXPECT_EQ(parsed.status, 0) << name << ": " << describe(parsed);
    }
    // The postinst makes the application's group and gives the application to it, set-group-ID.
    const auto postinst = testing::readTextFile(control / "postinst");
    EXPECT_NE(postinst.find("\ngroup=" + std::string(ipc::applicationGroupName()) + "\n"), std::string::npos);
    EXPECT_NE(postinst.find("\napplication=" + SystemPaths().resolve("/Applications/Velmar.app/Contents/MacOS/Velmar").string() +
                            "\n"),
              std::string::npos);
    EXPECT_NE(postinst.find("dpkg-statoverride --update --add root \"$group\" 2755 \"$application\""), std::string::npos);
}

// Every folder of desktop entries the sync of "/Applications" reads that packages install into
// wakes the package when another package changes it, without making that package wait.
TEST_F(DebianPackage, TriggersOnTheFoldersOfDesktopEntriesAndIcons) {
    const fs::path triggers = controlFolder() / "triggers";
    ASSERT_TRUE(fs::exists(triggers));
    EXPECT_EQ(fs::status(triggers).permissions(), fs::perms(0644));
    std::set<std::string> interests;
    for (auto line : linesOf(testing::readTextFile(triggers))) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string directive, name, extra;
        if (!(words >> directive)) continue;
        EXPECT_EQ(directive, "interest-noawait") << line;
        ASSERT_TRUE(words >> name) << line;
        EXPECT_FALSE(words >> extra) << line;
        EXPECT_TRUE(name.starts_with("/usr/share/")) << "not a folder packages install into: " << line;
        interests.insert(name);
    }
    for (const auto& folder : helper::DesktopDataFolders::fromDataDirectories(nullptr).applicationFolders()) {
        const auto text = folder.string();
        if (!text.starts_with("/usr/share/")) continue;  // /usr/local, Flatpak's and snap's exports: no package's
        EXPECT_TRUE(interests.contains(text)) << text;
    }
    for (const char* icons : {"/usr/share/icons/hicolor", "/usr/share/pixmaps"})
        EXPECT_TRUE(interests.contains(icons)) << icons;
}

// What the machine a maintainer script runs on holds of Velmar: nothing, or the package as dpkg
// installs it (unpacked and configured), whatever this machine itself has installed.
enum class Velmar { absent, installed };

struct MachineState {
    const char* name;
    Velmar velmar;
};

void PrintTo(const MachineState& state, std::ostream* out) { *out << state.name; }

constexpr MachineState machineStates[] = {{"without Velmar", Velmar::absent}, {"with Velmar installed", Velmar::installed}};

// A control script of the package run as dpkg runs it, with `arguments`, on a machine of the
// test's own: this machine's files seen through an overlay whose changes go to memory, with
// empty folders over /usr/libexec, /var/lib and /run, and Velmar absent or installed as `state`
// says, whatever this machine has installed; nothing of this machine changes. Its processes
// live in a process namespace of its own: whatever they leave running (a daemon) ends with it. `work` is seen
// there as /mnt; `setup` (shell) prepares the machine before the script, `afterwards` looks at
// it after it; the script's status is the result's.
testing::CommandResult runMaintainerScriptIsolated(const fs::path& package, Velmar state, const fs::path& work,
                                                   const fs::path& script, const std::vector<std::string>& arguments,
                                                   const std::string& setup, const std::string& afterwards = "",
                                                   const std::vector<std::string>& environment = {}) {
    fs::copy_file(script, work / script.filename(), fs::copy_options::overwrite_existing);
    fs::copy_file(package, work / "velmar.deb", fs::copy_options::overwrite_existing);
    const fs::path machine = work / "machine";
    fs::create_directories(machine);
    // Velmar's own files: the package's, and the folders named after it.
    const std::string absent =
        "dpkg-deb --fsys-tarfile /mnt/velmar.deb | tar -t | sed 's|^\\.||' | while read -r path; do\n"
        "  case \"$path\" in */velmar|*/velmar/|*/velmar/*) rm -rf \"${path%/}\" ;; */) ;; *) rm -f \"$path\" ;; esac\n"
        "done\n";
    // Unpacked and configured once, as a first installation leaves it. Unpacked as dpkg unpacks:
    // over the machine's links to folders (/lib to usr/lib), never in their place.
    const std::string installed = "dpkg-deb --fsys-tarfile /mnt/velmar.deb | tar -x --keep-directory-symlink -C /\n"
                                  "dpkg-deb --control /mnt/velmar.deb /tmp/velmar-control\n"
                                  "/bin/sh /tmp/velmar-control/postinst configure >/dev/null 2>&1\n";
    const std::string inside = "set -e\n"
                               "for folder in /usr/libexec /var/lib /run; do mount -t tmpfs tmpfs \"$folder\"; done\n"
                               "mkdir -p /var/lib/dpkg && : >/var/lib/dpkg/statoverride\n"
                               "mount -t tmpfs tmpfs /etc/systemd/system\n" +
                               (state == Velmar::installed ? installed : absent) + setup + "\nset +e\n/bin/sh /mnt/" +
                               script.filename().string() + " \"$@\"\nstatus=$?\n" + afterwards + "\nexit $status\n";
    const std::string program = "set -e\nmachine=$0/machine\n"
                                "mount -t tmpfs tmpfs \"$machine\"\n"
                                "mkdir \"$machine/changes\" \"$machine/work\" \"$machine/root\"\n"
                                "mount -t overlay overlay -o lowerdir=/,upperdir=\"$machine/changes\",workdir=\"$machine/work\" "
                                "\"$machine/root\"\n"
                                "for folder in proc sys dev; do mount --rbind \"/$folder\" \"$machine/root/$folder\"; done\n"
                                "mount --bind \"$0\" \"$machine/root/mnt\"\n"
                                "exec chroot \"$machine/root\" /bin/sh -c \"$@\"\n";
    std::vector<std::string> command{"/usr/bin/unshare", "--mount", "--pid", "--fork", "--mount-proc",
                                     "--propagation",    "private", "/bin/sh", "-c", program,
                                     work.string(),      inside,    "script"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runCommand(command, environment);
}

class MaintainerScript : public DebianPackage, public ::testing::WithParamInterface<MachineState> {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    }
    testing::CommandResult run(const fs::path& work, const char* script, const std::vector<std::string>& arguments,
                               const std::string& setup, const std::string& afterwards = "",
                               const std::vector<std::string>& environment = {}) {
        return runMaintainerScriptIsolated(package_, GetParam().velmar, work, controlFolder() / script, arguments, setup,
                                           afterwards, environment);
    }
};

// When another package changed desktop entries, and at every configuration (so that a machine
// where nothing starts the daemon lists its applications from the first start): postinst runs
// one sync through the daemon's program at its installed place, in the daemon's own choice of
// folders, and a failed sync or a daemon that removed itself never fails the package.
TEST_P(MaintainerScript, PostinstSyncsTheApplications) {
    const fs::path helper = SystemPaths().resolve(protocol::installedHelperExecutablePath);
    ASSERT_TRUE(helper.string().starts_with("/usr/libexec/")) << helper;
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool helperPresent;
        int helperStatus;
        bool reported;
    };
    const std::string triggers = "/usr/share/applications /usr/share/icons/hicolor";
    const Case cases[] = {
        {"triggered, synced", {"triggered", triggers}, true, 0, false},
        {"triggered, sync failed", {"triggered", triggers}, true, 1, true},
        {"triggered, daemon removed itself", {"triggered", triggers}, false, 0, false},
        {"first configuration", {"configure"}, true, 0, false},
        {"configuration after an upgrade, sync failed", {"configure", "1.0.0-1"}, true, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TemporaryRoot work;
        // The stand-in for the daemon records how it was started.
        testing::writeTextFile(work.path() / "VelmarHelper",
                               "#!/bin/sh\nprintf '%s\\n' \"$@\" >/mnt/arguments\nenv >/mnt/environment\n"
                               "echo 'cannot open the folder'\nexit " + std::to_string(c.helperStatus) + "\n",
                               0755);
        const std::string setup = c.helperPresent ? "mkdir -p " + helper.parent_path().string() + " && cp /mnt/VelmarHelper " +
                                                        helper.string()
                                                  : "rm -f " + helper.string();
        auto result = run(work.path(), "postinst", c.arguments, setup, "",
                          {"XDG_DATA_DIRS=/home/someone/share", "VELMAR_SYSTEM_ROOT=/home/someone"});
        EXPECT_EQ(result.status, 0) << describe(result);
        EXPECT_EQ(result.standardOutput.find("cannot open the folder"), std::string::npos) << result.standardOutput;
        EXPECT_EQ(fs::exists(work.path() / "arguments"), c.helperPresent);
        if (c.helperPresent) {
            EXPECT_EQ(testing::readTextFile(work.path() / "arguments"), "--sync-applications\n");
            const auto environment = testing::readTextFile(work.path() / "environment");
            EXPECT_EQ(environment.find("XDG_DATA_DIRS="), std::string::npos) << environment;
            EXPECT_EQ(environment.find("VELMAR_SYSTEM_ROOT="), std::string::npos) << environment;
        }
        const bool reported = result.standardError.find("not brought up to date") != std::string::npos;
        EXPECT_EQ(reported, c.reported) << result.standardError;
        EXPECT_EQ(result.standardError.find("cannot open the folder") != std::string::npos, c.reported)
            << result.standardError;
        if (c.arguments.front() == "triggered") {
            EXPECT_EQ(result.standardOutput, "");
            if (!c.reported) {
                EXPECT_EQ(result.standardError, "");
            }
        }
    }
}

// A removal keeps the daemon's state below /var/lib (the generated bundles, staging); a purge
// removes all of it, and nothing else there, and says in two lines what stays in users' homes
// and how to remove it.
TEST_P(MaintainerScript, PostrmRemovesTheDaemonsStateOnPurgeOnly) {
    const fs::path state = SystemPaths().resolve("/Library/Application Support/Velmar");
    ASSERT_TRUE(state.string().starts_with("/var/lib/")) << state;
    const fs::path applications = SystemPaths().resolve("/Applications");
    const fs::path bundleProgram = applications / "Editor.app/Contents/MacOS/Editor";
    const fs::path staged = state / "Staging/u1000/Clone.app";
    const std::string setup = "mkdir -p '" + bundleProgram.parent_path().string() + "' '" + staged.string() +
                              "' /var/lib/other\ntouch '" + bundleProgram.string() + "' /var/lib/other/file";
    const std::string listing = "find /var/lib -path /var/lib/systemd -prune -o -print >/mnt/left";
    for (const char* action : {"remove", "purge"}) {
        SCOPED_TRACE(action);
        testing::TemporaryRoot work;
        auto result = run(work.path(), "postrm", {action}, setup, listing);
        EXPECT_EQ(result.status, 0) << describe(result);
        std::set<std::string> left;
        for (const auto& line : linesOf(testing::readTextFile(work.path() / "left"))) left.insert(line);
        EXPECT_TRUE(left.contains("/var/lib/other/file"));
        const bool kept = std::string(action) == "remove";
        for (const auto& path : {state, staged, bundleProgram}) EXPECT_EQ(left.contains(path.string()), kept) << path;
        const auto said = linesOf(result.standardOutput);
        std::vector<std::string> homes;
        for (const auto& line : said)
            if (line.find("users' homes") != std::string::npos || line.find("rm -rf") != std::string::npos)
                homes.push_back(line);
        EXPECT_EQ(homes.size(), kept ? 0u : 2u) << result.standardOutput;
        if (!kept) {
            EXPECT_NE(result.standardOutput.find("rm -rf ~/Library/Application\\ Support/Velmar "), std::string::npos)
                << result.standardOutput;
            for (const char* stays : {"~/.config/com.ostry.velma", "~/.local/share/applications/velmar-*.desktop"})
                EXPECT_NE(result.standardOutput.find(stays), std::string::npos) << stays;
        }
    }
}

// The daemon's decoding children run as ids no account has: postinst makes their system account
// (no home, no shell) and reserves its subordinate ids, once, whatever runs it again.
TEST_P(MaintainerScript, PostinstReservesTheDecodingIdsOnce) {
    testing::TemporaryRoot work;
    const std::string forget = "userdel velmar-decode 2>/dev/null || true\n"
                               "sed -i '/^velmar-decode:/d' /etc/subuid /etc/subgid\n";
    const std::string look = "/bin/sh /mnt/postinst configure >/dev/null 2>&1\n"
                             "grep '^velmar-decode:' /etc/subuid /etc/subgid >/mnt/ids\n"
                             "getent passwd velmar-decode | cut -d: -f6,7 >/mnt/account\n";
    auto result = run(work.path(), "postinst", {"configure"}, forget, look);
    EXPECT_EQ(result.status, 0) << describe(result);
    EXPECT_EQ(testing::readTextFile(work.path() / "ids"),
              "/etc/subuid:velmar-decode:2147352576:256\n/etc/subgid:velmar-decode:2147352576:256\n");
    EXPECT_EQ(testing::readTextFile(work.path() / "account"), "/nonexistent:/usr/sbin/nologin\n");
}

// Where systemd does not run the machine nothing starts the daemon: postinst says so and how to
// start it (also on an upgrade when no daemon ran before it); under systemd it says nothing.
TEST_P(MaintainerScript, PostinstSaysWhenNothingStartsTheDaemon) {
    const auto helper = SystemPaths().resolve(protocol::installedHelperExecutablePath).string();
    struct Case {
        const char* name;
        bool systemd;
        std::vector<std::string> arguments;
        bool told;
    };
    const Case cases[] = {
        {"first installation without systemd", false, {"configure"}, true},
        {"upgrade without systemd, no daemon running", false, {"configure", "1.0.0-1"}, true},
        {"first installation under systemd", true, {"configure"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TemporaryRoot work;
        auto result = run(work.path(), "postinst", c.arguments, c.systemd ? "mkdir -p /run/systemd/system" : "");
        EXPECT_EQ(result.status, 0) << describe(result);
        const auto& said = result.standardOutput;
        EXPECT_EQ(said.find("does not run systemd") != std::string::npos, c.told) << said;
        EXPECT_EQ(said.find("start-stop-daemon --start --background --exec " + helper) != std::string::npos, c.told)
            << said;
        EXPECT_EQ(said.find("bootout"), std::string::npos) << said;
    }
}

// An upgrade (or a reinstall) where systemd does not run the machine, on the machine with the
// package installed: a daemon started by hand runs the old program, which dpkg has replaced with
// the new one. postinst stops the old daemon and starts the new one, and says so: one daemon is
// left, the new program. When the old one cannot be stopped (its pid file is not to be trusted),
// postinst says in one line the one command that stops it and starts the new one, in that order;
// when none runs, how to start it.
TEST_F(DebianPackage, AnUpgradeWithoutSystemdEndsWithTheNewDaemonRunning) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    const auto helper = SystemPaths().resolve(protocol::installedHelperExecutablePath).string();
    const std::string pidFile = "/run/velmar/com.ostry.velma.helper.pid";
    const std::string launchctl = SystemPaths().toolsFolder().string() + "/launchctl";
    const std::string start = "start-stop-daemon --start --background --exec " + helper;
    // Waits up to 30 s for the pid file to name a process other than the one in /mnt/old.
    const std::string awaitNewPidFile = "for i in $(seq 150); do\n"
                                        "  [ -s " + pidFile + " ] && [ \"$(cat " + pidFile + ")\" != \"$(cat /mnt/old 2>/dev/null)\" ] && break\n"
                                        "  sleep 0.2\ndone\n";
    struct Case {
        const char* name;
        std::string setup;
        bool restarted;
        bool toldTheCommand;
        bool toldHowToStart;
    };
    const Case cases[] = {
        {"a daemon runs the old program",
         // The old daemon, then dpkg's unpacking of the new program: renamed onto the old one's path.
         start + "\n" + awaitNewPidFile + "cp " + pidFile + " /mnt/old\n" + "cp -a " + helper + " " + helper +
             ".dpkg-new && mv " + helper + ".dpkg-new " + helper,
         true, false, false},
        {"the old daemon's pid file is not to be trusted",
         "mkdir -p /run/velmar\nsleep 600 &\necho $! >" + pidFile + "\nchmod 0666 " + pidFile, false, true, false},
        {"no daemon runs", "", false, false, true},
    };
    const std::string daemons = awaitNewPidFile +
                                "for process in /proc/[0-9]*; do\n"
                                "  program=$(readlink \"$process/exe\") || continue\n"
                                "  case \"$program\" in */VelmarHelper*) echo \"${process#/proc/} $program\" ;; esac\n"
                                "done >/mnt/daemons\n"
                                "cat " + pidFile + " >/mnt/new 2>/dev/null || true";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TemporaryRoot work;
        auto result = runMaintainerScriptIsolated(package_, Velmar::installed, work.path(), controlFolder() / "postinst",
                                                  {"configure", "1.0.0-0"}, c.setup, c.restarted ? daemons : "");
        EXPECT_EQ(result.status, 0) << describe(result);
        const auto& said = result.standardOutput;
        EXPECT_EQ(said.find("velmar: the daemon was restarted and now runs this version.") != std::string::npos,
                  c.restarted)
            << said;
        const auto command = "velmar: the daemon of the previous version still runs; as root, stop it and start this "
                             "one with: " + launchctl + " bootout system/com.ostry.velma.helper && " + start + "\n";
        EXPECT_EQ(said.find(command) != std::string::npos, c.toldTheCommand) << said;
        EXPECT_EQ(said.find("velmar:   " + start) != std::string::npos, c.toldHowToStart) << said;
        if (!c.restarted) continue;
        // One daemon, running the program now installed (not the replaced one), and not the old process.
        const auto running = linesOf(testing::readTextFile(work.path() / "daemons"));
        ASSERT_EQ(running.size(), 1u) << ::testing::PrintToString(running) << said << result.standardError;
        const auto oldDaemon = testing::readTextFile(work.path() / "old");
        const auto newDaemon = testing::readTextFile(work.path() / "new");
        EXPECT_NE(oldDaemon, newDaemon);
        EXPECT_EQ(running.front(), newDaemon.substr(0, newDaemon.find('\n')) + " " + helper);
    }
}

// On removal, once the daemon is stopped, its own program gives what it kept as root in the
// users' homes back to them (the clones folder, staging, what a creation left there), never
// following a link out of the home; an upgrade leaves the homes alone. The system accounts whose
// home is "/bin", a link on Debian, are passed over without a word. The password database and
// the homes are the test's own.
TEST_P(MaintainerScript, PrermGivesTheHomesFoldersBackOnRemoval) {
    constexpr uid_t user = 4242;
    constexpr gid_t group = 4343;
    for (const char* action : {"remove", "upgrade"}) {
        SCOPED_TRACE(action);
        testing::TemporaryRoot work;
        std::string setup;
        ASSERT_NO_FATAL_FAILURE(setup = prepareHandBack(work));
        const fs::path home = work.path() / "home";
        const fs::path product = home / "Library/Application Support/Velmar";
        const fs::path staged = product / "Clones/.staging/c0123456789abcdef";
        testing::writeTextFile(staged / "Clone.app/Contents/Info.plist", "plist");
        testing::chownTree(home, user, group);
        testing::chownTree(product / "Clones", 0, group);
        testing::chownTree(staged, 0, 0);
        ::chmod((product / "Clones").c_str(), 0711);
        ::chmod((product / "Clones/.staging").c_str(), 0700);
        // A link the user planted, to a file of root's outside the home.
        testing::writeTextFile(work.path() / "canary", "root's own", 0600);
        fs::create_symlink(work.path() / "canary", staged / "link");
        ASSERT_EQ(::lchown((staged / "link").c_str(), 0, 0), 0);

        auto result = run(work.path(), "prerm", {action}, setup);
        EXPECT_EQ(result.status, 0) << describe(result);
        EXPECT_EQ(result.standardError, "");

        std::vector<std::string> rootOwned;
        for (const auto& entry : fs::recursive_directory_iterator(home)) {
            struct stat status {};
            ::lstat(entry.path().c_str(), &status);
            if (status.st_uid == 0) rootOwned.push_back(entry.path().lexically_relative(home).string());
        }
        const bool removal = std::string(action) == "remove";
        EXPECT_EQ(rootOwned.empty(), removal) << ::testing::PrintToString(rootOwned);
        EXPECT_EQ(result.standardOutput.find(" in 1 home given back to their owners") != std::string::npos, removal)
            << result.standardOutput;
        struct stat canary {};
        ASSERT_EQ(::stat((work.path() / "canary").c_str(), &canary), 0);
        EXPECT_EQ(canary.st_uid, 0u);
        EXPECT_EQ(canary.st_mode & 07777, 0600u);
    }
}

// Another daemon on the machine, of a local root (as `make run` starts one), took a home's clones
// folder last and marked it: while it runs, the removal of the package leaves that home as it was
// and says so; once it has ended, the folders are handed back as any others. The other daemon
// stands in by its announcement alone (a listener of root's that answers with the announced name):
// nothing of its root shows in the machine's folders.
TEST_P(MaintainerScript, PrermLeavesTheFoldersAnotherRunningDaemonHolds) {
    constexpr uid_t user = 4242;
    constexpr gid_t group = 4343;
    // A root of the test's own, which no daemon of this machine has.
    const std::string localRoot = "/var/lib/velmar-package-test-local-root";
    for (const bool otherRuns : {true, false}) {
        SCOPED_TRACE(otherRuns ? "the other daemon runs" : "the other daemon has ended");
        testing::TemporaryRoot work;
        std::string setup;
        ASSERT_NO_FATAL_FAILURE(setup = prepareHandBack(work));
        // Its process, listening on its announcement and answering each connection with its name.
        if (otherRuns)
            setup += "\npython3 -c 'import socket, sys\n"
                     "name = \"com.ostry.velma.helper\" + sys.argv[1]\n"
                     "s = socket.socket(socket.AF_UNIX); s.bind(\"\\0\" + name); s.listen()\n"
                     "open(\"/tmp/announced\", \"w\").close()\n"
                     "while True:\n"
                     "    c, _ = s.accept(); c.sendall(name.encode()); c.close()' " +
                     localRoot + " &\nwhile [ ! -e /tmp/announced ]; do sleep 0.05; done\n";
        const fs::path home = work.path() / "home";
        const fs::path clones = home / "Library/Application Support/Velmar/Clones";
        testing::writeTextFile(clones / ".staging/c0123456789abcdef/Clone.app/Contents/Info.plist", "plist");
        testing::chownTree(home, user, group);
        testing::chownTree(clones, 0, 0);
        ::chmod(clones.c_str(), 0711);
        ASSERT_TRUE(velmar::fs::setAttribute(clones, "com.ostry.velma.holder", bytesOf(localRoot)));
        const auto before = testing::TreeSnapshot::of(home);

        auto result = run(work.path(), "prerm", {"remove"}, setup);
        EXPECT_EQ(result.status, 0) << describe(result);
        EXPECT_EQ(result.standardError, "");
        const bool left = result.standardOutput.find("velmar: 1 home left as it was: another Velmar daemon on this "
                                                     "machine works in it") != std::string::npos;
        EXPECT_EQ(left, otherRuns) << result.standardOutput;
        EXPECT_EQ(testing::TreeSnapshot::of(home).changesSince(before).empty(), otherRuns);
        struct stat status {};
        ASSERT_EQ(::stat(clones.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, otherRuns ? 0u : user);
    }
}

// A folder the hand-back cannot change (immutable, here) is named in prerm's report: its name,
// which the home's owner chose, is printed with its control characters and the bytes that are
// not UTF-8 escaped, so it can neither drive the administrator's terminal nor forge a line.
TEST_P(MaintainerScript, PrermPrintsWhatItCouldNotGiveBackEscaped) {
    testing::TemporaryRoot work;
    std::string setup;
    ASSERT_NO_FATAL_FAILURE(setup = prepareHandBack(work));
    const fs::path home = work.path() / "home";
    const fs::path clones = home / "Library/Application Support/Velmar/Clones";
    const std::string name = "a\x1b]0;velmar removed\x07\x1b[2J\rvelmar removed\xff";
    testing::writeTextFile(clones / name / "kept", "kept");
    testing::chownTree(home, 4242, 4343);
    testing::chownTree(clones, 0, 0);
    struct Immutable {
        fs::path folder;
        bool set(bool on) const {
            velmar::fs::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            int flags = 0;
            if (!fd || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
        }
        ~Immutable() { set(false); }
    } immutable{clones / name};
    if (!immutable.set(true)) GTEST_SKIP() << "this file system keeps no immutable flag";

    auto result = run(work.path(), "prerm", {"remove"}, setup);
    EXPECT_EQ(result.status, 0) << describe(result);
    const auto& said = result.standardError;
    EXPECT_NE(said.find("some folders in users' homes are still root's"), std::string::npos) << said;
    EXPECT_NE(said.find("Clones/a\\x1b]0;velmar removed\\x07\\x1b[2J\\x0dvelmar removed\\xff"), std::string::npos)
        << said;
    for (char byte : said) EXPECT_FALSE(byte == '\x1b' || byte == '\x07' || byte == '\r' || byte == '\xff') << said;
}

INSTANTIATE_TEST_SUITE_P(Machines, MaintainerScript, ::testing::ValuesIn(machineStates),
                         [](const auto& info) { return std::string(info.param.velmar == Velmar::absent ? "WithoutVelmar" : "WithVelmarInstalled"); });

// Unpacked, with the signatures put back as postinst does, the daemon's installation passes
// the application's check (kinds, owners, the maker's signatures against the packaged trust
// anchor), the application satisfies the daemon's requirement of its callers, and the
// desktop entry and the unit start programs of the package.
TEST_F(DebianPackage, UnpackedFilesFormAnInstallationTheApplicationAndDaemonAccept) {
    testing::TemporaryRoot root;
    ASSERT_NO_FATAL_FAILURE(unpackInto(root));
    const auto paths = root.systemPaths();
    auto restored = runCommand({"/bin/sh", "-c", "cd \"$0\" && setfattr --restore=\"$1\"", root.path().string(),
                                paths.packagedSignaturesFile().string()});
    ASSERT_EQ(restored.status, 0) << describe(restored);

    auto verified = app::HelperInstallationVerifier::forSystem(paths).verify();
    EXPECT_TRUE(verified) << protocol::wireName(verified.error());

    const fs::path application = paths.resolve("/Applications/Velmar.app");
    EXPECT_FALSE(fs::exists(application / "Contents/Resources/VelmarHelper.pkg"));
    auto anchors = codesign::TrustAnchors::load(paths);
    ASSERT_TRUE(anchors) << anchors.error().message;
    auto accepted = codesign::satisfiesRequirement(application, helper::clientCodeSigningRequirement, *anchors);
    EXPECT_TRUE(accepted) << accepted.error().message;

    const auto entry = testing::readTextFile(root.path() / "usr/share/applications/com.ostry.velma.desktop");
    auto exec = valueOf(entry, "Exec");
    ASSERT_TRUE(exec);
    EXPECT_EQ(*exec, paths.resolve("/Applications/Velmar.app/Contents/MacOS/Velmar").string().substr(root.path().string().size()));
    EXPECT_EQ(::access((root.path().string() + *exec).c_str(), X_OK), 0) << *exec;
    EXPECT_EQ(valueOf(entry, "StartupWMClass"), "Velmar");
    auto validated = runCommand({"/usr/bin/desktop-file-validate", (root.path() / "usr/share/applications/com.ostry.velma.desktop").string()});
    EXPECT_EQ(validated.status, 0) << describe(validated);
    EXPECT_EQ(validated.standardOutput, "");

    const auto unit = testing::readTextFile(root.path() / "lib/systemd/system/com.ostry.velma.helper.service");
    auto start = valueOf(unit, "ExecStart");
    ASSERT_TRUE(start);
    EXPECT_EQ(root.path().string() + *start, paths.resolve(protocol::installedHelperExecutablePath).string());
}

}  // namespace
}  // namespace velmar
