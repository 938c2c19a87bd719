#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/values/Bytes.h"

namespace velmar::base64 {

// Standard alphabet with "=" padding and no line breaks.
std::string encode(const std::uint8_t* data, std::size_t size);
inline std::string encode(const Bytes& bytes) { return encode(bytes.data(), bytes.size()); }
inline std::string encode(std::string_view text) {
    return encode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Strict: the length is a multiple of four, only the standard alphabet, at most two "="
// and only at the end, no white space. Anything else gives no value.
std::optional<Bytes> decode(std::string_view text);

}  // namespace velmar::base64
