/*
 * Gives a test its own desktop session: folders handed to the test user, a bus daemon, and
 * programs run as that user with exactly the variables passed in. Commands run to their end go
 * through runuser, while background programs are forked here and remembered by pid. The runtime
 * folder ties the session together: it holds the bus socket, and its path in a process's
 * environment marks that process as belonging here, which is how teardown finds it. The free
 * functions read environments, install the fixture program and wait for its log.
 */
#include "tests/support/DesktopSession.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace velmar::testing {

namespace fsys = std::filesystem;

namespace {

// Bounds both the wait for the bus socket and the wait for log lines.
constexpr auto startLimit = std::chrono::seconds(20);

// Tests the condition before the clock, so one that already holds returns without sleeping. The
// condition runs again every 50 ms and may have side effects, as in fixtureLog.
bool waitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + startLimit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The pointers borrow the strings' storage, so `entries` must outlive them unchanged. The closing
// null is the terminator execve requires.
std::vector<char*> pointersOf(const std::vector<std::string>& entries) {
    std::vector<char*> pointers;
    for (const auto& entry : entries) pointers.push_back(const_cast<char*>(entry.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

DesktopSession::DesktopSession(const fsys::path& root, TestUser user)
    : user_(std::move(user)), home_(root / "home"), runtime_(root / "run"), temporary_(root / "tmp") {
    fsys::create_directories(home_);
    for (const auto& folder : {runtime_, temporary_}) {
        fsys::create_directories(folder);
        fsys::permissions(folder, fsys::perms::owner_all);
        chownTree(folder, user_.uid, user_.gid);
    }
    chownTree(home_, user_.uid, user_.gid);
    const auto socket = runtime_ / "bus";
    busAddress_ = "unix:path=" + socket.string();
    start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + busAddress_},
          {"HOME=" + home_.string(), "PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + runtime_.string()},
          root / "session-bus.log");
    // The socket file appears once the daemon has bound its address, so its existence is the
    // signal to go on.
    if (!waitFor([&] { return fsys::exists(socket); })) throw std::runtime_error("the session's bus did not start");
}

// One listing can miss a child forked while it is being worked through. Such a child inherits the
// marker variable, so a later round can still find it.
DesktopSession::~DesktopSession() {
    // Whatever runs in the session, then what the test started itself (reaped).
    for (int round = 0; round < 3; ++round)
        for (pid_t pid : processes()) ::kill(pid, SIGKILL);
    // Only direct children can be waited for. SIGKILL cannot be caught or ignored, so the wait
    // comes after it.
    for (pid_t pid : started_) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

std::vector<std::string> DesktopSession::environment() const {
    return {"HOME=" + home_.string(), "PATH=/usr/local/bin:/usr/bin:/bin", "XDG_RUNTIME_DIR=" + runtime_.string(),
            "TMPDIR=" + temporary_.string(), "DBUS_SESSION_BUS_ADDRESS=" + busAddress_, "LANG=C.UTF-8"};
}

CommandResult DesktopSession::run(const std::vector<std::string>& command,
                                  const std::vector<std::string>& environment) const {
    // env -i drops what runuser passes on, then takes each NAME=value word as a variable up to the
    // first word without "=", which becomes the program. The order of the three parts therefore
    // matters.
    std::vector<std::string> full{"/usr/sbin/runuser", "-u", user_.name, "--", "/usr/bin/env", "-i"};
    full.insert(full.end(), environment.begin(), environment.end());
    full.insert(full.end(), command.begin(), command.end());
    return runCommand(full);
}

CommandResult DesktopSession::runBeside(pid_t process, const std::vector<std::string>& command,
                                        const std::vector<std::string>& environment) const {
    // nsenter comes before runuser because joining a mount namespace takes privileges the user
    // would lack. -m enters the namespace of `process`, and --wd without a path takes its working
    // folder.
    std::vector<std::string> full{"/usr/bin/nsenter", "-t", std::to_string(process), "-m", "--wd", "--",
                                  "/usr/sbin/runuser", "-u", user_.name, "--", "/usr/bin/env", "-i"};
    full.insert(full.end(), environment.begin(), environment.end());
    full.insert(full.end(), command.begin(), command.end());
    return runCommand(full);
}

pid_t DesktopSession::start(const std::vector<std::string>& command, const std::vector<std::string>& environment,
                            const fsys::path& output) {
    // Built before the fork, so the child need not allocate memory for them.
    auto argv = pointersOf(command);
    auto envp = pointersOf(environment);
    pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    // The child must never return into the test's code: it ends in execve or _exit, with 125 for a
    // failed setup and 127 for a program that could not be executed. _exit also leaves the test's
    // exit handlers and unflushed buffers alone.
    if (child == 0) {
        ::setsid();
        // Opened before the privileges are dropped, so the log may lie where the user could not
        // create it. The dup2 copies do not inherit close-on-exec, so they survive execve while
        // these two descriptors close.
        int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (out < 0 || in < 0 || ::fchown(out, user_.uid, user_.gid) != 0) ::_exit(125);
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        // The groups go first and the user last, since a process without root's privileges may not
        // change its groups. Setting the real, effective and saved ids leaves none to switch back
        // to.
        if (::initgroups(user_.name.c_str(), user_.gid) != 0 || ::setresgid(user_.gid, user_.gid, user_.gid) != 0 ||
            ::setresuid(user_.uid, user_.uid, user_.uid) != 0 || ::chdir("/") != 0)
            ::_exit(125);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    started_.push_back(child);
    return child;
}

std::vector<pid_t> DesktopSession::processes() const {
    std::vector<pid_t> found;
    const std::string marker = "XDG_RUNTIME_DIR=" + runtime_.string();
    std::error_code error;
    for (const auto& entry : fsys::directory_iterator("/proc", error)) {
        const auto name = entry.path().filename().string();
        // Process folders in /proc are named by digits alone; entries such as "self" are skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        struct stat status {};
        // A process that ended since the listing fails stat and is passed over.
        if (::stat(entry.path().c_str(), &status) != 0 || status.st_uid != user_.uid) continue;
        pid_t pid = std::stoi(name);
        // A clone's runtime folder lies below the session's.
        auto environment = environmentOf(pid);
        // The slash keeps neighbours out: for a runtime folder R/run, R/run/x belongs to the
        // session but R/running does not.
        if (std::ranges::any_of(environment, [&](const std::string& entry) {
                return entry == marker || entry.starts_with(marker + "/");
            }))
            found.push_back(pid);
    }
    return found;
}

// Entries in environ are separated by NUL bytes, not newlines, so values may contain line breaks.
// A file that cannot be opened gives an empty list.
std::vector<std::string> environmentOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::vector<std::string> entries;
    for (std::string entry; std::getline(file, entry, '\0');)
        if (!entry.empty()) entries.push_back(entry);
    return entries;
}

// Requiring "=" right after the name keeps HOME from matching HOMEPAGE=x. "HOME=" gives an empty
// string, distinct from the nullopt of an absent variable; the first match wins.
std::optional<std::string> variableIn(const std::vector<std::string>& environment, std::string_view name) {
    for (const auto& entry : environment)
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
    return std::nullopt;
}

fsys::path installSingleInstanceFixture(const fsys::path& folder) {
    const fsys::path source = VELMAR_SINGLE_INSTANCE_FIXTURE;
    fsys::create_directories(folder / "schemas");
    for (const char* file : {"single_instance.py", "notification_service.py"})
        fsys::copy_file(source / file, folder / file, fsys::copy_options::overwrite_existing);
    fsys::copy_file(source / "org.velmar.test.SingleInstance.gschema.xml",
                    folder / "schemas/org.velmar.test.SingleInstance.gschema.xml", fsys::copy_options::overwrite_existing);
    auto compiled = runCommand({"/usr/bin/glib-compile-schemas", (folder / "schemas").string()});
    if (compiled.status != 0) throw std::runtime_error("glib-compile-schemas: " + compiled.standardError);
    // Runs after the compiler so that its output gets a readable mode too. The iterator visits
    // only what lies below `folder`, which is why the folder itself gets a separate chmod.
    for (const auto& entry : fsys::recursive_directory_iterator(folder))
        ::chmod(entry.path().c_str(), entry.is_directory() || entry.path().extension() == ".py" ? 0755 : 0644);
    ::chmod(folder.c_str(), 0755);
    return folder / "single_instance.py";
}

fsys::path notificationServiceFixture(const fsys::path& folder) { return folder / "notification_service.py"; }

std::vector<std::string> fixtureLog(const fsys::path& stateHome, std::string_view kind, std::size_t count) {
    std::vector<std::string> lines;
    // Each poll rereads the whole log, so the list is cleared to avoid duplicates. The result of
    // the wait is ignored: on a timeout the caller gets the lines found so far, perhaps fewer than
    // `count`.
    waitFor([&] {
        lines.clear();
        std::ifstream file(stateHome / "single-instance/log");
        for (std::string line; std::getline(file, line);)
            if (line.starts_with(kind)) lines.push_back(line);
        return lines.size() >= count;
    });
    return lines;
}

// Words are split at whitespace, so a value ends at its first space: "start pid=12 x=1" with key
// "pid" gives "12". A missing key and an empty value both give an empty string.
std::string fieldOf(const std::string& line, std::string_view key) {
    std::istringstream words(line);
    for (std::string word; words >> word;)
        if (word.size() > key.size() && word.starts_with(key) && word[key.size()] == '=') return word.substr(key.size() + 1);
    return {};
}

}  // namespace velmar::testing
