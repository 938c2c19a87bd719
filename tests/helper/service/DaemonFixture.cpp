/*
 * Installs the daemon and probe applications beneath a test's own system root, then runs the
 * daemon as a child process and measures it through /proc. The install functions come first,
 * because RunningDaemon executes whatever stands at the installed path. The two home functions
 * replace that file with a shell script that mounts a home and then becomes the real daemon, so
 * signing the daemon belongs before them. RunningDaemon owns the child: its pid stays set until
 * the exit status has been collected, and the destructor kills a daemon that is still running.
 */
#include "tests/helper/service/DaemonFixture.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/ipc/UnixSocket.h"
#include "tests/support/CodeSigningSupport.h"

namespace velmar::testing {

namespace fs = std::filesystem;

namespace {

// Turns a failed command into an exception that carries its exit status and both outputs, so a
// setup step that fails stops the setup there.
void require(const CommandResult& result, const std::string& what) {
    if (result.status != 0)
        throw std::runtime_error(what + " failed (" + std::to_string(result.status) + "): " + result.standardError +
                                 result.standardOutput);
}

// A folder that is missing or cannot be read counts as 0 entries, and an error on the way ends the
// count; neither throws.
std::size_t entriesOf(const fs::path& folder) {
    std::size_t count = 0;
    std::error_code error;
    for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); it.increment(error))
        ++count;
    return count;
}

}  // namespace

void installHelperComponents(const fs::path& root) {
    // DESTDIR puts the install step's absolute paths beneath the root instead of into the real
    // system.
    require(runCommand({VELMAR_CMAKE_COMMAND, "--install", VELMAR_BUILD_FOLDER, "--component", "helper"},
                       {"DESTDIR=" + root.string()}),
            "the install step");
}

fs::path installSignedApp(const SystemPaths& paths, const std::string& name, const fs::path& program,
                          const ProbeSigning& signing) {
    const fs::path bundle = paths.resolve("/Applications/" + name + ".app");
    const fs::path executable = bundle / "Contents/MacOS" / name;
    fs::create_directories(executable.parent_path());
    fs::copy_file(program, executable, fs::copy_options::overwrite_existing);
    // Written before signing, so that the signature is made over the finished bundle. Without an
    // identifier the bundle gets a placeholder one and stays unsigned.
    writeTextFile(bundle / "Contents/Info.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>CFBundleIdentifier</key><string>" +
                      signing.identifier.value_or("com.example.unsigned") +
                      "</string><key>CFBundleExecutable</key><string>" + name +
                      "</string><key>CFBundlePackageType</key><string>APPL</string></dict></plist>\n");
    if (signing.identifier) {
        auto leaf = buildSigningLeaf();
        require(runCommand({(buildToolsFolder() / "codesign").string(), "--force", "--sign", leaf.certificate.string(),
                            "--key", leaf.key.string(), "--identifier", *signing.identifier, bundle.string()}),
                "signing the probe");
    }
    // Comes after signing, so it acts on the executable as codesign leaves it.
    if (signing.setGroupID) giveToApplicationGroup(executable);
    return executable;
}

std::filesystem::path installDaemonAndKitClient(const SystemPaths& paths, const std::filesystem::path& program) {
    installHelperComponents(paths.root());
    return installSignedApp(paths, "VelmarKit", program, {"com.ostry.velmakit"});
}

namespace {

// Puts a wrapper in place of the installed daemon that runs it in a mount namespace of its
// own after `mountHome` ("$0" is the home, "$1" the daemon).
void wrapDaemon(const SystemPaths& paths, const std::string& mountHome, const TestUser& user) {
    const fs::path installed = paths.resolve("/Library/PrivilegedHelperTools/VelmarHelper");
    const fs::path real = installed.string() + ".real";
    // Only the first wrapping moves the daemon aside. On a second one the installed file is
    // already a wrapper, and renaming it over the real daemon would leave a script that runs
    // itself.
    if (!fs::exists(real)) fs::rename(installed, real);
    // Each step replaces the one before by exec, so the pid that RunningDaemon forked ends up as
    // the daemon's own, and signals and /proc figures reach the right process. Private propagation
    // keeps the mount out of the surrounding system, and the && keeps the daemon from starting if
    // the mount fails.
    writeTextFile(installed,
                  "#!/bin/sh\nexec /usr/bin/unshare --mount --propagation private /bin/sh -c "
                  "'" + mountHome + " && exec \"$1\"' '" + user.home.string() + "' '" + real.string() + "'\n",
                  0755);
}

}  // namespace

// The tmpfs lives in the daemon's mount namespace: every start begins with an empty home, and what
// was written there goes when the namespace ends.
void givePrivateHomeToDaemon(const SystemPaths& paths, const TestUser& user) {
    const std::string options =
        "size=256m,mode=0755,uid=" + std::to_string(user.uid) + ",gid=" + std::to_string(user.gid);
    wrapDaemon(paths, "mount -t tmpfs -o " + options + " tmpfs \"$0\"", user);
}

void signInstalledDaemon(const SystemPaths& paths) {
    const auto leaf = buildSigningLeaf();
    require(runCommand({(buildToolsFolder() / "codesign").string(), "--force", "--sign", leaf.certificate.string(),
                        "--key", leaf.key.string(), "--identifier", "com.ostry.velma.helper",
                        paths.resolve("/Library/PrivilegedHelperTools/VelmarHelper").string()}),
            "signing the installed daemon");
}

void giveLastingHomeToDaemon(const SystemPaths& paths, const TestUser& user, const fs::path& folder) {
    fs::create_directories(folder);
    // A bind mount shows the folder's own owner and mode, so they are set here rather than by
    // mount options. The folder lies outside the namespace, so its content outlasts a daemon and
    // can be read from the test.
    if (::chown(folder.c_str(), user.uid, user.gid) != 0)
        throw std::runtime_error("cannot give " + folder.string() + " to the test account");
    ::chmod(folder.c_str(), 0755);
    wrapDaemon(paths, "mount --bind " + folder.string() + " \"$0\"", user);
}

RunningDaemon::RunningDaemon(const SystemPaths& paths, DaemonEnvironment environment) : paths_(paths) {
    const fs::path daemon = paths.resolve("/Library/PrivilegedHelperTools/VelmarHelper");
    // Built before the fork and alive until the exec, since putenv keeps the pointer and does not
    // copy the text.
    const std::string root = "VELMAR_SYSTEM_ROOT=" + paths.root().string();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        if (environment == DaemonEnvironment::empty) {
            const char* entries[] = {root.c_str(), nullptr};
            ::execle(daemon.c_str(), daemon.c_str(), static_cast<char*>(nullptr), const_cast<char* const*>(entries));
        } else {
            ::putenv(const_cast<char*>(root.c_str()));
            ::execl(daemon.c_str(), daemon.c_str(), static_cast<char*>(nullptr));
        }
        ::_exit(127);
    }
    // Becomes readable when the daemon exits, which gives waitForExit something to poll with a
    // timeout. The child has not been collected yet, so the pid cannot have passed to another
    // process.
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (!eventually([&] { return isListening(); }))
        throw std::runtime_error("the daemon does not listen on " + paths.socketPath("com.ostry.velma.helper").string());
}

RunningDaemon::~RunningDaemon() {
    if (pid_ > 0) stop(SIGKILL);
    if (pidfd_ >= 0) ::close(pidfd_);
}

bool RunningDaemon::isListening() const {
    // The pid file comes last: "launchctl bootout" finds the daemon by it.
    if (!fs::exists(paths_.jobPidFile("com.ostry.velma.helper"))) return false;
    // Connects instead of looking for the socket file, which exists from bind on, before anything
    // listens, and can outlive its listener.
    for (const char* service : {"com.ostry.velma.helper", "com.ostry.velma.gatekeeper"}) {
        if (!ipc::connectUnixSocket(paths_.socketPath(service))) return false;
    }
    return true;
}

int RunningDaemon::stop(int signal) {
    // Also keeps the -1 of a collected daemon away from kill, where it would mean every process
    // the caller may signal.
    if (pid_ <= 0) return -1000;
    ::kill(pid_, signal);
    int status = testing::waitForExit(pid_);
    pid_ = -1;
    return status;
}

std::optional<int> RunningDaemon::waitForExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return std::nullopt;
    pollfd ended{pidfd_, POLLIN, 0};
    // A timeout gives nothing and leaves pid_ as it is, so the caller can wait again or stop the
    // daemon.
    if (::poll(&ended, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    int status = testing::waitForExit(pid_);
    pid_ = -1;
    return status;
}

std::size_t RunningDaemon::openDescriptorCount() const {
    // Once the daemon is collected the path names pid -1, which does not exist, and the count is
    // 0.
    return entriesOf("/proc/" + std::to_string(pid_) + "/fd");
}

std::size_t RunningDaemon::threadCount() const { return entriesOf("/proc/" + std::to_string(pid_) + "/task"); }

std::size_t RunningDaemon::residentBytes() const { return testing::residentBytes(pid_); }

std::size_t RunningDaemon::peakResidentBytes() const { return testing::peakResidentBytes(pid_); }

std::chrono::milliseconds RunningDaemon::processorTime() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string line;
    std::getline(stat, line);
    // After the command in parentheses: state, then 10 fields, then user and system time.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    // Takes 11 fields: the state and the 10 after it. Counting starts behind the last parenthesis
    // because the command may itself contain blanks and parentheses.
    for (int i = 0; i < 11; ++i) fields >> field;
    long long user = 0, system = 0;
    fields >> user >> system;
    // Clock ticks to milliseconds, multiplying first to keep the fraction: at 100 ticks a second,
    // 30 user and 23 system ticks give 53 * 1000 / 100 = 530 ms.
    return std::chrono::milliseconds((user + system) * 1000 / ::sysconf(_SC_CLK_TCK));
}

void RunningDaemon::resetPeakResidentBytes() const { testing::resetPeakResidentBytes(pid_); }

CommandResult runProbe(const fs::path& probe, const std::optional<TestUser>& user,
                       const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    std::vector<std::string> command;
    // The "--" ends runuser's own options, so the probe's arguments reach the probe. Without a
    // user the probe runs as the test's own account.
    if (user) command = {"/usr/sbin/runuser", "-u", user->name, "--"};
    command.push_back(probe.string());
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runCommand(command, environment);
}

std::vector<std::string> outputLines(const CommandResult& result) {
    std::vector<std::string> lines;
    std::istringstream stream(result.standardOutput);
    // A final newline adds no empty line, but empty lines in between are kept: "a\n\nb\n" gives
    // "a", "" and "b".
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

}  // namespace velmar::testing
