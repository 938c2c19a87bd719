// Starts a store over a state file against the daemon of the system root named by
// VELMAR_SYSTEM_ROOT, runs the daemon's validation (with the inventory that follows it) and
// prints what the store holds then, for the tests that need a signed client running as an
// ordinary user:
//
//   driver STATE_FILE
//
// Prints "validated 0|1", "clone ID STATE PATH" for every clone in order, "unprotected ID"
// for every clone still without launch protection, "adoption KEY|none" and
// "notice JSON|none" for the launch-protection notice.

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
#include "tests/app/store/driver/StoreDriverSupport.h"

namespace {

using namespace velmar;
using namespace velmar::app;
using driver::NoDiscovery;
using driver::printLine;

QCoro::Task<int> drive(std::shared_ptr<HelperClient> client, std::filesystem::path stateFile) {
    StoreServices services;
    services.repository = std::make_shared<JSONWorkspaceRepository>(
        stateFile, JSONWorkspaceRepository::defaultMaximumStateByteCount);
    services.discoveryService = std::make_shared<NoDiscovery>();
    services.helperRequests = helperRequestsThrough(client);
    services.helperClient = client;
    services.requiredHelperBuild = 1;
    services.cloneIconsFolder = stateFile.parent_path() / "CloneIcons";
    VelmarStore store(std::move(services));
    store.setAppLanguage(AppLanguage::english);
    // Joins the validation the store started when it was made.
    auto validating = store.helper().validateHelper();
    bool validated = co_await std::move(validating);
    printLine(std::string("validated ") + (validated ? "1" : "0"));
    for (const auto& clone : store.clones().clones())
        printLine("clone " + clone.id.text() + " " + std::string(protocol::wireName(clone.installationState)) + " " +
                  clone.applicationPath.value_or("-"));
    for (const auto& id : store.clones().unprotectedCloneIDs()) printLine("unprotected " + id.text());
    printLine("adoption " + store.clones().automaticCloneAdoptionNoticeKey().value_or("none"));
    const auto& notice = store.clones().launchProtectionNoticeMessage();
    printLine("notice " + (notice ? nlohmann::json(*notice).dump() : std::string("none")));
    co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: driver STATE_FILE\n");
        return 2;
    }
    auto transport = SocketHelperTransport::forSystem(SystemPaths::fromEnvironment());
    auto client = std::make_shared<DefaultHelperClient>(*transport);
    return QCoro::waitFor(drive(client, argv[1]));
}
