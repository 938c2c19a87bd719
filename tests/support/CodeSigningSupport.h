#pragma once

#include <filesystem>
#include <string>

#include "platform/system/SystemPaths.h"

namespace velmar::testing {

// A certificate and its private key, as PEM files.
struct CertificateFiles {
    std::filesystem::path certificate;
    std::filesystem::path key;
};

// A throwaway certificate authority in `folder` (files NAME.pem and NAME.key), made with
// OpenSSL in this process (EC P-256 keys, valid ten years).
CertificateFiles makeCertificateAuthority(const std::filesystem::path& folder, const std::string& name);

// A code-signing leaf issued by `authority` whose subject organizational unit is `team`.
CertificateFiles makeSigningLeaf(const CertificateFiles& authority, const std::filesystem::path& folder,
                                 const std::string& name, const std::string& team);

// Makes a certificate a trust anchor of a system root ("<root>/etc/velmar/codesign-anchors").
void installTrustAnchor(const SystemPaths& paths, const std::filesystem::path& certificate);

// The development authority and the leaf (team "KQ3ZT7MWP5") the build signs its products with.
CertificateFiles buildSigningAuthority();
CertificateFiles buildSigningLeaf();

// The build's stand-ins for the system tools, and a copy of them in a root's tools folder
// ("<root>/usr/libexec/velmar"), where our programs look for each other.
std::filesystem::path buildToolsFolder();
void installTools(const SystemPaths& paths);

}  // namespace velmar::testing
