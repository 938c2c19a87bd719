#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "helper/protocol/Capabilities.h"
#include "helper/protocol/Failures.h"
#include "helper/protocol/Operations.h"
#include "platform/values/Bytes.h"
#include "platform/values/Uuid.h"

namespace velmar::protocol {

enum class HelperServiceState {
    ready,
    incompatible,  // shared vocabulary; the daemon always reports `ready`
};

template <>
struct WireNames<HelperServiceState> {
    static constexpr std::array<std::string_view, 2> names{"ready", "incompatible"};
};

inline constexpr char helperVersion[] = "1.0.0";

struct HelperStatusResponse {
    std::string version{};
    std::optional<std::int64_t> buildNumber{};
    std::int64_t protocolVersion = 0;
    HelperServiceState state = HelperServiceState::ready;
    std::optional<std::vector<HelperOperation>> supportedOperations{};
    std::optional<std::vector<HelperCapability>> capabilities{};

    bool operator==(const HelperStatusResponse&) const = default;

    Json toJson() const;
    static HelperStatusResponse fromJson(const Json& value);
};

// Checks the daemon's installed files.
using InstallationCheck = std::function<Expected<void, HelperInstallationIntegrityError>()>;

inline constexpr char incompleteInstallationMessage[] = "本地组件安装不完整。";

// The status reply for a request of `protocolVersion` (one that passed validation): the
// operations and capabilities of that version, or `helperVersionIncompatible` when the
// installation check fails.
Expected<HelperStatusResponse, HelperFailure> assembleStatusResponse(std::int64_t protocolVersion,
                                                                     const InstallationCheck& verifyInstallation,
                                                                     std::optional<std::int64_t> buildNumber);

// The same reply already encoded: what it lists does not change while the daemon runs, so
// each supported version's reply, and the success envelope that carries it, are encoded once
// when this is made; the installation check runs on every call.
class EncodedStatusReplies {
public:
    explicit EncodedStatusReplies(std::optional<std::int64_t> buildNumber);

    // The encoded status reply.
    Expected<Bytes, HelperFailure> reply(std::int64_t protocolVersion, const InstallationCheck& verifyInstallation) const;

    // The encoded success envelope of version `protocolVersion` answering request
    // `requestID` with the status reply: the bytes the canonical writer gives for it, made
    // from the envelope written once with only the identifier filled in.
    Expected<Bytes, HelperFailure> successEnvelope(std::int64_t protocolVersion, const Uuid& requestID,
                                                   const InstallationCheck& verifyInstallation) const;

private:
    struct Encoded {
        Bytes reply;
        Bytes envelope;  // with a placeholder identifier at `requestIDOffset`
        std::size_t requestIDOffset = 0;
    };

    Expected<Encoded, HelperFailure> encoded(std::int64_t protocolVersion) const;

    std::optional<std::int64_t> buildNumber_;
    std::map<std::int64_t, Encoded> encoded_;  // not changed once made, so read without a lock
};

}  // namespace velmar::protocol
