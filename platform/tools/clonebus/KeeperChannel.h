#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs/UniqueFd.h"
#include "platform/values/Expected.h"

namespace velmar::tools {

// A start of the clone's program: its command, its environment, and the start's report (its
// pipe's end, or none) with whether the program hands it on (a runner of ours) or it ends at
// the program's start.
struct KeptStart {
    std::vector<std::string> command;
    std::vector<std::string> environment;
    fs::UniqueFd report;
    bool programReports = false;
    // A start from outside the clone (the user's Open): while the clone's program runs, it
    // brings the program's window forward rather than starting it again.
    bool bringsForward = false;
};

// What a running keeper made of a start handed to it.
enum class HandedStart {
    taken,
    // The keeper's program has ended and the keeper is ending its session: the start makes a
    // session of its own once the keeper is gone.
    keeperEnding,
};

// The one keeper of a clone: the first start of a clone takes its lock and keeps the clone's
// session (its bus) for as long as the clone runs; a later start finds the lock held and hands
// its program to that keeper through the keeper's socket, so that the program starts in the
// session already there (a program that runs once per user hands its second start to the
// clone's own instance). Only a process of this user is heard.
class KeeperChannel {
public:
    // Takes the lock; none when another keeper holds it.
    static Expected<std::optional<KeeperChannel>> claim(const std::filesystem::path& lock,
                                                        const std::filesystem::path& socket);
    // A claim handed across an exec: the lock of `lockFile`, held, and the socket listening at
    // `socket`.
    static Expected<KeeperChannel> adopt(fs::UniqueFd lock, fs::UniqueFd listening, const std::filesystem::path& lockFile,
                                         const std::filesystem::path& socket);
    // Gives the claim's descriptors up, lock and socket, still held and listening, for another
    // program to adopt.
    std::pair<fs::UniqueFd, fs::UniqueFd> release();

    KeeperChannel(KeeperChannel&&) = default;
    KeeperChannel& operator=(KeeperChannel&&) = default;
    // Closes the socket and gives the lock up.
    ~KeeperChannel();

    // The listening socket, to be watched for starts.
    int listeningFd() const { return listening_.get(); }
    // Takes no start any more; the lock stays held until this is gone (the session's bus with it).
    void stopListening();

    // The start an accepted connection hands over (none from another user or a broken
    // request); the connection is answered once the start has been taken on.
    static std::optional<KeptStart> receive(int connection);
    static void answer(int connection, HandedStart outcome);

private:
    KeeperChannel() = default;
    fs::UniqueFd lock_;
    fs::UniqueFd listening_;
    std::filesystem::path socket_;
};

// Hands a start to the keeper that listens on `socket`, waiting a while for a keeper still
// starting to listen; fails when none answers, at once once no keeper holds `lock`.
Expected<HandedStart> handToRunningKeeper(const std::filesystem::path& socket, const std::filesystem::path& lock,
                                          const KeptStart& start);

// Waits (a while) until no keeper holds the lock.
bool awaitKeeperEnd(const std::filesystem::path& lock);

}  // namespace velmar::tools
