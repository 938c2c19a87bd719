/*
 * Turns a protocol error into a short English text, in which only an unsupported version shows its
 * number, as in "unsupported protocol version 7".
 */
#include "helper/protocol/ProtocolError.h"

namespace velmar::protocol {

std::string HelperProtocolError::description() const {
    switch (kind) {
        case Kind::unsupportedVersion: return "unsupported protocol version " + std::to_string(version);
        case Kind::messageTooLarge: return "message too large";
        case Kind::invalidPayload: return "invalid payload";
    }
    return "protocol error";
}

}  // namespace velmar::protocol
