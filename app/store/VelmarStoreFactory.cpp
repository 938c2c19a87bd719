/*
 * Assembles the services of a ready-to-use store from their concrete implementations and hands
 * them over in one bundle. Services that build on others take them from the bundle while it is
 * being filled, so the order of assignments matters. The caller supplies only the open dialog and
 * owns the returned store.
 */
#include "app/helperclient/HelperCompatibility.h"
#include "app/helperclient/HelperPackageInstaller.h"
#include "app/model/JSONWorkspaceRepository.h"
#include "app/model/UserFolders.h"
#include "app/model/LanguagePreferences.h"
#include "app/store/BundleApplicationResolver.h"
#include "app/store/BundleDisplayNameResolver.h"
#include "app/store/EntryLaunchService.h"
#include "app/store/HelperClientFactory.h"
#include "app/store/VelmarStore.h"
#include "app/store/WebsiteBrowserService.h"

namespace velmar::app {
namespace {

// No list of common applications is installed with this build: a first run starts with an
// empty default workspace.
class NoCommonApplicationDiscovery final : public CommonApplicationDiscovering {
public:
    std::vector<PersistedApplicationRecord> discover(AppLanguage) override { return {}; }
};

}  // namespace

std::unique_ptr<VelmarStore> VelmarStore::makeDefault(std::shared_ptr<ApplicationAccessServing> openDialog) {
    auto systemPaths = SystemPaths::fromEnvironment();
    StoreServices services;
    services.repository = std::make_shared<JSONWorkspaceRepository>(JSONWorkspaceRepository::defaultFileURL(),
                                                                     JSONWorkspaceRepository::defaultMaximumStateByteCount);
    services.discoveryService = std::make_shared<NoCommonApplicationDiscovery>();
    std::vector<std::filesystem::path> applicationFolders{systemPaths.resolve("/Applications")};
    // Two parent steps lead from the support folder to the home: /home/ada/Library/Application
    // Support gives /home/ada/Applications. Without a support folder, only the system-wide folder
    // is searched.
    if (auto support = userApplicationSupportFolder())
        applicationFolders.push_back(support->parent_path().parent_path() / "Applications");
    services.applicationResolver = std::make_shared<BundleApplicationResolver>(std::move(applicationFolders));
    // Takes a function rather than a list, so the languages are read when it is called, not here.
    services.displayNameResolver = std::make_shared<BundleDisplayNameResolver>(
        [] { return SystemLanguagePreferences().preferredLanguages(); });
    services.applicationAccessService = std::move(openDialog);
    services.entryLaunchService = std::make_shared<EntryLaunchService>();
    // Copies two pointers set above; moved before them, it would receive null ones.
    services.websiteBrowserService =
        std::make_shared<WebsiteBrowserService>(services.applicationResolver, services.entryLaunchService);
    auto helperClient = makeDefaultHelperClient(systemPaths);
    services.helperRequests = helperRequestsThrough(helperClient);
    services.cloneLaunchRequest = cloneLaunchRequestThrough(helperClient);
    services.helperPackageInstaller =
        std::make_shared<HelperPackageInstaller>(Bundle::main(), systemPaths, std::make_shared<QtDetachedProcessStarter>());
    services.requiredHelperBuild = requiredHelperBuild();
    // A default QSettings derives its location from QCoreApplication's organization and
    // application names, so set those first.
    services.userDefaults = std::make_shared<QSettings>();
    // Members not assigned above keep their defaults; websiteClonesSupported, for example, stays
    // false.
    return std::make_unique<VelmarStore>(std::move(services));
}

}  // namespace velmar::app
