#pragma once

#include <string>
#include <string_view>

namespace velmar::protocol {

// `text` without white space and line breaks at either end: the Unicode White_Space
// characters, so an ideographic space or a no-break space goes as well as " " and "\n".
// Trimming stops at a byte sequence that is not valid UTF-8.
std::string_view trimWhitespaceAndNewlines(std::string_view text);

// `text` with the ASCII capitals A-Z lower-cased and every other byte kept: identifiers are
// compared this way.
std::string asciiLowercased(std::string_view text);

}  // namespace velmar::protocol
