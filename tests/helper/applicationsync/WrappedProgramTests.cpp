// Programs started from the desktop's menu rather than from their bundles, as the sync records
// them and the uninstall then sees them: a wrapper script that execs the real binary by its
// variables, and one binary two entries of different packages run by different names.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "helper/appuninstall/ApplicationUninstallEngine.h"
#include "platform/desktopentry/GeneratedApplicationSet.h"
#include "platform/desktopentry/GeneratedBundleInfo.h"
#include "platform/process/Pidfd.h"
#include "platform/process/ProcessInfo.h"
#include "tests/helper/applicationsync/SyncTestSupport.h"

namespace velmar::testing {
namespace {

namespace fs = std::filesystem;
using process::ProcessClaim;

// A process started detached, as a desktop's menu starts one, with these arguments.
class Started {
public:
    Started(const fs::path& program, std::vector<std::string> arguments) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setsid();
            std::vector<char*> argv;
            for (auto& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
    }
    ~Started() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // Whether it ended, reaped as it ends; waits up to `wait` for it.
    bool hasEnded(std::chrono::milliseconds wait = {}) {
        const auto until = std::chrono::steady_clock::now() + wait;
        do {
            if (pid_ <= 0 || ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }
    // Waits, bounded, until it runs the program (its exec done).
    bool runs(const fs::path& program) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until) {
            auto entry = process::readProcess(pid_);
            if (entry && entry->executable == fs::canonical(program)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    pid_t pid_ = -1;
};

class WrappedPrograms : public ::testing::Test {
protected:
    // A package of the fixture's database: its entry, and its files as this machine's.
    void install(const std::string& package, const std::vector<fs::path>& files, const std::string& entry = {},
                 const std::string& source = {}) {
        std::string list = "/.\n";
        if (!entry.empty()) list += "/usr/share/applications/" + entry + "\n";
        for (const auto& file : files) list += file.string() + "\n";
        writeTextFile(root.paths().resolve("/var/lib/dpkg/info/" + package + ":amd64.list"), list);
        status_ += "Package: " + package + "\nStatus: install ok installed\n" +
                   (source.empty() ? std::string() : "Source: " + source + " (1.0)\n") + "Version: 1.0\nDescription: " +
                   package + "\n\n";
        writeTextFile(root.paths().resolve("/var/lib/dpkg/status"), status_);
    }
    fs::path copyOf(const fs::path& program, const std::string& relative) const {
        const auto copy = root.paths().resolve(relative);
        fs::create_directories(copy.parent_path());
        fs::copy_file(program, copy);
        fs::permissions(copy, fs::perms(0755));
        return copy;
    }
    // Whose the process is, as each bundle of the folder claims it, with its parent as listed.
    ProcessClaim claimOf(pid_t pid, const std::string& bundle) const {
        const auto set = desktop::GeneratedApplicationSet::readFolder(root.applications());
        auto listing = process::listProcesses({.dataFolders = true});
        if (!listing) return ProcessClaim::notClaimed;
        auto entry = std::ranges::find(*listing, pid, &process::ProcessEntry::pid);
        if (entry == listing->end()) return ProcessClaim::notClaimed;
        return set.claim(*entry, fs::canonical(root.applications() / bundle), *listing);
    }

    // The bundle's program is known to run, not only "possibly", and quits within its wait.
    static void expectKnownRunningAndQuit(const fs::path& bundle) {
        auto possibly = helper::isApplicationPossiblyRunningDefault(bundle, ::geteuid());
        ASSERT_TRUE(possibly);
        EXPECT_FALSE(*possibly);
        auto quit = helper::terminateApplicationGracefully(bundle, ::geteuid(), 5.0, helper::monotonicSeconds);
        ASSERT_TRUE(quit) << quit.error().displayText();
        EXPECT_TRUE(*quit);
    }

    DesktopRoot root;
    std::string status_;
};

TEST_F(WrappedPrograms, AProgramStartedThroughItsWrapperScriptIsSeenRunningAndQuit) {
    // Debian's mail program: a script that execs the binary of its package by a link, the
    // binary's path made of the script's variables.
    const auto binary = copyOf("/bin/sleep", "/usr/lib/mailer/mailer-bin");
    const auto link = binary.parent_path() / "mailer";
    fs::create_symlink("mailer-bin", link);
    const auto script = root.paths().resolve("/usr/bin/mailer");
    writeTextFile(script,
                  "#!/bin/sh\nAPP_NAME=mailer\nLIBDIR=" + binary.parent_path().parent_path().string() +
                      "/${APP_NAME}\nexec \"${LIBDIR}\"/\"${APP_NAME}\" \"$@\"\n",
                  0755);
    install("mailer", {script, binary, link}, "mailer.desktop");
    root.writeEntry("mailer.desktop", desktopEntry("Type=Application\nName=Mailer\nExec=" + script.string() + " %u\n"));
    root.sync();
    const auto bundle = fs::canonical(root.applications() / "Mailer.app");

    // Started from the menu, not from its bundle: the script became the binary.
    Started mail(script, {script.string(), "600"});
    ASSERT_TRUE(mail.runs(binary));
    EXPECT_EQ(claimOf(mail.pid(), "Mailer.app"), ProcessClaim::claimed);
    auto running = helper::isApplicationRunningDefault(bundle, ::geteuid());
    ASSERT_TRUE(running);
    EXPECT_TRUE(*running);
    ASSERT_NO_FATAL_FAILURE(expectKnownRunningAndQuit(bundle));
    EXPECT_TRUE(mail.hasEnded(std::chrono::seconds(2)));
}

// A script whose values are made of values, each twice the last: read as far as a script may
// be long, its binary still found, and never without end.
TEST_F(WrappedPrograms, AScriptsValuesThatGrowWithoutEndAreReadOnlySoFar) {
    const auto binary = copyOf("/bin/sleep", "/usr/lib/grower/grower-bin");
    std::string text = "#!/bin/sh\nV0=abcdefgh\n";
    for (int i = 1; i <= 64; ++i) text += "V" + std::to_string(i) + "=$V" + std::to_string(i - 1) + "$V" + std::to_string(i - 1) + "\n";
    text += "echo \"$V64$V64$V64$V64\"\nDIR=" + binary.parent_path().string() + "\nexec \"$DIR/grower-bin\" \"$@\"\n";
    const auto script = root.paths().resolve("/usr/bin/grower");
    writeTextFile(script, text, 0755);
    install("grower", {script, binary}, "grower.desktop");
    root.writeEntry("grower.desktop", desktopEntry("Type=Application\nName=Grower\nExec=" + script.string() + "\n"));
    root.sync();
    auto generated = desktop::readGeneratedBundleInfo(root.applications() / "Grower.app");
    ASSERT_TRUE(generated);
    EXPECT_NE(std::ranges::find(generated->programs, fs::canonical(binary)), generated->programs.end());
}

TEST_F(WrappedPrograms, TwoEntriesOfOneBinaryAreToldApartByHowTheyWereStarted) {
    // An editor's binary, run as "ed-x" by one package's entry and as "ged-x -f" by another's,
    // as Vim and GVim run one binary.
    const auto binary = copyOf("/usr/bin/tail", "/usr/bin/edbin");
    const auto plain = binary.parent_path() / "ed-x", graphical = binary.parent_path() / "ged-x";
    fs::create_symlink("edbin", plain);
    fs::create_symlink("edbin", graphical);
    install("edbin", {binary});
    install("ed-common", {}, "ed.desktop");
    install("ged-common", {}, "ged.desktop");
    root.writeEntry("ed.desktop", desktopEntry("Type=Application\nName=Ed\nExec=" + plain.string() + " %F\n"));
    root.writeEntry("ged.desktop", desktopEntry("Type=Application\nName=GEd\nExec=" + graphical.string() + " -f %F\n"));
    root.sync();

    Started ged(graphical, {graphical.string(), "-f", "/dev/null"});
    Started ed(plain, {"ed-x", "-f", "/dev/null"});
    Started bare(binary, {"edbin", "-f", "/dev/null"});
    for (auto* started : {&ged, &ed, &bare}) ASSERT_TRUE(started->runs(binary));
    EXPECT_EQ(claimOf(ged.pid(), "GEd.app"), ProcessClaim::claimed);
    EXPECT_EQ(claimOf(ged.pid(), "Ed.app"), ProcessClaim::notClaimed);
    EXPECT_EQ(claimOf(ed.pid(), "Ed.app"), ProcessClaim::claimed);
    EXPECT_EQ(claimOf(ed.pid(), "GEd.app"), ProcessClaim::notClaimed);
    // Run by the binary's own name it cannot be told: it may be either, and neither quits it.
    EXPECT_EQ(claimOf(bare.pid(), "Ed.app"), ProcessClaim::undetermined);
    EXPECT_EQ(claimOf(bare.pid(), "GEd.app"), ProcessClaim::undetermined);

    const auto bundle = fs::canonical(root.applications() / "GEd.app");
    auto quit = helper::terminateApplicationGracefully(bundle, ::geteuid(), 5.0, helper::monotonicSeconds);
    ASSERT_TRUE(quit) << quit.error().displayText();
    EXPECT_TRUE(ged.hasEnded(std::chrono::seconds(2)));
    EXPECT_FALSE(ed.hasEnded());
    EXPECT_FALSE(bare.hasEnded());
    auto possibly = helper::isApplicationPossiblyRunningDefault(bundle, ::geteuid());
    ASSERT_TRUE(possibly);
    EXPECT_TRUE(*possibly);
}

// The children of a process that run a program, found within a few seconds.
std::optional<pid_t> childRunning(pid_t parent, const fs::path& program) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        if (auto listed = process::listProcesses())
            for (const auto& entry : *listed)
                if (entry.parentPid == parent && entry.executable == fs::canonical(program)) return entry.pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

// Freeplane's launcher: a script that finds its folder at run time and starts the runtime with
// its launcher's jar there, waiting for it rather than becoming it. The runtime is the program,
// told by the jar the script names below its folder, or, where the script finds its jar only at
// run time, by the script that started it: seen running, never as "may be running", and quit
// with the script.
struct LauncherCase {
    const char* name;
    const char* jarWord;  // how the script names its jar
    bool jarRecorded;     // the sync reads the jar off the script
};

void PrintTo(const LauncherCase& c, std::ostream* out) { *out << c.name; }

class LauncherScripts : public WrappedPrograms, public ::testing::WithParamInterface<LauncherCase> {};

TEST_P(LauncherScripts, StartTheProgramThatIsSeenAndQuitWithThem) {
    const auto java = copyOf(VELMAR_FIXTURE_IDLE, "/usr/lib/jvm/bin/java");
    install("jre", {java});
    const auto folder = root.paths().resolve("/usr/share/planner");
    const auto script = folder / "planner.sh", jar = folder / "plannerlauncher.jar";
    writeTextFile(jar, "PK");
    writeTextFile(script,
                  "#!/bin/sh\nfreepath=\"$(dirname \"$(readlink -f \"$0\")\")\"\n"
                  "for jar in \"${PLANNER_BASE_DIR}\" \"${freepath}\"; do\n"
                  "  if [ -d \"${jar}\" ]; then freedir=\"${jar}\"; break; fi\ndone\n\"" +
                      java.string() + "\" -Dplanner.basedirectory=\"${freedir}\" -jar " + GetParam().jarWord + " \"$@\"\n",
                  0755);
    const auto link = root.paths().resolve("/usr/bin/planner");
    fs::create_directories(link.parent_path());
    fs::create_symlink(script, link);
    install("planner", {folder, script, jar, link}, "planner.desktop");
    root.writeEntry("planner.desktop", desktopEntry("Type=Application\nName=Planner\nExec=" + link.string() + " %F\n"));
    root.sync();
    auto generated = desktop::readGeneratedBundleInfo(root.applications() / "Planner.app");
    ASSERT_TRUE(generated);
    EXPECT_EQ(generated->programFiles, GetParam().jarRecorded ? std::vector<fs::path>{jar} : std::vector<fs::path>{});
    const auto bundle = fs::canonical(root.applications() / "Planner.app");

    Started planner(link, {link.string(), "ideas.mm"});
    const auto runtime = childRunning(planner.pid(), java);
    ASSERT_TRUE(runtime);
    // Ended whatever the test comes to, through a pidfd: it outlives its script.
    struct EndedAtLast {
        std::optional<process::Pidfd> pidfd;
        ~EndedAtLast() {
            if (pidfd) pidfd->sendSignal(SIGKILL);
        }
    } endedAtLast{process::Pidfd::open(*runtime)};
    EXPECT_EQ(claimOf(planner.pid(), "Planner.app"), ProcessClaim::claimed);
    EXPECT_EQ(claimOf(*runtime, "Planner.app"), ProcessClaim::claimed);
    ASSERT_NO_FATAL_FAILURE(expectKnownRunningAndQuit(bundle));
    EXPECT_TRUE(planner.hasEnded(std::chrono::seconds(2)));
    EXPECT_FALSE(process::readProcess(*runtime).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Planner, LauncherScripts,
    ::testing::Values(LauncherCase{"ItsJarBelowTheFolderItFinds", "\"${freedir}/plannerlauncher.jar\"", true},
                      LauncherCase{"AJarFoundAtRunTime", "\"$(ls \"${freedir}\"/*launcher.jar)\"", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The libraries the packages built from the program's source install are its own; another
// source's are the toolkit's.
TEST_F(WrappedPrograms, TheLibrariesOfItsPackagesMakingAreRecorded) {
    const auto program = copyOf("/bin/sleep", "/usr/bin/chat");
    const auto library = copyOf("/bin/sleep", "/usr/lib/x86_64-linux-gnu/libchat.so.0.14");
    const auto soname = library.parent_path() / "libchat.so.0";
    fs::create_symlink(library.filename(), soname);
    const auto plugin = copyOf("/bin/sleep", "/usr/lib/x86_64-linux-gnu/chat-2/libirc.so");
    const auto toolkit = copyOf("/bin/sleep", "/usr/lib/x86_64-linux-gnu/libtoolkit.so.3");
    install("chat", {program}, "chat.desktop", "chat");
    install("libchat0", {library, soname, plugin}, {}, "chat");
    install("libtoolkit3", {toolkit}, {}, "toolkit");
    root.writeEntry("chat.desktop", desktopEntry("Type=Application\nName=Chat\nExec=" + program.string() + "\n"));
    root.sync();
    auto generated = desktop::readGeneratedBundleInfo(root.applications() / "Chat.app");
    ASSERT_TRUE(generated);
    EXPECT_EQ(generated->programLibraries, (std::vector<fs::path>{soname, library}));
}

}  // namespace
}  // namespace velmar::testing
