#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "tests/helper/race/agent/FolderSwapper.h"

// The second process of the race agent: it swaps the user's folders while the first one's
// requests run, at the moments the timing of the round names.
namespace velmar::race {

enum class Timing : std::uint8_t {
    calm,    // no swaps
    stages,  // on each progress frame
    tools,   // on each process of the daemon's appearing or ending
    tight,   // all the time
};

std::string_view nameOf(Timing timing);
std::optional<Timing> timingNamed(std::string_view name);

// What the requesting process tells the swapper, one message a write (well below PIPE_BUF).
struct SwapperMessage {
    enum class Kind : std::uint8_t { round, begin, stage, end, quit };
    Kind kind = Kind::quit;
    Timing timing = Timing::calm;  // of a round
    std::uint32_t request = 0;  // of a round: the latest event its requests' first swap may wait for
    char shortID[32] = {};  // of a request that begins
};

// Runs until the quit message (or the end of the pipe), answering each begin with one byte on
// `answersFd` once nothing is swapped any more, so that every request starts on the user's own
// folders. Then it puts every folder back and prints its log ("log WALL_CLOCK_NS REQUEST WHAT
// DETAIL", WHAT being swap or restore with the folder's path, or stage or tools with the count
// of events in the request), "swaps TIMING N" and "events TIMING N" for each timing, and
// "misplaced PATH" for every folder it could not put back. Gives the exit status.
int runSwapper(int messagesFd, int answersFd, pid_t daemon, FolderSwapper& swapper);

}  // namespace velmar::race
