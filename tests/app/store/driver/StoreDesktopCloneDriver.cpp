// Clones of the desktop's own applications made through the store against the daemon of the
// system root named by VELMAR_SYSTEM_ROOT, as the create-clone wizard makes them.
//
//   driver STATE_FILE IDENTIFIER…   lists the clone sources the wizard offers, then makes two
//                                   clones of each application named and launches them
//   driver --create-only STATE_FILE IDENTIFIER…   the same without the launches
//
// It prints "source NAME<TAB>IDENTIFIER<TAB>ICON_WIDTH" for each source offered, "created
// IDENTIFIER CLONE_ID PATH" for each clone made, "launched CLONE_ID 1|0" with, for a launch that
// failed, "message JSON" for the text the store shows, then "status CLONE_ID running|not-running"
// for what the clone's card shows; or "error TEXT".

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include <QGuiApplication>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "app/catalog/ApplicationMetadataReader.h"
#include "app/catalog/InstalledApplicationCatalog.h"
#include "app/desktop/ApplicationFolderIndex.h"
#include "app/helperclient/DefaultHelperClient.h"
#include "app/helperclient/SocketHelperTransport.h"
#include "app/model/JSONWorkspaceRepository.h"
#include "app/store/ApplicationAccessService.h"
#include "app/store/VelmarStore.h"
#include "tests/app/store/driver/StoreDriverSupport.h"

namespace {

using namespace velmar;
using namespace velmar::app;
using driver::acceptDaemon;
using driver::printLine;

constexpr int clonesOfEach = 2;

QCoro::Task<int> drive(DefaultHelperClient& client, std::filesystem::path stateFile, std::vector<std::string> identifiers,
                       bool launch) {
    const auto paths = SystemPaths::fromEnvironment();
    const auto folders = InstalledApplicationCatalogService::defaultApplicationDirectories(paths);
    StoreServices services;
    services.repository = std::make_shared<JSONWorkspaceRepository>(stateFile);
    services.discoveryService = std::make_shared<driver::NoDiscovery>();
    services.installedApplicationCatalog = std::make_shared<InstalledApplicationCatalogService>(
        folders, std::make_shared<BundleApplicationMetadataReader>(false), CatalogExclusions::standard(paths));
    // Registered by identifier, as the wizard registers a source: found again in the folders.
    auto access = std::make_shared<ApplicationAccessService>(
        nullptr, std::make_shared<BundleApplicationMetadataReader>(true), std::make_shared<ApplicationFolderIndex>(folders));
    services.applicationResolver = access;
    services.applicationAccessService = access;
    services.helperClient = std::shared_ptr<HelperClient>(&client, [](HelperClient*) {});
    services.requiredHelperBuild = 1;
    VelmarStore store(std::move(services));
    auto accepting = acceptDaemon(store);
    if (!co_await std::move(accepting)) co_return 1;

    auto refreshing = store.clones().refreshCloneSourceApplications();
    co_await std::move(refreshing);
    for (const auto& source : store.clones().cloneSourceApplications()) {
        auto icon = store.clones().cloneSourceIcon(source.id);
        printLine("source " + source.name + "\t" + source.bundleIdentifier + "\t" +
                  std::to_string(icon ? icon->width() : 0));
    }
    if (!store.clones().acceptCloneAgreement()) {
        printLine("error the agreement was not accepted");
        co_return 1;
    }

    std::vector<Uuid> made;
    for (const auto& identifier : identifiers) {
        const auto& sources = store.clones().cloneSourceApplications();
        auto found = std::ranges::find(sources, identifier, &ApplicationDescriptor::bundleIdentifier);
        if (found == sources.end()) {
            printLine("error no source " + identifier);
            co_return 1;
        }
        auto registered = store.clones().addCloneSourceApplication(found->id);
        if (!registered) {
            printLine("error cannot register " + identifier);
            co_return 1;
        }
        for (int number = 1; number <= clonesOfEach; ++number) {
            auto draft = CloneDraft::forApplication(registered->id, registered->name + " " + std::to_string(number),
                                                    store.workspaces().workspaces().front().id, AppLanguage::english,
                                                    Localization::standard());
            auto creating = store.clones().createClone(std::move(draft), AnalyticsSource::cloneLibrary);
            auto created = co_await std::move(creating);
            if (!created) {
                printLine("error the creation of a clone of " + identifier + " failed: " +
                          store.helper().helperErrorMessage().value_or(""));
                co_return 1;
            }
            printLine("created " + identifier + " " + created->id.text() + " " + created->applicationPath.value_or(""));
            made.push_back(created->id);
        }
    }
    if (!launch) co_return 0;
    for (const auto& clone : made) {
        auto launching = store.clones().launchClone(clone, AnalyticsSource::cloneLibrary);
        bool launched = co_await std::move(launching);
        printLine("launched " + clone.text() + (launched ? " 1" : " 0"));
        if (!launched) printLine("message " + nlohmann::json(store.toastMessage().value_or("")).dump());
        auto shown = std::ranges::find(store.clones().clones(), clone, &CloneProfile::id);
        const bool running = shown != store.clones().clones().end() && shown->status == CloneStatus::running;
        printLine("status " + clone.text() + (running ? " running" : " not-running"));
    }
    co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    const bool launch = argc < 2 || std::string(argv[1]) != "--create-only";
    const int first = launch ? 1 : 2;
    if (argc < first + 2) {
        std::fprintf(stderr, "usage: driver [--create-only] STATE_FILE IDENTIFIER...\n");
        return 2;
    }
    auto transport = SocketHelperTransport::forSystem(SystemPaths::fromEnvironment());
    DefaultHelperClient client(*transport);
    return QCoro::waitFor(drive(client, argv[first], std::vector<std::string>(argv + first + 1, argv + argc), launch));
}
