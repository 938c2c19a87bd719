#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/codesign/CodeFingerprint.h"
#include "platform/contenthashes/ContentHashRecord.h"
#include "platform/values/Bytes.h"
#include "platform/values/Expected.h"

namespace velmar::codesign {

// The seal of a bundle's resources (its "CodeResources"): every file outside the main
// executable by its hash, every symbolic link by its target, and every signed nested code
// folder by the hash of its code directory. Paths are relative to the bundle.
struct ResourceSeal {
    struct File {
        // The SHA-256 of the file. Empty for a file sealed by its own signature alone: one
        // whose contents match the code directory it carries.
        Bytes hash;
        // The CDHash of the file's own signature (kept in its extended attributes), when it
        // has one: changing or removing that signature changes the bundle.
        std::optional<Bytes> signatureHash;
        bool operator==(const File&) const = default;
    };

    std::map<std::string, File> files;
    std::map<std::string, std::string> symlinks;
    std::map<std::string, Bytes> nested;

    Expected<Bytes> encode() const;
    static Expected<ResourceSeal> decode(const Bytes& bytes);
    // The number of sealed files, without reading the whole seal when it has the form
    // encode writes; no value when it is malformed.
    static std::optional<std::size_t> countFiles(const Bytes& bytes);
};

// What a walk of a bundle finds.
struct BundleContents {
    struct Folder {
        std::string relative;            // "" for the bundle itself
        std::vector<std::string> files;  // names of the regular files in it
    };
    std::vector<Folder> folders;  // the folders that hold files
    std::map<std::string, std::string> symlinks;
    std::map<std::string, Bytes> nested;   // signed nested code: folder -> CDHash
    std::vector<std::string> unsupported;  // entries that are neither file, folder nor link
};

// Walks an open bundle folder without following links, leaving out the `excluded` paths.
// A folder of nested code (by its extension) that carries a signature is taken as one
// entry; one without a signature is walked like any other folder. `bundlePath` names the
// bundle in the fingerprint, which gets every folder walked.
Expected<BundleContents> walkBundle(int bundleFd, const std::set<std::string>& excluded,
                                    const std::filesystem::path& bundlePath, CodeFingerprint* fingerprint);

// How a seal takes a file that carries a signature of its own.
enum class SignedFileSealing {
    // Its contents are read and compared with that signature: sealed by the CDHash alone
    // when they match, by its hash as well when they do not. What a check of a seal needs.
    comparedWithContents,
    // Sealed by the CDHash alone, unread, when the signature binds a file of its size: the
    // check of the seal reads it. What signing needs, which so reads large nested code once.
    byItsSignature,
};

// Hashes the walked files in parallel and makes the seal; signed files as `signedFiles` says.
// A file `recorded` holds in its current state is taken by its recorded hash, unread: for
// signing only, never for a check.
Expected<ResourceSeal> sealBundle(int bundleFd, const BundleContents& contents, const std::filesystem::path& bundlePath,
                                  CodeFingerprint* fingerprint,
                                  SignedFileSealing signedFiles = SignedFileSealing::comparedWithContents,
                                  const contenthashes::ContentHashRecord* recorded = nullptr);

// A seal recorded before signed files were sealed by their CDHash alone hashes them whole:
// fills in those hashes in `current` for the files the recorded seal hashes whole.
Status addWholeHashes(int bundleFd, const ResourceSeal& recorded, ResourceSeal& current);

// Differences between a recorded seal and the bundle's current one, one line each
// ("file modified: PATH", "file added: PATH", ...), the paths made absolute below `bundlePath`.
std::vector<std::string> sealDifferences(const ResourceSeal& recorded, const ResourceSeal& current,
                                         const std::filesystem::path& bundlePath);

// Whether a link at `relativePath` with this target resolves outside the bundle.
bool linkLeavesBundle(const std::string& relativePath, const std::string& target);

}  // namespace velmar::codesign
