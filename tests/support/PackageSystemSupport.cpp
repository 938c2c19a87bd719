/*
 * Builds small packages and installs them below a test's root by running the dpkg tools, and keeps
 * a private D-Bus daemon and a service on it running as child processes. The package functions
 * wait for their command through runCommand, while the bus and the service are spawned and run on
 * until the destructor of their owner signals and reaps them. Start-up is confirmed by polling for
 * a file: the bus's socket, then the service's log.
 */
#include "tests/support/PackageSystemSupport.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

#include "tests/support/TestSupport.h"

extern char** environ;

namespace velmar::testing {

namespace fs = std::filesystem;

namespace {

// The argv entries borrow the strings of `arguments`, which outlive the call. A bare name such as
// dbus-daemon is looked up in PATH.
pid_t spawn(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + arguments.front());
    return pid;
}

void stop(pid_t pid) {
    // Nothing was started when the pid is still -1, and kill() with -1 would signal every process
    // the caller may signal.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// Checks at once, then after each pause of 50 ms; 200 rounds make about 10 seconds before it gives
// up.
bool eventually(const std::function<bool()>& condition) {
    for (int wait = 0; wait < 200; ++wait) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace

fs::path buildDebianPackage(const TestPackage& package, const fs::path& folder) {
    const auto tree = folder / (package.name + "-tree");
    std::string control = "Package: " + package.name + "\nVersion: " + package.version +
                          "\nArchitecture: all\nMaintainer: Test <test@example.invalid>\nInstalled-Size: 24\n";
    if (!package.source.empty()) control += "Source: " + package.source + "\n";
    if (package.essential) control += "Essential: yes\n";
    if (!package.depends.empty()) {
        control += "Depends: ";
        // The separator goes before each name but the first: "a" and "b" give "Depends: a, b".
        for (std::size_t i = 0; i < package.depends.size(); ++i) control += (i ? ", " : "") + package.depends[i];
        control += "\n";
    }
    control += "Description: a package made for a test\n";
    writeTextFile(tree / "DEBIAN/control", control);
    // The leading slash is cut off, so "/usr/bin/x" lands in the tree as "usr/bin/x"; joined as an
    // absolute path it would replace the tree and be written to the real system.
    for (const auto& [path, file] : package.files) writeTextFile(tree / path.substr(1), file.contents, file.mode);
    const auto deb = folder / (package.name + ".deb");
    auto built = runCommand({"/usr/bin/dpkg-deb", "--root-owner-group", "--build", tree.string(), deb.string()});
    if (built.status != 0) throw std::runtime_error("dpkg-deb: " + built.standardError);
    return deb;
}

void installDebianPackages(const fs::path& root, const std::vector<fs::path>& packages) {
    fs::create_directories(root / "var/lib/dpkg/info");
    fs::create_directories(root / "var/lib/dpkg/updates");
    // An existing status file is kept, so a later call adds to the packages already installed
    // there.
    if (!fs::exists(root / "var/lib/dpkg/status")) writeTextFile(root / "var/lib/dpkg/status", "");
    std::vector<std::string> command{"/usr/bin/dpkg", "--root=" + root.string(), "--install"};
    for (const auto& package : packages) command.push_back(package.string());
    auto installed = runCommand(command);
    if (installed.status != 0) throw std::runtime_error("dpkg: " + installed.standardOutput + installed.standardError);
}

bool isDebianPackageInstalled(const fs::path& root, const std::string& name) {
    // The status has three words, and the last two must be "ok installed": "install ok installed"
    // counts, "deinstall ok config-files" does not. For a name the database does not know,
    // dpkg-query itself fails.
    auto status = runCommand({"/usr/bin/dpkg-query", "--admindir=" + (root / "var/lib/dpkg").string(), "-W", "-f=${Status}", name});
    // A refused removal leaves the package installed with its selection changed ("deinstall ok installed").
    return status.status == 0 && status.standardOutput.ends_with(" ok installed");
}

std::string TestBus::addressIn(const fs::path& folder) { return "unix:path=" + (folder / "bus").string(); }

TestBus::TestBus(const fs::path& folder) : address_(addressIn(folder)) {
    fs::create_directories(folder);
    const auto socket = folder / "bus";
    const auto config = folder / "bus.conf";
    // The listening address must stay the one addressIn() builds, since that is what address_
    // hands to clients.
    writeTextFile(config,
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig><type>custom</type><listen>unix:path=" + socket.string() + "</listen>"
                  "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                  "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n");
    // Without a fork of its own the daemon keeps the pid spawned here, the one the destructor
    // signals and waits for.
    bus_ = spawn({"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + config.string()});
    if (!eventually([&] { return fs::exists(socket); })) throw std::runtime_error("the test's bus did not start");
    ::chmod(socket.c_str(), 0777);
}

TestBus::~TestBus() { stop(bus_); }

PackageKitStandInService::PackageKitStandInService(const fs::path& program, const fs::path& folder, const fs::path& root,
                                                   bool refuse)
    : log_(folder / "packagekit.log"), bus_(folder) {
    std::vector<std::string> arguments{program.string(), bus_.address(), root.string(), log_.string()};
    if (refuse) arguments.push_back("refuse");
    service_ = spawn(arguments);
    if (!eventually([&] { return std::ifstream(log_).good(); }))
        throw std::runtime_error("the stand-in service did not start");
}

// The service stops first; the bus follows when the member bus_ is destroyed, after this body.
PackageKitStandInService::~PackageKitStandInService() { stop(service_); }

std::vector<std::string> PackageKitStandInService::calls() const {
    std::vector<std::string> lines;
    std::ifstream file(log_);
    // The "ready" line is no call and is left out; a log that cannot be opened gives an empty
    // list.
    for (std::string line; std::getline(file, line);)
        if (line != "ready") lines.push_back(line);
    return lines;
}

}  // namespace velmar::testing
