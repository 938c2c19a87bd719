/*
 * Keeps a mutex-guarded map from clone folder to claiming thread and hands out move-only tokens
 * whose destructor erases the entry. A token with a null owner erases nothing, which is how
 * moved-from, nested and retained claims end. Folders are compared as paths, without asking the
 * file system.
 */
#include "helper/shared/CloneOperationClaims.h"

#include <utility>

namespace velmar::helper {

CloneOperationClaims::Claim::Claim(CloneOperationClaims* owner, std::filesystem::path cloneFolder)
    : owner_(owner), cloneFolder_(std::move(cloneFolder)) {}

CloneOperationClaims::Claim::Claim(Claim&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), cloneFolder_(std::move(other.cloneFolder_)) {}

CloneOperationClaims::Claim::~Claim() {
    if (owner_) owner_->release(cloneFolder_);
}

void CloneOperationClaims::Claim::retainForever() {
    if (owner_) owner_->orphan(cloneFolder_);
    owner_ = nullptr;
}

CloneOperationClaims& CloneOperationClaims::shared() {
    static CloneOperationClaims registry;
    return registry;
}

std::optional<CloneOperationClaims::Claim> CloneOperationClaims::claim(const std::filesystem::path& cloneFolder) {
    std::lock_guard guard(lock_);
    // `emplace` leaves an existing entry untouched, so one call either takes a free folder or
    // shows who holds it.
    auto [holder, inserted] = claimed_.emplace(cloneFolder, std::this_thread::get_id());
    if (inserted) return Claim(this, cloneFolder);
    // The holder's own nested claim gives nothing back; the outer one does.
    if (holder->second == std::this_thread::get_id()) return Claim(nullptr, cloneFolder);
    return std::nullopt;
}

void CloneOperationClaims::orphan(const std::filesystem::path& cloneFolder) {
    std::lock_guard guard(lock_);
    // A default-constructed id equals no running thread's, so even the thread that retained the
    // folder is refused afterwards.
    claimed_[cloneFolder] = std::thread::id();
}

void CloneOperationClaims::release(const std::filesystem::path& cloneFolder) {
    std::lock_guard guard(lock_);
    claimed_.erase(cloneFolder);
}

}  // namespace velmar::helper
