#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/codesign/TrustAnchors.h"
#include "platform/values/Bytes.h"
#include "platform/values/Expected.h"

namespace velmar::codesign {

// A certificate with its private key, used to sign code directories. The leaf's subject
// organizational unit is the signing team.
class SigningIdentity {
public:
    // `certificateFile`: PEM, the leaf first, then any intermediate certificates; it may hold
    // the private key too. `keyFile`: PEM private key, when it is kept apart.
    static Expected<SigningIdentity> load(const std::filesystem::path& certificateFile,
                                          const std::optional<std::filesystem::path>& keyFile);

    // The leaf's first subject OU, when it has one.
    std::optional<std::string> teamIdentifier() const;

    // A detached CMS signature (DER) over the content, carrying the leaf and intermediates.
    Expected<Bytes> sign(const Bytes& content) const;

private:
    std::shared_ptr<X509> leaf_;
    std::shared_ptr<EVP_PKEY> key_;
    std::vector<std::shared_ptr<X509>> chain_;
};

// What a valid CMS signature tells of its signer.
struct SignerDetails {
    std::vector<std::string> authorities;          // common names, leaf first
    std::vector<std::string> organizationalUnits;  // of the leaf's subject
    bool chainsToAnchor = false;                   // the chain ends at one of the trust anchors
    std::string chainProblem;                      // why it does not, when it does not
};

// Checks that the CMS signature signs `content` with the key of its signer certificate
// (failing otherwise), then builds the signer's chain towards the anchors.
Expected<SignerDetails> examineSignature(const Bytes& cms, const Bytes& content, const TrustAnchors& anchors);

}  // namespace velmar::codesign
