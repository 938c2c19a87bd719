#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmar::protocol {

// Largest message of the wire protocol, inclusive: requests, payloads, responses, progress
// updates and the clone engine's files.
inline constexpr std::size_t maximumMessageByteCount = 16'777'216;

// Why a wire message could not be accepted or produced.
struct HelperProtocolError {
    enum class Kind {
        unsupportedVersion,  // `version` holds the offending protocol version
        messageTooLarge,
        invalidPayload,
    };

    Kind kind = Kind::invalidPayload;
    std::int64_t version = 0;

    static HelperProtocolError unsupportedVersion(std::int64_t version) { return {Kind::unsupportedVersion, version}; }
    static HelperProtocolError messageTooLarge() { return {Kind::messageTooLarge, 0}; }
    static HelperProtocolError invalidPayload() { return {Kind::invalidPayload, 0}; }

    bool operator==(const HelperProtocolError& other) const {
        return kind == other.kind && (kind != Kind::unsupportedVersion || version == other.version);
    }

    // For logs and test output.
    std::string description() const;
};

}  // namespace velmar::protocol
