/*
 * Prepares a bundle in a private holder folder and swaps it with the installed one. open must come
 * first, since the other steps use the descriptors it stores; the caller then fills bundle() and
 * calls exchange. From then on the holder contains the previous bundle, so exchangeBack has to run
 * before remove, which deletes it.
 */
#include "helper/cloneengine/ReplacementBundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "helper/shared/FileUtilities.h"
#include "helper/protocol/ClonePathLayout.h"
#include "helper/shared/SecureFileOperations.h"
#include "platform/values/Try.h"

namespace velmar::helper {

using protocol::HelperErrorCode;
namespace sfo = SecureFileOperations;

namespace {

constexpr const char* application = protocol::cloneApplicationName;

protocol::HelperFailure changedStructure(const std::string& name) {
    return engineFailure(HelperErrorCode::unsupportedStructure, "管理目录包含符号链接或无效组件。", name);
}

}  // namespace

EngineResult<fs::UniqueFd> makeDaemonOnlyFolder(int parentFd, const std::string& name) {
    // mkdirat fails when the name exists, so a folder already there is never adopted; open()
    // clears the name beforehand for that reason.
    if (::mkdirat(parentFd, name.c_str(), 0700) != 0) return unexpected(unexpectedFailure(fs::systemError(name, errno)));
    auto folder = VELMAR_TRY(sfo::openChildDirectory(name, parentFd));
    auto status = fs::statFd(folder.get());
    if (!status) return unexpected(unexpectedFailure(status.error()));
    // Mode 0750 & 077 leaves 050 and is refused; 0700 leaves 0 and passes.
    if (status->uid != ::geteuid() || (status->permissions() & 077) != 0) return unexpected(changedStructure(name));
    auto names = VELMAR_TRY(sfo::directoryEntryNames(folder.get()));
    if (!names.empty()) return unexpected(changedStructure(name));
    return folder;
}

EngineResult<void> ReplacementBundle::open(int cloneFolderFd, std::string holderName) {
    cloneFolderFd_ = cloneFolderFd;
    holderName_ = std::move(holderName);
    (void)sfo::removeManagedDirectory(holderName_, cloneFolderFd_, true);
    (void)sfo::removeManagedEntry(holderName_, cloneFolderFd_);
    holderFd_ = VELMAR_TRY(makeDaemonOnlyFolder(cloneFolderFd_, holderName_));
    return {};
}

// The path goes through the holder's descriptor, so it is usable only while the holder is open,
// that is until remove().
std::filesystem::path ReplacementBundle::bundle() const { return fs::descriptorPath(holderFd_.get(), application); }

EngineResult<void> ReplacementBundle::exchange(const fs::FileIdentity& installed) {
    // A missing "Clone.app" is treated like a different one: either way the bundle the caller
    // examined is no longer there to be replaced.
    auto present = fs::statAt(cloneFolderFd_, application);
    if (!present || fs::identityOf(*present) != installed) return unexpected(changedStructure(application));
    // Opened before the swap, the descriptor stays with the new bundle when it moves, so the time
    // set below lands on it and not on the previous one.
    auto prepared = VELMAR_TRY(sfo::openChildDirectory(application, holderFd_.get()));
    VELMAR_TRY(swapApplications(holderFd_.get(), application, cloneFolderFd_, application));
    // Set before the time is changed: if futimens fails, the swap has still happened and
    // exchangeBack must be able to undo it.
    exchanged_ = true;
    if (::futimens(prepared.get(), nullptr) != 0)
        return unexpected(unexpectedFailure(fs::systemError(application, errno)));
    return {};
}

// Swapping a second time restores the first state. The flag is cleared only after success, so a
// failed attempt can be repeated.
EngineResult<void> ReplacementBundle::exchangeBack() {
    if (!exchanged_) return {};
    if (!fs::statAt(holderFd_.get(), application)) return {};
    VELMAR_TRY(swapApplications(holderFd_.get(), application, cloneFolderFd_, application));
    exchanged_ = false;
    return {};
}

void ReplacementBundle::remove() {
    // These are the values before open() has run, when there is no holder to remove. isExchanged()
    // keeps its answer after removal.
    if (cloneFolderFd_ < 0 || holderName_.empty()) return;
    holderFd_.reset();
    (void)sfo::removeManagedDirectory(holderName_, cloneFolderFd_, true);
}

}  // namespace velmar::helper
