#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Interface texts with arguments: the printf-style directives the tables use, filled in by
// our own formatter so that a text that does not match its arguments never crashes.
namespace velmar::app {

// One argument of a text: a text or a number.
struct TextArgument {
    std::variant<std::string, std::int64_t, std::uint64_t, double> value;

    TextArgument(std::string text) : value(std::move(text)) {}
    TextArgument(std::string_view text) : value(std::string(text)) {}
    TextArgument(const char* text) : value(std::string(text)) {}
    template <std::signed_integral T>
    TextArgument(T number) : value(static_cast<std::int64_t>(number)) {}
    template <std::unsigned_integral T>
        requires(!std::same_as<T, bool>)
    TextArgument(T number) : value(static_cast<std::uint64_t>(number)) {}
    TextArgument(double number) : value(number) {}
    TextArgument(bool) = delete;

    bool operator==(const TextArgument&) const = default;
};

using TextArguments = std::vector<TextArgument>;

// What one directive asks for.
enum class TextConversion {
    text,     // %@
    integer,  // %d %i %u, with the length modifiers h hh l ll q z j t
    decimal,  // %f, %.Nf
};

struct TextDirective {
    std::size_t argumentIndex;  // from 0: the running position, or N-1 of "%N$"
    TextConversion conversion;
    std::optional<int> precision;  // of "%.Nf"

    bool operator==(const TextDirective&) const = default;
};

// The directives of a format in the order they stand; "%%" and anything that is no
// directive of ours are not listed.
std::vector<TextDirective> textDirectives(std::string_view format);

// Fills in `format`: "%%" gives "%"; a directive takes its argument, a number given for
// "%@" is written in decimal, a text given for a number directive is written as it is, and
// a fraction given for "%d" loses its fractional part. A directive without an argument, or
// one we do not know, stays as written; unused arguments are ignored. Both interface
// languages write numbers alike: no digit grouping, "." before decimals.
std::string formatText(std::string_view format, const TextArguments& arguments);

// `text` with every "%" doubled, so that it reads as itself inside a format.
std::string escapedForFormat(std::string_view text);

}  // namespace velmar::app
