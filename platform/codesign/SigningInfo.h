#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/codesign/CodeDirectory.h"
#include "platform/plist/PropertyList.h"
#include "platform/values/Bytes.h"

namespace velmar::codesign {

// What a signature says of its code, as the display prints it and requirements test it.
struct SigningInfo {
    std::filesystem::path codePath;        // the bundle folder or the lone file
    std::filesystem::path mainExecutable;  // absolute; the file itself for a lone file; empty when none
    bool isBundle = false;
    std::string format;  // "app bundle with ELF", "generic", ...
    std::string identifier;
    std::uint32_t flags = 0;
    std::optional<std::string> teamIdentifier;
    plist::Value entitlements = plist::Value(plist::Dictionary{});  // empty when none
    bool hasEntitlements = false;
    std::vector<std::string> authorities;  // leaf first; empty for ad hoc
    std::vector<std::string> leafOrganizationalUnits;
    bool chainsToAnchor = false;  // an identity signature whose chain ends at an anchor
    std::string chainProblem;     // why it does not
    Bytes codeDirectoryHash;
    std::size_t codeDirectorySize = 0;
    std::size_t signatureSize = 0;                // of the CMS signature; 0 for ad hoc
    std::optional<std::size_t> sealedFileCount;   // bundles
    std::optional<std::size_t> infoPlistEntries;  // bundles with an Info.plist

    bool isAdHoc() const { return (flags & codeflags::adHoc) != 0; }
    bool usesRuntime() const { return (flags & codeflags::runtime) != 0; }
};

}  // namespace velmar::codesign
