// Edits, restores and upgrades a clone through the store against the daemon of the system
// root named by VELMAR_SYSTEM_ROOT, for the tests that need a signed client running as an
// ordinary user. The store's state file and custom icons live in FOLDER, so that a run
// killed in the middle leaves them for the next one:
//
//   driver edit FOLDER NAME      the first clone renamed, with the standard badge
//   driver restore FOLDER        the first clone restored
//   driver upgrade FOLDER        the first clone's content upgraded
//   driver validate FOLDER       the daemon validated (and the records settled)
//
// Every mode writes its process id to FOLDER/driver.pid, loads FOLDER/state-v1.json and
// validates the daemon first. Prints "ok", or "failure JSON" for a daemon failure, or
// "error TEXT".

#include <cstdio>
#include <string>

#include <QGuiApplication>
#include <qcoro/qcorotask.h>

#include "app/model/JSONWorkspaceRepository.h"
#include "app/store/ApplicationAccessService.h"
#include "app/store/HelperClientFactory.h"
#include "app/store/VelmarStore.h"
#include "tests/app/store/driver/StoreDriverSupport.h"

#include <unistd.h>

namespace {

using namespace velmar;
using namespace velmar::app;
namespace fs = std::filesystem;

using driver::NoDiscovery;
using driver::acceptDaemon;
using driver::printLine;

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

QCoro::Task<int> drive(std::shared_ptr<HelperClient> client, std::string mode, fs::path folder, std::string argument) {
    StoreServices services;
    services.repository =
        std::make_shared<JSONWorkspaceRepository>(stateFile(folder), JSONWorkspaceRepository::defaultMaximumStateByteCount);
    services.discoveryService = std::make_shared<NoDiscovery>();
    auto access = std::make_shared<ApplicationAccessService>(
        [](const BundleChoice&) { return std::vector<fs::path>{}; }, std::make_shared<BundleApplicationMetadataReader>(false),
        std::make_shared<NoInstalledApplications>());
    services.applicationResolver = access;
    services.applicationAccessService = access;
    services.helperRequests = helperRequestsThrough(client);
    services.helperClient = client;
    services.requiredHelperBuild = 1;
    services.cloneIconsFolder = folder / "CloneIcons";
    VelmarStore store(std::move(services));
    auto accepting = acceptDaemon(store);
    if (!co_await std::move(accepting)) co_return 1;
    if (store.clones().clones().empty()) {
        printLine("error the state holds no clone");
        co_return 1;
    }
    const auto cloneID = store.clones().clones().front().id;

    if (mode == "validate") {
        printLine("ok");
        co_return 0;
    }
    std::optional<QCoro::Task<CloneOperationResult<CloneProfile>>> operation;
    if (mode == "edit")
        operation = store.clones().editClone(cloneID, argument, CloneIconDraft{});
    else if (mode == "restore")
        operation = store.clones().restoreClone(cloneID);
    else if (mode == "upgrade")
        operation = store.clones().upgradeCloneContent(cloneID);
    else
        co_return 2;
    auto result = co_await std::move(*operation);
    printLine(result ? std::string("ok") : describe(result.error()));
    co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Icons are drawn (badges with their text), which needs a platform; there is no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: driver edit|restore|upgrade|validate FOLDER [NAME]\n");
        return 2;
    }
    fs::path folder = argv[2];
    if (FILE* file = std::fopen((folder / "driver.pid").c_str(), "w")) {
        std::fprintf(file, "%d\n", int(::getpid()));
        std::fclose(file);
    }
    auto client = makeDefaultHelperClient(SystemPaths::fromEnvironment());
    return QCoro::waitFor(drive(client, argv[1], folder, argc > 3 ? argv[3] : ""));
}
