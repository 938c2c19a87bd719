/*
 * Reads signatures back and decides whether the code on disk still matches them. Reading and
 * verifying load the signature through the same helper, but only verifying hashes the code.
 * Verification first checks that the signature's parts agree, then the executable, then the seal,
 * and last the nested code, by recursion. The order matters: the seal comparison dereferences
 * optional parts whose presence is tested earlier, and the nested code is listed from a seal
 * already found unchanged.
 */
#include "platform/codesign/CodeVerifier.h"

#include <fcntl.h>

#include <algorithm>

#include "platform/codesign/CmsSignature.h"
#include "platform/codesign/CodeDirectory.h"
#include "platform/codesign/CodeObject.h"
#include "platform/codesign/ConfinedFiles.h"
#include "platform/codesign/Sha256.h"
#include "platform/values/Try.h"

namespace velmar::codesign {

namespace {

// Keeps the raw parts beside the decoded directory, because the hashes and the CMS signature cover
// the stored bytes and not the decoded form. The count of sealed files in `info` is left for the
// callers to fill in.
struct LoadedSignature {
    StoredSignature stored;
    CodeDirectory directory;
    SigningInfo info;
};

TrustAnchorSource given(const TrustAnchors& anchors) {
    // The source holds a reference, so the anchors must outlive it. The explicit return type is
    // needed: without it the lambda would return a copy, and the reference handed to the caller
    // would dangle.
    return [&anchors]() -> const TrustAnchors& { return anchors; };
}

Error failureAt(const CodeObject& code, const std::string& reason) {
    // The error is built from a message alone, so a system code carried by the original error is
    // not passed on.
    return Error{code.path().string() + ": " + reason};
}

// Fails when the signature is unreadable, absent or undecodable, or when its CMS part does not
// pass examination. A chain that ends at no anchor is no failure here: it is noted in `info`, so
// that such a signature can still be described, and checkSignatureForm refuses it later.
Expected<LoadedSignature> loadSignature(const CodeObject& code, const TrustAnchorSource& anchors) {
    auto stored = code.readSignature();
    if (!stored) return unexpected(failureAt(code, stored.error().message));
    if (!*stored) return unexpected(failureAt(code, "code object is not signed at all"));
    auto directory = CodeDirectory::decode((*stored)->codeDirectory);
    if (!directory) return unexpected(failureAt(code, directory.error().message));

    // Both parts are moved out here, so everything below must read from `loaded`.
    LoadedSignature loaded{std::move(**stored), std::move(*directory), {}};
    SigningInfo& info = loaded.info;
    info.codePath = code.path();
    info.mainExecutable = code.mainExecutablePath();
    info.isBundle = code.isBundle();
    info.format = code.format();
    info.identifier = loaded.directory.identifier;
    info.flags = loaded.directory.flags;
    info.teamIdentifier = loaded.directory.teamIdentifier;
    if (loaded.directory.entitlements) {
        info.entitlements = *loaded.directory.entitlements;
        info.hasEntitlements = true;
    }
    // Taken over the stored bytes; verifySignedFile compares it with the signature hash held in
    // the enclosing bundle's seal.
    info.codeDirectoryHash = sha256(loaded.stored.codeDirectory);
    info.codeDirectorySize = loaded.stored.codeDirectory.size();
    if (code.isBundle() && code.layout().info) {
        const auto* entries = code.layout().info->as<plist::Dictionary>();
        // An Info.plist whose top value is not a dictionary counts as 0 entries and is no error
        // here.
        info.infoPlistEntries = entries ? entries->size() : 0;
    }
    if (loaded.stored.cms) {
        info.signatureSize = loaded.stored.cms->size();
        auto signer = examineSignature(*loaded.stored.cms, loaded.stored.codeDirectory, anchors());
        if (!signer) return unexpected(failureAt(code, signer.error().message));
        info.authorities = std::move(signer->authorities);
        info.leafOrganizationalUnits = std::move(signer->organizationalUnits);
        info.chainsToAnchor = signer->chainsToAnchor;
        info.chainProblem = std::move(signer->chainProblem);
    }
    return loaded;
}

// The parts of a signature must agree with each other: an ad hoc signature has no CMS part
// and no team, an identity signature has a CMS part whose leaf names the team.
Status checkSignatureForm(const CodeObject& code, const LoadedSignature& loaded) {
    const SigningInfo& info = loaded.info;
    // The ad hoc case has to end here, because everything below requires a CMS part.
    if (info.isAdHoc()) {
        if (loaded.stored.cms || info.teamIdentifier)
            return unexpected(failureAt(code, "invalid signature (the ad hoc signature carries a signer)"));
        return {};
    }
    // The chain fields are filled in only when a CMS part was examined, so its absence must be
    // reported before they are consulted.
    if (!loaded.stored.cms) return unexpected(failureAt(code, "invalid signature (the CMS signature is missing)"));
    if (!info.chainsToAnchor)
        return unexpected(
            failureAt(code, "the signing certificate does not chain to a trusted anchor (" + info.chainProblem + ")"));
    // A signature without a team passes. One that names a team needs an exact match among the
    // leaf's units: team "T1" passes with units {"A", "T1"} and fails with {"A"}.
    if (info.teamIdentifier) {
        const auto& units = info.leafOrganizationalUnits;
        if (std::find(units.begin(), units.end(), *info.teamIdentifier) == units.end())
            return unexpected(failureAt(code, "invalid signature (the team identifier is not the signer's)"));
    }
    return {};
}

// A failure of nested code, reported as the enclosing code's failure.
Error nestedFailure(const CodeObject& code, const std::filesystem::path& nested, const Error& error) {
    // Each enclosing level puts its own path in front, so a failure two levels down carries two
    // "In subcomponent" lines, the outermost first.
    return failureAt(code,
                     "nested code is modified or invalid\nIn subcomponent: " + nested.string() + "\n" + error.message);
}

// The signature's own files are left out of the seal; a cached answer must still see them change.
void recordSignatureParts(const CodeObject& code, CodeFingerprint& fingerprint) {
    for (const char* part : {signaturefile::codeDirectory, signaturefile::resources, signaturefile::cms}) {
        auto relative = joinRelative(code.layout().signatureFolder, part);
        // A part that is absent or whose status cannot be read is passed over, so an ad hoc
        // signature simply adds no CMS entry.
        auto status = statConfined(code.fd(), relative);
        if (status && *status) fingerprint.record(code.path() / relative, **status);
    }
}

// The seal as it is now must be the recorded one. The writer is deterministic, so the quick
// test compares the hash of the current seal's text with the code directory's; only when they
// differ is the recorded seal read to say what changed.
Status checkSealUnchanged(const CodeObject& code, const LoadedSignature& loaded, const ResourceSeal& current) {
    auto encoded = current.encode();
    if (!encoded) return unexpected(failureAt(code, encoded.error().message));
    // Neither this hash nor the stored resources are tested for presence here; verifyCode must
    // have refused a bundle lacking either one before calling.
    if (sha256(*encoded) == *loaded.directory.resourcesHash) return {};
    auto recorded = ResourceSeal::decode(*loaded.stored.resources);
    if (!recorded) return unexpected(failureAt(code, recorded.error().message));
    // Works on a copy, since `current` is const and the whole-file hashes needed for comparing
    // with the recorded seal are added to it.
    ResourceSeal completed = current;
    if (auto added = addWholeHashes(code.fd(), *recorded, completed); !added)
        return unexpected(failureAt(code, added.error().message));
    auto differences = sealDifferences(*recorded, completed, code.path());
    // Differing text alone is not a failure: when the entries turn out to agree, the seal counts
    // as unchanged.
    if (differences.empty()) return {};
    std::string reason = "a sealed resource is missing or invalid";
    for (const auto& line : differences) reason += "\n" + line;
    return unexpected(failureAt(code, reason));
}

// A lone signed file inside a bundle. When the bundle's seal holds it by its signature alone,
// sealing it just found its contents to be the ones that signature binds: what is left to
// check is the signature itself.
Status verifySignedFile(const std::filesystem::path& path, const TrustAnchors& anchors, CodeFingerprint* fingerprint,
                        const ResourceSeal::File& sealed) {
    // A file sealed with a contents hash gets a full check of its own, always deep and strict; its
    // signing information is not needed and is dropped.
    if (!sealed.hash.empty()) {
        VELMAR_TRY(verifyCode(path, anchors, {true, true}, fingerprint));
        return {};
    }
    auto code = VELMAR_TRY(CodeObject::open(path));
    auto loaded = VELMAR_TRY(loadSignature(code, given(anchors)));
    // The file has been opened anew by its path, so this ties the signature just loaded to the one
    // seen when the seal was made.
    if (loaded.info.codeDirectoryHash != sealed.signatureHash)
        return unexpected(failureAt(code, "invalid signature (code or signature have been modified)"));
    return checkSignatureForm(code, loaded);
}

}  // namespace

Expected<SigningInfo> readSigningInformation(const std::filesystem::path& path, const TrustAnchors& anchors) {
    return readSigningInformation(path, given(anchors));
}

Expected<SigningInfo> readSigningInformation(const std::filesystem::path& path, const TrustAnchorSource& anchors) {
    auto code = VELMAR_TRY(CodeObject::open(path));
    auto loaded = VELMAR_TRY(loadSignature(code, anchors));
    if (loaded.stored.resources) {
        // The count comes from the stored seal and not from the disk. If counting fails, the field
        // keeps its default and reading still succeeds.
        if (auto count = ResourceSeal::countFiles(*loaded.stored.resources)) loaded.info.sealedFileCount = *count;
    }
    return std::move(loaded.info);
}

Expected<SigningInfo> verifyCode(const std::filesystem::path& path, const TrustAnchors& anchors,
                                 VerificationOptions options, CodeFingerprint* fingerprint) {
    auto code = VELMAR_TRY(CodeObject::open(path));
    auto loaded = VELMAR_TRY(loadSignature(code, given(anchors)));
    if (auto form = checkSignatureForm(code, loaded); !form) return unexpected(form.error());
    const CodeDirectory& directory = loaded.directory;

    if (code.isBundle()) {
        auto declared = code.layout().mainExecutable();
        // A directory without an executable path is treated as an empty name, so it matches only a
        // bundle that declares no main executable.
        if (directory.executablePath.value_or("") != declared)
            return unexpected(failureAt(code, "invalid Info.plist (the main executable is not the signed one)"));
        // The stored seal is bound to the code directory here, before anything decodes it. The
        // presence tests come first so that neither dereference meets an empty optional.
        if (!loaded.stored.resources || !directory.resourcesHash ||
            sha256(*loaded.stored.resources) != *directory.resourcesHash)
            return unexpected(failureAt(code, "invalid resource directory (the sealed resources were modified)"));
    }

    if (fingerprint && code.isBundle()) recordSignatureParts(code, *fingerprint);
    // The page size comes from the signature, since hashes made with different page sizes cannot
    // be compared: a directory with 0 is checked by a whole-file hash. Unlike signing, no recorded
    // hashes are passed, so they cannot stand in for reading the files.
    auto hashes = VELMAR_TRY(hashCode(code, directory.executablePageSize, fingerprint));
    // The first test compares presence. With no executable and an empty signed hash it is false !=
    // false and passes; an executable that appeared later gives true != false and is refused.
    if (hashes.hasExecutable != !directory.executableHash.empty() ||
        hashes.executablePageSize != directory.executablePageSize ||
        hashes.executableHash != directory.executableHash || hashes.executableSize != directory.executableSize)
        return unexpected(failureAt(code, "invalid signature (code or signature have been modified)"));

    if (hashes.seal) {
        if (options.strict) {
            // These entries are listed apart from the seal, so they need a test of their own;
            // without `strict` they are passed over.
            if (!hashes.unsupported.empty())
                return unexpected(failureAt(code, "unsupported file type in bundle: " +
                                                       (code.path() / hashes.unsupported.front()).string()));
            // Runs before the seal comparison, so a link leading outside is reported as such even
            // if it was also changed since signing.
            for (const auto& [link, target] : hashes.seal->symlinks) {
                if (linkLeavesBundle(link, target))
                    return unexpected(failureAt(code, "invalid destination for symbolic link in bundle: " +
                                                           (code.path() / link).string() + " -> " + target));
            }
        }
        // Must come before the nested checks: they walk the current seal, which only now is known
        // to agree with the signed one.
        if (auto unchanged = checkSealUnchanged(code, loaded, *hashes.seal); !unchanged)
            return unexpected(unchanged.error());
        loaded.info.sealedFileCount = hashes.seal->files.size();
        if (options.deep) {
            for (const auto& [folder, hash] : hashes.seal->nested) {
                // The same options go down, so nested bundles are checked to any depth, and the
                // first failure ends the whole check.
                auto nested = verifyCode(code.path() / folder, anchors, options, fingerprint);
                if (!nested) return unexpected(nestedFailure(code, code.path() / folder, nested.error()));
            }
            for (const auto& [file, sealed] : hashes.seal->files) {
                // A file without a signature hash is bound by the seal comparison alone and needs
                // no further step.
                if (!sealed.signatureHash) continue;
                if (auto nested = verifySignedFile(code.path() / file, anchors, fingerprint, sealed);
                    !nested)
                    return unexpected(nestedFailure(code, code.path() / file, nested.error()));
            }
        }
    }
    return std::move(loaded.info);
}

}  // namespace velmar::codesign
