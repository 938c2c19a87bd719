#pragma once

#include <filesystem>
#include <functional>

#include "platform/codesign/CodeFingerprint.h"
#include "platform/codesign/SigningInfo.h"
#include "platform/codesign/TrustAnchors.h"
#include "platform/values/Expected.h"

namespace velmar::codesign {

struct VerificationOptions {
    // Verify every signed nested code object (nested bundles and signed files) as well.
    bool deep = true;
    // Refuse symbolic links that leave the bundle and entries that cannot be sealed.
    bool strict = true;
};

// What the signature of a bundle or file says, without checking the code's hashes. The CMS
// signature of an identity signature is checked, and its chain built towards the anchors.
// Fails for unsigned code ("code object is not signed at all").
Expected<SigningInfo> readSigningInformation(const std::filesystem::path& path, const TrustAnchors& anchors);

// The anchors, asked for only when a signature names a signer: reading an ad hoc signature
// looks at no anchor folder.
using TrustAnchorSource = std::function<const TrustAnchors&()>;
Expected<SigningInfo> readSigningInformation(const std::filesystem::path& path, const TrustAnchorSource& anchors);

// Checks a signature whole: the main executable, the resource seal (no file changed, added or
// missing), nested code, and for an identity signature a chain that ends at a trust anchor.
// The error's message is the reason, with one further line per finding. Every file and folder
// read is recorded in the fingerprint when one is given.
Expected<SigningInfo> verifyCode(const std::filesystem::path& path, const TrustAnchors& anchors,
                                 VerificationOptions options = {}, CodeFingerprint* fingerprint = nullptr);

}  // namespace velmar::codesign
