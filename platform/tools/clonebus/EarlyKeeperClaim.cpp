/*
 * Carries a claimed keeper's channel and its running bus across an exec as two command-line
 * arguments. make() gathers both, handOn() turns them into number pairs just before the exec, and
 * takeOver() in the new program parses the pairs and adopts what they name. The pairs are lock and
 * socket, then bus process and address pipe, and both sides must keep that order.
 */
#include "platform/tools/clonebus/EarlyKeeperClaim.h"

#include <fcntl.h>

#include "platform/values/WholeNumber.h"

namespace velmar::tools {

namespace {

// "A,B": two numbers.
std::optional<std::pair<int, int>> numberPair(std::string_view text) {
    // "7,9" gives 7 and 9; "7" has no comma and "-1,9" has a negative number, so both give none.
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const auto first = wholeNumberOf<int>(text.substr(0, comma));
    const auto second = wholeNumberOf<int>(text.substr(comma + 1));
    if (!first || !second || *first < 0 || *second < 0) return std::nullopt;
    return std::pair(*first, *second);
}

std::string numberPairText(int first, int second) { return std::to_string(first) + "," + std::to_string(second); }

}  // namespace

std::optional<EarlyKeeperClaim> EarlyKeeperClaim::make(const CloneRuntime& runtime,
                                                       const std::vector<std::string>& environment) {
    auto claimed = KeeperChannel::claim(runtime.keeperLock(), runtime.keeperSocket());
    if (!claimed || !*claimed) return std::nullopt;
    auto bus = CloneSessionBus::start(environment, runtime.busSocket().string());
    // Returning here destroys the claim, which removes its socket and frees the lock, so that the
    // keeper can claim anew.
    if (!bus) return std::nullopt;
    return EarlyKeeperClaim{std::move(**claimed), std::move(*bus)};
}

std::vector<std::string> EarlyKeeperClaim::handOn() {
    auto [lock, listening] = channel.release();
    auto [pid, addressPipe] = bus.release();
    // Left open for the keeper's program: its exec follows.
    for (int fd : {lock.get(), listening.get(), addressPipe.get()}) ::fcntl(fd, F_SETFD, 0);
    return {claimOption, numberPairText(lock.release(), listening.release()), busOption,
            numberPairText(pid, addressPipe.release())};
}

Expected<EarlyKeeperClaim> EarlyKeeperClaim::takeOver(const CloneRuntime& runtime, std::string_view claim,
                                                      std::string_view bus) {
    const auto claimFds = numberPair(claim);
    const auto busNumbers = numberPair(bus);
    if (!claimFds || !busNumbers) return failure("the keeper's claim was handed on unreadably");
    auto channel = KeeperChannel::adopt(fs::UniqueFd(claimFds->first), fs::UniqueFd(claimFds->second),
                                        runtime.keeperLock(), runtime.keeperSocket());
    auto adopted = CloneSessionBus::adopt(busNumbers->first, fs::UniqueFd(busNumbers->second));
    if (!channel || !adopted) {
        // A bus adopted without its channel would have no keeper, so it is stopped before the
        // error is returned.
        if (adopted) adopted->stop();
        return unexpected(channel ? adopted.error() : channel.error());
    }
    return EarlyKeeperClaim{std::move(*channel), std::move(*adopted)};
}

}  // namespace velmar::tools
