#pragma once

// The clones' session folders as a store test sets them: what a look at a clone's old home finds,
// what its starts recorded (taken once), its runtime folders. The store calls it off the main
// thread: it keeps what it is asked under a lock.
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/store/CloneSessionFolderServing.h"

namespace velmar::app::testing {

class CloneSessionFoldersDouble final : public CloneSessionFolderServing {
public:
    // By clone bundle. A look at an old home finds `oldHomes` (none: nothing of the user's),
    // then takes what `recorded` holds, as the real one takes the record.
    std::map<std::filesystem::path, OldCloneHomeReturn> oldHomes;
    std::map<std::filesystem::path, std::vector<HomeEntryReturned>> recorded;
    std::map<std::filesystem::path, std::vector<std::filesystem::path>> runtime;
    // The clones whose sessions run only for jobs detached from their programs.
    std::set<std::filesystem::path> detachedJobsRun;

    OldCloneHomeReturn returnOldHome(const std::filesystem::path& cloneBundle, const std::string& cloneName) override {
        std::lock_guard held(lock_);
        calls_.push_back("return " + cloneBundle.string() + " as " + cloneName);
        auto found = oldHomes.find(cloneBundle);
        auto result = found == oldHomes.end() ? OldCloneHomeReturn{} : found->second;
        auto taken = take(cloneBundle);
        result.returned.insert(result.returned.end(), taken.begin(), taken.end());
        return result;
    }
    std::vector<HomeEntryReturned> takeReturnedEntries(const std::filesystem::path& cloneBundle,
                                                       const std::string&) override {
        std::lock_guard held(lock_);
        calls_.push_back("take " + cloneBundle.string());
        return take(cloneBundle);
    }
    std::vector<std::filesystem::path> runtimeFoldersOf(const std::filesystem::path& cloneBundle) override {
        std::lock_guard held(lock_);
        calls_.push_back("runtime " + cloneBundle.string());
        auto found = runtime.find(cloneBundle);
        return found == runtime.end() ? std::vector<std::filesystem::path>{} : found->second;
    }
    void removeRuntimeFolders(const std::vector<std::filesystem::path>& folders) override {
        std::lock_guard held(lock_);
        std::string call = "remove";
        for (const auto& folder : folders) call += " " + folder.string();
        calls_.push_back(call);
    }

    bool runsOnlyDetachedJobs(const std::filesystem::path& cloneBundle) override {
        std::lock_guard held(lock_);
        return detachedJobsRun.contains(cloneBundle);
    }

    // "return BUNDLE as NAME", "take BUNDLE", "runtime BUNDLE", "remove FOLDER…", in order.
    std::vector<std::string> calls() const {
        std::lock_guard held(lock_);
        return calls_;
    }

private:
    std::vector<HomeEntryReturned> take(const std::filesystem::path& cloneBundle) {
        auto found = recorded.find(cloneBundle);
        if (found == recorded.end()) return {};
        auto taken = std::move(found->second);
        recorded.erase(found);
        return taken;
    }

    mutable std::mutex lock_;
    std::vector<std::string> calls_;
};

}  // namespace velmar::app::testing
