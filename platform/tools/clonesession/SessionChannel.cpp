/*
 * Exchanges requests and answers between a clone's start and the root side of its session, each as
 * one packet of NUL-separated words with any descriptors sent alongside. On the start's side,
 * bindOwnEntries and startOpener build a message and hand it to ask, which sends it and blocks for
 * one reply. On root's side, receive turns a packet into a SessionRequest and answer sends the
 * outcome back. Replies carry no identifier, so each request has to be answered before the next:
 * ask takes the next packet it gets as its own answer.
 */
#include "platform/tools/clonesession/SessionChannel.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "platform/fs/DescriptorPassing.h"
#include "platform/fs/FileOps.h"
#include "platform/values/NulSeparated.h"
#include "platform/values/WholeNumber.h"

namespace velmar::tools {

namespace {

constexpr char bindWord[] = "bind";
constexpr char openerWord[] = "opener";
constexpr char okWord[] = "ok";

std::span<const std::byte> bytesOf(const std::string& text) { return std::as_bytes(std::span(text.data(), text.size())); }

// The NUL goes before each further word, never after the last: "opener" with {"/run/x"} becomes
// "opener\0/run/x". An empty list leaves the first word alone.
std::string joined(std::string first, const std::vector<std::string>& rest) {
    for (const auto& word : rest) {
        first.push_back('\0');
        first += word;
    }
    return first;
}

}  // namespace

std::optional<SessionChannel> SessionChannel::inherited() {
    const char* value = std::getenv(sessionChannelVariable);
    if (!value) return std::nullopt;
    const auto number = wholeNumberOf<int>(value);
    ::unsetenv(sessionChannelVariable);
    // Numbers 0 to 2 are the standard streams and are not taken as a channel. The variable is gone
    // by now whatever the outcome, so no program started later sees it.
    if (!number || *number < 3) return std::nullopt;
    const int fd = *number;
    int type = 0;
    socklen_t length = sizeof type;
    // An inherited number may name some other descriptor. Only a SOCK_SEQPACKET socket keeps the
    // packet boundaries on which one packet per request rests.
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET) return std::nullopt;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // Ownership begins only here; the earlier returns leave the descriptor open, as it may belong
    // to something else.
    return SessionChannel(fs::UniqueFd(fd));
}

Status SessionChannel::ask(const std::string& message, const std::vector<int>& descriptors) const {
    if (message.size() > largestMessage) return failure("the request to the session's starter is too large", E2BIG);
    if (!fs::sendWithDescriptors(fd_.get(), bytesOf(message), descriptors))
        return unexpected(fs::systemError("the session's starter", errno ? errno : EPIPE));
    std::array<std::byte, 4096> buffer{};
    auto received = fs::receiveWithDescriptors(fd_.get(), buffer);
    // Zero means the other end closed and a negative size a failed read; the start treats both as
    // no answer.
    if (received.size <= 0) return failure("the session's starter ended without an answer", EPIPE);
    const auto words = nulSeparated(std::string_view(reinterpret_cast<const char*>(buffer.data()), std::size_t(received.size)));
    // Success is exactly the one word "ok". A refusal is "error" and then its message, so the
    // second word is what the user gets to read.
    if (words.size() == 1 && words[0] == okWord) return {};
    return failure(words.size() >= 2 ? words[1] : "the session's starter refused the request");
}

std::vector<std::string> OwnEntriesRequest::words() const {
    // The count marks where the bound names end: bound {".vim"} and pointed {".vim", ".gimp"} give
    // "1", ".vim", ".vim", ".gimp".
    std::vector<std::string> words{std::to_string(bound.size())};
    words.insert(words.end(), bound.begin(), bound.end());
    words.insert(words.end(), pointed.begin(), pointed.end());
    return words;
}

Expected<OwnEntriesRequest> OwnEntriesRequest::of(const std::vector<std::string>& words) {
    const auto count = words.empty() ? std::nullopt : wholeNumberOf<std::size_t>(words.front());
    // An empty list yields no count, so size() - 1 is computed only with at least one word and
    // cannot wrap. A count equal to the remaining words passes here and leaves the pointed names
    // empty.
    if (!count || *count > words.size() - 1) return failure("not a request of the clone's own home entries", EINVAL);
    OwnEntriesRequest request;
    request.bound.assign(words.begin() + 1, words.begin() + 1 + static_cast<std::ptrdiff_t>(*count));
    request.pointed.assign(words.begin() + 1 + static_cast<std::ptrdiff_t>(*count), words.end());
    for (const auto& name : request.bound)
        if (std::ranges::find(request.pointed, name) == request.pointed.end())
            return failure("~/" + name + " is bound without being the clone's", EINVAL);
    return request;
}

Status SessionChannel::bindOwnEntries(const OwnEntriesRequest& request) const {
    const auto message = joined(bindWord, request.words());
    // ask checks the same limit, but here the error can say how many entries were too many.
    if (message.size() > largestMessage)
        return failure("the program keeps more entries of its own in the home (" + std::to_string(request.pointed.size()) +
                           ") than a clone's start can carry",
                       E2BIG);
    return ask(message, {});
}

Status SessionChannel::startOpener(int listeningFd, int keeperPidfd, const std::string& record) const {
    // The order of the two descriptors is part of the protocol: receive checks that there are two,
    // not which is which.
    return ask(joined(openerWord, {record}), {listeningFd, keeperPidfd});
}

Expected<std::optional<SessionRequest>> SessionChannel::receive(int fd) {
    std::vector<std::byte> buffer(largestMessage + 1);
    auto received = fs::receiveWithDescriptors(fd, buffer);
    if (received.size < 0) return unexpected(fs::systemError("the session's channel", received.error));
    // A closed channel is an empty optional rather than an error, so the caller can tell a normal
    // end from a failure.
    if (received.size == 0) return std::optional<SessionRequest>();
    if (received.truncated) return failure("a request too large", E2BIG);
    auto words = nulSeparated(std::string_view(reinterpret_cast<const char*>(buffer.data()), std::size_t(received.size)));
    SessionRequest request;
    // The descriptors must fit the kind: none for a bind, exactly two for an opener along with its
    // single record word. Any other combination is refused.
    if (words.front() == bindWord && received.descriptors.empty()) {
        request.kind = SessionRequest::Kind::bindOwnEntries;
    } else if (words.front() == openerWord && words.size() == 2 && received.descriptors.size() == 2) {
        request.kind = SessionRequest::Kind::startOpener;
    } else {
        return failure("not a request of a clone's start", EINVAL);
    }
    // The leading word now lives in the kind. For a bind the rest is what OwnEntriesRequest::of
    // reads, and it has not been checked here.
    request.words.assign(words.begin() + 1, words.end());
    request.descriptors = std::move(received.descriptors);
    return std::optional<SessionRequest>(std::move(request));
}

void SessionChannel::answer(int fd, const Status& outcome) {
    const std::string message = outcome ? std::string(okWord) : joined("error", {outcome.error().message});
    fs::sendWithDescriptors(fd, bytesOf(message), {});
}

}  // namespace velmar::tools
