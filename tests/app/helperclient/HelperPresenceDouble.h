#pragma once

#include "app/helperclient/HelperPresence.h"

namespace velmar::app::testing {

// The daemon's presence as a test scripts it: whether a daemon listens, whether its program is
// installed, and its end when the test ends it.
class HelperPresenceDouble final : public HelperPresenceWatching {
public:
    bool listening = true;
    bool following = false;
    int follows = 0;
    bool programInstalled = true;

    bool follow() override {
        ++follows;
        following = listening;
        return following;
    }
    void stop() override { following = false; }
    bool isProgramInstalled() const override { return programInstalled; }

    // The daemon stops: nothing listens any more, and the one followed is heard of.
    void end() {
        listening = false;
        if (!following) return;
        following = false;
        emit ended();
    }
};

}  // namespace velmar::app::testing
