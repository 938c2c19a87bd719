#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velmar::app {

// An entry of the user's that went back to the user's home from a clone's old home.
struct HomeEntryReturned {
    std::string cloneName;           // the clone it came from
    std::filesystem::path location;  // where it lies now, in the user's home

    bool operator==(const HomeEntryReturned&) const = default;
};

// What one look at a clone's old home did.
struct OldCloneHomeReturn {
    // What went back to the user's home: now, or at a start of the clone, which recorded it.
    std::vector<HomeEntryReturned> returned;
    // The user's entries the old home still holds (what could not move, or all of them while the
    // clone runs).
    std::vector<std::filesystem::path> stillHeld;
    // The clone's session runs: its old home was left as it was.
    bool cloneRuns = false;
    // Where the old home lies, for the user to look.
    std::filesystem::path oldHome;
};

// What the sessions of a clone keep outside its bundle that the application looks after (the
// desktop's side, in app/desktop). A clone made before its program saw the user's real home
// kept a home of its own ("UserData/Home") that may hold the user's files; the clone's starts
// return them and record it, the application does it for the clones that do not run and before
// a deletion. Each clone also has runtime and temporary folders, which go with it. Every call
// may take a while (it moves the user's files): the store makes them off the main thread.
class CloneSessionFolderServing {
public:
    virtual ~CloneSessionFolderServing() = default;
    // Unless the clone runs, returns to the user's home what its old home holds of the user's;
    // then takes the record of what went back, then or at its starts. `cloneName` is what the
    // name of a returned entry says it came from where its own name was taken.
    virtual OldCloneHomeReturn returnOldHome(const std::filesystem::path& cloneBundle, const std::string& cloneName) = 0;
    // Takes the record of what the clone's starts returned.
    virtual std::vector<HomeEntryReturned> takeReturnedEntries(const std::filesystem::path& cloneBundle,
                                                               const std::string& cloneName) = 0;
    // The clone's runtime and temporary folders: asked before its deletion, as the clone's data
    // says where they are.
    virtual std::vector<std::filesystem::path> runtimeFoldersOf(const std::filesystem::path& cloneBundle) = 0;
    // Removes them, once the clone is deleted.
    virtual void removeRuntimeFolders(const std::vector<std::filesystem::path>& folders) = 0;
    // The clone's program has ended and its session runs on only for jobs the user detached from
    // it (`nohup`, a job a terminal left behind), which a quit of the clone ends too.
    virtual bool runsOnlyDetachedJobs(const std::filesystem::path& cloneBundle) = 0;
};

}  // namespace velmar::app
