/*
 * Builds the bundles and certificates that the code-signing tests work on. makeBundle writes an
 * unsigned bundle, signBundle signs it from the inside out, and SigningIdentities supplies the
 * leaf to sign with and the anchors to check against. The certificates are made on first use and
 * then shared, and a failed signing or loading step throws, so a test does not go on with half a
 * fixture.
 */
#include "tests/platform/codesign/CodeFixtures.h"

#include <stdexcept>

#include "platform/fs/FileOps.h"
#include "tests/support/TestSupport.h"

namespace velmar::testing {

namespace {

void writeInfo(const std::filesystem::path& file, const plist::Dictionary& entries) {
    std::filesystem::create_directories(file.parent_path());
    if (!plist::writeXmlFileAtomically(file, plist::Value(entries)))
        throw std::runtime_error("cannot write Info.plist");
}

// Takes its argument by value so that the content can be moved out, which also serves types that
// cannot be copied.
template <class T>
T orThrow(Expected<T> value) {
    if (!value) throw std::runtime_error(value.error().message);
    return std::move(*value);
}

void orThrow(const Status& status) {
    if (!status) throw std::runtime_error(status.error().message);
}

}  // namespace

BundleFixture makeBundle(const std::filesystem::path& folder, const std::string& name, const std::string& identifier) {
    BundleFixture bundle{folder / name};
    writeInfo(bundle.path / "Contents/Info.plist", {{"CFBundleIdentifier", identifier},
                                                    {"CFBundleExecutable", "Main"},
                                                    {"CFBundleName", bundle.path.stem().string()},
                                                    {"CFBundlePackageType", "APPL"}});
    writeTextFile(bundle.executable(), "#!/bin/sh\nexit 0\n", 0755);
    writeTextFile(bundle.resource(), "read me\n");
    writeTextFile(bundle.path / "Contents/Resources/en.lproj/Localizable.strings", "\"Hello\" = \"Hello\";\n");
    writeInfo(bundle.framework() / "Info.plist",
              {{"CFBundleIdentifier", identifier + ".engine"}, {"CFBundleExecutable", "Engine"}});
    // The literal is split so that the hex escape ends before the E, which is itself a hex digit.
    // The length counts 1 byte of escape and 11 of text.
    writeTextFile(bundle.frameworkLibrary(),
                  std::string("\x7f"
                              "ELF library",
                              12),
                  0755);
    return bundle;
}

codesign::SigningRequest adHoc() {
    codesign::SigningRequest request;
    request.replaceExisting = true;
    return request;
}

void signBundle(const BundleFixture& bundle, const codesign::SigningRequest& request) {
    // The framework goes first because it is part of what the bundle seals; signing it afterwards
    // would change sealed code.
    orThrow(codesign::signCode(bundle.framework(), adHoc()));
    orThrow(codesign::signCode(bundle.path, request));
}

codesign::SigningIdentity SigningIdentities::load(const CertificateFiles& leaf) const {
    return orThrow(codesign::SigningIdentity::load(leaf.certificate, leaf.key));
}

codesign::TrustAnchors SigningIdentities::anchors() const {
    // Two steps can throw here: reading the file and parsing its text. The second authority is
    // left out, so a chain from untrustedTeamLeaf ends at no anchor.
    return orThrow(codesign::TrustAnchors::fromPem(orThrow(fs::readFile(trustedAuthority.certificate))));
}

const SigningIdentities& signingIdentities() {
    // Declared before identities because the initializer writes into it, and destroyed after it,
    // as static locals go in reverse order. The files have to stay, since load() and anchors() go
    // back to them on later calls.
    static TemporaryFolder folder;
    static SigningIdentities identities = [] {
        SigningIdentities made;
        made.trustedAuthority = makeCertificateAuthority(folder.path(), "Trusted Test CA");
        made.teamLeaf = makeSigningLeaf(made.trustedAuthority, folder.path(), "Team Developer", teamIdentifier);
        made.otherTeamLeaf = makeSigningLeaf(made.trustedAuthority, folder.path(), "Other Developer", "ZZ9OTHER00");
        made.untrustedAuthority = makeCertificateAuthority(folder.path(), "Untrusted Test CA");
        made.untrustedTeamLeaf =
            makeSigningLeaf(made.untrustedAuthority, folder.path(), "Impostor Developer", teamIdentifier);
        return made;
    }();
    return identities;
}

plist::Value entitlementsOf(const std::map<std::string, std::string>& values) {
    plist::Dictionary entries;
    for (const auto& [key, value] : values) entries.emplace(key, plist::Value(value));
    return plist::Value(std::move(entries));
}

}  // namespace velmar::testing
