/*
 * Sends one outcome as plain text over a socket, the word "bound" for success or else the
 * failure's message, with closing as the end mark. The reader gathers text until that close, so an
 * end closed untold reads as empty.
 */
#include "platform/tools/clonesession/OwnEntriesBound.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace velmar::tools {

namespace {

constexpr std::string_view boundWord = "bound";
constexpr std::size_t longestTold = 4096;

}  // namespace

void tellOwnEntriesBound(int fd, const Status& outcome) {
    const std::string told = outcome ? std::string(boundWord) : outcome.error().message.substr(0, longestTold);
    for (std::size_t written = 0; written < told.size();) {
        // MSG_NOSIGNAL turns a vanished reader into an error return instead of a SIGPIPE.
        const ssize_t wrote = ::send(fd, told.data() + written, told.size() - written, MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) break;
        written += std::size_t(wrote);
    }
    ::close(fd);
}

Status awaitOwnEntriesBound(int fd) {
    std::string told;
    char buffer[512];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || told.size() > longestTold) break;
        told.append(buffer, std::size_t(got));
    }
    ::close(fd);
    if (told == boundWord) return {};
    if (told.empty()) return failure("the clone's own home entries were not bound");
    return failure(told);
}

}  // namespace velmar::tools
