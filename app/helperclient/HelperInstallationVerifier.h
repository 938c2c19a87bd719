#pragma once

#include <filesystem>
#include <string>

#include "app/model/HelperConnectionError.h"
#include "helper/protocol/InstallationIntegrity.h"
#include "platform/system/SystemPaths.h"
#include "platform/values/Expected.h"

namespace velmar::app {

inline constexpr char helperSigningIdentifier[] = "com.ostry.velma.helper";
inline constexpr char gatekeeperSigningIdentifier[] = "com.ostry.velma.gatekeeper";

// The requirement an installed component's signature must meet: the identifier, a chain to a
// trust anchor, and our team as the leaf certificate's organizational unit.
std::string installedComponentRequirement(const std::string& identifier);

// Tells whether the daemon is installed and usable, before every request.
class HelperInstallationVerifying {
public:
    virtual ~HelperInstallationVerifying() = default;
    virtual Expected<void, HelperConnectionError> verify() const = 0;
};

// The check of the installed daemon on the local file system: present, complete, owned by
// root and signed by us. Every step looks at this verifier's own paths; nothing is kept
// between calls.
struct HelperInstallationVerifier final : HelperInstallationVerifying {
    std::filesystem::path helperExecutableURL{};
    protocol::HelperInstallationIntegrityVerifier integrityVerifier{};
    std::filesystem::path trustAnchorsFolder{};

    // The installed paths and trust anchors of a system root.
    static HelperInstallationVerifier forSystem(const SystemPaths& paths);

    // In this order: the daemon exists (notInstalled), the components are complete, the
    // daemon, its job description, the launcher and its resources belong to root
    // (invalidOwner), and the daemon and the launcher meet their requirements
    // (invalidSignature).
    Expected<void, HelperConnectionError> verify() const override;
};

}  // namespace velmar::app
