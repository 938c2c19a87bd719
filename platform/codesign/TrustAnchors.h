#pragma once

#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/system/SystemPaths.h"
#include "platform/values/Bytes.h"
#include "platform/values/Expected.h"

namespace velmar::codesign {

// The certificates that end a trusted chain. Each one is an anchor by itself, whether it is a
// self-signed root or not.
class TrustAnchors {
public:
    TrustAnchors() = default;  // trusts nothing

    // Every PEM certificate of the regular files in a folder. A missing folder trusts nothing.
    // The folder and its files must belong to root (or to the caller) and must not be
    // writable by group or others; otherwise nothing is loaded and the load fails.
    static Expected<TrustAnchors> loadFolder(const std::filesystem::path& folder);
    // The anchors of a system root ("<root>/etc/velmar/codesign-anchors").
    static Expected<TrustAnchors> load(const SystemPaths& paths) { return loadFolder(paths.codesignAnchorsFolder()); }
    // PEM certificates given as text (for callers that hold them already).
    static Expected<TrustAnchors> fromPem(const Bytes& pem);

    bool empty() const { return certificates_.empty(); }
    // SHA-256 over the anchors' DER forms, in order: tells whether two loads agree.
    const Bytes& digest() const { return digest_; }

    // A new store holding the anchors; the caller frees it.
    X509_STORE* makeStore() const;

private:
    std::vector<std::shared_ptr<X509>> certificates_;
    Bytes digest_;
};

}  // namespace velmar::codesign
