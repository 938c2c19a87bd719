// A program installed or removed while Velmar runs: the daemon's sync makes or removes its
// bundle, and the Applications list follows at once, the other rows kept as they are.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

#include "app/catalog/ApplicationMetadataReader.h"
#include "app/catalog/InstalledApplicationCatalog.h"
#include "app/desktop/ApplicationFolderIndex.h"
#include "app/model/JSONWorkspaceRepository.h"
#include "app/store/VelmarStore.h"
#include "tests/app/model/TaskWaiting.h"
#include "tests/helper/applicationsync/SyncTestSupport.h"

namespace velmar::app {
namespace {

namespace fs = std::filesystem;
using velmar::testing::desktopEntry;

std::vector<std::string> namesOf(const std::vector<InstalledApplicationCandidate>& candidates) {
    std::vector<std::string> names;
    for (const auto& candidate : candidates) names.push_back(candidate.name);
    return names;
}

TEST(InstalledApplicationsFollowing, AProgramInstalledWhileVelmarRunsIsListedWithoutARestart) {
    velmar::testing::DesktopRoot root;
    root.writeEntry("geany.desktop", desktopEntry("Type=Application\nName=Geany\nExec=/bin/true\n"));
    root.sync();
    QTemporaryDir folder;
    StoreServices services;
    services.repository = std::make_shared<JSONWorkspaceRepository>(fs::path(folder.path().toStdString()) / "state-v1.json");
    services.localization = std::make_shared<Localization>(Localization::standard());
    services.installedApplicationCatalog = std::make_shared<InstalledApplicationCatalogService>(
        std::vector<fs::path>{root.applications()}, std::make_shared<BundleApplicationMetadataReader>(false),
        CatalogExclusions{}, root.paths());
    services.installedApplicationsWatcher = std::make_shared<ApplicationFolderIndex>(std::vector<fs::path>{root.applications()});
    VelmarStore store(std::move(services));
    auto& uninstall = store.uninstall();
    testing::awaitWithin(uninstall.loadApplicationUninstallCandidates());
    ASSERT_EQ(namesOf(uninstall.applicationUninstallCandidates()), std::vector<std::string>{"Geany"});
    const auto geany = uninstall.applicationUninstallCandidates().front().id;
    int loadStates = 0;
    QObject::connect(&uninstall, &ApplicationUninstallStore::applicationUninstallCandidateLoadStateChanged, [&] { ++loadStates; });

    // Installed now: its package puts its entry in place, the daemon makes its bundle.
    root.writeEntry("pluma.desktop", desktopEntry("Type=Application\nName=Pluma\nExec=/bin/true\n"));
    root.sync();
    ASSERT_TRUE(QTest::qWaitFor([&] { return uninstall.applicationUninstallCandidates().size() == 2; }, 10000));
    EXPECT_EQ(namesOf(uninstall.applicationUninstallCandidates()), (std::vector<std::string>{"Geany", "Pluma"}));
    EXPECT_EQ(uninstall.applicationUninstallCandidates().front().id, geany);

    // Removed: its bundle goes, and its row.
    fs::remove(root.entries() / "pluma.desktop");
    root.sync();
    ASSERT_TRUE(QTest::qWaitFor([&] { return uninstall.applicationUninstallCandidates().size() == 1; }, 10000));
    EXPECT_EQ(uninstall.applicationUninstallCandidates().front().id, geany);
    // The list never showed itself loading again.
    EXPECT_EQ(loadStates, 0);
    EXPECT_EQ(uninstall.applicationUninstallCandidateLoadState(), ApplicationUninstallCandidateLoadState::loaded);
}

}  // namespace
}  // namespace velmar::app
