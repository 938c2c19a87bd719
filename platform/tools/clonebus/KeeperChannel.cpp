/*
 * Makes one process the keeper of a clone through an flock on a lock file, and passes program
 * starts to it over a Unix socket. The keeper claims or adopts the lock and the listening socket,
 * then reads a connection with receive() and replies with answer(). Other processes call
 * handToRunningKeeper, which sends one encoded request, with the report's descriptor beside it,
 * and waits for a one-byte answer. The lock is taken before the socket is bound and given up after
 * the socket is removed, so a held lock without a socket means a keeper starting or ending.
 */
#include "platform/tools/clonebus/KeeperChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <span>
#include <thread>

#include "platform/fs/DescriptorPassing.h"
#include "platform/fs/FileOps.h"
#include "platform/values/NulSeparated.h"

namespace velmar::tools {

namespace fsys = std::filesystem;

namespace {

// Bounds both ends: the sender refuses a longer request, and the receiver's buffer has this size.
constexpr std::size_t largestRequest = 1024 * 1024;
// A keeper still starting its bus takes up to its bus's own wait.
constexpr auto keeperWait = std::chrono::seconds(15);
constexpr char programReportsWord[] = "program-reports";
constexpr char reportEndsAtLaunchWord[] = "report-ends-at-launch";
constexpr char bringsForwardWord[] = "brings-forward";
constexpr char startsWord[] = "starts";
constexpr char takenAnswer = 1;
constexpr char endingAnswer = 2;

Expected<sockaddr_un> addressOf(const fsys::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte of sun_path stays for the ending NUL: with its 108 bytes on Linux, 107 characters
    // fit. The zeroed address supplies that NUL, as the copy leaves it out.
    if (socket.string().size() >= sizeof address.sun_path) return failure(socket.string() + ": the path is too long");
    std::memcpy(address.sun_path, socket.c_str(), socket.string().size());
    return address;
}

// The request's words, each ended by a NUL: how the report goes, whether it brings a running
// program forward, the command's length, the command, then the environment.
std::string encode(const KeptStart& start) {
    std::string text;
    auto add = [&](const std::string& word) {
        text += word;
        text += '\0';
    };
    add(start.programReports ? programReportsWord : reportEndsAtLaunchWord);
    add(start.bringsForward ? bringsForwardWord : startsWord);
    // The count marks where the command ends: the command app -n with the environment A=1 is sent
    // as report-ends-at-launch, starts, 2, app, -n, A=1.
    add(std::to_string(start.command.size()));
    for (const auto& word : start.command) add(word);
    for (const auto& entry : start.environment) add(entry);
    return text;
}

std::optional<KeptStart> decode(std::string_view text) {
    auto ended = nulEndedWords(text);
    if (!ended) return std::nullopt;
    auto words = std::move(*ended);
    if (words.size() < 4 || (words[0] != programReportsWord && words[0] != reportEndsAtLaunchWord) ||
        (words[1] != bringsForwardWord && words[1] != startsWord))
        return std::nullopt;
    std::size_t count = 0;
    for (char digit : words[2]) {
        // Checking the count before each new digit keeps it below about ten and a half million, so
        // no run of digits can overflow it.
        if (digit < '0' || digit > '9' || count > largestRequest) return std::nullopt;
        count = count * 10 + std::size_t(digit - '0');
    }
    // Three words come before the command. Of six words in all, a count of 2 leaves one
    // environment entry, while 4 exceeds the three that remain and is refused.
    // SessionKeeper::start reads the command's first word, so a count of 0 is refused too.
    if (count == 0 || count > words.size() - 3) return std::nullopt;
    KeptStart start;
    start.programReports = words[0] == programReportsWord;
    start.bringsForward = words[1] == bringsForwardWord;
    start.command.assign(words.begin() + 3, words.begin() + 3 + std::ptrdiff_t(count));
    start.environment.assign(words.begin() + 3 + std::ptrdiff_t(count), words.end());
    return start;
}

}  // namespace

Expected<std::optional<KeeperChannel>> KeeperChannel::claim(const fsys::path& lock, const fsys::path& socket) {
    KeeperChannel channel;
    channel.lock_.reset(::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!channel.lock_) return unexpected(fs::systemError(lock.string(), errno));
    // An flock belongs to the open file description, so it lasts across an exec that keeps the
    // descriptor and ends by itself when the keeper dies.
    if (::flock(channel.lock_.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::optional<KeeperChannel>();
        return unexpected(fs::systemError(lock.string(), errno));
    }
    auto address = addressOf(socket);
    if (!address) return unexpected(address.error());
    channel.listening_.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!channel.listening_) return unexpected(fs::systemError("socket", errno));
    // What an ended keeper left: the lock says no keeper listens there now.
    ::unlink(socket.c_str());
    if (::bind(channel.listening_.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::listen(channel.listening_.get(), 8) != 0)
        return unexpected(fs::systemError(socket.string(), errno));
    // Set only once listening has succeeded, since stopListening unlinks whatever path is here.
    channel.socket_ = socket;
    return std::optional<KeeperChannel>(std::move(channel));
}

Expected<KeeperChannel> KeeperChannel::adopt(fs::UniqueFd lock, fs::UniqueFd listening, const fsys::path& lockFile,
                                             const fsys::path& socket) {
    struct stat handed {}, named {};
    // The lock file's, and held: taking it again through the description that holds it succeeds.
    if (!lock || ::fstat(lock.get(), &handed) != 0 || ::lstat(lockFile.c_str(), &named) != 0 ||
        !S_ISREG(handed.st_mode) || handed.st_dev != named.st_dev || handed.st_ino != named.st_ino ||
        ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
        return failure("the keeper's lock was not handed on");
    int accepting = 0;
    socklen_t length = sizeof accepting;
    sockaddr_un bound{};
    socklen_t boundLength = sizeof bound;
    const auto expected = addressOf(socket);
    if (!listening || !expected ||
        ::getsockopt(listening.get(), SOL_SOCKET, SO_ACCEPTCONN, &accepting, &length) != 0 || !accepting ||
        ::getsockname(listening.get(), reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0 ||
        std::strncmp(bound.sun_path, expected->sun_path, sizeof bound.sun_path) != 0)
        return failure("the keeper's socket was not handed on");
    // handOn() cleared the close-on-exec flag to get here. Without it back, programs the keeper
    // starts would inherit the lock and keep it held after the keeper ended.
    for (int fd : {lock.get(), listening.get()}) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(listening.get(), F_SETFL, ::fcntl(listening.get(), F_GETFL) | O_NONBLOCK);
    KeeperChannel channel;
    channel.lock_ = std::move(lock);
    channel.listening_ = std::move(listening);
    channel.socket_ = socket;
    return channel;
}

std::pair<fs::UniqueFd, fs::UniqueFd> KeeperChannel::release() {
    // With the path cleared, the destructor leaves the socket file for the program that adopts it.
    socket_.clear();
    return {std::move(lock_), std::move(listening_)};
}

KeeperChannel::~KeeperChannel() { stopListening(); }

void KeeperChannel::stopListening() {
    // The socket goes before the lock: a start that finds the lock free finds no socket either.
    if (listening_ && !socket_.empty()) ::unlink(socket_.c_str());
    listening_.reset();
}

std::optional<KeptStart> KeeperChannel::receive(int connection) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid())
        return std::nullopt;
    // Keeps a peer that connects and sends nothing from holding up the keeper's main loop for
    // longer than 5 seconds.
    timeval wait{5, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string buffer(largestRequest, '\0');
    auto received = fs::receiveWithDescriptor(connection, std::as_writable_bytes(std::span(buffer)));
    // Owned at once, so that each return below closes the descriptor.
    fs::UniqueFd report = std::move(received.descriptor);
    if (received.size <= 0 || received.truncated) return std::nullopt;
    auto start = decode(std::string_view(buffer.data(), std::size_t(received.size)));
    if (!start) return std::nullopt;
    // Only a pipe can be a report.
    struct stat status {};
    if (report && (::fstat(report.get(), &status) != 0 || !S_ISFIFO(status.st_mode))) report.reset();
    start->report = std::move(report);
    return start;
}

void KeeperChannel::answer(int connection, HandedStart outcome) {
    const char word = outcome == HandedStart::taken ? takenAnswer : endingAnswer;
    (void)!::send(connection, &word, 1, MSG_NOSIGNAL);
}

namespace {

bool keeperHolds(const fsys::path& lock) {
    fs::UniqueFd fd(::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return false;
    // Only a refusal for a conflicting lock counts as held. A lock gained here goes when fd
    // closes.
    return ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

}  // namespace

bool awaitKeeperEnd(const fsys::path& lock) {
    fs::UniqueFd fd(::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // No lock file to open means no keeper to wait for.
    if (!fd) return true;
    const auto deadline = std::chrono::steady_clock::now() + keeperWait;
    while (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::flock(fd.get(), LOCK_UN);
    return true;
}

Expected<HandedStart> handToRunningKeeper(const fsys::path& socket, const fsys::path& lock, const KeptStart& start) {
    auto address = addressOf(socket);
    if (!address) return unexpected(address.error());
    fs::UniqueFd connection(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!connection) return unexpected(fs::systemError("socket", errno));
    const auto deadline = std::chrono::steady_clock::now() + keeperWait;
    while (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        // ENOENT and ECONNREFUSED are what a keeper that has its lock but does not listen yet
        // gives. They are worth retrying only while the lock is held; once it is free, nobody is
        // about to listen.
        if ((errno != ENOENT && errno != ECONNREFUSED && errno != EINTR) || std::chrono::steady_clock::now() >= deadline ||
            !keeperHolds(lock))
            return failure("the clone's keeper does not answer: " + std::string(std::strerror(errno)));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto text = encode(start);
    if (text.size() > largestRequest) return failure("the start is too large to hand over");
    if (!fs::sendWithDescriptor(connection.get(), std::as_bytes(std::span(text)), start.report.get()))
        return unexpected(fs::systemError(socket.string(), errno));
    pollfd answer{connection.get(), POLLIN, 0};
    char word = 0;
    int waited = 0;
    do {
        waited = ::poll(&answer, 1, int(std::chrono::milliseconds(keeperWait).count()));
    } while (waited < 0 && errno == EINTR);
    // A keeper that refuses a request closes the connection unanswered: poll then wakes and recv
    // gives no byte, a failure at once rather than after the 15 seconds.
    if (waited <= 0 || ::recv(connection.get(), &word, 1, 0) != 1 || (word != takenAnswer && word != endingAnswer))
        return failure("the clone's keeper did not take the start");
    return word == takenAnswer ? HandedStart::taken : HandedStart::keeperEnding;
}

}  // namespace velmar::tools
