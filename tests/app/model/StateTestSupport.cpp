/*
 * Builds a whole persisted state from three counts and a seed, with nothing random, so that
 * separate processes given the same arguments get equal states. The applications come first
 * because clones, entries and the pending uninstall take identifiers and names from them; the
 * clones must precede the workspaces, whose entries refer to them. Identifiers come from numbered,
 * where the first octet tells the kinds of record apart and the second carries the seed.
 */
#include "tests/app/model/StateTestSupport.h"

#include <string>

namespace velmar::app::testing {

namespace {

// Distinct identifiers that stay the same from run to run.
Uuid numbered(std::uint8_t kind, std::size_t number, int seed) {
    // Only the low eight bits of the seed are kept, so seeds 256 apart give the same identifiers.
    Uuid::Octets octets{};
    octets[0] = kind;
    octets[1] = static_cast<std::uint8_t>(seed);
    // Writes the number into octets 8 to 15, highest byte first: 999999 is 0x0F423F and ends the
    // identifier with 0F 42 3F. The fixed version and variant octets are set afterwards; the
    // latter replaces the number's top byte, so numbers stay distinct below 2^56.
    for (int i = 0; i < 8; ++i) octets[15 - i] = static_cast<std::uint8_t>(number >> (8 * i));
    octets[6] = 0x40;
    octets[8] = 0x80;
    return Uuid(octets);
}

std::string shortIDOf(const Uuid& id) {
    std::string text = id.text();
    std::string digits;
    for (char c : text)
        if (c != '-' && digits.size() < 16) digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return digits;
}

}  // namespace

PersistedStateV5 generatedState(std::size_t workspaceCount, std::size_t entriesPerWorkspace, std::size_t cloneCount,
                                int seed) {
    // Goes into the names, so states of different seeds differ in text. Seeds with equally many
    // digits keep the length the same, which the kill test relies on for 1 and 2.
    const std::string tag = "-" + std::to_string(seed);
    PersistedStateV5 state;
    state.didCompleteInitialDiscovery = true;
    constexpr std::size_t applicationCount = 40;
    for (std::size_t i = 0; i < applicationCount; ++i) {
        std::string bundleIdentifier = "com.example.application" + std::to_string(i);
        state.applications.push_back(
            {numbered(0x1a, i, seed), "Application " + std::to_string(i) + tag, bundleIdentifier, "1." + std::to_string(i),
             i % 4 == 3 ? ApplicationLocator::securityScopedBookmark(bytesOf("bookmark of application " + bundleIdentifier))
                        : ApplicationLocator::launchServices(bundleIdentifier)});
    }
    for (std::size_t i = 0; i < cloneCount; ++i) {
        // Clones share the 40 applications in turn: clone 40 has the same source as clone 0.
        const auto& source = state.applications[i % applicationCount];
        PersistedCloneRecord clone;
        clone.id = numbered(0x3c, i, seed);
        clone.shortID = shortIDOf(clone.id);
        clone.bundleIdentifier = "com.ostry.velma.clone." + clone.shortID;
        clone.sourceApplicationID = source.id;
        clone.sourceApplicationBundleIdentifier = source.bundleIdentifier;
        clone.sourceApplicationName = source.name;
        clone.version = source.version;
        clone.name = source.name + " · " + std::to_string(i);
        clone.badge = CloneBadge{CloneBadgeContent::text("工作" + std::to_string(i % 10)), {0.055, 0.075, 0.13},
                                 {-1.046, -0.54}, {1.0}};
        clone.iconMode = CloneIconMode::badge;
        // With 40 clones, numbers 0, 10, 20 and 30 carry a pending edit.
        if (i % 10 == 0)
            clone.pendingEdit = PendingCloneEdit{numbered(0x6f, i, seed), clone.name, clone.name + " (new)",
                                                 CloneIconMode::badge, CloneIconMode::badge};
        clone.installationState = CloneInstallationState::ready;
        clone.applicationPath = "/home/user/Library/Application Support/Velmar/Clones/c" + clone.shortID + "/Clone.app";
        // A quarter is exact in binary, so the time gains no rounding error; adding i gives each
        // clone its own time.
        clone.createdAt = Timestamp{700000000.0 + static_cast<double>(i) + 0.25};
        state.clones.push_back(std::move(clone));
    }
    // Whole division: 40 clones bring 4 websites, fewer than 10 bring none.
    for (std::size_t i = 0; i < cloneCount / 10; ++i)
        state.websiteClones.push_back({numbered(0x4d, i, seed), "Site " + std::to_string(i) + tag,
                                       "https://site" + std::to_string(i) + ".example.com/start", bytesOf("icon bytes"),
                                       Timestamp{710000000.5}, WebsiteCloneInstallationState::ready,
                                       WebsiteCloneDevicePreset::phoneStandard, std::nullopt});
    // Runs on across workspaces, while e starts again in each; this keeps entry identifiers
    // distinct in the whole document.
    std::size_t entryNumber = 0;
    for (std::size_t w = 0; w < workspaceCount; ++w) {
        PersistedWorkspaceRecord workspace{numbered(0x2b, w, seed), "Workspace " + std::to_string(w) + tag,
                                           static_cast<WorkspaceAccent>(w % 5), {}};
        for (std::size_t e = 0; e < entriesPerWorkspace; ++e, ++entryNumber) {
            PersistedWorkspaceEntryRecord entry{numbered(0x5e, entryNumber, seed), {}};
            switch (e % 4) {
                case 0: entry.payload = {PersistedWorkspaceEntryPayload::Application{state.applications[e % applicationCount].id}}; break;
                case 1:
                    // Without clones the remainder below would divide by zero, so the entry
                    // becomes a website instead.
                    if (cloneCount > 0) {
                        entry.payload = {PersistedWorkspaceEntryPayload::Clone{state.clones[entryNumber % cloneCount].id}};
                        break;
                    }
                    [[fallthrough]];
                case 2:
                    entry.payload = {PersistedWorkspaceEntryPayload::Website{"Site " + std::to_string(e),
                                                                             "https://example.com/" + std::to_string(e)}};
                    entry.websiteBrowserBundleIdentifier = "org.example.browser";
                    break;
                default:
                    entry.payload = {PersistedWorkspaceEntryPayload::WebsiteClone{numbered(0x4d, e, seed)}};
                    entry.note = "Note on entry " + std::to_string(entryNumber);
            }
            workspace.entries.push_back(std::move(entry));
        }
        state.workspaces.push_back(std::move(workspace));
    }
    // Shares its kind octet 0x6f with the pending edits, whose numbers are multiples of 10; 999999
    // is not, so the two cannot meet.
    state.pendingApplicationUninstall = PendingApplicationUninstall{
        state.applications[0].id, state.applications[0].bundleIdentifier, "/Applications/Application 0.app",
        numbered(0x6f, 999999, seed), Timestamp{720000000.5}};
    return state;
}

}  // namespace velmar::app::testing
