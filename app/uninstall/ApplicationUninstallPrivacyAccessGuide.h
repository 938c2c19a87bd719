#pragma once

#include <filesystem>
#include <functional>

namespace velmar::app {

// Takes the user to the Full Disk Access grant: the privacy settings, and the daemon's
// executable (the "cleanup component") shown in the file manager so that it can be added.
class ApplicationUninstallPrivacyAccessGuiding {
public:
    virtual ~ApplicationUninstallPrivacyAccessGuiding() = default;
    // Whether the settings were opened.
    virtual bool openPrivacySettings() = 0;
    // Whether the executable is there; only then is it shown.
    virtual bool revealCleanupComponent() = 0;
};

// This desktop has no privacy pane (the root daemon reads users' files without a grant), so
// the settings never open; the executable is shown through the file manager.
class ApplicationUninstallPrivacyAccessGuide final : public ApplicationUninstallPrivacyAccessGuiding {
public:
    using FileExists = std::function<bool(const std::filesystem::path&)>;
    using Revealing = std::function<void(const std::filesystem::path&)>;

    // `cleanupComponent` none: the installed daemon below the system root of the environment.
    ApplicationUninstallPrivacyAccessGuide(Revealing reveal, FileExists fileExists = {},
                                           std::filesystem::path cleanupComponent = {});

    bool openPrivacySettings() override { return false; }
    bool revealCleanupComponent() override;
    const std::filesystem::path& cleanupComponentURL() const { return cleanupComponent_; }

private:
    Revealing reveal_;
    FileExists fileExists_;
    std::filesystem::path cleanupComponent_;
};

}  // namespace velmar::app
