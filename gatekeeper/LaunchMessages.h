#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

// The launcher's side of its one exchange, written and read in fixed buffers: the request
// with its token out, the daemon's reply in. The reader takes exactly the reply's shape
// (compact or not): an object with "protocolVersion", and optionally "instruction" and
// "failureMessage"; the instruction with "cloneID", "payloadExecutablePath", "arguments"
// and optionally "environment". Anything else (another key, a key twice, another type,
// malformed JSON or UTF-8, a NUL in a text, bytes after the object) is no instruction.
namespace velmar::gatekeeper {

inline constexpr std::size_t launchMessageCapacity = 65'536;
inline constexpr std::size_t maximumLaunchArguments = 1024;
inline constexpr std::size_t maximumLaunchEnvironment = 256;

// Writes {"protocolVersion":1,"token":"…"} into `out`; its length, or 0 when it does not fit.
std::size_t writeRedemptionRequest(std::string_view token, std::span<char> out);

// A granted instruction; its texts are views into the reader that read it.
struct GrantedLaunch {
    std::string_view cloneID;
    std::string_view payloadExecutablePath;
    std::pair<std::string_view, std::string_view> environment[maximumLaunchEnvironment];
    std::string_view arguments[maximumLaunchArguments];
    std::size_t argumentCount = 0;
    std::size_t environmentCount = 0;
};

class RedemptionReplyReader {
public:
    // Zero at compile time: a reader with static storage costs nothing at start.
    constexpr RedemptionReplyReader() : texts_{}, granted_{} {}

    // The instruction of a reply of this protocol version; none for a refusal, another
    // version, or a reply that is not exactly of the reply's shape. Valid until the next read.
    const GrantedLaunch* read(std::span<const std::uint8_t> reply);

private:
    char texts_[launchMessageCapacity];  // unescaped texts never outgrow their JSON
    GrantedLaunch granted_;
};

}  // namespace velmar::gatekeeper
