/*
 * Turns a printf-style format into text in one pass from left to right, without handing the format
 * or its arguments to printf as they stand. The shared walk finds each "%", has parseDirective
 * measure what follows, settles the argument index and passes the pieces to two callbacks.
 * textDirectives and formatText differ just in those callbacks, so both number arguments alike.
 * The type an argument holds, not the directive alone, decides how render writes it, which is why
 * a mismatch still gives text.
 */
#include "app/model/TextFormat.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace velmar::app {

namespace {

struct ParsedDirective {
    std::size_t length = 0;  // of the directive's text, from its "%"
    bool isPercent = false;
    std::optional<std::size_t> position;  // from "%N$", counted from 1
    std::optional<int> precision;
    std::optional<TextConversion> conversion;  // none: not one of ours
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of digits at `at`; no value when there is none or it is too large.
std::optional<std::size_t> digitsAt(std::string_view text, std::size_t& at) {
    std::size_t start = at;
    std::size_t number = 0;
    while (at < text.size() && isDigit(text[at])) {
        // Tested before the multiplication, so the number stays at or below 100000 * 10 + 9 =
        // 1000009 and cannot overflow. `at` has moved by then; a caller that wants to reread the
        // digits must restore it.
        if (number > 100000) return std::nullopt;
        number = number * 10 + static_cast<std::size_t>(text[at] - '0');
        ++at;
    }
    if (at == start) return std::nullopt;
    return number;
}

// The directive that starts with the "%" at `start`.
ParsedDirective parseDirective(std::string_view text, std::size_t start) {
    ParsedDirective directive;
    std::size_t at = start + 1;
    // The length covers just what was read so far, at least the "%", so walk still moves on and
    // formatText can copy that part unchanged.
    auto unknown = [&] {
        directive.length = at - start;
        directive.conversion.reset();
        return directive;
    };
    if (at >= text.size()) return unknown();
    if (text[at] == '%') {
        directive.isPercent = true;
        directive.length = 2;
        return directive;
    }
    // Digits are a position only when "$" follows. Otherwise reading goes back to them: "%5d" then
    // takes "5" as its conversion, which is unknown, and "d" follows as plain text, so the whole
    // comes out as written.
    std::size_t afterPercent = at;
    if (auto number = digitsAt(text, at); number && at < text.size() && text[at] == '$') {
        directive.position = *number;
        ++at;
    } else {
        at = afterPercent;
    }
    if (at < text.size() && text[at] == '.') {
        ++at;
        auto precision = digitsAt(text, at).value_or(0);  // "%.f" is "%.0f"
        if (precision > 64) return unknown();
        directive.precision = static_cast<int>(precision);
    }
    // Length modifiers are skipped without effect, because the argument carries its own type:
    // "%lld" and "%d" ask for the same.
    while (at < text.size() && (text[at] == 'l' || text[at] == 'h' || text[at] == 'q' || text[at] == 'z' ||
                                text[at] == 'j' || text[at] == 't'))
        ++at;
    if (at >= text.size()) return unknown();
    char conversion = text[at++];
    directive.length = at - start;
    switch (conversion) {
        case '@': directive.conversion = TextConversion::text; break;
        case 'd':
        case 'i':
        case 'u': directive.conversion = TextConversion::integer; break;
        case 'f': directive.conversion = TextConversion::decimal; break;
        default: directive.conversion.reset();
    }
    // Positions count from 1. For "%0$d" the subtraction in walk would wrap round to a huge index,
    // so it is treated as unknown.
    if (directive.position == 0u) directive.conversion.reset();
    return directive;
}

// For a double, to_chars gives the shortest text that reads back as the same value: 0.1 becomes
// "0.1". The buffer holds the longest 64-bit integer, 20 characters, and any such double.
template <class Number>
std::string decimalText(Number number) {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    return std::string(buffer, result.ptr);
}

// snprintf returns the length it needs even when the buffer is too small, so a second call can use
// the exact size. The extra character is room for the terminator, which pop_back then takes off.
std::string fixedText(double number, int precision) {
    char buffer[400];
    int written = std::snprintf(buffer, sizeof buffer, "%.*f", precision, number);
    if (written < 0) return {};
    if (static_cast<std::size_t>(written) < sizeof buffer) return std::string(buffer, static_cast<std::size_t>(written));
    std::string large(static_cast<std::size_t>(written) + 1, '\0');
    std::snprintf(large.data(), large.size(), "%.*f", precision, number);
    large.pop_back();
    return large;
}

// Cuts towards zero: 2.7 gives "2" and -2.7 gives "-2". Infinities and NaN have no whole part and
// are written by name.
std::string integerText(double number) {
    if (!std::isfinite(number)) return decimalText(number);
    double whole = std::trunc(number);
    // Converting a double outside the int64 range is undefined, so the bounds lie just inside it
    // (about 9.22e18). 1e19 is written through fixedText instead.
    if (whole >= -9.2e18 && whole <= 9.2e18) return decimalText(static_cast<std::int64_t>(whole));
    return fixedText(whole, 0);
}

std::string render(const TextArgument& argument, TextConversion conversion, std::optional<int> precision) {
    return std::visit(
        [&](const auto& value) -> std::string {
            using Value = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Value, std::string>) {
                return value;
            } else if constexpr (std::is_same_v<Value, double>) {
                if (conversion == TextConversion::decimal) return fixedText(value, precision.value_or(6));
                if (conversion == TextConversion::integer) return integerText(value);
                return decimalText(value);
            } else {
                // A whole number can fill a decimal directive: 3 for "%.2f" gives "3.00", and for
                // "%f", with the default of six places, "3.000000".
                if (conversion == TextConversion::decimal)
                    return fixedText(static_cast<double>(value), precision.value_or(6));
                return decimalText(value);
            }
        },
        argument.value);
}

// Walks the directives of `format`, handing each to `visit` with its argument index
// (none for "%%") and the text between them to `literal`.
template <class Literal, class Visit>
void walk(std::string_view format, Literal literal, Visit visit) {
    // Counts only directives without a position of their own, so "%2$@ %@" gets the indexes 1 and
    // 0. "%%" and unknown directives use up no argument.
    std::size_t next = 0;
    std::size_t at = 0;
    while (at < format.size()) {
        std::size_t percent = format.find('%', at);
        if (percent == std::string_view::npos) break;
        literal(format.substr(at, percent - at));
        ParsedDirective directive = parseDirective(format, percent);
        std::optional<std::size_t> index;
        if (!directive.isPercent && directive.conversion)
            index = directive.position ? *directive.position - 1 : next++;
        visit(directive, index, format.substr(percent, directive.length));
        at = percent + directive.length;
    }
    literal(format.substr(at));
}

}  // namespace

std::vector<TextDirective> textDirectives(std::string_view format) {
    std::vector<TextDirective> directives;
    walk(
        format, [](std::string_view) {},
        [&](const ParsedDirective& directive, std::optional<std::size_t> index, std::string_view) {
            // walk gives an index only when there is a conversion, so reading the conversion here
            // is valid.
            if (index) directives.push_back({*index, *directive.conversion, directive.precision});
        });
    return directives;
}

std::string formatText(std::string_view format, const TextArguments& arguments) {
    std::string out;
    out.reserve(format.size());
    walk(
        format, [&](std::string_view text) { out += text; },
        [&](const ParsedDirective& directive, std::optional<std::size_t> index, std::string_view written) {
            if (directive.isPercent) {
                out += '%';
            } else if (index && *index < arguments.size()) {
                out += render(arguments[*index], *directive.conversion, directive.precision);
            } else {
                out += written;
            }
        });
    return out;
}

// "50%" becomes "50%%", which formatText turns back into "50%".
std::string escapedForFormat(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '%') out += '%';
        out += c;
    }
    return out;
}

}  // namespace velmar::app
