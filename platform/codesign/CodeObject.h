#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/codesign/CodeFingerprint.h"
#include "platform/codesign/CodeLayout.h"
#include "platform/codesign/ResourceSeal.h"
#include "platform/codesign/SignatureStore.h"
#include "platform/fs/UniqueFd.h"
#include "platform/values/Expected.h"

namespace velmar::codesign {

// A bundle folder or a lone file, opened once for signing or checking. The path given is
// resolved first ("/proc/self/fd/N/rest" beneath the descriptor N, without following any
// link); below it nothing is followed.
class CodeObject {
public:
    static Expected<CodeObject> open(const std::filesystem::path& path);

    const std::filesystem::path& path() const { return path_; }
    bool isBundle() const { return isBundle_; }
    const BundleLayout& layout() const { return layout_; }
    int fd() const { return fd_.get(); }

    // Absolute path of the main executable (the file itself for a lone file); empty when none.
    std::filesystem::path mainExecutablePath() const;
    // "CFBundleIdentifier", else the name without its extension (the whole name for a file).
    std::string defaultIdentifier() const;
    // "app bundle with ELF", "bundle with generic", "Mach-O", ...
    std::string format() const;

    Expected<std::optional<StoredSignature>> readSignature() const;
    Status writeSignature(const StoredSignature& signature) const;

    // The paths a bundle's seal leaves out: the main executable and the signature's own parts.
    std::set<std::string> sealExclusions() const;

private:
    std::filesystem::path path_;
    fs::UniqueFd fd_;
    bool isBundle_ = false;
    BundleLayout layout_;
};

// The code as it is on disk now: the hash of its main executable (or of the lone file) and,
// for a bundle, the seal of everything else.
struct CodeHashes {
    bool hasExecutable = false;
    Bytes executableHash;
    std::uint64_t executableSize = 0;
    std::uint32_t executablePageSize = 0;  // 0 for a whole-file hash
    std::optional<ResourceSeal> seal;
    std::vector<std::string> unsupported;  // bundle entries that are neither file, folder nor link
};

// The executable is hashed by pages of `pageSize` (0: whole, as older signatures have it);
// the bundle's signed files are sealed as `signedFiles` says. Files `recorded` holds in their
// current state are taken by their recorded hashes (signing only, never a check).
Expected<CodeHashes> hashCode(const CodeObject& code, std::uint32_t pageSize, CodeFingerprint* fingerprint,
                              SignedFileSealing signedFiles = SignedFileSealing::comparedWithContents,
                              const contenthashes::ContentHashRecord* recorded = nullptr);

}  // namespace velmar::codesign
