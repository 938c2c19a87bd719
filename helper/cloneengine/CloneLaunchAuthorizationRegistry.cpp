/*
 * Hands out random launch tokens and trades each one back for the instruction stored under it.
 * issue() files a record with the user, the launcher's resolved path and the expiry time in a map
 * in memory; redeem() checks the caller against it and removes it on success, and revoke() drops
 * it early. The clock and the token source come in through the constructor. The lock guards the
 * map alone: tokens, times and paths are worked out before it is taken.
 */
#include "helper/cloneengine/CloneLaunchAuthorizationRegistry.h"

#include <system_error>

#include "platform/values/Base64.h"
#include "platform/values/SecureRandom.h"

namespace velmar::helper {

namespace {

constexpr std::size_t tokenByteCount = 32;

// The path as the kernel reports a running program's: links resolved. A path that cannot
// be resolved (the file is gone) keeps its lexical form, which then matches nothing
// resolved through a link.
std::string resolvedExecutablePath(const std::filesystem::path& path) {
    std::error_code error;
    auto resolved = std::filesystem::canonical(path, error);
    if (!error) return resolved.string();
    auto lexical = path.lexically_normal();
    // lexically_normal keeps a trailing slash, which leaves the last part empty: "/a/b/../c/"
    // becomes "/a/c/", and "/a/c" here. The root itself stays "/".
    if (!lexical.has_filename() && lexical.has_parent_path() && lexical != lexical.root_path())
        lexical = lexical.parent_path();
    return lexical.string();
}

}  // namespace

std::string_view describe(CloneLaunchAuthorizationError error) {
    switch (error) {
        case CloneLaunchAuthorizationError::tokenGenerationFailed:
            return "the secure random source could not make a launch token";
        case CloneLaunchAuthorizationError::invalidTimeToLive:
            return "a launch token needs a positive lifetime";
    }
    return "launch authorization failed";
}

CloneLaunchAuthorizationRegistry::CloneLaunchAuthorizationRegistry()
    : CloneLaunchAuthorizationRegistry([] { return std::chrono::system_clock::now(); }, makeRandomToken) {}

CloneLaunchAuthorizationRegistry::CloneLaunchAuthorizationRegistry(Clock now, TokenSource randomToken)
    : now_(std::move(now)), randomToken_(std::move(randomToken)) {}

Expected<std::string, CloneLaunchAuthorizationError> CloneLaunchAuthorizationRegistry::makeRandomToken() {
    return makeRandomTokenFrom(kernelRandomSource);
}

Expected<std::string, CloneLaunchAuthorizationError> CloneLaunchAuthorizationRegistry::makeRandomTokenFrom(
    const RandomSource& source) {
    // A failing source fails this launch only; the daemon serves on.
    auto bytes = readSecureRandom(tokenByteCount, source);
    if (!bytes) return unexpected(CloneLaunchAuthorizationError::tokenGenerationFailed);
    return base64::encode(*bytes);
}

Expected<std::string, CloneLaunchAuthorizationError> CloneLaunchAuthorizationRegistry::issue(
    protocol::CloneLaunchInstruction instruction, uid_t userID, const std::filesystem::path& gatekeeperExecutablePath,
    std::chrono::system_clock::duration timeToLive) {
    // A lifetime of zero is refused as well: its record would count as expired at the very moment
    // of issue.
    if (timeToLive <= std::chrono::system_clock::duration::zero())
        return unexpected(CloneLaunchAuthorizationError::invalidTimeToLive);
    auto token = randomToken_();
    if (!token) return token;

    const auto now = now_();
    Record record{std::move(instruction), userID, resolvedExecutablePath(gatekeeperExecutablePath), now + timeToLive};

    std::lock_guard guard(lock_);
    // redeem() removes only the record it is asked for, so this sweep is what clears expired
    // tokens that nobody came back for.
    std::erase_if(records_, [&](const auto& entry) { return entry.second.expiresAt <= now; });
    records_.insert_or_assign(*token, std::move(record));
    return token;
}

std::optional<protocol::CloneLaunchInstruction> CloneLaunchAuthorizationRegistry::redeem(
    const std::string& token, uid_t userID, const std::filesystem::path& callerExecutablePath) {
    const auto now = now_();
    const auto callerPath = resolvedExecutablePath(callerExecutablePath);

    // Lookup, checks and removal share one hold of the lock, so two callers with the same token
    // cannot both receive the instruction.
    std::lock_guard guard(lock_);
    auto found = records_.find(token);
    if (found == records_.end()) return std::nullopt;
    const Record& record = found->second;
    // Expiry is tested before the caller, so an expired record goes whoever presents its token.
    if (record.expiresAt <= now) {
        records_.erase(found);
        return std::nullopt;
    }
    if (record.userID != userID || record.gatekeeperExecutablePath != callerPath) return std::nullopt;
    // Moved out before the erase, which destroys the record and leaves `record` dangling.
    auto instruction = std::move(found->second.instruction);
    records_.erase(found);
    return instruction;
}

void CloneLaunchAuthorizationRegistry::revoke(const std::string& token) {
    std::lock_guard guard(lock_);
    records_.erase(token);
}

}  // namespace velmar::helper
