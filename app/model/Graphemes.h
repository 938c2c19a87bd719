#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// User-perceived characters (extended grapheme clusters) of UTF-8 text: an emoji with its
// modifiers or joined parts, a flag, a letter with its combining marks each count once.
namespace velmar::app {

std::size_t graphemeCount(std::string_view text);

// The first `count` user-perceived characters of `text`.
std::string graphemePrefix(std::string_view text, std::size_t count);

}  // namespace velmar::app
