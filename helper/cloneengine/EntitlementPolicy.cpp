/*
 * Sorts a bundle's entitlements by key into those dropped, those that refuse the bundle and those
 * kept. Each key is held against fixed lists in that order, the first match decides, and a key on
 * no list is refused. Values are copied but not examined. The first refused key ends the walk, and
 * no partial dictionary is returned.
 */
#include "helper/cloneengine/EntitlementPolicy.h"

#include <array>
#include <string_view>
#include <unordered_set>

namespace velmar::helper {

using protocol::HelperErrorCode;

namespace {

using KeySet = std::unordered_set<std::string_view>;

const KeySet& ignoredIdentityKeys() {
    // The set holds views, not copies. They stay valid because string literals live as long as the
    // program, so a name built at run time must not be added.
    static const KeySet keys{
        "com.apple.application-identifier", "application-identifier", "com.apple.developer.team-identifier",
        "com.apple.security.get-task-allow", "get-task-allow",
    };
    return keys;
}

// These tie an app to groups, domains or push services registered for its developer. A clone loses
// them but is not refused for having them.
const KeySet& ignoredGroupAndServiceKeys() {
    static const KeySet keys{
        "com.apple.security.application-groups",
        "keychain-access-groups",
        "aps-environment",
        "com.apple.developer.associated-domains",
    };
    return keys;
}

// Prefixes cover whole families: "com.apple.developer.icloud-services" and
// "com.apple.developer.icloud-container-identifiers" both match the first.
constexpr std::array<std::string_view, 2> ignoredPrefixes{"com.apple.developer.icloud",
                                                          "com.apple.developer.ubiquity"};

const KeySet& teamBoundKeys() {
    static const KeySet keys{"com.apple.developer.system-extension.install",
                             "com.apple.developer.endpoint-security.client"};
    return keys;
}

// The last prefix also catches longer names such as
// "com.apple.security.temporary-exception.files.absolute-path.read-only", so these refuse the
// bundle although other "com.apple.security" keys are kept.
constexpr std::array<std::string_view, 3> teamBoundPrefixes{"com.apple.developer.networking.networkextension",
                                                            "com.apple.developer.driverkit",
                                                            "com.apple.security.temporary-exception"};

// Matched by exact name, so a relative of a listed key is not let in with it:
// "com.apple.security.cs.allow-dyld-environment-variables" is absent and refuses the bundle as
// unsupported.
const KeySet& preservableKeys() {
    static const KeySet keys{
        "com.apple.security.app-sandbox",
        "com.apple.security.inherit",
        "com.apple.security.network.client",
        "com.apple.security.network.server",
        "com.apple.security.files.user-selected.read-only",
        "com.apple.security.files.user-selected.read-write",
        "com.apple.security.files.downloads.read-only",
        "com.apple.security.files.downloads.read-write",
        "com.apple.security.files.bookmarks.app-scope",
        "com.apple.security.files.bookmarks.document-scope",
        "com.apple.security.assets.pictures.read-only",
        "com.apple.security.assets.pictures.read-write",
        "com.apple.security.assets.music.read-only",
        "com.apple.security.assets.music.read-write",
        "com.apple.security.assets.movies.read-only",
        "com.apple.security.assets.movies.read-write",
        "com.apple.security.device.audio-input",
        "com.apple.security.device.camera",
        "com.apple.security.device.bluetooth",
        "com.apple.security.device.usb",
        "com.apple.security.print",
        "com.apple.security.personal-information.addressbook",
        "com.apple.security.personal-information.calendars",
        "com.apple.security.personal-information.location",
        "com.apple.security.personal-information.photos-library",
        "com.apple.security.cs.allow-jit",
        "com.apple.security.cs.allow-unsigned-executable-memory",
        "com.apple.security.cs.disable-executable-page-protection",
        "com.apple.security.cs.disable-library-validation",
    };
    return keys;
}

template <std::size_t N>
bool hasAnyPrefix(std::string_view key, const std::array<std::string_view, N>& prefixes) {
    for (auto prefix : prefixes)
        if (key.starts_with(prefix)) return true;
    return false;
}

}  // namespace

// With "application-identifier" and "com.apple.security.app-sandbox" as input, the first is
// skipped and the result holds the second alone. Empty input gives an empty dictionary.
EngineResult<plist::Dictionary> classifyEntitlements(const plist::Dictionary& entitlements) {
    plist::Dictionary preserved;
    for (const auto& [key, value] : entitlements) {
        if (ignoredIdentityKeys().contains(key) || ignoredGroupAndServiceKeys().contains(key) ||
            hasAnyPrefix(key, ignoredPrefixes))
            continue;
        // No key caught here is on the preservable list, so this test decides which error is
        // reported: without it the same keys would be refused as unsupported rather than
        // restricted.
        if (teamBoundKeys().contains(key) || hasAnyPrefix(key, teamBoundPrefixes))
            return unexpected(
                engineFailure(HelperErrorCode::restrictedEntitlement, "应用使用了与原开发团队绑定的权限。", key));
        if (!preservableKeys().contains(key))
            return unexpected(
                engineFailure(HelperErrorCode::unsupportedEntitlement, "应用包含当前版本无法安全保留的权限。", key));
        preserved.emplace(key, value);
    }
    return preserved;
}

}  // namespace velmar::helper
