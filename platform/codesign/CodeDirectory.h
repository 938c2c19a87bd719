#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/plist/PropertyList.h"
#include "platform/values/Bytes.h"
#include "platform/values/Expected.h"

namespace velmar::codesign {

// Flags of a code directory (the values the display prints in "flags=0x…").
namespace codeflags {
inline constexpr std::uint32_t adHoc = 0x2;
inline constexpr std::uint32_t runtime = 0x10000;
}  // namespace codeflags

// "0x10002(adhoc,runtime)", "0x0(none)".
std::string describeFlags(std::uint32_t flags);

// What a signature says of its code: identity, flags, entitlements and the hashes that bind
// the code. Its SHA-256 over the stored bytes (the CDHash) is what a CMS signature signs and
// what an enclosing bundle's seal records for nested code.
struct CodeDirectory {
    static constexpr std::int64_t currentVersion = 0x20400;

    std::int64_t version = currentVersion;
    std::string identifier;
    std::uint32_t flags = 0;
    std::optional<std::string> teamIdentifier;
    // The main executable relative to the bundle; absent for a lone file and for a bundle
    // without one.
    std::optional<std::string> executablePath;
    // What binds the main executable or the lone file (see contentHash); empty when none.
    Bytes executableHash;
    std::uint64_t executableSize = 0;
    // 0: executableHash is the SHA-256 of the whole file (older signatures); otherwise the
    // SHA-256 of the hashes of its pages of this size (see contentHash).
    std::uint32_t executablePageSize = 0;
    std::optional<Bytes> resourcesHash;        // SHA-256 of the bundle's CodeResources
    std::optional<plist::Value> entitlements;  // a dictionary

    Expected<Bytes> encode() const;
    static Expected<CodeDirectory> decode(const Bytes& bytes);
};

}  // namespace velmar::codesign
