#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/codesign/CmsSignature.h"
#include "platform/codesign/CodeSigner.h"
#include "platform/codesign/TrustAnchors.h"
#include "tests/support/CodeSigningSupport.h"

namespace velmar::testing {

// A small application bundle: Info.plist, a shell-script main executable, resources, and a
// framework at "Contents/Frameworks/Engine.framework" holding an ELF-looking library.
struct BundleFixture {
    std::filesystem::path path;

    std::filesystem::path resource() const { return path / "Contents/Resources/readme.txt"; }
    std::filesystem::path framework() const { return path / "Contents/Frameworks/Engine.framework"; }
    std::filesystem::path frameworkLibrary() const { return framework() / "Engine"; }
    std::filesystem::path executable() const { return path / "Contents/MacOS/Main"; }
};

BundleFixture makeBundle(const std::filesystem::path& folder, const std::string& name, const std::string& identifier);

// An ad hoc signing request that replaces any signature already there.
codesign::SigningRequest adHoc();

// Signs the framework ad hoc, then the bundle with the request (which must allow replacing).
void signBundle(const BundleFixture& bundle, const codesign::SigningRequest& request);

// Certificate authorities and leaves made once per test program: a trusted authority with a
// leaf for team "KQ3ZT7MWP5" and one for team "ZZ9OTHER00", and a second authority (never
// installed) with a leaf for "KQ3ZT7MWP5".
struct SigningIdentities {
    CertificateFiles trustedAuthority;
    CertificateFiles teamLeaf;
    CertificateFiles otherTeamLeaf;
    CertificateFiles untrustedAuthority;
    CertificateFiles untrustedTeamLeaf;

    codesign::SigningIdentity load(const CertificateFiles& leaf) const;
    codesign::TrustAnchors anchors() const;  // the trusted authority only
};
const SigningIdentities& signingIdentities();

inline constexpr char teamIdentifier[] = "KQ3ZT7MWP5";

// Entitlements as a property-list dictionary of strings.
plist::Value entitlementsOf(const std::map<std::string, std::string>& values);

}  // namespace velmar::testing
