#include "app/helperclient/HelperCompatibility.h"
#include "app/helperclient/HelperPackageInstaller.h"
#include "app/model/JSONWorkspaceRepository.h"
#include "app/model/UserFolders.h"
#include "app/model/LanguagePreferences.h"
#include "app/store/ApplicationAccessService.h"
#include "app/store/InstalledApplicationCatalog.h"
#include "app/store/BundleDisplayNameResolver.h"
#include "app/store/HelperClientFactory.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {
namespace {

// No list of common applications is installed with this build: a first run starts with an
// empty default workspace.
class NoCommonApplicationDiscovery final : public CommonApplicationDiscovering {
public:
    std::vector<PersistedApplicationRecord> discover(AppLanguage) override { return {}; }
};

}  // namespace

std::unique_ptr<VelmarStore> VelmarStore::makeDefault(ApplicationAccessService::BundleChoosing openDialog) {
    auto systemPaths = SystemPaths::fromEnvironment();
    StoreServices services;
    services.repository = std::make_shared<JSONWorkspaceRepository>(JSONWorkspaceRepository::defaultFileURL(),
                                                                     JSONWorkspaceRepository::defaultMaximumStateByteCount);
    services.discoveryService = std::make_shared<NoCommonApplicationDiscovery>();
    auto applicationFolders = InstalledApplicationCatalogService::defaultApplicationDirectories(systemPaths);
    auto access = std::make_shared<ApplicationAccessService>(
        std::move(openDialog), std::make_shared<BundleApplicationMetadataReader>(true),
        std::make_shared<ApplicationFolderLocator>(applicationFolders));
    services.applicationResolver = access;
    services.applicationAccessService = access;
    services.displayNameResolver = std::make_shared<BundleDisplayNameResolver>(
        [] { return SystemLanguagePreferences().preferredLanguages(); });
    services.entryLaunchService = std::make_shared<FileManagerEntryLaunchService>();
    services.helperRequests = helperRequestsThrough(makeDefaultHelperClient(systemPaths));
    services.helperPackageInstaller =
        std::make_shared<HelperPackageInstaller>(Bundle::main(), systemPaths, std::make_shared<QtDetachedProcessStarter>());
    services.requiredHelperBuild = requiredHelperBuild();
    return std::make_unique<VelmarStore>(std::move(services));
}

}  // namespace velmar::app
