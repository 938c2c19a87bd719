#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/codesign/CmsSignature.h"
#include "platform/contenthashes/ContentHashRecord.h"
#include "platform/plist/PropertyList.h"
#include "platform/values/Expected.h"

namespace velmar::codesign {

struct SigningRequest {
    // None: an ad hoc signature (no certificate, no team).
    const SigningIdentity* identity = nullptr;
    // None: the bundle identifier, else the code's name.
    std::optional<std::string> identifier;
    // A dictionary; none gives a signature without entitlements.
    std::optional<plist::Value> entitlements;
    bool runtime = false;
    // Replace a signature already present; without it, signed code is refused.
    bool replaceExisting = false;
    // Hashes a copy recorded: a file still in the state recorded is not read again.
    const contenthashes::ContentHashRecord* recordedHashes = nullptr;
};

// Signs a bundle (code directory and resource seal in its signature folder) or a lone file
// (code directory in its extended attributes). Every option not given is dropped: re-signing
// ad hoc leaves no team, no entitlements and no runtime flag behind.
Status signCode(const std::filesystem::path& path, const SigningRequest& request);

}  // namespace velmar::codesign
