/*
 * Recognises working folders in a clone folder by their names and settles each against the bundle
 * in place. settleWorkingFolders parses the names, reads both bundles with readBundle and passes
 * the facts to settlementFor, which decides without touching the disk; the loop then carries the
 * decision out. A removal, exchange or move that fails ends the run at once, with the later
 * folders not yet settled.
 */
#include "helper/cloneengine/WorkingFolderSettlement.h"

#include <algorithm>
#include <array>
#include <vector>

#include "helper/cloneengine/ApplicationBundle.h"
#include "helper/shared/SecureFileOperations.h"
#include "helper/shared/FileUtilities.h"
#include "helper/cloneengine/LaunchProtection.h"
#include "helper/protocol/ClonePathLayout.h"
#include "helper/protocol/TextNormalization.h"
#include "platform/fs/FileOps.h"
#include "platform/values/Try.h"

namespace velmar::helper {

using protocol::CloneIdentity;
using protocol::HelperCloneManifest;
namespace sfo = SecureFileOperations;

namespace {

struct NameShape {
    WorkingFolderKind kind;
    std::string_view prefix;
    std::string_view suffix;
};

// Used in both directions: parsing tries the rows in order, naming looks up the kind. A kind
// without a row would get an empty name and would not be recognised.
constexpr std::array<NameShape, 4> nameShapes{{
    {WorkingFolderKind::editingCopy, "Clone.app.editing-", ""},
    {WorkingFolderKind::editBackup, "Clone.app.backup-", ""},
    {WorkingFolderKind::upgradeCopy, "Clone.upgrading-", ".app"},
    {WorkingFolderKind::protectionCopy, "Clone.app.protecting-", ""},
}};

// What one bundle folder in the clone folder is, measured against the manifest.
struct BundleReading {
    bool isClone = false;
    // Set only once isClone is true, so a described bundle is also a clone.
    bool described = false;
};

// Gives neither flag until the bundle identifier matches, isClone alone while the launcher or
// version disagrees with the manifest, and both at the end. A bundle that cannot be opened, read
// or parsed counts as no clone instead of stopping the settlement with an error.
BundleReading readBundle(const CloneIdentity& identity, const HelperCloneManifest& manifest, int cloneFolderFd,
                         const std::string& name) {
    auto bundle = sfo::openChildDirectory(name, cloneFolderFd);
    if (!bundle) return {};
    auto contents = sfo::openChildDirectory("Contents", bundle->get());
    if (!contents) return {};
    auto bytes = sfo::readManagementFile("Info.plist", contents->get(), sfo::managementFileMaximumSize);
    if (!bytes) return {};
    auto info = plist::parse(*bytes, bundlePropertyListLimits);
    if (!info || !info->isDictionary() || info->string("CFBundleIdentifier") != identity.bundleIdentifier()) return {};

    BundleReading reading{.isClone = true};
    // From here on a mismatch still reports a clone: such a bundle can be put back when nothing is
    // in place.
    if (!validateLaunchProtection(manifest, *info, contents->get())) return reading;
    // A manifest without launcher describes a bundle that starts its own program.
    const auto executable = info->string("CFBundleExecutable");
    if (!manifest.launchGatekeeperVersion &&
        (executable == gatekeeperExecutableName || executable == legacyGatekeeperExecutableName))
        return reading;
    // Only the bundle's side is trimmed: "2.1" followed by a line feed matches a recorded "2.1".
    // Without a recorded version this check is skipped.
    if (manifest.sourceVersion) {
        auto version = info->string("CFBundleShortVersionString");
        if (!version || protocol::trimWhitespaceAndNewlines(*version) != *manifest.sourceVersion) return reading;
    }
    reading.described = true;
    return reading;
}

// The manifest is asked only about the last operation of each sort, so a folder from an earlier
// one counts as not committed and is judged by the other facts.
bool isCommitted(const WorkingFolder& folder, const HelperCloneManifest& manifest) {
    switch (folder.kind) {
        case WorkingFolderKind::editingCopy:
        case WorkingFolderKind::editBackup:
            return manifest.lastEditOperationID == folder.operationID;
        case WorkingFolderKind::upgradeCopy:
            return manifest.lastContentUpgradeOperationID == folder.operationID;
        case WorkingFolderKind::protectionCopy:
            // Its manifest keeps no operation identifier: which bundle it describes decides.
            return false;
    }
    return false;
}

}  // namespace

std::optional<WorkingFolder> parseWorkingFolderName(std::string_view name) {
    for (const auto& shape : nameShapes) {
        if (!name.starts_with(shape.prefix) || !name.ends_with(shape.suffix)) continue;
        // The subtraction cannot wrap: the only prefix paired with a suffix ends in "-", which
        // ".app" does not contain, so the two cannot overlap. A 56-character upgrade name less 16
        // and 4 leaves the 36 of an identifier.
        const auto middle = name.substr(shape.prefix.size(), name.size() - shape.prefix.size() - shape.suffix.size());
        if (middle.size() != 36) continue;
        auto identifier = Uuid::parse(middle);
        // Writing the identifier out again and comparing rejects other spellings, so
        // workingFolderName gives back exactly the name that was parsed.
        if (!identifier || lowerCaseText(*identifier) != middle) continue;
        return WorkingFolder{shape.kind, *identifier};
    }
    return std::nullopt;
}

std::string workingFolderName(const WorkingFolder& folder) {
    for (const auto& shape : nameShapes)
        if (shape.kind == folder.kind)
            return std::string(shape.prefix) + lowerCaseText(folder.operationID) + std::string(shape.suffix);
    return {};
}

SettlementAction settlementFor(const SettlementFacts& facts) {
    // With no bundle in place, any bundle of this clone is better than none.
    if (!facts.applicationPresent)
        return facts.workingFolderIsClone ? SettlementAction::putWorkingFolderBack : SettlementAction::leave;
    // Tested after the missing application: a committed operation whose "Clone.app" is gone gets
    // its folder put back, not removed.
    if (facts.committed) return SettlementAction::removeWorkingFolder;
    switch (facts.kind) {
        case WorkingFolderKind::editingCopy:
            return SettlementAction::removeWorkingFolder;
        case WorkingFolderKind::editBackup:
            // The edit never reached its manifest: the bundle it moved aside goes back.
            return facts.workingFolderIsClone ? SettlementAction::putWorkingFolderBack : SettlementAction::leave;
        case WorkingFolderKind::upgradeCopy:
        case WorkingFolderKind::protectionCopy:
            // Exchanged before the manifest was written: the manifest still describes the
            // bundle in the working folder.
            if (facts.workingFolderDescribed && !facts.applicationDescribed)
                return SettlementAction::putWorkingFolderBack;
            // What remains for leave is a clone in the working folder while the manifest describes
            // neither bundle.
            if (facts.applicationDescribed || !facts.workingFolderIsClone) return SettlementAction::removeWorkingFolder;
            return SettlementAction::leave;
    }
    return SettlementAction::leave;
}

EngineResult<void> settleWorkingFolders(const CloneIdentity& identity, const HelperCloneManifest& manifest,
                                        int cloneFolderFd, const std::function<bool(const Uuid&)>& isActive) {
    auto names = VELMAR_TRY(sfo::directoryEntryNames(cloneFolderFd));
    std::vector<std::pair<WorkingFolder, std::string>> found;
    // A folder of an active operation is still in use and is passed over; an empty isActive counts
    // no operation as active.
    for (const auto& name : names)
        if (auto folder = parseWorkingFolderName(name); folder && !(isActive && isActive(folder->operationID)))
            found.emplace_back(*folder, name);
    // Bundles moved aside go back before the copies are weighed against what is in place.
    std::ranges::stable_sort(found, [](const auto& a, const auto& b) {
        // True sorts before false, and ties keep their listing order: copy, backup A, backup B
        // becomes backup A, backup B, copy.
        return (a.first.kind == WorkingFolderKind::editBackup) > (b.first.kind == WorkingFolderKind::editBackup);
    });

    const std::string application = protocol::cloneApplicationName;
    for (const auto& [folder, name] : found) {
        // A name that cannot be examined, or is no directory, is skipped without failing the run.
        auto status = fs::statAt(cloneFolderFd, name);
        if (!status || !status->isDirectory()) continue;
        // Read again for each folder, because settling the one before may have changed what is in
        // place.
        const auto inPlace = readBundle(identity, manifest, cloneFolderFd, application);
        // A bundle made inside a holder folder of the daemon's is weighed, and put back, itself.
        fs::UniqueFd holderFd;
        // A holder has "Clone.app" and no "Contents" directly inside; a folder with "Contents" is
        // taken as the bundle itself.
        if (auto holder = sfo::openChildDirectory(name, cloneFolderFd);
            holder && fs::statAt(holder->get(), application) && !fs::statAt(holder->get(), "Contents"))
            holderFd = std::move(*holder);
        // Borrowed from holderFd, which therefore has to stay open until the switch below is done.
        const int workingParentFd = holderFd ? holderFd.get() : cloneFolderFd;
        const std::string workingName = holderFd ? application : name;
        const auto working = readBundle(identity, manifest, workingParentFd, workingName);
        SettlementFacts facts{.kind = folder.kind,
                              .committed = isCommitted(folder, manifest),
                              .applicationPresent = fs::statAt(cloneFolderFd, application).hasValue(),
                              .applicationDescribed = inPlace.described,
                              .workingFolderIsClone = working.isClone,
                              .workingFolderDescribed = working.described};
        switch (settlementFor(facts)) {
            case SettlementAction::leave:
                break;
            case SettlementAction::removeWorkingFolder:
                // Takes the outer name, so a holder goes together with the bundle inside it.
                VELMAR_TRY(sfo::removeManagedDirectory(name, cloneFolderFd, true));
                break;
            case SettlementAction::putWorkingFolderBack:
                if (facts.applicationPresent) {
                    // The exchange leaves the former "Clone.app" under the working name, so the
                    // removal after it deletes that one. Removing first would delete the bundle
                    // being restored.
                    if (auto exchanged = fs::exchangeAt(workingParentFd, workingName, cloneFolderFd, application);
                        !exchanged)
                        return unexpected(sfo::posixFailure("无法恢复分身应用。", name, exchanged.error().systemCode));
                    VELMAR_TRY(sfo::removeManagedDirectory(name, cloneFolderFd, true));
                } else if (holderFd) {
                    // Fails rather than overwrites if a "Clone.app" has appeared since the facts
                    // were read. The holder left behind is removed afterwards.
                    if (auto moved = fs::renameNoReplaceAt(workingParentFd, workingName, cloneFolderFd, application);
                        !moved)
                        return unexpected(sfo::posixFailure("无法恢复分身应用。", name, moved.error().systemCode));
                    VELMAR_TRY(sfo::removeManagedDirectory(name, cloneFolderFd, true));
                } else {
                    // The folder is the bundle itself, so nothing is left to remove after the
                    // rename.
                    VELMAR_TRY(sfo::renameManagedItem(name, application, cloneFolderFd));
                }
                break;
        }
    }
    return {};
}

// An unreadable folder gives an empty list, so empty does not prove that all is settled. An
// operation with both an editing copy and a backup is listed twice.
std::vector<Uuid> unsettledOperationIDs(int cloneFolderFd, const std::function<bool(const Uuid&)>& isActive) {
    std::vector<Uuid> operations;
    auto names = sfo::directoryEntryNames(cloneFolderFd);
    if (!names) return operations;
    for (const auto& name : *names)
        if (auto folder = parseWorkingFolderName(name); folder && !(isActive && isActive(folder->operationID)))
            operations.push_back(folder->operationID);
    return operations;
}

}  // namespace velmar::helper
