/*
 * Opens a file or bundle as one code object and computes the hashes that its signature binds.
 * open() settles path, descriptor and kind once; the other methods branch on that kind and work
 * through the same descriptor. hashCode hashes a lone file directly, and for a bundle combines the
 * main executable's hash with a seal over the walked contents. The executable may be hashed on a
 * second thread that writes into the shared result, so that task has to finish before hashCode
 * returns.
 */
#include "platform/codesign/CodeObject.h"

#include <fcntl.h>
#include <unistd.h>

#include <future>

#include "platform/codesign/ConfinedFiles.h"
#include "platform/codesign/ContentHash.h"
#include "platform/codesign/ParallelWork.h"
#include "platform/fs/FolderWalk.h"
#include "platform/codesign/Sha256.h"
#include "platform/values/Try.h"

namespace velmar::codesign {

namespace {

// Fills the executable's part of the hashes: by pages of `pageSize`, or whole when it is 0
// (always for an empty file, which has no pages).
Status hashExecutable(int fd, const std::filesystem::path& path, std::uint32_t pageSize, CodeFingerprint* fingerprint,
                      const contenthashes::ContentHashRecord* recorded, CodeHashes& hashes) {
    auto status = VELMAR_TRY(fs::statFd(fd));
    if (!status.isRegular()) return failure(path.string() + ": the main executable is not a regular file");
    // The status is taken from the open descriptor and recorded before any content is read, so a
    // change made during hashing shows up in a later comparison.
    if (fingerprint) fingerprint->record(path, status);
    if (status.size == 0) pageSize = 0;
    hashes.hasExecutable = true;
    hashes.executableSize = status.size;
    hashes.executablePageSize = pageSize;
    std::optional<contenthashes::Digest> knownHash;
    // A recorded digest fits only a whole-file hash or pages of exactly recordPageSize. With
    // another page size the file is read even when the record knows it.
    if (const auto* known = recorded ? recorded->find(status) : nullptr) {
        if (pageSize == 0) knownHash = known->whole;
        if (pageSize == contenthashes::recordPageSize) knownHash = known->paged;
    }
    if (knownHash) {
        hashes.executableHash.assign(knownHash->begin(), knownHash->end());
        return {};
    }
    auto hash = contentHash(fd, status.size, pageSize);
    // The system code is passed on beside the longer message, so callers can still tell the cause.
    if (!hash) return failure(path.string() + ": " + hash.error().message, hash.error().systemCode);
    hashes.executableHash = std::move(*hash);
    return {};
}

}  // namespace

Expected<CodeObject> CodeObject::open(const std::filesystem::path& path) {
    CodeObject code;
    if (fs::parseDescriptorPath(path)) {
        // Handed over through a descriptor: found beneath it, never through a link.
        auto opened = VELMAR_TRY(fs::openGivenPath(path, O_RDONLY | O_NONBLOCK));
        // On this branch the path is kept as it was given, while the other one stores the resolved
        // path.
        code.path_ = path;
        code.fd_ = std::move(opened);
    } else {
        std::error_code error;
        auto resolved = std::filesystem::canonical(path, error);
        if (error) return failure(path.string() + ": " + error.message(), error.value());
        code.path_ = resolved;
        // The path has just been resolved, so a link found at its end now must have appeared
        // since, and O_NOFOLLOW refuses it. O_NONBLOCK keeps the open from waiting on a FIFO,
        // which the type check below then rejects.
        code.fd_.reset(::open(resolved.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        if (!code.fd_) return unexpected(fs::systemError(resolved.string(), errno));
    }
    const auto& resolved = code.path_;
    auto status = VELMAR_TRY(fs::statFd(code.fd_.get()));
    if (status.isDirectory()) {
        code.isBundle_ = true;
        auto layout = readBundleLayout(code.fd_.get());
        if (!layout) return failure(resolved.string() + ": " + layout.error().message);
        code.layout_ = std::move(*layout);
    } else if (!status.isRegular()) {
        return failure(resolved.string() + ": not a file or bundle");
    }
    return code;
}

// An empty path means a bundle that declares no executable.
std::filesystem::path CodeObject::mainExecutablePath() const {
    if (!isBundle_) return path_;
    auto relative = layout_.mainExecutable();
    return relative.empty() ? std::filesystem::path() : path_ / relative;
}

// Without a CFBundleIdentifier, or with an empty one, "Tool.app" gives "Tool". A lone file
// "tool.bin" keeps its extension and gives "tool.bin".
std::string CodeObject::defaultIdentifier() const {
    if (isBundle_) {
        if (auto identifier = layout_.bundleIdentifier(); identifier && !identifier->empty()) return *identifier;
        return path_.stem().string();
    }
    return path_.filename().string();
}

std::string CodeObject::format() const {
    if (!isBundle_) return executableFormat(fd_.get());
    std::string kind = path_.extension() == ".app" ? "app bundle" : "bundle";
    auto relative = layout_.mainExecutable();
    if (relative.empty()) return kind;
    auto executable = openConfined(fd_.get(), relative, O_RDONLY | O_NONBLOCK);
    // An executable that cannot be opened still gets a description, such as "app bundle with
    // generic", as this method has no way to report a failure.
    return kind + " with " + (executable ? executableFormat(executable->get()) : std::string("generic"));
}

Expected<std::optional<StoredSignature>> CodeObject::readSignature() const {
    return isBundle_ ? readBundleSignature(fd_.get(), layout_.signatureFolder) : readFileSignature(fd_.get());
}

Status CodeObject::writeSignature(const StoredSignature& signature) const {
    return isBundle_ ? writeBundleSignature(fd_.get(), layout_.signatureFolder, signature)
                     : writeFileSignature(fd_.get(), signature);
}

// The signature's own parts are written after the seal is computed, so sealing them would break it
// at once. The main executable is left out because the code directory binds it by a hash of its
// own.
std::set<std::string> CodeObject::sealExclusions() const {
    std::set<std::string> excluded;
    for (const char* part : {signaturefile::codeDirectory, signaturefile::resources, signaturefile::cms}) {
        excluded.insert(joinRelative(layout_.signatureFolder, part));
    }
    if (auto executable = layout_.mainExecutable(); !executable.empty()) excluded.insert(executable);
    return excluded;
}

Expected<CodeHashes> hashCode(const CodeObject& code, std::uint32_t pageSize, CodeFingerprint* fingerprint,
                              SignedFileSealing signedFiles, const contenthashes::ContentHashRecord* recorded) {
    CodeHashes hashes;
    if (!code.isBundle()) {
        if (auto hashed = hashExecutable(code.fd(), code.path(), pageSize, fingerprint, recorded, hashes); !hashed)
            return unexpected(hashed.error());
        return hashes;
    }

    // A large main executable is hashed beside the resources; a small one after them, on this
    // thread, which costs less than starting another.
    std::future<Status> executable;
    fs::UniqueFd executableFd;
    // A bundle without an executable starts no task; `executable` then stays invalid and
    // hasExecutable keeps its default.
    if (auto relative = code.layout().mainExecutable(); !relative.empty()) {
        auto opened = openConfined(code.fd(), relative, O_RDONLY | O_NONBLOCK);
        if (!opened) return failure(code.path().string() + ": main executable missing: " + opened.error().message);
        executableFd = std::move(*opened);
        auto status = fs::statFd(executableFd.get());
        // If the status cannot be read, the work is deferred and hashExecutable meets and reports
        // the same error. A file of exactly bytesPerWorker already gets its own thread.
        const bool large = status && status->size >= bytesPerWorker;
        // std::async copies its arguments, so std::ref is needed for the results to reach
        // `hashes`. Until get() returns, this thread must not touch `hashes` or close the
        // descriptor. The fingerprint may be used from both threads because record() takes a lock.
        executable = std::async(large ? std::launch::async : std::launch::deferred, hashExecutable,
                                executableFd.get(), code.mainExecutablePath(), pageSize, fingerprint, recorded,
                                std::ref(hashes));
    }
    auto contents = walkBundle(code.fd(), code.sealExclusions(), code.path(), fingerprint);
    // A failed walk is carried on as a failed seal instead of returning here, so that the
    // executable's task is collected first.
    Expected<ResourceSeal> seal = contents ? sealBundle(code.fd(), *contents, code.path(), fingerprint, signedFiles, recorded)
                                           : Expected<ResourceSeal>(unexpected(contents.error()));
    if (executable.valid()) {
        // Runs the deferred work or waits for the thread. The executable's error is returned ahead
        // of the seal's, so which one is reported does not depend on timing.
        if (auto hashed = executable.get(); !hashed) return unexpected(hashed.error());
    }
    if (!seal) return failure(code.path().string() + ": " + seal.error().message, seal.error().systemCode);
    hashes.seal = std::move(*seal);
    // A good seal implies a good walk, so `contents` holds a value here.
    hashes.unsupported = std::move(contents->unsupported);
    return hashes;
}

}  // namespace velmar::codesign
