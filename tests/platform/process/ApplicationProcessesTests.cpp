/*
 * Ties running processes to applications and clones, mostly through process entries built by hand,
 * so nothing has to be started. running() fills in fixed ids and a fixed working folder, and each
 * case supplies just the arguments, executable, configuration home or control group that decide
 * it. The first tests take the single clues: clone folder, script and bundle. The claim tests then
 * ask whether an entry belongs to a given bundle. The last test forks a real child, because its
 * environment, folder and control group have to come from the kernel.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/process/ApplicationProcesses.h"
#include "platform/process/ProcessInfo.h"
#include "tests/support/TestSupport.h"

namespace velmar::process {
namespace {

namespace fsys = std::filesystem;

const fsys::path clone = "/home/u/Library/Application Support/Velmar/Clones/c0123456789abcdef";
const fsys::path bundle = "/Applications/Chromium.app";

// Describes a process that does not exist. An optional argument left out stays empty in the entry,
// which stands for a value that was not found or not read.
ProcessEntry running(std::vector<std::string> arguments, std::optional<fsys::path> executable,
                     std::optional<std::string> configHome = std::nullopt,
                     std::optional<std::string> controlGroup = std::nullopt) {
    ProcessEntry entry;
    entry.pid = 100;
    entry.parentPid = 1;
    entry.effectiveUid = 1000;
    entry.arguments = std::move(arguments);
    entry.executable = std::move(executable);
    entry.configHome = std::move(configHome);
    // A relative script is resolved against this folder: "./run" in the script test becomes
    // /Applications/Tool.app/Contents/MacOS/run.
    entry.workingFolder = fsys::path("/Applications/Tool.app/Contents/MacOS");
    entry.controlGroup = std::move(controlGroup);
    return entry;
}

TEST(ApplicationProcesses, AClonesDataFoldersNameTheCloneFolder) {
    // The clone folder is the one directly above UserData, whether the configuration home is
    // UserData itself or lies below it. A folder called Other in that place gives nothing, and
    // neither does x01, although UserData follows it, so the clone folder's own name counts too.
    struct Case {
        const char* configHome;
        std::optional<fsys::path> clone;
    } cases[] = {
        {"/home/u/Library/Application Support/Velmar/Clones/c0123456789abcdef/UserData/.config", clone},
        {"/home/u/Library/Application Support/Velmar/Clones/c0123456789abcdef/UserData", clone},
        {"/home/u/.config", std::nullopt},
        {"/home/u/Library/Application Support/Velmar/Clones/c01/Other/.config", std::nullopt},
        {"/home/u/Library/Application Support/Velmar/Clones/x01/UserData/.config", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cloneFolderOfProcess(running({"app"}, fsys::path("/usr/bin/app"), c.configHome)), c.clone)
            << c.configHome;
    // With no configuration home there is nothing to go by, and the answer is empty rather than a
    // guess from the executable.
    EXPECT_EQ(cloneFolderOfProcess(running({"app"}, fsys::path("/usr/bin/app"))), std::nullopt);
}

TEST(ApplicationProcesses, AnInterpretersScriptIsItsFirstArgumentPastItsOptions) {
    // Options before the script are skipped and the path is normalised: past -u and -B,
    // /opt/a/../b/main.py becomes /opt/b/main.py. After -m comes a module and after -c a command
    // text, so neither names a script file.
    struct Case {
        std::vector<std::string> arguments;
        const char* executable;
        std::optional<fsys::path> script;
    } cases[] = {
        {{"/bin/sh", "/Applications/Tool.app/Contents/MacOS/run", "-x"}, "/usr/bin/dash", "/Applications/Tool.app/Contents/MacOS/run"},
        {{"python3", "-u", "-B", "/opt/a/../b/main.py"}, "/usr/bin/python3.11", "/opt/b/main.py"},
        {{"bash", "./run"}, "/usr/bin/bash", "/Applications/Tool.app/Contents/MacOS/run"},
        {{"python3", "-m", "http.server"}, "/usr/bin/python3.11", std::nullopt},
        {{"sh", "-c", "sleep 1"}, "/usr/bin/dash", std::nullopt},
        // Not an interpreter: an editor opening a file is not running it.
        {{"vim", "/Applications/Tool.app/Contents/Resources/notes.txt"}, "/usr/bin/vim.basic", std::nullopt},
    };
    // The failure message reads arguments[1], so a new case needs at least two arguments.
    for (const auto& c : cases)
        EXPECT_EQ(scriptOfProcess(running(c.arguments, fsys::path(c.executable))), c.script) << c.arguments[1];
}

TEST(ApplicationProcesses, TheBundleOfAProcessIsTheOutermostOneItsProgramOrScriptLiesIn) {
    EXPECT_EQ(bundleOfProcess(running({"x"}, fsys::path("/Applications/A.app/Contents/MacOS/a"))), "/Applications/A.app");
    // H.app is a bundle of its own, but it lies inside A.app, and a helper counts as part of the
    // application around it.
    EXPECT_EQ(bundleOfProcess(running({"x"}, fsys::path("/Applications/A.app/Contents/Frameworks/H.app/Contents/MacOS/h"))),
              "/Applications/A.app");
    // The shell itself lies in no bundle. The answer comes from its script, which is why a bundle
    // started by a script is still found.
    EXPECT_EQ(bundleOfProcess(running({"/bin/sh", "/Applications/A.app/Contents/Resources/start.sh"},
                                      fsys::path("/usr/bin/dash"))),
              "/Applications/A.app");
    EXPECT_EQ(bundleOfProcess(running({"x"}, fsys::path("/opt/A.app/a"))), std::nullopt);  // no Contents
    EXPECT_EQ(bundleOfProcess(running({"x"}, fsys::path("/usr/bin/a"))), std::nullopt);
}

TEST(ApplicationProcesses, TheOriginalAndItsClonesNeverShareAProcess) {
    // Both paths lie outside the bundle. The first is matched as the executable of a process, the
    // second as the script that a shell runs.
    const ApplicationProgramRule rule{{"/usr/lib/chromium/chromium", "/usr/bin/chromium"}};
    const auto cloneBundle = clone / "Clone.app";
    const auto cloneData = (clone / "UserData/.config").string();
    // Each process is put to the original and to the clone, and no row expects both to claim it.
    // The rows with the same Chromium executable show what decides: without a configuration home
    // it goes to the original, with the clone's it goes to the clone. Otherwise closing one could
    // end the other.
    struct Case {
        const char* name;
        ProcessEntry process;
        bool original;
        bool ofClone;
    } cases[] = {
        {"the program", running({"chromium"}, fsys::path("/usr/lib/chromium/chromium")), true, false},
        {"its start script", running({"/bin/sh", "/usr/bin/chromium"}, fsys::path("/usr/bin/dash")), true, false},
        {"inside the bundle", running({"x"}, fsys::path("/Applications/Chromium.app/Contents/MacOS/chromium")), true, false},
        {"the program with the clone's data", running({"chromium"}, fsys::path("/usr/lib/chromium/chromium"), cloneData),
         false, true},
        {"the clone's launcher", running({"l"}, cloneBundle / "Contents/MacOS/VelmarGatekeeper", cloneData), false, true},
        {"another program", running({"bash"}, fsys::path("/usr/bin/bash")), false, false},
    };
    // Any answer but claimed counts as false here, so the table does not tell one kind of refusal
    // from another.
    auto claimed = [](ProcessClaim claim) { return claim == ProcessClaim::claimed; };
    for (const auto& c : cases) {
        EXPECT_EQ(claimed(claimOfProcess(c.process, bundle, &rule)), c.original) << c.name;
        // The clone is asked about without a program rule; its bundle path and data folder have to
        // be enough.
        EXPECT_EQ(claimed(claimOfProcess(c.process, cloneBundle, nullptr)), c.ofClone) << c.name;
    }
}

TEST(ApplicationProcesses, SandboxedApplicationsAreToldByTheirSandbox) {
    const ApplicationProgramRule flatpak{{}, {}, "org.example.Notes"};
    const ApplicationProgramRule snap{{}, {}, std::nullopt, "notes"};
    auto inFlatpak = running({"notes"}, fsys::path("/app/bin/notes"), std::nullopt,
                             "/user.slice/user-1000.slice/user@1000.service/app.slice/app-flatpak-org.example.Notes-4242.scope");
    // The other application's id begins with the whole of org.example.Notes, so comparing
    // beginnings alone would claim this process wrongly. The id has to end where the "-1.scope"
    // part starts.
    auto inOtherFlatpak = running({"notes"}, fsys::path("/app/bin/notes"), std::nullopt,
                                  "/user.slice/app.slice/app-flatpak-org.example.NotesPlus-1.scope");
    // No control group is given: the snap is recognised by its name in the path, /snap/notes/.
    auto inSnap = running({"notes"}, fsys::path("/snap/notes/42/usr/bin/notes"));
    EXPECT_EQ(claimOfProcess(inFlatpak, "/Applications/Notes.app", &flatpak), ProcessClaim::claimed);
    EXPECT_EQ(claimOfProcess(inOtherFlatpak, "/Applications/Notes.app", &flatpak), ProcessClaim::notClaimed);
    EXPECT_EQ(claimOfProcess(inSnap, "/Applications/Notes.app", &snap), ProcessClaim::claimed);
    EXPECT_EQ(claimOfProcess(inSnap, "/Applications/Notes.app", &flatpak), ProcessClaim::notClaimed);
}

TEST(ApplicationProcesses, AListingReadsTheDataFoldersItIsAskedFor) {
    velmar::testing::TemporaryFolder folder;
    const auto home = (folder.path() / "clone/UserData/.config").string();
    pid_t child = ::fork();
    if (child == 0) {
        ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        ::setenv(startedBundleVariable, "/Applications/Geany.app", 1);
        // The start's own process: what it execs keeps the pid.
        ::setenv(startedProcessVariable, std::to_string(::getpid()).c_str(), 1);
        // The child moves to a folder the parent knows, to be compared below. If that fails it
        // exits at once, so sleep never runs from an unexpected folder.
        if (::chdir(folder.path().c_str()) != 0) ::_exit(126);
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // This has to come before the kill below: a failed fork gives -1, and kill takes -1 to mean
    // every process it may signal.
    ASSERT_GT(child, 0);
    // Past the exec: the program read is sleep's. The kernel names the new program a moment
    // before it lays out the program's environment, so a read in between finds none.
    std::optional<ProcessEntry> entry;
    // Up to 200 reads with 10 ms between them, about two seconds. If the time runs out, the last
    // entry read is kept and the expectations below show what it lacked.
    for (int attempt = 0; attempt < 200; ++attempt) {
        entry = readProcess(child, {.dataFolders = true});
        if (entry && entry->executable && entry->executable->filename() == "sleep" && entry->configHome) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->configHome, home);
    EXPECT_EQ(entry->startedBundle, "/Applications/Geany.app");
    EXPECT_TRUE(entry->isStartItself);
    // The kernel reports the folder with links resolved, so the expected path is made canonical
    // before they are compared.
    EXPECT_EQ(entry->workingFolder, fsys::canonical(folder.path()));
    EXPECT_TRUE(entry->controlGroup.has_value());
    // Without the dataFolders option the same live child shows no configuration home, so callers
    // must ask for it.
    EXPECT_FALSE(readProcess(child)->configHome.has_value());
    ::kill(child, SIGKILL);
    velmar::testing::waitForExit(child);
}

}  // namespace
}  // namespace velmar::process
