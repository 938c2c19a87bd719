/*
 * Builds the JSON request that carries the launch token and turns the daemon's reply into a
 * GrantedLaunch, all in fixed buffers. One cursor, StrictJson, walks the reply once from front to
 * back; readObject drives it and hands each key to a lambda that must consume exactly that key's
 * value. Strings are unescaped one after another into the reader's text buffer, and the granted
 * fields are views into it. A fault travels back through the callers as false, and whatever was
 * filled in by then is not handed out.
 */
#include "gatekeeper/LaunchMessages.h"

#include <cstring>

namespace velmar::gatekeeper {

namespace {

constexpr std::int64_t protocolVersion = 1;

// A cursor over the reply that fails for good at the first fault.
class StrictJson {
public:
    StrictJson(std::span<const std::uint8_t> bytes, char* texts, std::size_t capacity)
        : at_(bytes.data()), end_(bytes.data() + bytes.size()), texts_(texts), capacity_(capacity) {}

    bool failed() const { return failed_; }
    bool fail() {
        failed_ = true;
        return false;
    }

    void skipSpace() {
        while (at_ < end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) ++at_;
    }
    bool atEnd() {
        skipSpace();
        return at_ == end_;
    }
    // Moves on only when the character matches. A miss is no fault, so callers can probe for an
    // optional ']' or a further ','.
    bool take(char expected) {
        skipSpace();
        if (at_ < end_ && *at_ == static_cast<std::uint8_t>(expected)) {
            ++at_;
            return true;
        }
        return false;
    }
    bool expect(char expected) { return take(expected) || fail(); }
    // Checks only the four letters: with "nullx" the x stays unread and fails at the next
    // character the caller expects.
    bool takeNull() {
        skipSpace();
        if (end_ - at_ >= 4 && std::memcmp(at_, "null", 4) == 0) {
            at_ += 4;
            return true;
        }
        return false;
    }

    // An integer without fraction or exponent, as the writer puts it.
    bool integer(std::int64_t& value) {
        skipSpace();
        bool negative = at_ < end_ && *at_ == '-';
        if (negative) ++at_;
        if (at_ == end_ || *at_ < '0' || *at_ > '9') return fail();
        // JSON has no leading zeros: "0" and "-0" pass, "01" fails.
        if (*at_ == '0' && at_ + 1 < end_ && at_[1] >= '0' && at_[1] <= '9') return fail();
        value = 0;
        int digits = 0;
        while (at_ < end_ && *at_ >= '0' && *at_ <= '9') {
            // Eighteen digits stay below 10^18 and so fit std::int64_t, whose maximum has
            // nineteen; neither the multiplication nor the negation below can overflow.
            if (++digits > 18) return fail();
            value = value * 10 + (*at_++ - '0');
        }
        // Makes "1.0" and "1e0" faults here, instead of reading them as 1 and leaving the rest to
        // the caller.
        if (at_ < end_ && (*at_ == '.' || *at_ == 'e' || *at_ == 'E')) return fail();
        if (negative) value = -value;
        return true;
    }

    // A string, unescaped into the texts buffer; NUL and malformed UTF-8 are refused.
    bool string(std::string_view& value) {
        skipSpace();
        if (at_ == end_ || *at_ != '"') return fail();
        ++at_;
        const std::size_t start = used_;
        while (at_ < end_ && *at_ != '"') {
            const std::uint8_t c = *at_;
            // JSON requires control characters to be escaped; this also stops a raw NUL.
            if (c < 0x20) return fail();
            if (c == '\\') {
                if (!escape()) return fail();
            } else if (c < 0x80) {
                if (!put(static_cast<char>(c))) return fail();
                ++at_;
            } else if (!multibyte()) {
                return fail();
            }
        }
        // The input ran out before the closing quote.
        if (at_ == end_) return fail();
        ++at_;
        value = std::string_view(texts_ + start, used_ - start);
        return true;
    }

private:
    bool put(char c) {
        if (used_ == capacity_) return false;
        texts_[used_++] = c;
        return true;
    }

    // Encodes the code point as UTF-8, six bits to each trailing byte: U+20AC becomes e2 82 ac.
    // Surrogate halves don't get this far, since escape() has paired or refused them.
    bool putCodePoint(std::uint32_t code) {
        if (code == 0) return false;
        if (code < 0x80) return put(static_cast<char>(code));
        if (code < 0x800)
            return put(static_cast<char>(0xc0 | (code >> 6))) && put(static_cast<char>(0x80 | (code & 0x3f)));
        if (code < 0x10000)
            return put(static_cast<char>(0xe0 | (code >> 12))) && put(static_cast<char>(0x80 | ((code >> 6) & 0x3f))) &&
                   put(static_cast<char>(0x80 | (code & 0x3f)));
        return put(static_cast<char>(0xf0 | (code >> 18))) && put(static_cast<char>(0x80 | ((code >> 12) & 0x3f))) &&
               put(static_cast<char>(0x80 | ((code >> 6) & 0x3f))) && put(static_cast<char>(0x80 | (code & 0x3f)));
    }

    bool hex4(std::uint32_t& code) {
        if (end_ - at_ < 4) return false;
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const std::uint8_t c = *at_++;
            int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0) return false;
            code = code * 16 + static_cast<std::uint32_t>(digit);
        }
        return true;
    }

    bool escape() {
        ++at_;  // the backslash
        if (at_ == end_) return false;
        const std::uint8_t c = *at_++;
        switch (c) {
            case '"': return put('"');
            case '\\': return put('\\');
            case '/': return put('/');
            case 'b': return put('\b');
            case 'f': return put('\f');
            case 'n': return put('\n');
            case 'r': return put('\r');
            case 't': return put('\t');
            case 'u': break;
            default: return false;
        }
        std::uint32_t code = 0;
        if (!hex4(code)) return false;
        if (code >= 0xdc00 && code <= 0xdfff) return false;  // a low half alone
        if (code >= 0xd800 && code <= 0xdbff) {
            std::uint32_t low = 0;
            if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return false;
            at_ += 2;
            if (!hex4(low) || low < 0xdc00 || low > 0xdfff) return false;
            code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
        }
        return putCodePoint(code);
    }

    // One well-formed UTF-8 sequence of two to four bytes, copied as it is.
    bool multibyte() {
        const std::uint8_t lead = *at_;
        // The lead byte sets the length. Stray continuation bytes (80 to bf), c0 and c1 (overlong
        // forms only) and anything above f4 get 0 and are refused.
        std::size_t length = lead >= 0xc2 && lead <= 0xdf ? 2 : lead >= 0xe0 && lead <= 0xef ? 3 : lead >= 0xf0 && lead <= 0xf4 ? 4 : 0;
        if (length == 0 || static_cast<std::size_t>(end_ - at_) < length) return false;
        const std::uint8_t second = at_[1];
        // Only the second byte's range depends on the lead; the bytes after it need just the
        // 10xxxxxx pattern checked below.
        std::uint8_t low = 0x80, high = 0xbf;
        if (lead == 0xe0) low = 0xa0;       // no overlong forms
        if (lead == 0xed) high = 0x9f;      // no surrogates
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;      // nothing past U+10FFFF
        if (second < low || second > high) return false;
        for (std::size_t i = 2; i < length; ++i)
            if ((at_[i] & 0xc0) != 0x80) return false;
        for (std::size_t i = 0; i < length; ++i)
            if (!put(static_cast<char>(at_[i]))) return false;
        at_ += length;
        return true;
    }

    const std::uint8_t* at_;
    const std::uint8_t* end_;
    char* texts_;
    std::size_t capacity_;
    // Only grows while the cursor lives, so views handed out earlier, keys included, keep their
    // text.
    std::size_t used_ = 0;
    bool failed_ = false;
};

// Calls `member(key)` for each key of an object until it returns false; false on any fault.
template <class Member>
bool readObject(StrictJson& json, Member member) {
    if (!json.expect('{')) return false;
    // An empty object ends here. Past this point a key must follow the '{' and each ',', so a
    // trailing comma is a fault.
    if (json.take('}')) return true;
    do {
        std::string_view key;
        // A member may return false without marking the cursor, for instance for an unknown key;
        // fail() records that too.
        if (!json.string(key) || !json.expect(':') || !member(key)) return json.fail();
    } while (json.take(','));
    return json.expect('}');
}

// True the first time a flag is passed, false afterwards; this is how a repeated key becomes a
// fault.
bool once(bool& seen) {
    if (seen) return false;
    seen = true;
    return true;
}

// Checks the 8-4-4-4-12 grouping, with hex digits in either case; version and variant digits are
// not looked at.
bool isUuidText(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

bool readInstruction(StrictJson& json, GrantedLaunch& granted) {
    bool cloneID = false, path = false, arguments = false, environment = false;
    // The same GrantedLaunch is filled on each read, so the counts start over. Array entries
    // beyond them may still hold views from an earlier reply and must not be used.
    granted.argumentCount = 0;
    granted.environmentCount = 0;
    const bool read = readObject(json, [&](std::string_view key) {
        if (key == "cloneID") return once(cloneID) && json.string(granted.cloneID) && isUuidText(granted.cloneID);
        if (key == "payloadExecutablePath") return once(path) && json.string(granted.payloadExecutablePath);
        if (key == "arguments") {
            if (!once(arguments) || !json.expect('[')) return false;
            if (json.take(']')) return true;
            do {
                // Tested before the slot is taken, so index 1023 is the last one written and one
                // argument more refuses the whole reply.
                if (granted.argumentCount == maximumLaunchArguments) return false;
                if (!json.string(granted.arguments[granted.argumentCount++])) return false;
            } while (json.take(','));
            return json.expect(']');
        }
        if (key == "environment") {
            if (!once(environment)) return false;
            if (json.takeNull()) return true;
            return readObject(json, [&](std::string_view name) {
                // An empty name, or one containing '=', could not be told apart from its value in
                // a "NAME=value" entry.
                if (granted.environmentCount == maximumLaunchEnvironment || name.empty() ||
                    name.find('=') != std::string_view::npos)
                    return false;
                for (std::size_t i = 0; i < granted.environmentCount; ++i)
                    if (granted.environment[i].first == name) return false;
                auto& entry = granted.environment[granted.environmentCount++];
                entry.first = name;
                return json.string(entry.second);
            });
        }
        return false;
    });
    // Only "environment" may be absent; without it the count stays 0, as it does for null.
    return read && cloneID && path && arguments;
}

// As the daemon's canonical writer escapes, slash included.
bool needsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c == '/'; }

}  // namespace

std::size_t writeRedemptionRequest(std::string_view token, std::span<char> out) {
    std::size_t used = 0;
    auto put = [&](std::string_view text) {
        // `used` never exceeds out.size(), so the subtraction cannot wrap.
        if (out.size() - used < text.size()) return false;
        std::memcpy(out.data() + used, text.data(), text.size());
        used += text.size();
        return true;
    };
    if (!put("{\"protocolVersion\":1,\"token\":\"")) return 0;
    for (const char c : token) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass unchanged, so UTF-8 in the token is copied as it is and not
        // checked.
        if (!needsEscape(byte)) {
            if (!put(std::string_view(&c, 1))) return 0;
            continue;
        }
        // Room for the longest escape, six characters, and the NUL by which put() finds the
        // length. The short escapes copy three bytes for the same reason.
        char escaped[7];
        switch (c) {
            case '"': std::memcpy(escaped, "\\\"", 3); break;
            case '\\': std::memcpy(escaped, "\\\\", 3); break;
            case '/': std::memcpy(escaped, "\\/", 3); break;
            case '\b': std::memcpy(escaped, "\\b", 3); break;
            case '\f': std::memcpy(escaped, "\\f", 3); break;
            case '\n': std::memcpy(escaped, "\\n", 3); break;
            case '\r': std::memcpy(escaped, "\\r", 3); break;
            case '\t': std::memcpy(escaped, "\\t", 3); break;
            default: {
                static constexpr char digits[] = "0123456789abcdef";
                const char code[7] = {'\\', 'u', '0', '0', digits[byte >> 4], digits[byte & 0x0f], 0};
                std::memcpy(escaped, code, 7);
            }
        }
        if (!put(escaped)) return 0;
    }
    return put("\"}") ? used : 0;
}

const GrantedLaunch* RedemptionReplyReader::read(std::span<const std::uint8_t> reply) {
    // The text buffer has this same capacity, and unescaping never lengthens a text, so a reply
    // that passes here cannot run out of room.
    if (reply.size() > launchMessageCapacity) return nullptr;
    StrictJson json(reply, texts_, sizeof texts_);
    bool version = false, instructionKey = false, instruction = false, failureMessage = false;
    std::int64_t replyVersion = 0;
    const bool read = readObject(json, [&](std::string_view key) {
        if (key == "protocolVersion") return once(version) && json.integer(replyVersion);
        if (key == "instruction") {
            if (!once(instructionKey)) return false;
            // A null instruction is well formed but leaves `instruction` false, so the reply ends
            // as a refusal.
            if (json.takeNull()) return true;
            instruction = true;
            return readInstruction(json, granted_);
        }
        if (key == "failureMessage") {
            // The failure message is parsed only so that its syntax is checked; its text goes no
            // further.
            std::string_view ignored;
            return once(failureMessage) && (json.takeNull() || json.string(ignored));
        }
        return false;
    });
    // Keys may come in any order, so the version can be judged only once the whole object has been
    // read.
    if (!read || json.failed() || !json.atEnd() || !version) return nullptr;
    return replyVersion == protocolVersion && instruction ? &granted_ : nullptr;
}

}  // namespace velmar::gatekeeper
