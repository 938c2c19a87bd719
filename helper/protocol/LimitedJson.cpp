/*
 * The value is written out in full before its length is measured, so the limit bounds the bytes
 * returned, not the memory used while writing.
 */
#include "helper/protocol/LimitedJson.h"

namespace velmar::protocol {

Expected<Bytes, HelperEncodingError> encodeJsonWithin(const Json& value, std::size_t limit) {
    auto text = json::writeCompact(value);
    if (!text) return unexpected(HelperEncodingError(text.error()));
    if (text->size() > limit) return unexpected(HelperEncodingError(HelperProtocolError::messageTooLarge()));
    return bytesOf(*text);
}

}  // namespace velmar::protocol
