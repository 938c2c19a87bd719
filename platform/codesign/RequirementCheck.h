#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <tuple>

#include "platform/codesign/CodeFingerprint.h"
#include "platform/codesign/Requirement.h"
#include "platform/codesign/SigningInfo.h"
#include "platform/codesign/TrustAnchors.h"
#include "platform/codesign/WatchedTrustAnchors.h"
#include "platform/fs/FileOps.h"
#include "platform/values/Expected.h"

namespace velmar::codesign {

// The code a running program belongs to: the enclosing ".app" bundle when the executable lies
// in its "Contents/MacOS" folder, else the executable itself.
std::filesystem::path codeLocationForExecutable(const std::filesystem::path& executable);

// Verifies the code (deep and strict) and tests the requirement against what its signature
// says. A requirement that does not compile is never satisfied. The error says why.
Status satisfiesRequirement(const std::filesystem::path& code, std::string_view requirementText,
                            const TrustAnchors& anchors);
// The same for signing information already verified.
Status satisfiesRequirement(const SigningInfo& info, std::string_view requirementText);
Status satisfiesRequirement(const SigningInfo& info, const Requirement& requirement);

// The check a service makes of each caller before it delivers anything.
class CodeRequirementChecking {
public:
    virtual ~CodeRequirementChecking() = default;

    // Whether the program at `executable` (as the transport resolved it for the peer process)
    // satisfies the requirement. `runningIdentity`, when given, is the identity of the file the
    // process runs: a different file at that path now is refused.
    virtual Status checkExecutable(const std::filesystem::path& executable,
                                   std::optional<fs::FileIdentity> runningIdentity = std::nullopt) = 0;
};

// Keeps the answer of each successful check, keyed by the executable's device, inode and change
// time, so that a program that connects again is not hashed again. A kept answer is used only
// while nothing that verification read has changed (the fingerprint) and the trust anchors
// are the same (parsed again only once their folder changes); failures are never kept.
// Thread-safe.
class CachingCodeRequirementChecker final : public CodeRequirementChecking {
public:
    CachingCodeRequirementChecker(Requirement requirement, std::filesystem::path anchorsFolder);

    Status checkExecutable(const std::filesystem::path& executable,
                           std::optional<fs::FileIdentity> runningIdentity = std::nullopt) override;

private:
    using Key = std::tuple<dev_t, ino_t, std::int64_t, std::uint32_t>;
    struct Entry {
        CodeFingerprint fingerprint;
        Bytes anchorsDigest;
    };
    static constexpr std::size_t capacity = 64;

    Requirement requirement_;
    WatchedTrustAnchors anchors_;
    std::mutex mutex_;
    std::map<Key, std::shared_ptr<const Entry>> entries_;
};

}  // namespace velmar::codesign
