#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/store/CloneSessionFolderServing.h"
#include "platform/tools/clonesession/CloneRuntime.h"

namespace velmar::app {

// The clones' session folders on this desktop, as the clones' starts find them: the user's home
// and a clone's data by the clone's place, its runtime and temporary folders by the user's
// XDG_RUNTIME_DIR and TMPDIR, its own entries of the home by the programs PATH finds. Works as
// the user, in the user's folders.
class CloneSessionFolderService final : public CloneSessionFolderServing {
public:
    // `environment` ("NAME=value" each): the one the application was started with, which the
    // daemon hands to the clones' starts.
    explicit CloneSessionFolderService(std::vector<std::string> environment);
    // This process's start environment ("/proc/self/environ"): secure mode leaves the process
    // without some of its variables (TMPDIR), which the clones' starts still get.
    static std::vector<std::string> startEnvironment();

    OldCloneHomeReturn returnOldHome(const std::filesystem::path& cloneBundle, const std::string& cloneName) override;
    std::vector<HomeEntryReturned> takeReturnedEntries(const std::filesystem::path& cloneBundle,
                                                       const std::string& cloneName) override;
    std::vector<std::filesystem::path> runtimeFoldersOf(const std::filesystem::path& cloneBundle) override;
    void removeRuntimeFolders(const std::vector<std::filesystem::path>& folders) override;
    bool runsOnlyDetachedJobs(const std::filesystem::path& cloneBundle) override;

private:
    std::optional<std::filesystem::path> userRuntime() const;
    std::filesystem::path temporaryRoot() const;
    std::vector<std::filesystem::path> runtimeFolders(const std::filesystem::path& cloneBundle) const;
    // The places the clone's keeper may run in: its runtime folders, or "run" below them.
    std::vector<tools::CloneRuntime> keeperPlaces(const std::filesystem::path& cloneBundle) const;
    // Whether the clone's keeper holds its lock: its session runs.
    bool keeperRuns(const std::filesystem::path& cloneBundle) const;

    std::vector<std::string> environment_;
};

}  // namespace velmar::app
