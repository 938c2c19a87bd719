// The XML form as Debian's libplist writes it, byte for byte: signatures and stored files
// written before keep the same text. Written here so that the programs started in every
// clone creation link no shared library for it.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>
#include <string>
#include <string_view>

#include "platform/plist/PropertyList.h"
#include "platform/values/Base64.h"
#include "platform/values/Try.h"

namespace velmar::plist {

namespace {

// Ends with the <plist> tag open; toXml adds the footer that closes it.
constexpr std::string_view header =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";
constexpr std::string_view footer = "</plist>\n";

// Bounded recursion: a value too deep to write is refused.
constexpr int maximumDepth = ReadLimits{}.maximumDepth;

// Data lines are indented by at most this many tabs, and each tab takes eight characters
// from a line of 76.
constexpr int maximumDataIndent = 8;
// At depth 3 a line holds 76 - 24 = 52 characters; from depth 8 on it stays at 12. Every such
// width is a multiple of 4, so a line break never splits a base64 group.
constexpr std::size_t dataLineWidth = 76;

// write() and the writeItem overloads call each other down the tree, all appending to out_. After
// a failure out_ holds a partial text, which must not be used.
class XmlWriter {
public:
    Status write(const Value& value, int depth) {
        // Checked before the value is visited, so a value at exactly maximumDepth is still written
        // and the recursion goes no further.
        if (depth > maximumDepth) return failure("The property list is nested too deeply.");
        return std::visit([&](const auto& item) { return writeItem(item, depth); }, value.storage);
    }

    // Moves the text out, so it has to be the last call on a writer.
    std::string take() { return std::move(out_); }
    void append(std::string_view text) { out_ += text; }

private:
    void indent(int depth) { out_.append(static_cast<std::size_t>(depth), '\t'); }

    // Texts end at their first NUL, as C strings do.
    void appendEscaped(const std::string& text) {
        // Quotes need no escape, since this text only goes between tags, never into an attribute.
        for (char c : std::string_view(text.c_str())) {
            switch (c) {
                case '&': out_ += "&amp;"; break;
                case '<': out_ += "&lt;"; break;
                case '>': out_ += "&gt;"; break;
                default: out_ += c;
            }
        }
    }

    // The content is written unescaped; callers pass only formatted numbers and dates, which hold
    // no markup characters.
    void element(int depth, std::string_view tag, std::string_view content) {
        indent(depth);
        out_ += '<';
        out_ += tag;
        out_ += '>';
        out_ += content;
        out_ += "</";
        out_ += tag;
        out_ += ">\n";
    }

    Status writeItem(const std::string& text, int depth) {
        indent(depth);
        out_ += "<string>";
        appendEscaped(text);
        out_ += "</string>\n";
        return {};
    }

    Status writeItem(std::int64_t number, int depth) {
        // The longest value, -9223372036854775808, takes 20 characters. to_chars adds no
        // terminating NUL, so the length comes from the end pointer.
        char digits[24];
        auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
        element(depth, "integer", std::string_view(digits, static_cast<std::size_t>(end - digits)));
        return {};
    }

    // Seventeen significant digits, the shortest exponent form where it is shorter; zero is
    // written "0.0".
    Status writeItem(double number, int depth) {
        if (!std::isfinite(number)) return failure("The property list holds a number that is not finite.");
        // Negative zero compares equal too, so it loses its sign.
        if (number == 0) {
            element(depth, "real", "0.0");
            return {};
        }
        char digits[40];
        // Seventeen digits are enough to read the same double back, so 0.1 becomes
        // 0.10000000000000001. to_chars ignores the locale, so the decimal point is always a dot.
        auto end = std::to_chars(digits, digits + sizeof digits, number, std::chars_format::general, 17).ptr;
        element(depth, "real", std::string_view(digits, static_cast<std::size_t>(end - digits)));
        return {};
    }

    Status writeItem(bool flag, int depth) {
        indent(depth);
        out_ += flag ? "<true/>\n" : "<false/>\n";
        return {};
    }

    // Whole seconds, the fraction cut off toward zero.
    Status writeItem(const Timestamp& date, int depth) {
        // The floor serves only the range check, which keeps dates within a signed 32-bit count of
        // seconds. The text uses the truncated value: -0.5 is checked as -1 but written as second
        // 0.
        const double seconds = std::floor(date.secondsSinceReferenceDate);
        if (seconds < std::numeric_limits<std::int32_t>::min() || seconds > std::numeric_limits<std::int32_t>::max())
            return failure("The property list holds a date out of range.");
        const auto whole = static_cast<std::int64_t>(std::trunc(date.secondsSinceReferenceDate));
        // Moves the count from the property list's reference date to the Unix epoch, which
        // gmtime_r expects.
        const auto unix = static_cast<std::time_t>(whole + static_cast<std::int64_t>(Timestamp::unixOffset));
        std::tm civil{};
        if (!::gmtime_r(&unix, &civil)) return failure("The property list holds a date out of range.");
        char text[32];
        const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &civil);
        element(depth, "date", std::string_view(text, length));
        return {};
    }

    Status writeItem(const Bytes& data, int depth) {
        indent(depth);
        out_ += "<data>\n";
        const std::string encoded = base64::encode(data);
        const int lineIndent = std::min(depth, maximumDataIndent);
        // The indent is capped before this subtraction; without the cap a deep value would make
        // the unsigned width wrap around.
        const std::size_t width = dataLineWidth - 8 * static_cast<std::size_t>(lineIndent);
        for (std::size_t at = 0; at < encoded.size(); at += width) {
            indent(lineIndent);
            // append() stops at the end of the text, so the last line may be shorter. Empty data
            // skips the loop and leaves just the two tags.
            out_.append(encoded, at, width);
            out_ += '\n';
        }
        indent(depth);
        out_ += "</data>\n";
        return {};
    }

    Status writeItem(const Array& array, int depth) {
        indent(depth);
        if (array.empty()) {
            out_ += "<array/>\n";
            return {};
        }
        out_ += "<array>\n";
        // A failure in any element returns at once, leaving the array's end tag unwritten.
        for (const auto& element : array) VELMAR_TRY(write(element, depth + 1));
        indent(depth);
        out_ += "</array>\n";
        return {};
    }

    Status writeItem(const Dictionary& dictionary, int depth) {
        indent(depth);
        if (dictionary.empty()) {
            out_ += "<dict/>\n";
            return {};
        }
        out_ += "<dict>\n";
        for (const auto& [key, element] : dictionary) {
            // The key and its value are siblings, both one level below the dictionary.
            indent(depth + 1);
            out_ += "<key>";
            appendEscaped(key);
            out_ += "</key>\n";
            VELMAR_TRY(write(element, depth + 1));
        }
        indent(depth);
        out_ += "</dict>\n";
        return {};
    }

    std::string out_;
};

}  // namespace

Expected<std::string> toXml(const Value& value) {
    XmlWriter writer;
    writer.append(header);
    // The top value starts at depth 0, so it is not indented inside <plist>. If it cannot be
    // written, the error is returned and the partial text is dropped with the writer.
    VELMAR_TRY(writer.write(value, 0));
    writer.append(footer);
    return writer.take();
}

}  // namespace velmar::plist
