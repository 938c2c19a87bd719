#pragma once

#include "app/helperclient/HelperPresence.h"

namespace velmar::app::testing {

// The daemon's presence as a test scripts it: whether a daemon listens, and its end when the
// test ends it.
class HelperPresenceDouble final : public HelperPresenceWatching {
public:
    bool listening = true;
    bool following = false;
    int follows = 0;

    bool follow() override {
        ++follows;
        following = listening;
        return following;
    }
    void stop() override { following = false; }

    // The daemon stops: nothing listens any more, and the one followed is heard of.
    void end() {
        listening = false;
        if (!following) return;
        following = false;
        emit ended();
    }
};

}  // namespace velmar::app::testing
