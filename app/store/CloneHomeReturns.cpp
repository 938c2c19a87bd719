// The user's files in clones' old homes: returned to the user's home by the store (at its start,
// before a clone's inspection and deletion) and by the clones' starts, and told to the user once;
// the clone's runtime folders, which go with it; and what its session there says of it.
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <algorithm>

#include "app/store/CloneStore.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {
namespace {

// How many of the entries an old home still holds a refusal names; the folder says the rest.
constexpr std::size_t namedEntryLimit = 8;

// Points into the given list: take what is needed from it before suspending, as the store may
// replace its list meanwhile.
const CloneProfile* findClone(const std::vector<CloneProfile>& clones, const Uuid& id) {
    auto found = std::ranges::find(clones, id, &CloneProfile::id);
    return found == clones.end() ? nullptr : &*found;
}

}  // namespace

// Listeners hear of it only if there was something to clear.
void CloneStore::acknowledgeEntriesReturnedToHome() {
    if (entriesReturnedToHome_.empty()) return;
    entriesReturnedToHome_.clear();
    emit entriesReturnedToHomeChanged();
}

// Appends, so entries from several returns add up until the user acknowledges them.
void CloneStore::tellEntriesReturnedToHome(const std::vector<HomeEntryReturned>& entries) {
    if (entries.empty()) return;
    entriesReturnedToHome_.insert(entriesReturnedToHome_.end(), entries.begin(), entries.end());
    emit entriesReturnedToHomeChanged();
}

// Goes through the clones one after another on a worker thread and tells the user once, with all
// entries together.
QCoro::Task<> CloneStore::returnUserFilesFromOldCloneHomes() {
    auto service = services_.cloneSessionFolders;
    if (!service) co_return;
    std::vector<std::pair<std::filesystem::path, std::string>> clones;
    // A clone still being created, or one without a bundle path, is passed over. The worker gets
    // copies of path and name and never reads clones_.
    for (const auto& clone : clones_)
        if (clone.applicationPath && clone.installationState != CloneInstallationState::creating)
            clones.emplace_back(*clone.applicationPath, clone.name);
    if (clones.empty()) co_return;
    QPointer<CloneStore> alive(this);
    auto returning = QtConcurrent::run([service, clones] {
        std::vector<HomeEntryReturned> all;
        for (const auto& clone : clones) {
            auto one = service->returnOldHome(clone.first, clone.second);
            all.insert(all.end(), one.returned.begin(), one.returned.end());
        }
        return all;
    });
    auto returned = co_await std::move(returning);
    // The files have been moved by now even if the store is gone; only the telling is left out.
    if (alive) tellEntriesReturnedToHome(returned);
}

// Collects what the clone's own start has returned; this call asks for no return itself.
QCoro::Task<> CloneStore::tellEntriesReturnedAtStart(Uuid cloneID) {
    auto service = services_.cloneSessionFolders;
    const auto* clone = findClone(clones_, cloneID);
    if (!service || !clone || !clone->applicationPath) co_return;
    QPointer<CloneStore> alive(this);
    // Path and name are copied into the task, since clone points into a list that may change while
    // the worker runs.
    auto taking = QtConcurrent::run([service, bundle = std::filesystem::path(*clone->applicationPath), name = clone->name] {
        return service->takeReturnedEntries(bundle, name);
    });
    auto returned = co_await std::move(taking);
    if (alive) tellEntriesReturnedToHome(returned);
}

// An empty error lets the deletion go ahead, and only then are the runtime folders handed over.
// With an error the folder list is empty, so a refused deletion has none to remove.
QCoro::Task<CloneStore::BeforeCloneDeletion> CloneStore::returnUserFilesBeforeDeletion(CloneProfile clone) {
    auto service = services_.cloneSessionFolders;
    if (!service || !clone.applicationPath) co_return BeforeCloneDeletion{};
    QPointer<CloneStore> alive(this);
    auto returning = QtConcurrent::run([service, bundle = std::filesystem::path(*clone.applicationPath), name = clone.name] {
        return std::pair(service->returnOldHome(bundle, name), service->runtimeFoldersOf(bundle));
    });
    auto looked = co_await std::move(returning);
    const OldCloneHomeReturn& result = looked.first;
    auto& runtimeFolders = looked.second;
    // Without the store the deletion cannot go on, so this reports an error instead of the empty
    // result that would allow it.
    if (!alive) co_return BeforeCloneDeletion{HelperClientError(HelperConnectionError::connectionInvalidated), {}};
    tellEntriesReturnedToHome(result.returned);
    // Tested before cloneRuns: a running clone is a reason to refuse here only if its old home
    // still holds entries.
    if (result.stillHeld.empty()) co_return BeforeCloneDeletion{std::nullopt, std::move(runtimeFolders)};
    if (result.cloneRuns)
        co_return BeforeCloneDeletion{HelperClientError(protocol::HelperFailure{
            protocol::HelperErrorCode::cloneRunning, localizedText("helper.error.clone_running"_key), {}, {}}), {}};
    std::string message = localizedText("clone_deletion.user_files_remain"_key, {clone.name, result.oldHome.string()});
    // The paths apart from the sentence, one a line.
    message += "\n";
    // With 11 entries held, eight are listed and "…" follows; with exactly eight, all are listed
    // and no "…" is added.
    for (std::size_t index = 0; index < result.stillHeld.size() && index < namedEntryLimit; ++index)
        message += "\n" + result.stillHeld[index].string();
    if (result.stillHeld.size() > namedEntryLimit) message += "\n…";
    co_return BeforeCloneDeletion{HelperClientError(Error{std::move(message)}), {}};
}

// Answers false when there is no service, clone or path to ask about. After the wait it uses no
// member of the store, so it needs no check that the store still lives.
QCoro::Task<bool> CloneStore::runsOnlyDetachedJobs(Uuid cloneID) {
    auto service = services_.cloneSessionFolders;
    const auto* clone = findClone(clones_, cloneID);
    if (!service || !clone || !clone->applicationPath) co_return false;
    auto looking = QtConcurrent::run([service, bundle = std::filesystem::path(*clone->applicationPath)] {
        return service->runsOnlyDetachedJobs(bundle);
    });
    co_return co_await std::move(looking);
}

// Takes the folders by value and moves them into the task, so the worker does not depend on the
// caller's list.
QCoro::Task<> CloneStore::removeRuntimeFolders(std::vector<std::filesystem::path> folders) {
    auto service = services_.cloneSessionFolders;
    if (!service || folders.empty()) co_return;
    auto removing = QtConcurrent::run([service, folders = std::move(folders)] { service->removeRuntimeFolders(folders); });
    co_await std::move(removing);
}

}  // namespace velmar::app
