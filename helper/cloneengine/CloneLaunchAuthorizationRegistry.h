#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "helper/protocol/LauncherMessages.h"
#include "platform/values/Expected.h"
#include "platform/values/SecureRandom.h"

namespace velmar::helper {

enum class CloneLaunchAuthorizationError {
    tokenGenerationFailed,
    invalidTimeToLive,  // not positive
};

// Text for a failure's detail.
std::string_view describe(CloneLaunchAuthorizationError error);

// One-time launch tokens: a clone's launch issues one bound to the user and to the launcher
// inside that clone; the launcher redeems it once, within its lifetime, for the launch
// instruction. Shared by the daemon's two listeners; nothing is kept on disk.
//
// Launcher paths are compared resolved (symbolic links followed, "." and ".." gone): the
// redeeming launcher's path comes from the kernel, which always gives it resolved, while
// the issued one is built from the user's home folder, which may lead through a link.
class CloneLaunchAuthorizationRegistry {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    using TokenSource = std::function<Expected<std::string, CloneLaunchAuthorizationError>()>;

    struct Record {
        protocol::CloneLaunchInstruction instruction;
        uid_t userID = 0;
        std::string gatekeeperExecutablePath;  // resolved
        std::chrono::system_clock::time_point expiresAt;  // valid while now is earlier
    };

    static constexpr std::chrono::seconds launchTokenLifetime{15};

    // The system clock and makeRandomToken.
    CloneLaunchAuthorizationRegistry();
    CloneLaunchAuthorizationRegistry(Clock now, TokenSource randomToken);
    CloneLaunchAuthorizationRegistry(const CloneLaunchAuthorizationRegistry&) = delete;
    CloneLaunchAuthorizationRegistry& operator=(const CloneLaunchAuthorizationRegistry&) = delete;

    // 32 bytes of the system's secure random source in standard Base64 (44 characters);
    // `tokenGenerationFailed` when the source fails.
    static Expected<std::string, CloneLaunchAuthorizationError> makeRandomToken();
    static Expected<std::string, CloneLaunchAuthorizationError> makeRandomTokenFrom(const RandomSource& source);

    // Stores the instruction under a new token, dropping every expired record on the way.
    Expected<std::string, CloneLaunchAuthorizationError> issue(protocol::CloneLaunchInstruction instruction,
                                                               uid_t userID,
                                                               const std::filesystem::path& gatekeeperExecutablePath,
                                                               std::chrono::system_clock::duration timeToLive);

    // The instruction, once, for the right user and launcher before the token expires.
    // Whatever the reason for a refusal, the answer is the same; a refusal of a token that
    // is still valid (wrong user or launcher) leaves it for the right caller.
    std::optional<protocol::CloneLaunchInstruction> redeem(const std::string& token, uid_t userID,
                                                           const std::filesystem::path& callerExecutablePath);

    void revoke(const std::string& token);

private:
    const Clock now_;
    const TokenSource randomToken_;
    std::mutex lock_;
    std::map<std::string, Record> records_;
};

}  // namespace velmar::helper
