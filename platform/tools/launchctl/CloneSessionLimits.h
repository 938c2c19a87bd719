#pragma once

#include <chrono>
#include <cstddef>

// How far root's side of a clone's session (launchctl --clone-session) goes for the user: it
// serves the start's requests and waits for the start's `open` within one limit, and a user has
// only a few such sides at once. The daemon, which waits for launchctl, reads these too.
namespace velmar::tools {

// The whole of root's side of one start: the start's own wait for its program (20 seconds) fits
// in it, with room to prepare the session.
inline constexpr std::chrono::seconds sessionServingLimit{30};
// The requests a start makes: its own entries bound, then its opener started. More on one
// channel are not a start's.
inline constexpr std::size_t sessionRequestLimit = 4;
// Root's sides of sessions that one user may have at once.
inline constexpr std::size_t sessionServersPerUser = 8;

// launchctl's exit status for a start refused because the user has that many under way, and for
// a start whose `open` had not ended when the limit passed (it is left to go on).
inline constexpr int sessionServersBusyStatus = 75;
inline constexpr int startUnsettledStatus = 124;

}  // namespace velmar::tools
