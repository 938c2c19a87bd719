/*
 * Assembles the store for a desktop session: it builds the services one after another into a
 * single StoreServices value and hands that to VelmarStore at the end. Services that must agree
 * share one object, such as the folder index used by the watcher, the access service and the
 * discovery. The order of the steps counts, because some fields are read back while later ones are
 * built and the caller's parts are moved out along the way.
 */
#include "app/desktop/DesktopStore.h"

#include <QStandardPaths>
#include <unistd.h>

#include "app/helperclient/HelperCompatibility.h"
#include "app/helperclient/HelperPackageInstaller.h"
#include "app/helperclient/HelperPresence.h"
#include "app/helperclient/SocketHelperTransport.h"
#include "helper/protocol/InstallationLayout.h"
#include "app/model/JSONWorkspaceRepository.h"
#include "app/model/UserFolders.h"
#include "app/services/ReviewCampaignService.h"
#include "app/model/LanguagePreferences.h"
#include "app/store/ApplicationAccessService.h"
#include "app/catalog/InstalledApplicationCatalog.h"
#include "app/desktop/WebsiteMetadataService.h"
#include "app/store/LiveWebsiteCloneDataStoreService.h"
#include "app/catalog/BundleDisplayNameResolver.h"
#include "app/store/CommonApplicationDiscovery.h"
#include "app/desktop/EntryLaunchService.h"
#include "app/store/HelperClientFactory.h"
#include "app/desktop/ApplicationFolderIndex.h"
#include "app/desktop/InstalledApplicationsWatch.h"
#include "app/desktop/QtChildProcessRunner.h"
#include "app/desktop/WebsiteBrowserService.h"
#include "app/desktop/FreedesktopWebsiteBrowserWorkspace.h"
#include "app/desktop/ApplicationRunningMonitor.h"
#include "app/desktop/CloneSessionFolderService.h"
#include "app/desktop/FlatpakPackageRemoval.h"
#include "app/desktop/PackageKitPackageRemoval.h"
#include "app/desktop/SystemPackageRemoval.h"
#include "platform/desktopentry/CloneIsolation.h"

namespace velmar::app {

std::unique_ptr<VelmarStore> makeDesktopStore(VelmarStore::DefaultParts parts) {
    // The package database folder, /Applications and the helper's executable and socket are all
    // resolved through this one value, so the services built below look at the same installation.
    auto systemPaths = SystemPaths::fromEnvironment();
    auto localization = std::make_shared<const Localization>(Localization::standard());
    StoreServices services;
    services.localization = localization;
    services.repository = std::make_shared<JSONWorkspaceRepository>(JSONWorkspaceRepository::defaultFileURL(),
                                                                     JSONWorkspaceRepository::defaultMaximumStateByteCount);
    // The index and the catalog get this same list. Giving them different lists would let an
    // application be shown that lookups cannot find, or the other way round.
    auto applicationFolders = InstalledApplicationCatalogService::defaultApplicationDirectories(systemPaths);
    // Read once off the main thread and again when the folders change, for every lookup.
    auto applicationFolderIndex = std::make_shared<ApplicationFolderIndex>(applicationFolders);
    services.installedApplicationCatalog = std::make_shared<InstalledApplicationCatalogService>(
        applicationFolders, std::make_shared<BundleApplicationMetadataReader>(false),
        CatalogExclusions::standard(systemPaths));
    // The same folders' changes and the package database's: a program installed while Velmar
    // runs shows at once, with its package's size once the package system has set it up.
    services.installedApplicationsWatcher =
        std::make_shared<InstalledApplicationsWatch>(applicationFolderIndex, systemPaths.resolve("/var/lib/dpkg"));
    // The provider set below takes a copy of the open dialog, not the dialog itself, because the
    // access service further down still needs it. This block therefore has to stay above the line
    // that moves the dialog out of the parts.
    UserSelectedApplicationUninstallService::Options uninstall;
    // Its confirm button, like the other dialogs', speaks the system's language.
    uninstall.selectedURLProvider = [openDialog = parts.openDialog, localization]() -> std::optional<std::filesystem::path> {
        // Without a dialog, or with nothing chosen in it, the provider gives no path. Of several
        // chosen paths only the first is used.
        if (!openDialog) return std::nullopt;
        auto chosen = openDialog({false, localization->text("common.select_application"_key, AppLanguage::system)});
        if (chosen.empty()) return std::nullopt;
        return chosen.front();
    };
    services.userSelectedApplicationUninstall = std::make_shared<UserSelectedApplicationUninstallService>(uninstall);
    services.packageRemoval = std::make_shared<SystemPackageRemoval>(std::make_shared<PackageKitPackageRemoval>(),
                                                                     std::make_shared<FlatpakPackageRemoval>());
    // What the program's files name in the home, as a clone's own home is told from them.
    services.programHomeFiles = [searchPath = qEnvironmentVariable("PATH").toStdString()](std::filesystem::path bundle) {
        // PATH was captured when the store was made, so a later change to this process's
        // environment does not alter the answer.
        const auto files = desktop::bundleProgramTraits(bundle, searchPath).homeFiles;
        return std::vector<std::string>(files.begin(), files.end());
    };
    // This is the environment as it stood when the process started, unlike the PATH captured
    // above, which is read from the live environment.
    services.cloneSessionFolders =
        std::make_shared<CloneSessionFolderService>(CloneSessionFolderService::startEnvironment());
    services.applicationRunningMonitor =
        std::make_shared<ApplicationRunningMonitor>(ApplicationRunningMonitor::Options{
            .user = ::getuid(), .generatedApplicationsFolder = systemPaths.resolve("/Applications")});
    // Moves the open dialog out of the parts, so nothing below may use it from there. The object
    // made here is stored twice, as resolver and as access service, so both roles work with the
    // same dialog and folder index.
    auto access = std::make_shared<ApplicationAccessService>(
        std::move(parts.openDialog), std::make_shared<BundleApplicationMetadataReader>(true),
        applicationFolderIndex, localization);
    services.applicationResolver = access;
    services.discoveryService = std::make_shared<CommonApplicationDiscoveryService>(CommonApplicationDiscoveryService::Options{
        .locator = applicationFolderIndex,
        .metadataReader = std::make_shared<BundleApplicationMetadataReader>(true),
        .localization = localization});
    services.applicationAccessService = access;
    // The languages are passed as a function, so each call of it asks for the present preferences
    // instead of those at the time the store was made.
    services.displayNameResolver = std::make_shared<BundleDisplayNameResolver>(
        [] { return SystemLanguagePreferences().preferredLanguages(); });
    // Made with the default activation, which raises a running application's windows through the
    // X11 window manager.
    services.entryLaunchService = std::make_shared<EntryLaunchService>();
    // The folders, desktop names and locale are taken from the environment once, here. The desktop
    // files and associations inside those folders are read again at each query, so only a change
    // of the environment needs a new start.
    services.websiteBrowserService =
        std::make_shared<WebsiteBrowserService>(std::make_shared<FreedesktopWebsiteBrowserWorkspace>(
            FreedesktopWebsiteBrowserWorkspace::foldersFromEnvironment()));
    // The client and the presence check below are both built from systemPaths, so they refer to
    // the same installed helper.
    services.helperClient = makeDefaultHelperClient(systemPaths);
    services.helperPresence = std::make_shared<SocketHelperPresence>(
        systemPaths.socketPath(helperServiceName), systemPaths.resolve(protocol::installedHelperExecutablePath));
    services.helperPackageInstaller =
        std::make_shared<HelperPackageInstaller>(Bundle::main(), systemPaths, std::make_shared<QtChildProcessRunner>());
    services.requiredHelperBuild = requiredHelperBuild();
    // A QSettings made without arguments finds its place by the application's organization and
    // application names, so those must be set before this function runs. The line also has to come
    // before the next one, which passes the same object on and would otherwise pass a null
    // pointer.
    services.userDefaults = std::make_shared<QSettings>();
    services.reviewCampaignService = std::make_shared<ReviewCampaignService>(services.userDefaults);
    // Each website clone's cookies, storage and cache in a folder of its own.
    services.websiteCloneDataStoreService =
        std::make_shared<LiveWebsiteCloneDataStoreService>(std::make_shared<core::WebsiteDataStoreService>(
            true, velmarApplicationSupportFolder() / "WebsiteDataStores"));
    // Asks the service stored just above, so this line cannot move before it.
    services.websiteClonesSupported = services.websiteCloneDataStoreService->isSupported();
    // A caller that brings no window service gets the unavailable one, so the field is not left
    // null.
    services.websiteCloneWindowService = parts.websiteCloneWindowService
                                             ? std::move(parts.websiteCloneWindowService)
                                             : std::make_shared<UnavailableWebsiteCloneWindowService>();
    // Qt derives the cache location from the application's names too, which is one more reason to
    // set them first.
    services.websiteMetadataService = std::make_shared<WebsiteMetadataService>(
        std::make_shared<NetworkWebsiteDataLoader>(),
        std::make_shared<WebsiteIconCache>(
            std::filesystem::path(QStandardPaths::writableLocation(QStandardPaths::CacheLocation).toStdString()) /
            "WebsiteIcons"));
    // The analytics parts are handed on as the caller gave them, with no replacement for a missing
    // one, unlike the window service above.
    services.analyticsClient = std::move(parts.analyticsClient);
    services.analyticsMilestoneStore = std::move(parts.analyticsMilestoneStore);
    services.distributionChannel = parts.distributionChannel;
    services.runningProgram = std::move(parts.runningProgram);
    // The services are moved into the store, so a field must be filled before this line to reach
    // it.
    return std::make_unique<VelmarStore>(std::move(services));
}

}  // namespace velmar::app
