// Deletes clones through the store against the daemon of the system root named by
// VELMAR_SYSTEM_ROOT, for the tests that need a signed client running as an ordinary user.
// The store keeps its state in STATE_FILE, so one run can take up what another left.
//
//   driver create STATE_FILE SOURCE_APP SOURCE_IDENTIFIER   a clone made by the daemon, recorded ready
//   driver delete-keep|delete-clean STATE_FILE              inspects the first clone, then deletes it
//   driver terminate-keep|terminate-clean STATE_FILE        the same, quitting the clone first
//   driver kill-marked-keep|kill-marked-clean STATE_FILE    deletes, and dies (SIGKILL) once the
//                                                           deletion is recorded, before the daemon is asked
//   driver kill-deleted-keep|kill-deleted-clean STATE_FILE  deletes, and dies (SIGKILL) when the daemon
//                                                           has deleted the clone, before the store saves that
//   driver resume STATE_FILE                                validates the daemon, which takes up marked deletions
//
// Prints "created ID PATH", "running 0|1" for an inspection, "outcome ok", "outcome failure JSON",
// "outcome saveFailed" or "outcome error TEXT", and "message JSON" with the daemon error text shown.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <QCoreApplication>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "app/helperclient/DefaultHelperClient.h"
#include "app/helperclient/SocketHelperTransport.h"
#include "app/model/JSONWorkspaceRepository.h"
#include "app/store/HelperClientFactory.h"
#include "app/store/VelmarStore.h"
#include "helper/protocol/CloneIdentity.h"
#include "tests/app/store/driver/StoreDriverSupport.h"

namespace {

using namespace velmar;
using namespace velmar::app;
using driver::NoDiscovery;
using driver::acceptDaemon;
using driver::printLine;
using protocol::CloneDeletionMode;

// The state file, and the point at which the driver dies: after the save that records the
// deletion, or before the save that takes the deleted clone out.
class DyingRepository final : public WorkspaceRepository {
public:
    enum class Death { none, afterMarking, beforeRemoving };

    DyingRepository(std::filesystem::path file, Death death) : file_(std::move(file)), death_(death) {}
    Expected<std::optional<PersistedStateV5>, WorkspaceRepositoryError> load() override {
        auto loaded = file_.load();
        if (loaded && *loaded) cloneCount_ = (*loaded)->clones.size();
        return loaded;
    }
    Expected<void, WorkspaceSaveError> save(const PersistedStateV5& state) override {
        bool marked = std::ranges::any_of(state.clones, [](const PersistedCloneRecord& clone) {
            return clone.installationState == CloneInstallationState::deleting;
        });
        if (death_ == Death::beforeRemoving && state.clones.size() < cloneCount_) ::kill(::getpid(), SIGKILL);
        auto saved = file_.save(state);
        if (death_ == Death::afterMarking && marked && saved) ::kill(::getpid(), SIGKILL);
        return saved;
    }
    Expected<std::optional<std::filesystem::path>> quarantineCorruptFile() override {
        return file_.quarantineCorruptFile();
    }

private:
    JSONWorkspaceRepository file_;
    Death death_;
    std::size_t cloneCount_ = 0;
};

void printError(const HelperClientError& error) {
    if (const auto* failure = std::get_if<protocol::HelperFailure>(&error))
        printLine("outcome failure " + textOf(*protocol::encodeLimitedJSON(*failure)));
    else
        printLine("outcome error " + describe(error));
}

QCoro::Task<int> create(DefaultHelperClient& client, std::filesystem::path stateFile, std::string source,
                        std::string sourceIdentifier) {
    auto identity = protocol::CloneIdentity::derivedFrom(Uuid::random());
    auto creating = client.createClone({identity.id, identity.shortID, source, sourceIdentifier, "Store Delete", std::nullopt}, {});
    auto created = co_await std::move(creating);
    if (!created) {
        printError(created.error());
        co_return 1;
    }
    auto state = driver::readyCloneState(identity, "Store Delete", created->applicationPath, source, sourceIdentifier);
    if (!JSONWorkspaceRepository(stateFile).save(state)) co_return 1;
    printLine("created " + identity.id.text() + " " + created->applicationPath);
    co_return 0;
}

QCoro::Task<int> drive(std::shared_ptr<DefaultHelperClient> client, std::string mode, std::filesystem::path stateFile) {
    auto death = mode.starts_with("kill-marked")    ? DyingRepository::Death::afterMarking
                 : mode.starts_with("kill-deleted") ? DyingRepository::Death::beforeRemoving
                                                    : DyingRepository::Death::none;
    StoreServices services;
    services.repository = std::make_shared<DyingRepository>(stateFile, death);
    services.discoveryService = std::make_shared<NoDiscovery>();
    services.helperRequests = helperRequestsThrough(client);
    services.requiredHelperBuild = 1;
    services.helperClient = client;
    VelmarStore store(std::move(services));
    auto accepting = acceptDaemon(store, "outcome ");
    if (!co_await std::move(accepting)) co_return 1;

    if (mode == "resume") {
        // The validation has taken up the marked deletions.
        printLine("outcome ok");
    } else {
        if (store.clones().clones().empty()) co_return 2;
        auto mode_ = mode.ends_with("-keep") ? CloneDeletionMode::preserveData : CloneDeletionMode::cleanKnownData;
        auto inspecting = store.clones().inspectCloneDeletion(store.clones().clones().front().id);
        auto inspection = co_await std::move(inspecting);
        if (!inspection) {
            printError(inspection.error());
            co_return 0;
        }
        printLine(std::string("running ") + (inspection->helperInspection.isCloneRunning ? "1" : "0"));
        auto deleting = mode.starts_with("terminate") ? store.clones().terminateClone(*inspection, mode_)
                                                      : store.clones().executeCloneDeletionPlan(*inspection, mode_);
        auto deleted = co_await std::move(deleting);
        if (deleted)
            printLine("outcome ok");
        else if (const auto* error = std::get_if<HelperClientError>(&deleted.error()))
            printError(*error);
        else
            printLine("outcome saveFailed");
    }
    if (auto message = store.helper().helperErrorMessage()) printLine("message " + nlohmann::json(*message).dump());
    co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!(argc == 3 || (argc == 5 && mode == "create"))) {
        std::fprintf(stderr, "usage: driver MODE STATE_FILE [SOURCE_APP SOURCE_IDENTIFIER]\n");
        return 2;
    }
    auto transport = SocketHelperTransport::forSystem(SystemPaths::fromEnvironment());
    auto client = std::make_shared<DefaultHelperClient>(*transport);
    if (mode == "create") return QCoro::waitFor(create(*client, argv[2], argv[3], argv[4]));
    return QCoro::waitFor(drive(client, mode, argv[2]));
}
