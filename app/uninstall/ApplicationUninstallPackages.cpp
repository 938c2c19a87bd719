// The packages of a system entry's program: what their removal takes, asked of the package
// system once the program is inspected so that the confirmation shows the whole set, and the
// removal itself, which takes no package the user was not shown.
#include <QPointer>
#include <algorithm>

#include "app/uninstall/ApplicationUninstallStore.h"

namespace velmar::app {
namespace {

// Sorting makes the list independent of the order in which packages arrive, so equal sets compare
// equal and messages keep a steady order.
std::vector<std::string> namesOf(const std::vector<ApplicationPackage>& packages) {
    std::vector<std::string> names;
    for (const auto& package : packages) names.push_back(package.name);
    std::ranges::sort(names);
    return names;
}

// Nothing on this machine can remove a package from here: no package-management service, or no
// bus to reach it on.
bool isUnreachable(PackageRemovalOutcome outcome) {
    return outcome == PackageRemovalOutcome::packageManagerMissing || outcome == PackageRemovalOutcome::systemBusMissing;
}

// The separator goes in front of every name but the first: "a" and "b" give "a, b", and an empty
// list gives an empty text.
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

}  // namespace

// Names the other listed applications that would disappear with the target's packages. The
// previewed set is used when it belongs to this target; until then, or for another path, the
// target's own packages stand in.
std::vector<std::string> ApplicationUninstallStore::applicationsRemovedAlong() const {
    if (!targetContext_) return {};
    const auto& target = targetContext_->candidate;
    if (!target.origin.package) return {};
    const auto removed = packageSet_ && packageSet_->applicationPath == target.applicationPath
                             ? packageSet_->packages
                             : namesOf(target.origin.packages());
    std::vector<std::string> names;
    // Another entry's program in a package that goes, or the only provider of its program.
    for (const auto& other : candidates_) {
        // Entries sharing the target's path are the target itself under another entry and are not
        // reported as a loss.
        if (other.applicationPath == target.applicationPath ||
            !other.origin.isTakenAwayBy(target.origin.package->system, removed))
            continue;
        // Two entries with the same display name are listed once.
        if (std::ranges::find(names, other.name) == names.end()) names.push_back(other.name);
    }
    std::ranges::sort(names);
    return names;
}

// An empty result means that no obstacle is known, which is also the case before the preview has
// answered. Reasons are tried in order and only the first is given: with a and b as system
// packages and c as other software, the text names "a, b".
std::optional<std::string> ApplicationUninstallStore::applicationUninstallNoRemovalReason() const {
    if (!packageSet_ || !targetContext_ || packageSet_->applicationPath != targetContext_->candidate.applicationPath)
        return std::nullopt;
    // The program goes first and everything else only once it is gone.
    if (packageSet_->unreachable) return applicationUninstallText("application_uninstall.no_removal.unreachable"_key);
    const auto& guarded = packageSet_->protectedPackages;
    if (!guarded.system.empty())
        return applicationUninstallText("application_uninstall.no_removal.system_package"_key, {joined(guarded.system)});
    if (!guarded.otherSoftware.empty())
        return applicationUninstallText("application_uninstall.no_removal.other_software"_key,
                                        {joined(guarded.otherSoftware)});
    return std::nullopt;
}

std::optional<std::uint64_t> ApplicationUninstallStore::applicationUninstallRemovalByteCount() const {
    if (!inspection_ || !targetContext_) return std::nullopt;
    auto application = std::ranges::find(inspection_->items, ApplicationUninstallItemKind::application,
                                         &ApplicationUninstallPlanItem::kind);
    if (application == inspection_->items.end()) return std::nullopt;
    const auto& origin = targetContext_->candidate.origin;
    // Until the package system has answered for this very path, the application item's own count
    // is used. It already includes the package, because the inspection adjusted it before
    // publishing the plan.
    if (!packageSet_ || !packageSet_->isTold || packageSet_->applicationPath != targetContext_->candidate.applicationPath)
        return application->byteCount;
    return packageSetRemovalByteCount(origin, application->byteCount, packageSet_->installedKiB);
}

void ApplicationUninstallStore::setApplicationUninstallPackageSet(std::optional<ApplicationUninstallPackageSet> packageSet) {
    // An unchanged set emits no signal, so repeated refreshes do not make observers redraw.
    if (packageSet_ == packageSet) return;
    packageSet_ = std::move(packageSet);
    emit applicationUninstallPackageSetChanged();
}

void ApplicationUninstallStore::refreshApplicationUninstallPackageSet() {
    const auto packages = targetContext_ ? targetContext_->candidate.origin.packages() : std::vector<ApplicationPackage>{};
    // Without a plan, or for a program that belongs to no package, a set left from an earlier
    // target is removed. Past this line a target is certain to exist, since only a target can
    // supply packages.
    if (!inspection_ || packages.empty()) return setApplicationUninstallPackageSet(std::nullopt);
    const auto& candidate = targetContext_->candidate;
    // Told, or being told, for this application already.
    if (packageSet_ && packageSet_->applicationPath == candidate.applicationPath) return;
    // The untold set must be stored before the preview starts. It stops a second refresh from
    // asking again, and the preview drops its answer when no set for its path is present.
    setApplicationUninstallPackageSet(ApplicationUninstallPackageSet{candidate.applicationPath, namesOf(packages), false});
    if (services_.packageRemoval) previewApplicationUninstallPackages(candidate);
}

// The candidate is taken by value because the target it came from may be replaced while the answer
// is awaited.
QCoro::Task<> ApplicationUninstallStore::previewApplicationUninstallPackages(InstalledApplicationCandidate candidate) {
    QPointer<ApplicationUninstallStore> alive(this);
    auto removal = services_.packageRemoval;
    auto previewing = removal->previewRemoval(candidate.origin.packages());
    auto preview = co_await std::move(previewing);
    // The set may have been cleared, moved on to another application or been told by a parallel
    // preview. The first successful answer for a path wins and later ones are dropped.
    if (!alive || !packageSet_ || packageSet_->applicationPath != candidate.applicationPath || packageSet_->isTold)
        co_return;
    // Untold, the removal keeps to the program's own packages.
    if (!preview.failure) {
        setApplicationUninstallPackageSet(ApplicationUninstallPackageSet{candidate.applicationPath, preview.packages, true,
                                                                         std::nullopt, preview.installedKiB,
                                                                         preview.protectedPackages});
        co_return;
    }
    // The copy is edited and handed to the setter so that the change is compared and signalled.
    // isTold stays false, so confirmApplicationUninstallPackages asks again before the removal.
    auto packageSet = *packageSet_;
    packageSet.unreachable = isUnreachable(preview.failure->outcome) ? std::optional(preview.failure->outcome) : std::nullopt;
    setApplicationUninstallPackageSet(std::move(packageSet));
}

// True lets the uninstall go on. A set already told is judged on the spot, while an untold one is
// asked for once more, since an unreachable package system may have become available.
QCoro::Task<bool> ApplicationUninstallStore::confirmApplicationUninstallPackages() {
    if (!targetContext_ || !packageSet_ || !services_.packageRemoval) co_return true;
    if (packageSet_->isTold) co_return packageSet_->protectedPackages.empty();
    QPointer<ApplicationUninstallStore> alive(this);
    auto asking = previewApplicationUninstallPackages(targetContext_->candidate);
    co_await std::move(asking);
    if (!alive) co_return false;
    // The preview returns nothing itself; its answer is read from the stored set, which may have
    // been cleared during the wait.
    if (packageSet_ && !packageSet_->protectedPackages.empty()) co_return false;
    // A preview that failed for a reason other than an unreachable package system does not stop
    // the uninstall. The set then still holds only the program's own packages, and these bound the
    // removal.
    if (!packageSet_ || !packageSet_->unreachable) co_return true;
    tellUnreachablePackageSystem(*packageSet_->unreachable, namesOf(targetContext_->candidate.origin.packages()));
    co_return false;
}

void ApplicationUninstallStore::tellUnreachablePackageSystem(PackageRemovalOutcome outcome,
                                                             const std::vector<std::string>& packages) {
    setApplicationUninstallErrorMessage(applicationUninstallText(outcome == PackageRemovalOutcome::systemBusMissing
                                                                     ? "application_uninstall.error.system_bus_missing"_key
                                                                     : "application_uninstall.error.package_manager_missing"_key,
                                                                 {joined(packages)}));
}

QCoro::Task<bool> ApplicationUninstallStore::removeApplicationPackage(InstalledApplicationCandidate candidate) {
    QPointer<ApplicationUninstallStore> alive(this);
    const auto packages = candidate.origin.packages();
    // Copied before the wait, so the limit handed to removePackages is the set known when the
    // removal began, whatever happens to the stored set meanwhile. Without a set for this path it
    // is the program's own packages.
    const auto confirmed = packageSet_ && packageSet_->applicationPath == candidate.applicationPath ? packageSet_->packages
                                                                                                   : namesOf(packages);
    auto removal = services_.packageRemoval;
    // The starting value covers a store without a removal service: it falls into the failed case
    // below, where the empty detail selects the text about an unavailable package manager.
    PackageRemovalResult result{PackageRemovalOutcome::failed, {}};
    if (removal) {
        auto removing = removal->removePackages(packages, confirmed);
        result = co_await std::move(removing);
        if (!alive) co_return false;
    }
    // Only a completed removal returns true. The other outcomes leave a message in the store and
    // end in the false return after the switch.
    switch (result.outcome) {
        case PackageRemovalOutcome::removed: co_return true;
        case PackageRemovalOutcome::refused:
            setApplicationUninstallErrorText("application_uninstall.error.package_refused"_key);
            break;
        // The message names the whole confirmed set along with the detail, since the conflict can
        // come from a package the program merely brought with it.
        case PackageRemovalOutcome::neededByOtherPackages:
            setApplicationUninstallErrorMessage(applicationUninstallText("application_uninstall.error.package_needed"_key,
                                                                         {joined(confirmed), result.detail}));
            break;
        case PackageRemovalOutcome::protectedPackages:
            setApplicationUninstallErrorMessage(
                applicationUninstallText("application_uninstall.error.package_protected"_key, {result.detail}));
            break;
        case PackageRemovalOutcome::packageManagerMissing:
        case PackageRemovalOutcome::systemBusMissing:
            tellUnreachablePackageSystem(result.outcome, namesOf(packages));
            break;
        case PackageRemovalOutcome::failed:
            setApplicationUninstallErrorMessage(applicationUninstallText(
                "application_uninstall.error.package_failed"_key,
                {joined(namesOf(packages)),
                 result.detail.empty() ? applicationUninstallText("application_uninstall.error.package_manager_unavailable"_key)
                                       : result.detail}));
            break;
    }
    co_return false;
}

}  // namespace velmar::app
