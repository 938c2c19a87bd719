/*
 * Keeps applications, workspace entries and clones in step by working on copies of the lists and
 * returning the result. Two kinds of key tie the records together: ids, which entries and clones
 * refer to, and bundle identifiers, compared without regard to case, which find an application
 * again when its id no longer fits. Relinking mends the clones it can; the ids of clones that
 * still lack their source are then found by the same test. Symbols and accents come from a small
 * table, with one default for the rest.
 */
#include "app/model/ApplicationRegistry.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>

namespace velmar::app {
namespace {

struct WellKnownApplication {
    std::string_view bundleIdentifier;
    std::string_view symbolName;
    WorkspaceAccent accent;
};

// Searched from the top for a whole identifier, not a prefix, so "com.google.chrome.beta" does not
// match the Chrome row.
constexpr WellKnownApplication wellKnownApplications[] = {
    {"com.tencent.xinwechat", "message.fill", WorkspaceAccent::mint},
    {"com.google.chrome", "globe", WorkspaceAccent::cyan},
    {"com.tencent.qq", "bubble.left.and.bubble.right.fill", WorkspaceAccent::indigo},
    {"com.tencent.weworkmac", "building.2.fill", WorkspaceAccent::coral},
};

const WellKnownApplication* wellKnown(std::string_view bundleIdentifier) {
    for (const auto& application : wellKnownApplications)
        if (equalIgnoringCase(application.bundleIdentifier, bundleIdentifier)) return &application;
    return nullptr;
}

// The pointer leads into the caller's vector: it holds only while that vector lives and is not
// changed. Null when no application has the id.
const ApplicationDescriptor* findByID(const std::vector<ApplicationDescriptor>& applications, const Uuid& id) {
    auto found = std::ranges::find(applications, id, &ApplicationDescriptor::id);
    return found == applications.end() ? nullptr : &*found;
}

// With several registrations of one bundle identifier the first in the list is taken, so the
// list's order decides which one a clone is linked to.
const ApplicationDescriptor* findByBundleIdentifier(const std::vector<ApplicationDescriptor>& applications,
                                                    std::string_view bundleIdentifier) {
    auto found = std::ranges::find_if(applications, [&](const ApplicationDescriptor& application) {
        return equalIgnoringCase(application.bundleIdentifier, bundleIdentifier);
    });
    return found == applications.end() ? nullptr : &*found;
}

}  // namespace

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    // Texts of different lengths are unequal. The parameters are unsigned char because
    // std::tolower is undefined for the negative values a plain char may hold.
    return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

std::string lowerCased(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string fallbackApplicationSymbolName(std::string_view bundleIdentifier) {
    const auto* application = wellKnown(bundleIdentifier);
    // The conditional yields a string_view, and the copy into a string happens after it.
    return std::string(application ? application->symbolName : "app.fill");
}

WorkspaceAccent commonApplicationAccent(std::string_view bundleIdentifier) {
    const auto* application = wellKnown(bundleIdentifier);
    return application ? application->accent : WorkspaceAccent::amber;
}

// Symbol and accent are worked out from the bundle identifier each time and not read from the
// record, so a change to the table reaches applications already recorded.
ApplicationDescriptor makeApplicationDescriptor(const PersistedApplicationRecord& record) {
    return {record.id,
            record.name,
            record.bundleIdentifier,
            record.version,
            fallbackApplicationSymbolName(record.bundleIdentifier),
            commonApplicationAccent(record.bundleIdentifier),
            record.locator};
}

std::vector<ApplicationDescriptor> pruneUnreferencedApplications(const std::vector<ApplicationDescriptor>& applications,
                                                                  const std::vector<Workspace>& workspaces,
                                                                  const std::vector<CloneProfile>& clones) {
    // Ids are gathered first and the applications filtered once afterwards, which keeps their
    // order. An entry without a reference, or of another kind, keeps no application alive.
    std::unordered_set<Uuid> referenced;
    for (const auto& workspace : workspaces)
        for (const auto& entry : workspace.entries)
            if (entry.kind == WorkspaceEntryKind::originalApplication && entry.referenceID)
                referenced.insert(*entry.referenceID);
    for (const auto& clone : clones) referenced.insert(clone.sourceApplicationID);
    std::vector<ApplicationDescriptor> kept;
    std::ranges::copy_if(applications, std::back_inserter(kept),
                         [&](const ApplicationDescriptor& application) { return referenced.contains(application.id); });
    return kept;
}

std::vector<CloneProfile> relinkCloneSourceApplications(std::vector<CloneProfile> clones,
                                                        const std::vector<ApplicationDescriptor>& applications) {
    for (auto& clone : clones) {
        const auto* source = findByID(applications, clone.sourceApplicationID);
        const auto& recorded = clone.sourceApplicationBundleIdentifier;
        // The link stands when the id is registered and the clone either recorded no bundle
        // identifier or recorded the one registered there.
        if (source && (!recorded || equalIgnoringCase(*recorded, source->bundleIdentifier))) continue;
        // Without a recorded identifier there is nothing to search by, so the clone keeps its
        // unregistered id.
        if (!recorded) continue;
        // For example, a clone with id A and "com.tencent.qq", where A is now registered as
        // "com.google.chrome", moves to the first registration of "com.tencent.qq". Without one it
        // stays as it was, and cloneIDsRequiringOriginalApplication reports it.
        if (const auto* match = findByBundleIdentifier(applications, *recorded)) clone.sourceApplicationID = match->id;
    }
    return clones;
}

std::vector<Uuid> cloneIDsRequiringOriginalApplication(const std::vector<CloneProfile>& clones,
                                                       const std::vector<ApplicationDescriptor>& applications) {
    std::vector<Uuid> ids;
    for (const auto& clone : clones) {
        const auto* source = findByID(applications, clone.sourceApplicationID);
        const auto& recorded = clone.sourceApplicationBundleIdentifier;
        // The exact opposite of the test that lets a link stand in relinkCloneSourceApplications;
        // the two must change together.
        if (!source || (recorded && !equalIgnoringCase(*recorded, source->bundleIdentifier))) ids.push_back(clone.id);
    }
    return ids;
}

std::vector<Workspace> updateApplicationEntries(std::vector<Workspace> workspaces,
                                                const ApplicationDescriptor& application) {
    for (auto& workspace : workspaces)
        for (auto& entry : workspace.entries)
            if (entry.kind == WorkspaceEntryKind::originalApplication && entry.referenceID == application.id) {
                // An entry without a reference never gets here, as an empty optional equals no id.
                entry.title = application.name;
                entry.symbolName = application.symbolName;
                entry.accent = application.accent;
            }
    return workspaces;
}

}  // namespace velmar::app
