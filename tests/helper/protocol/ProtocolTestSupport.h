#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "helper/protocol/LimitedJson.h"

namespace velmar::protocol::testing {

inline Uuid uuid(std::string_view text) { return *Uuid::parse(text); }

// The wire text of a message; the test fails when it cannot be encoded.
template <JsonMessage T>
std::string wireText(const T& message) {
    auto bytes = encodeLimitedJSON(message);
    EXPECT_TRUE(bytes.hasValue()) << "message could not be encoded";
    return bytes ? textOf(*bytes) : std::string();
}

template <JsonMessage T>
Expected<T, HelperProtocolError> decodeText(std::string_view text) {
    return decodeLimitedJSON<T>(bytesOf(text));
}

}  // namespace velmar::protocol::testing
