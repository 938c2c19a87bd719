// Creates clones through the store against the daemon of the system root named by
// VELMAR_SYSTEM_ROOT, for the tests that need a signed client running as an ordinary user.
// The store keeps its state in STATE_FILE; its one registered application stands at the
// path its bookmark holds.
//
//   driver create STATE_FILE    validates the daemon, accepts the agreement and creates a
//                               clone of the registered application into the first workspace
//   driver validate STATE_FILE  validates the daemon (reconciliation and what follows it)
//
// Before anything else the driver writes its process id to STATE_FILE.pid. It prints
// "record STATE" each time the new clone's record changes state, "created PATH" or
// "failure JSON" (a daemon failure) or "error TEXT", "message JSON" with the daemon error
// text the store shows, then "inventory ID…" (what the daemon holds for the user),
// "incomplete N" (its unfinished operations) and "records ID:STATE…" (the store's clones).

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include <QGuiApplication>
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
using driver::acceptDaemon;
using driver::printLine;

std::string stateName(CloneInstallationState state) {
    return std::string(protocol::WireNames<CloneInstallationState>::names[std::size_t(state)]);
}

// The registered application is where its bookmark says.
struct BookmarkResolver final : ApplicationResolving {
    Expected<ApplicationResolution> resolve(const ApplicationDescriptor& application) override {
        const auto* bookmark = std::get_if<ApplicationLocator::SecurityScopedBookmark>(&application.locator.value);
        if (!bookmark) return failure("no bookmark");
        return ApplicationResolution{textOf(bookmark->data)};
    }
};

void printRecords(const VelmarStore& store) {
    std::string line = "records";
    for (const auto& clone : store.clones().clones()) line += " " + clone.id.text() + ":" + stateName(clone.installationState);
    printLine(line);
}

QCoro::Task<int> drive(DefaultHelperClient& client, std::string mode, std::filesystem::path stateFile) {
    StoreServices services;
    services.repository = std::make_shared<JSONWorkspaceRepository>(stateFile);
    services.discoveryService = std::make_shared<NoDiscovery>();
    services.applicationResolver = std::make_shared<BookmarkResolver>();
    // Not owned: the client outlives the store.
    services.helperClient = std::shared_ptr<HelperClient>(&client, [](HelperClient*) {});
    services.helperRequests = helperRequestsThrough(services.helperClient);
    services.requiredHelperBuild = 1;
    VelmarStore store(std::move(services));
    auto accepting = acceptDaemon(store);
    if (!co_await std::move(accepting)) co_return 1;

    if (mode == "create") {
        if (store.applications().availableApplications().empty() || store.workspaces().workspaces().empty()) {
            printLine("error the state was not loaded");
            co_return 1;
        }
        std::optional<Uuid> newClone;
        std::optional<CloneInstallationState> lastState;
        QObject::connect(&store.clones(), &CloneStore::clonesChanged, [&] {
            for (const auto& clone : store.clones().clones()) {
                if (!newClone && clone.installationState == CloneInstallationState::creating) newClone = clone.id;
                if (newClone && clone.id == *newClone && clone.installationState != lastState) {
                    lastState = clone.installationState;
                    printLine("record " + stateName(clone.installationState));
                }
            }
        });
        if (!store.clones().acceptCloneAgreement()) {
            printLine("error the agreement was not accepted");
            co_return 1;
        }
        CloneDraft draft = CloneDraft::forApplication(store.applications().availableApplications().front().id, "Sample",
                                                      store.workspaces().workspaces().front().id, AppLanguage::english,
                                                      Localization::standard());
        auto creating = store.clones().createClone(std::move(draft), AnalyticsSource::cloneLibrary);
        auto created = co_await std::move(creating);
        if (created) {
            printLine("created " + created->applicationPath.value_or(""));
        } else if (const auto* failure = helperFailureOf(created.error())) {
            printLine("failure " + textOf(*protocol::encodeLimitedJSON(*failure)));
        } else {
            printLine("error the creation failed otherwise");
        }
        // As a JSON string: the text may run over several lines.
        if (auto message = store.helper().helperErrorMessage()) printLine("message " + nlohmann::json(*message).dump());
    } else if (mode != "validate") {
        co_return 2;
    }

    auto asking = client.inventory(protocol::InventoryRequest{});
    auto inventory = co_await std::move(asking);
    std::string held = "inventory";
    if (inventory)
        for (const auto& manifest : inventory->clones) held += " " + manifest.cloneID.text();
    printLine(held);
    printLine("incomplete " + std::to_string(inventory ? inventory->incompleteOperationIDs.size() : 0));
    printRecords(store);
    co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Icons with badges are drawn with fonts.
    QGuiApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: driver create|validate STATE_FILE\n");
        return 2;
    }
    std::ofstream(std::string(argv[2]) + ".pid") << ::getpid() << "\n";
    auto transport = SocketHelperTransport::forSystem(SystemPaths::fromEnvironment());
    DefaultHelperClient client(*transport);
    return QCoro::waitFor(drive(client, argv[1], argv[2]));
}
