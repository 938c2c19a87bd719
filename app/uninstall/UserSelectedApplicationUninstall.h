#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/catalog/ApplicationMetadataReader.h"
#include "app/model/ApplicationUninstallSelection.h"
#include "app/model/TextKey.h"
#include "platform/values/Bytes.h"
#include "platform/values/Expected.h"

namespace velmar::app {

// An application the user named for uninstalling, and the bookmark that finds it again.
struct UserSelectedApplicationUninstallTarget {
    InstalledApplicationCandidate candidate{};
    Bytes bookmarkData{};

    bool operator==(const UserSelectedApplicationUninstallTarget&) const = default;
};

struct UserSelectedApplicationBookmarkResolution {
    std::filesystem::path url{};
    bool isStale = false;

    bool operator==(const UserSelectedApplicationBookmarkResolution&) const = default;
};

enum class UserSelectedApplicationUninstallError { notAnApplication, applicationUnavailable, identityChanged };

// The text an uninstall of a chosen application shows for its error; none (an error of
// another kind on the same road) gives the inspection's failure text.
TextKey textKey(std::optional<UserSelectedApplicationUninstallError> error);

class UserSelectedApplicationUninstallServing {
public:
    virtual ~UserSelectedApplicationUninstallServing() = default;
    // None when the user cancels.
    virtual Expected<std::optional<UserSelectedApplicationUninstallTarget>, UserSelectedApplicationUninstallError>
    chooseTarget() = 0;
    // A bundle chosen or dropped on the uninstall screen.
    virtual Expected<UserSelectedApplicationUninstallTarget, UserSelectedApplicationUninstallError> makeTarget(
        const std::filesystem::path& url) = 0;
    // Where the same application is now, proved by its bundle identifier.
    virtual Expected<std::filesystem::path, UserSelectedApplicationUninstallError> resolveTarget(
        const UserSelectedApplicationUninstallTarget& target) = 0;
};

// Turns an application bundle the user chose into an uninstall target. A bookmark on this
// desktop is the bundle's absolute path: nothing grants scoped access to remember, and a
// path never reports itself stale.
class UserSelectedApplicationUninstallService final : public UserSelectedApplicationUninstallServing {
public:
    // The open dialog: the chosen bundle, none when the user cancels.
    using SelectedURLProviding = std::function<std::optional<std::filesystem::path>()>;
    using BookmarkCreating = std::function<Expected<Bytes>(const std::filesystem::path&)>;
    using BookmarkResolving = std::function<Expected<UserSelectedApplicationBookmarkResolution>(const Bytes&)>;

    struct Options {
        std::shared_ptr<const ApplicationMetadataReading> metadataReader{};  // none: with icon validation
        SelectedURLProviding selectedURLProvider{};                           // none: nothing is chosen
        BookmarkCreating bookmarkCreator{};                                   // none: makeBookmark
        BookmarkResolving bookmarkResolver{};                                 // none: resolveBookmark
    };

    UserSelectedApplicationUninstallService() : UserSelectedApplicationUninstallService(Options{}) {}
    explicit UserSelectedApplicationUninstallService(Options options);

    Expected<std::optional<UserSelectedApplicationUninstallTarget>, UserSelectedApplicationUninstallError> chooseTarget()
        override;
    Expected<UserSelectedApplicationUninstallTarget, UserSelectedApplicationUninstallError> makeTarget(
        const std::filesystem::path& url) override;
    Expected<std::filesystem::path, UserSelectedApplicationUninstallError> resolveTarget(
        const UserSelectedApplicationUninstallTarget& target) override;

    // A folder whose extension is "app", reached through links.
    static bool isApplicationBundle(const std::filesystem::path& url);
    static Expected<Bytes> makeBookmark(const std::filesystem::path& url);
    static Expected<UserSelectedApplicationBookmarkResolution> resolveBookmark(const Bytes& bookmark);

private:
    Options options_;
};

}  // namespace velmar::app
