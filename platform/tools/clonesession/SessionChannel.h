#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/fs/UniqueFd.h"
#include "platform/values/Expected.h"

namespace velmar::tools {

// What a clone's start asks of the one who started its session as root (our launchctl), which
// only root may do: make the clone's own entries of the home its own in the session's mount
// namespace (the library that points its programs at them loaded by every program, its map, the
// folders both sides hold bound over the user's), and start the session's opener outside that
// namespace (see UserSession). The two
// talk over a socket pair whose end the start inherits, its number in `sessionChannelVariable`;
// root's side answers the requests a start makes, and closes its end once the start has them or
// its limit has passed (launchctl's serveSessionStart), whatever else holds the other end.
inline constexpr char sessionChannelVariable[] = "VELMAR_SESSION_CHANNEL_FD";

// The clone's own entries of the home: every name its programs are pointed at in its store, and
// those of them bound over the user's.
struct OwnEntriesRequest {
    std::vector<std::string> pointed;
    std::vector<std::string> bound;

    std::vector<std::string> words() const;
    // A request's words; an error for words that are none (a count that is not one, a bound name
    // not among the pointed).
    static Expected<OwnEntriesRequest> of(const std::vector<std::string>& words);
};

struct SessionRequest {
    enum class Kind { bindOwnEntries, startOpener };
    Kind kind = Kind::bindOwnEntries;
    // The entries' (OwnEntriesRequest::words); for the opener, the file that records the
    // session's own entries.
    std::vector<std::string> words;
    // For the opener: its listening socket and the keeper's pidfd.
    std::vector<fs::UniqueFd> descriptors;
};

class SessionChannel {
public:
    // The most a request carries: a start that names more of its own entries than that is refused.
    static constexpr std::size_t largestMessage = 65536;

    explicit SessionChannel(fs::UniqueFd fd) : fd_(std::move(fd)) {}

    // The end this process inherited, taken out of the environment variable's reach (it closes
    // on exec from now on); none without one.
    static std::optional<SessionChannel> inherited();

    int fd() const { return fd_.get(); }
    fs::UniqueFd release() { return std::move(fd_); }

    // The start's side: each asks and waits for the answer.
    Status bindOwnEntries(const OwnEntriesRequest& request) const;
    Status startOpener(int listeningFd, int keeperPidfd, const std::string& record) const;

    // Root's side: the next request; none once the other end is closed, an error for a request
    // that is none.
    static Expected<std::optional<SessionRequest>> receive(int fd);
    static void answer(int fd, const Status& outcome);

private:
    Status ask(const std::string& message, const std::vector<int>& descriptors) const;
    fs::UniqueFd fd_;
};

}  // namespace velmar::tools
