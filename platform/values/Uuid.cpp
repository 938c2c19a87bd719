/*
 * Parses, makes and prints UUIDs as sixteen octets held in text order. parse and text are inverses
 * apart from letter case, since text writes upper case only.
 */
#include "platform/values/Uuid.h"

#include "platform/values/SecureRandom.h"

namespace velmar {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isHyphenPosition(std::size_t index) { return index == 8 || index == 13 || index == 18 || index == 23; }

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Octets octets{};
    std::size_t octet = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        int high = hexValue(text[i]);
        // The digit groups have even lengths (8, 4, 4, 4, 12), so a pair read from a group's start
        // never straddles a hyphen, and the last pair sits at 34 and 35, inside the checked
        // length.
        int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0 || isHyphenPosition(i + 1)) return std::nullopt;
        octets[octet++] = static_cast<std::uint8_t>(high * 16 + low);
        i += 2;
    }
    return Uuid(octets);
}

Uuid Uuid::random() {
    Octets octets{};
    fillSecureRandom(octets.data(), octets.size());
    // The high half becomes the version, 4, and the low half stays random: 0xAB turns into 0x4B.
    octets[6] = static_cast<std::uint8_t>((octets[6] & 0x0f) | 0x40);
    // The top two bits become 10, the standard variant: 0xFF turns into 0xBF.
    octets[8] = static_cast<std::uint8_t>((octets[8] & 0x3f) | 0x80);
    return Uuid(octets);
}

std::string Uuid::text() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < octets_.size(); ++i) {
        // Octets 4, 6, 8 and 10 begin the later groups, which puts the hyphens at characters 8,
        // 13, 18 and 23.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(digits[octets_[i] >> 4]);
        out.push_back(digits[octets_[i] & 0x0f]);
    }
    return out;
}

}  // namespace velmar
