/*
 * Reads and writes the parts of a stored signature, as files in a bundle's signature folder or as
 * extended attributes of a lone file. The code directory stands for the whole signature: the
 * readers fetch it first and answer no value without it, and the writers store it last. The folder
 * name from signatureFolderOf is what the bundle functions expect as `folder`.
 */
#include "platform/codesign/SignatureStore.h"

#include <cerrno>

#include "platform/codesign/ConfinedFiles.h"
#include "platform/fs/FileOps.h"
#include "platform/values/Try.h"

namespace velmar::codesign {

namespace {

// Limits on what the readers accept, in bytes: 4 MiB, 256 MiB and 1 MiB. The writers below don't
// compare against them.
constexpr std::uint64_t maximumCodeDirectorySize = 4 * 1024 * 1024;
constexpr std::uint64_t maximumResourcesSize = 256 * 1024 * 1024;
constexpr std::uint64_t maximumCmsSize = 1024 * 1024;

// The size is checked once the value has been fetched; a value of exactly `maximumSize` still
// passes. A failure and a missing attribute go back to the caller unchanged.
Expected<std::optional<Bytes>> readAttribute(int fd, const char* name, std::uint64_t maximumSize) {
    auto value = fs::findAttribute(fd, name);
    if (!value || !*value) return value;
    if ((*value)->size() > maximumSize) return failure(std::string(name) + ": the signature is too large");
    return value;
}

}  // namespace

// A failed lookup counts like a missing "Contents": the answer is then the flat layout, and no
// error is reported here.
std::string signatureFolderOf(int bundleFd) {
    auto contents = statConfined(bundleFd, "Contents");
    bool deep = contents && *contents && (*contents)->isDirectory();
    return deep ? "Contents/_CodeSignature" : "_CodeSignature";
}

Expected<std::optional<Bytes>> readBundleCodeDirectory(int bundleFd, const std::string& folder) {
    auto directory =
        readConfined(bundleFd, joinRelative(folder, signaturefile::codeDirectory), maximumCodeDirectorySize);
    // ENOTDIR means that something on the way to the file is not a folder, so no signature can be
    // stored there. Other errors stay failures.
    if (!directory && directory.error().systemCode == ENOTDIR) return std::optional<Bytes>();
    return directory;
}

Expected<std::optional<StoredSignature>> readBundleSignature(int bundleFd, const std::string& folder) {
    auto directory = VELMAR_TRY(readBundleCodeDirectory(bundleFd, folder));
    // Resources or CMS data left without a code directory are not even looked at.
    if (!directory) return std::optional<StoredSignature>();
    StoredSignature signature;
    signature.codeDirectory = std::move(*directory);
    auto resources =
        VELMAR_TRY(readConfined(bundleFd, joinRelative(folder, signaturefile::resources), maximumResourcesSize));
    signature.resources = std::move(resources);
    auto cms = VELMAR_TRY(readConfined(bundleFd, joinRelative(folder, signaturefile::cms), maximumCmsSize));
    signature.cms = std::move(cms);
    return std::optional<StoredSignature>(std::move(signature));
}

Expected<std::optional<StoredSignature>> readFileSignature(int fileFd) {
    auto directory = VELMAR_TRY(readAttribute(fileFd, signatureattribute::codeDirectory, maximumCodeDirectorySize));
    if (!directory) return std::optional<StoredSignature>();
    StoredSignature signature;
    signature.codeDirectory = std::move(*directory);
    auto cms = VELMAR_TRY(readAttribute(fileFd, signatureattribute::cms, maximumCmsSize));
    signature.cms = std::move(cms);
    return std::optional<StoredSignature>(std::move(signature));
}

Status writeBundleSignature(int bundleFd, const std::string& folder, const StoredSignature& signature) {
    if (auto made = makeFolderConfined(bundleFd, folder, 0755); !made) return made;
    // Not flushed: a part lost or cut short in a crash leaves a signature that its
    // verification refuses, and the contents it seals were not flushed by signing either.
    auto writeOrRemove = [&](const char* name, const std::optional<Bytes>& contents) -> Status {
        auto path = joinRelative(folder, name);
        return contents ? writeConfined(bundleFd, path, *contents, 0644, fs::WriteDurability::unflushed)
                        : removeConfined(bundleFd, path);
    };
    // The code directory goes last: until it is written, no half-made signature looks whole.
    if (auto removed = removeConfined(bundleFd, joinRelative(folder, signaturefile::codeDirectory)); !removed)
        return removed;
    // A failure from here on leaves the bundle without a code directory, so it reads back as
    // unsigned instead of pairing the old directory with new parts.
    if (auto written = writeOrRemove(signaturefile::resources, signature.resources); !written) return written;
    if (auto written = writeOrRemove(signaturefile::cms, signature.cms); !written) return written;
    // The code directory is plain Bytes and converts to a filled optional, so this call takes the
    // writing branch even when it is empty.
    return writeOrRemove(signaturefile::codeDirectory, signature.codeDirectory);
}

// `signature.resources` is not stored for a lone file. A failure at the CMS step returns before
// the code directory attribute is touched.
Status writeFileSignature(int fileFd, const StoredSignature& signature) {
    if (signature.cms) {
        if (auto set = fs::setAttribute(fileFd, signatureattribute::cms, *signature.cms); !set) return set;
    } else if (auto removed = fs::removeAttribute(fileFd, signatureattribute::cms); !removed) {
        return removed;
    }
    return fs::setAttribute(fileFd, signatureattribute::codeDirectory, signature.codeDirectory);
}

}  // namespace velmar::codesign
