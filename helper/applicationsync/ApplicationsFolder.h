#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "helper/applicationsync/GeneratedBundleContents.h"
#include "platform/fs/UniqueFd.h"
#include "platform/system/SystemPaths.h"
#include "platform/values/Expected.h"

namespace velmar::helper {

// A bundle of the folder that carries the generated key.
struct ExistingGeneratedBundle {
    std::string folderName;  // "Chromium.app"
    desktop::GeneratedBundleInfo info;
};

// "/Applications" held open for one sync: opened from "/" through folders of root's alone,
// locked against another sync, with a staging folder of its own inside. Every change goes
// through the descriptors: bundles are written in the staging folder and renamed into place.
class ApplicationsFolder {
public:
    // Made (0755) when it is missing and `create` is set; none when missing and not made.
    static Expected<std::optional<ApplicationsFolder>> open(const SystemPaths& paths, bool create);
    ~ApplicationsFolder();
    ApplicationsFolder(ApplicationsFolder&&) noexcept = default;
    ApplicationsFolder& operator=(ApplicationsFolder&&) = delete;

    // Every name in the folder, and the bundles with the generated key among them (a bundle
    // must be a folder of root's with a readable Info.plist to count).
    const std::set<std::string>& names() const { return names_; }
    std::vector<ExistingGeneratedBundle> generatedBundles() const;

    // Writes the bundle under `folderName` in the staging folder.
    Status stage(const GeneratedBundleContents& contents, const std::string& folderName);
    // Puts a staged bundle in place: under a free name, or in exchange for the bundle of that
    // name (which is then removed).
    Status commitNew(const std::string& folderName);
    Status commitReplacing(const std::string& folderName);
    // Moves a bundle into the staging folder and removes it there.
    Status remove(const std::string& folderName);
    // A staged bundle under a new name, then the old bundle removed.
    Status commitRenaming(const std::string& newName, const std::string& oldName);

private:
    ApplicationsFolder(fs::UniqueFd folder, std::set<std::string> names);
    Expected<int> stagingFolder();
    Status discardStaged(const std::string& folderName);

    fs::UniqueFd folder_;
    std::set<std::string> names_;
    std::optional<std::string> stagingName_;
    fs::UniqueFd staging_;
};

}  // namespace velmar::helper
