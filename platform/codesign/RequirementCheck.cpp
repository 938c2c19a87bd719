/*
 * Decides whether code meets a requirement, either from signing information at hand or by
 * verifying the code first. The overloads of satisfiesRequirement narrow down to the one that
 * takes a compiled requirement. CachingCodeRequirementChecker adds a map of earlier successes, and
 * its mutex guards only that map, so slow verification runs unlocked.
 */
#include "platform/codesign/RequirementCheck.h"

#include "platform/codesign/CodeVerifier.h"
#include "platform/values/Try.h"

namespace velmar::codesign {

namespace {

Status notSatisfied(const SigningInfo& info) {
    return failure(info.codePath.string() + ": the code does not satisfy the requirement (identifier \"" +
                   info.identifier + "\")");
}

}  // namespace

// Looks only at the path's text, not at the disk: /Apps/X.app/Contents/MacOS/x gives /Apps/X.app,
// while a file one folder deeper gives itself.
std::filesystem::path codeLocationForExecutable(const std::filesystem::path& executable) {
    auto folder = executable.parent_path();
    auto contents = folder.parent_path();
    auto bundle = contents.parent_path();
    if (folder.filename() == "MacOS" && contents.filename() == "Contents" && bundle.extension() == ".app" &&
        bundle.filename() != ".app")
        return bundle;
    return executable;
}

Status satisfiesRequirement(const SigningInfo& info, const Requirement& requirement) {
    if (!requirement.isSatisfiedBy(info)) return notSatisfied(info);
    return {};
}

Status satisfiesRequirement(const SigningInfo& info, std::string_view requirementText) {
    auto requirement = VELMAR_TRY(Requirement::compile(requirementText));
    return satisfiesRequirement(info, requirement);
}

Status satisfiesRequirement(const std::filesystem::path& code, std::string_view requirementText,
                            const TrustAnchors& anchors) {
    // Compiled first, so text with a syntax error fails before any code is hashed.
    auto requirement = VELMAR_TRY(Requirement::compile(requirementText));
    auto info = VELMAR_TRY(verifyCode(code, anchors));
    return satisfiesRequirement(info, requirement);
}

CachingCodeRequirementChecker::CachingCodeRequirementChecker(Requirement requirement,
                                                             std::filesystem::path anchorsFolder)
    : requirement_(std::move(requirement)), anchors_(std::move(anchorsFolder)) {}

Status CachingCodeRequirementChecker::checkExecutable(const std::filesystem::path& executable,
                                                      std::optional<fs::FileIdentity> runningIdentity) {
    auto status = fs::statPath(executable, false);
    if (!status) return failure(executable.string() + ": " + status.error().message, status.error().systemCode);
    if (!status->isRegular()) return failure(executable.string() + ": not a regular file");
    // Tested before the cache is consulted, so a kept answer cannot skip it.
    if (runningIdentity && !(fs::identityOf(*status) == *runningIdentity))
        return failure(executable.string() + ": the file is not the one the process runs");
    auto loaded = VELMAR_TRY(anchors_.current());
    const TrustAnchors& anchors = *loaded;

    const Key key{status->device, status->inode, status->changedSeconds, status->changedNanoseconds};
    // A shared pointer keeps the entry alive after the lock is released, even if another thread
    // clears the map meanwhile.
    std::shared_ptr<const Entry> cached;
    {
        std::lock_guard lock(mutex_);
        if (auto found = entries_.find(key); found != entries_.end()) cached = found->second;
    }
    if (cached && cached->anchorsDigest == anchors.digest() && cached->fingerprint.isUnchanged()) return {};

    auto entry = std::make_shared<Entry>();
    // Verification fills the new entry's fingerprint as it reads. Two threads that miss on the
    // same key may both get here; the later one replaces the entry.
    auto info = VELMAR_TRY(verifyCode(codeLocationForExecutable(executable), anchors, {}, &entry->fingerprint));
    if (auto satisfied = satisfiesRequirement(info, requirement_); !satisfied) return satisfied;
    // The digest comes from the same loaded anchors that verification used, and is set before the
    // entry is shared as const.
    entry->anchorsDigest = anchors.digest();
    std::lock_guard lock(mutex_);
    // Entries whose key no longer occurs are not removed singly; the whole map is emptied once it
    // holds 64, and programs seen later are verified again.
    if (entries_.size() >= capacity) entries_.clear();
    entries_[key] = std::move(entry);
    return {};
}

}  // namespace velmar::codesign
