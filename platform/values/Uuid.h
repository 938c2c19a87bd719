#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmar {

// A UUID whose text form is the hyphenated 8-4-4-4-12 form in upper case.
class Uuid {
public:
    using Octets = std::array<std::uint8_t, 16>;

    constexpr Uuid() = default;
    explicit constexpr Uuid(const Octets& octets) : octets_(octets) {}

    // Strict: exactly 36 characters, hyphens at 8, 13, 18 and 23, hexadecimal digits of
    // either case elsewhere.
    static std::optional<Uuid> parse(std::string_view text);
    // A new random (version 4) UUID from the system's secure random source.
    static Uuid random();

    std::string text() const;
    const Octets& octets() const { return octets_; }

    auto operator<=>(const Uuid&) const = default;
    bool operator==(const Uuid&) const = default;

private:
    Octets octets_{};
};

}  // namespace velmar

template <>
struct std::hash<velmar::Uuid> {
    std::size_t operator()(const velmar::Uuid& uuid) const noexcept {
        std::size_t h = 1469598103934665603ull;
        for (auto octet : uuid.octets()) h = (h ^ octet) * 1099511628211ull;
        return h;
    }
};
