/*
 * Builds a signature from the inside out: the code is hashed, the hashes go into a code directory,
 * and the identity signs the encoded code directory. Each stage needs the bytes of the one before,
 * so their order is fixed. The one call that writes the signature comes last, so an earlier
 * failure leaves a present signature in place.
 */
#include "platform/codesign/CodeSigner.h"

#include "platform/codesign/CodeDirectory.h"
#include "platform/codesign/CodeObject.h"
#include "platform/codesign/ContentHash.h"
#include "platform/codesign/Sha256.h"
#include "platform/values/Try.h"

namespace velmar::codesign {

Status signCode(const std::filesystem::path& path, const SigningRequest& request) {
    auto code = VELMAR_TRY(CodeObject::open(path));
    const std::string name = code.path().string();
    if (request.entitlements && !request.entitlements->isDictionary())
        return failure(name + ": the entitlements are not a dictionary");
    // A present signature that cannot be read also stops signing here; when replacing, the old one
    // is not read at all.
    if (!request.replaceExisting) {
        auto existing = code.readSignature();
        if (!existing) return failure(name + ": " + existing.error().message);
        if (*existing) return failure(name + ": is already signed");
    }

    // Signed files inside are sealed by their signatures unread: checking the bundle reads them.
    static_assert(signingPageSize == contenthashes::recordPageSize, "recorded paged hashes are signing's");
    auto hashes = VELMAR_TRY(
        hashCode(code, signingPageSize, nullptr, SignedFileSealing::byItsSignature, request.recordedHashes));
    if (!hashes.unsupported.empty())
        return failure(name + ": unsupported file type: " + (code.path() / hashes.unsupported.front()).string());

    CodeDirectory directory;
    directory.identifier = request.identifier.value_or(code.defaultIdentifier());
    if (directory.identifier.empty()) return failure(name + ": the identifier is empty");
    // The verifier refuses an ad hoc signature with a team or CMS part, so this flag, the team and
    // the CMS step must all depend on the same identity.
    directory.flags = (request.identity ? 0 : codeflags::adHoc) | (request.runtime ? codeflags::runtime : 0);
    if (request.identity) directory.teamIdentifier = request.identity->teamIdentifier();
    if (hashes.hasExecutable) {
        if (code.isBundle()) directory.executablePath = code.layout().mainExecutable();
        directory.executableHash = hashes.executableHash;
        directory.executableSize = hashes.executableSize;
        directory.executablePageSize = hashes.executablePageSize;
    }
    directory.entitlements = request.entitlements;

    StoredSignature signature;
    if (hashes.seal) {
        auto resources = VELMAR_TRY(hashes.seal->encode());
        // The hash covers the exact bytes stored, so it is taken before they are moved away.
        directory.resourcesHash = sha256(resources);
        signature.resources = std::move(resources);
    }
    auto encoded = VELMAR_TRY(directory.encode());
    signature.codeDirectory = std::move(encoded);
    if (request.identity) {
        // The identity signs the stored bytes themselves, which the verifier later hands to the
        // CMS check unchanged.
        auto cms = request.identity->sign(signature.codeDirectory);
        if (!cms) return failure(name + ": " + cms.error().message);
        signature.cms = std::move(*cms);
    }
    if (auto written = code.writeSignature(signature); !written)
        return failure(name + ": the signature cannot be written: " + written.error().message,
                       written.error().systemCode);
    return {};
}

}  // namespace velmar::codesign
