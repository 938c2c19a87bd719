// usersession: what a clone's program opens for the user runs in the user's own session (see
// UserSession), outside the clone's.
//   usersession PROGRAM [ARGUMENT ...]   as GLib's GIO_LAUNCH_DESKTOP: a desktop entry's program
//   xdg-open ARGUMENT ...                 as the link first on the clone's PATH
//   usersession --serve RECORD            the session's opener, started by the session's root
//                                         side outside the clone's namespace (descriptor 3 its
//                                         socket, 4 the keeper's pidfd)
// The first two hand the program to the session's opener, which starts it in the user's session;
// where none listens, they run it themselves with the user's environment. The clone's own entry
// stays the clone's.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/desktopentry/ProgramSearch.h"
#include "platform/fs/UniqueFd.h"
#include "platform/process/SessionEnvironment.h"
#include "platform/tools/clonesession/CloneDataFolders.h"
#include "platform/tools/clonesession/CloneOwnEntries.h"
#include "platform/tools/clonesession/UserSession.h"
#include "platform/tools/common/ToolSupport.h"
#include "platform/values/NulSeparated.h"

namespace {

using namespace velmar;
namespace fsys = std::filesystem;

constexpr char usage[] = "usersession PROGRAM [ARGUMENT ...] | usersession --serve RECORD";
constexpr char launchedFile[] = "GIO_LAUNCHED_DESKTOP_FILE";
constexpr char launchedPid[] = "GIO_LAUNCHED_DESKTOP_FILE_PID";
constexpr int listeningFd = 3;
constexpr int keeperFd = 4;

fsys::path thisProgram() {
    std::error_code error;
    return fsys::read_symlink("/proc/self/exe", error);
}

// `name` on the PATH of `environment`, never this program: the clone's `xdg-open` is a link to
// it, and the user's PATH may name the clone's folder too.
std::string programOnPath(const std::string& name, const std::vector<std::string>& environment) {
    if (name.find('/') != std::string::npos) return name;
    const auto self = thisProgram();
    const auto path = process::variableOf(environment, "PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    for (const auto& folder : desktop::searchFoldersOf(path)) {
        const auto candidate = folder / name;
        std::error_code error;
        if (::access(candidate.c_str(), X_OK) == 0 && fsys::canonical(candidate, error) != self && !error)
            return candidate.string();
    }
    return name;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& string : strings) pointers.push_back(string.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The environment GLib's own launcher gives a desktop entry's program: the entry and the pid.
std::vector<std::string> launchedEnvironment(std::vector<std::string> environment, const std::string& desktopFile,
                                             pid_t pid) {
    std::vector<std::string> launched{std::string(launchedPid) + "=" + std::to_string(pid)};
    if (!desktopFile.empty()) launched.push_back(std::string(launchedFile) + "=" + desktopFile);
    return tools::withVariables(std::move(environment), {launchedFile, launchedPid}, launched);
}

// A request to the opener: the folder it was made in, the desktop entry launched ("" for
// none), then the command; each ended by a NUL.
struct OpenRequest {
    std::string folder;
    std::string desktopFile;
    std::vector<std::string> command;
};

std::string encode(const OpenRequest& request) {
    std::string text;
    for (const auto* word : {&request.folder, &request.desktopFile}) text += *word + '\0';
    for (const auto& word : request.command) text += word + '\0';
    return text;
}

std::optional<OpenRequest> decode(std::string_view text) {
    auto ended = nulEndedWords(text);
    if (!ended) return std::nullopt;
    auto words = std::move(*ended);
    if (words.size() < 3 || words[2].empty()) return std::nullopt;
    return OpenRequest{words[0], words[1], {words.begin() + 2, words.end()}};
}

// ---- the opener, outside the clone's session

// Starts the request's program detached (its parent process 1, a session of its own) in the
// opener's environment, the user's; the exec's error, or 0.
int startForTheUser(const OpenRequest& request) {
    auto environment = process::currentEnvironment();
    const bool launchedEntry = request.command.front() != "xdg-open";
    const auto program = programOnPath(request.command.front(), environment);
    auto arguments = request.command;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return errno;
    pid_t intermediate = ::fork();
    if (intermediate < 0) return errno;
    if (intermediate == 0) {
        ::close(report[0]);
        ::setsid();
        pid_t child = ::fork();
        if (child != 0) ::_exit(child < 0 ? 1 : 0);
        if (::chdir(request.folder.c_str()) != 0) {
            const char* home = std::getenv("HOME");
            if (!home || ::chdir(home) != 0) (void)!::chdir("/");
        }
        int null = ::open("/dev/null", O_RDWR);
        for (int stream : {0, 1, 2}) ::dup2(null, stream);
        ::closefrom(3);
        velmar::tools::resetSignals();
        // The process GLib would tell the program of is this one, once it is the program.
        if (launchedEntry) environment = launchedEnvironment(std::move(environment), request.desktopFile, ::getpid());
        auto argv = pointersTo(arguments);
        auto envp = pointersTo(environment);
        ::execve(program.c_str(), argv.data(), envp.data());
        int error = errno;
        (void)!::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    return got == static_cast<ssize_t>(sizeof error) ? error : 0;
}

void answer(int connection) {
    fs::UniqueFd client(connection);
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) return;
    timeval wait{5, 0};
    ::setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t got = ::recv(client.get(), buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, std::size_t(got));
        if (text.size() > (1u << 20)) return;
    }
    auto request = decode(text);
    const int error = request ? startForTheUser(*request) : EINVAL;
    const std::string reply = error == 0 ? "ok" : std::strerror(error);
    (void)!::send(client.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
}

// Serves the clone's session until its keeper ends; then settles what the session's own
// entries left in the user's home, and ends.
int serve(const fsys::path& record) {
    pollfd watched[2]{{listeningFd, POLLIN, 0}, {keeperFd, POLLIN, 0}};
    for (;;) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (watched[1].revents) break;
        if (watched[0].revents & POLLIN) {
            int connection = ::accept4(listeningFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) answer(connection);
        }
    }
    // "<clone>/UserData/.velmar-own-entries": the clone's bundle beside it.
    const auto bundle = record.parent_path().parent_path() / "Clone.app";
    if (auto home = tools::userHomeOf({}, bundle); home && fsys::exists(record)) tools::settleOwnEntries(record, *home);
    return 0;
}

// ---- inside the clone

// Hands the request to the session's opener; false where none listens.
std::optional<int> handToOpener(const fsys::path& socket, const OpenRequest& request) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket.string().size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, socket.c_str(), socket.string().size());
    fs::UniqueFd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!connection || ::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return std::nullopt;
    const auto text = encode(request);
    if (::send(connection.get(), text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
        return std::nullopt;
    ::shutdown(connection.get(), SHUT_WR);
    char buffer[512];
    ssize_t got;
    do {
        got = ::recv(connection.get(), buffer, sizeof buffer, 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return std::nullopt;
    const std::string reply(buffer, std::size_t(got));
    if (reply == "ok") return 0;
    std::fprintf(stderr, "usersession: %s: %s\n", request.command.front().c_str(), reply.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--serve") return serve(argv[2]);
    const bool asOpener = argc > 0 && fsys::path(argv[0]).filename() == "xdg-open";
    std::vector<std::string> command;
    if (asOpener) {
        command.emplace_back("xdg-open");
        command.insert(command.end(), argv + 1, argv + argc);
    } else {
        if (argc < 2) tools::exitWithUsage(usage);
        command.assign(argv + 1, argv + argc);
    }

    const auto current = process::currentEnvironment();
    auto environment = current;
    const auto desktopFile = process::variableOf(current, launchedFile).value_or("");
    if (auto file = process::variableOf(current, tools::userSessionVariable)) {
        auto session = tools::UserSession::read(*file);
        if (session && !session->isClonesOwnEntry(desktopFile)) {
            std::error_code error;
            const OpenRequest request{fsys::current_path(error).string(), asOpener ? "" : desktopFile, command};
            if (auto handed = handToOpener(fsys::path(*file).parent_path() / "velmar-opener", request)) return *handed;
            environment = session->environment;
        }
    }
    if (!asOpener) environment = launchedEnvironment(std::move(environment), desktopFile, ::getpid());

    const auto program = programOnPath(command.front(), environment);
    auto arguments = pointersTo(command);
    auto variables = pointersTo(environment);
    ::execve(program.c_str(), arguments.data(), variables.data());
    return tools::reportFailure("usersession", command.front() + ": " + std::strerror(errno));
}
