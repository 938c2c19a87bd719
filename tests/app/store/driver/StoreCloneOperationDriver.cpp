// Edits, restores and upgrades a clone through the store against the daemon of the system
// root named by VELMAR_SYSTEM_ROOT, for the tests that need a signed client running as an
// ordinary user. The store's state file and custom icons live in FOLDER, so that a run
// killed in the middle leaves them for the next one:
//
//   driver create FOLDER SOURCE_APP SOURCE_IDENTIFIER   a clone made by the daemon, recorded ready
//   driver edit FOLDER NAME                              the clone renamed, with the standard badge
//   driver restore FOLDER                                the clone restored
//   driver upgrade FOLDER                                the clone's content upgraded
//   driver validate FOLDER                               the daemon validated (and the records settled)
//
// Every mode loads the state file and validates the daemon first. Prints "created PATH" for
// a created clone, then "ok" or "failure JSON" (a daemon failure) or "error TEXT".

#include <cstdio>
#include <string>

#include <QCoreApplication>
#include <qcoro/qcorotask.h>

#include "app/model/JSONWorkspaceRepository.h"
#include "app/store/ApplicationAccessService.h"
#include "app/store/HelperClientFactory.h"
#include "app/store/VelmarStore.h"
#include "helper/protocol/CloneIdentity.h"

namespace {

using namespace velmar;
using namespace velmar::app;
namespace fs = std::filesystem;

void printLine(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

struct NoDiscovery final : CommonApplicationDiscovering {
    std::vector<PersistedApplicationRecord> discover(AppLanguage) override { return {}; }
};

struct NoInstalledApplications final : InstalledApplicationLocating {
    std::vector<fs::path> applicationURLs(const std::string&) const override { return {}; }
};

std::string describe(const CloneOperationError& error) {
    if (const auto* failure = helperFailureOf(error))
        return "failure " + textOf(*protocol::encodeLimitedJSON(*failure));
    if (const auto* helperError = std::get_if<HelperClientError>(&error)) return "error " + app::describe(*helperError);
    if (std::holds_alternative<StorePersistenceError>(error)) return "error the state was not saved";
    if (const auto* other = std::get_if<Error>(&error)) return "error " + other->message;
    return "error refused by the store";
}

fs::path stateFile(const fs::path& folder) { return folder / "state-v1.json"; }

// A clone the daemon makes from the source, recorded ready with an entry of its own.
QCoro::Task<int> create(std::shared_ptr<HelperClient> client, fs::path folder, std::string source,
                        std::string sourceIdentifier) {
    auto identity = protocol::CloneIdentity::derivedFrom(Uuid::random());
    auto statusAsking = client->status();
    if (auto status = co_await std::move(statusAsking); !status) {
        printLine("error " + app::describe(status.error()));
        co_return 1;
    }
    protocol::CreateCloneRequest request{identity.id, identity.shortID, source, sourceIdentifier, "Work", std::nullopt};
    auto creating = client->createClone(std::move(request), {});
    auto created = co_await std::move(creating);
    if (!created) {
        printLine(describe(CloneOperationError(created.error())));
        co_return 1;
    }
    auto metadata = BundleApplicationMetadataReader(false).readApplicationMetadata(source);
    if (!metadata) {
        printLine("error the source cannot be read");
        co_return 1;
    }
    PersistedApplicationRecord application = *metadata;
    application.id = Uuid::random();
    PersistedCloneRecord clone;
    clone.id = identity.id;
    clone.shortID = identity.shortID;
    clone.bundleIdentifier = identity.bundleIdentifier();
    clone.sourceApplicationID = application.id;
    clone.sourceApplicationBundleIdentifier = application.bundleIdentifier;
    clone.sourceApplicationName = application.name;
    clone.version = application.version;
    clone.name = "Work";
    clone.iconMode = CloneIconMode::source;
    clone.installationState = CloneInstallationState::ready;
    clone.applicationPath = created->applicationPath;
    PersistedWorkspaceEntryRecord entry{Uuid::random(), {PersistedWorkspaceEntryPayload::Clone{clone.id}}, {}, {}, {}};
    PersistedStateV5 state;
    state.didCompleteInitialDiscovery = true;
    state.applications = {application};
    state.clones = {clone};
    state.workspaces = {{Uuid::random(), "Work", WorkspaceAccent::indigo, {entry}}};
    JSONWorkspaceRepository repository(stateFile(folder), JSONWorkspaceRepository::defaultMaximumStateByteCount);
    if (!repository.save(state)) {
        printLine("error the state was not saved");
        co_return 1;
    }
    printLine("created " + created->applicationPath);
    co_return 0;
}

QCoro::Task<int> drive(std::shared_ptr<HelperClient> client, std::string mode, fs::path folder, std::string argument) {
    StoreServices services;
    services.repository =
        std::make_shared<JSONWorkspaceRepository>(stateFile(folder), JSONWorkspaceRepository::defaultMaximumStateByteCount);
    services.discoveryService = std::make_shared<NoDiscovery>();
    auto access = std::make_shared<ApplicationAccessService>(
        [](bool) { return std::vector<fs::path>{}; }, std::make_shared<BundleApplicationMetadataReader>(false),
        std::make_shared<NoInstalledApplications>());
    services.applicationResolver = access;
    services.applicationAccessService = access;
    services.helperRequests = helperRequestsThrough(client);
    services.helperClient = client;
    services.requiredHelperBuild = 1;
    services.cloneIconsFolder = folder / "CloneIcons";
    VelmarStore store(std::move(services));
    store.setAppLanguage(AppLanguage::english);
    auto validating = store.helper().validateHelper();
    if (!co_await std::move(validating)) {
        printLine("error the daemon was not accepted");
        co_return 1;
    }
    if (store.clones().empty()) {
        printLine("error the state holds no clone");
        co_return 1;
    }
    const auto cloneID = store.clones().front().id;

    std::optional<CloneOperationResult<CloneProfile>> result;
    if (mode == "edit") {
        result = co_await store.editClone(cloneID, argument, CloneIconDraft{});
    } else if (mode == "restore") {
        result = co_await store.restoreClone(cloneID);
    } else if (mode == "upgrade") {
        result = co_await store.upgradeCloneContent(cloneID);
    } else if (mode != "validate") {
        co_return 2;
    }
    printLine(!result || *result ? std::string("ok") : describe(result->error()));
    co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: driver create|edit|restore|upgrade|validate FOLDER [ARGUMENTS]\n");
        return 2;
    }
    std::string mode = argv[1];
    auto client = makeDefaultHelperClient(SystemPaths::fromEnvironment());
    if (mode == "create") {
        if (argc != 5) return 2;
        return QCoro::waitFor(create(client, argv[2], argv[3], argv[4]));
    }
    return QCoro::waitFor(drive(client, mode, argv[2], argc > 3 ? argv[3] : ""));
}
