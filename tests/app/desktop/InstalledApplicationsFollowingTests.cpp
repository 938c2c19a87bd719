// A program installed or removed while Velmar runs: the daemon's sync makes or removes its
// bundle, and the Applications list follows at once, the other rows kept as they are.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

#include "app/catalog/ApplicationMetadataReader.h"
#include "app/catalog/InstalledApplicationCatalog.h"
#include "app/desktop/ApplicationFolderIndex.h"
#include "app/desktop/InstalledApplicationsWatch.h"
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

// Takes one store through three changes in order: an entry's bundle appears, its package's size
// becomes known, and the bundle goes. Each step builds on the state left by the one before, so the
// steps cannot be reordered.
TEST(InstalledApplicationsFollowing, AProgramInstalledWhileVelmarRunsIsListedWithoutARestart) {
    velmar::testing::DesktopRoot root;
    root.writeEntry("geany.desktop", desktopEntry("Type=Application\nName=Geany\nExec=/bin/true\n"));
    root.sync();
    // Made before the watch below is built on the parent folder, so that folder already exists by
    // then.
    fs::create_directories(root.paths().resolve("/var/lib/dpkg/info"));
    QTemporaryDir folder;
    StoreServices services;
    services.repository = std::make_shared<JSONWorkspaceRepository>(fs::path(folder.path().toStdString()) / "state-v1.json");
    services.localization = std::make_shared<Localization>(Localization::standard());
    services.installedApplicationCatalog = std::make_shared<InstalledApplicationCatalogService>(
        std::vector<fs::path>{root.applications()}, std::make_shared<BundleApplicationMetadataReader>(false),
        CatalogExclusions{}, root.paths());
    // Follows the same applications folder that the catalog reads, and the package database below
    // the test's root rather than the machine's own.
    services.installedApplicationsWatcher = std::make_shared<InstalledApplicationsWatch>(
        std::make_shared<ApplicationFolderIndex>(std::vector<fs::path>{root.applications()}),
        root.paths().resolve("/var/lib/dpkg"));
    VelmarStore store(std::move(services));
    auto& uninstall = store.uninstall();
    // This first load is awaited before the signal is connected below, so the counter sees changes
    // caused by the later installation and removal, not by this load.
    testing::awaitWithin(uninstall.loadApplicationUninstallCandidates());
    ASSERT_EQ(namesOf(uninstall.applicationUninstallCandidates()), std::vector<std::string>{"Geany"});
    const auto geany = uninstall.applicationUninstallCandidates().front().id;
    int loadStates = 0;
    QObject::connect(&uninstall, &ApplicationUninstallStore::applicationUninstallCandidateLoadStateChanged, [&] { ++loadStates; });

    // Installed now: its package unpacks its entry, the daemon makes its bundle; the package is
    // set up only after, when the package database says its installed size.
    auto packageState = [&](const std::string& status, const std::string& size) {
        // Rewrites the whole status file. The size text is pasted between two lines, so it has to
        // be empty or end with its own newline.
        velmar::testing::writeTextFile(root.paths().resolve("/var/lib/dpkg/status"),
                                       "Package: pluma\nStatus: " + status + "\n" + size + "Version: 1.26\n\n");
    };
    // Says that the entry belongs to pluma. It is written before the sync, so the row's package
    // can be found as soon as the bundle appears.
    velmar::testing::writeTextFile(root.paths().resolve("/var/lib/dpkg/info/pluma.list"),
                                   "/.\n/usr/share/applications/pluma.desktop\n");
    packageState("install ok unpacked", "");
    root.writeEntry("pluma.desktop", desktopEntry("Type=Application\nName=Pluma\nExec=/bin/true\n"));
    root.sync();
    // Runs the event loop until the new row arrives, for at most 10 seconds. The test itself never
    // asks for another load.
    ASSERT_TRUE(QTest::qWaitFor([&] { return uninstall.applicationUninstallCandidates().size() == 2; }, 10000));
    EXPECT_EQ(namesOf(uninstall.applicationUninstallCandidates()), (std::vector<std::string>{"Geany", "Pluma"}));
    EXPECT_EQ(uninstall.applicationUninstallCandidates().front().id, geany);
    // A copy, because the list may change while the test waits below and the id is compared
    // afterwards.
    const auto pluma = uninstall.applicationUninstallCandidates().back();
    ASSERT_TRUE(pluma.origin.package);
    EXPECT_FALSE(pluma.origin.package->installedKiB);
    // There is no sync here: the bundle stays as it is, and the change of the status file has to
    // bring the size to the row.
    packageState("install ok installed", "Installed-Size: 2048\n");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Pluma is the last row by the order checked above. The package is tested before its
            // size is read, since the row may have none.
            const auto& package = uninstall.applicationUninstallCandidates().back().origin.package;
            return package && package->installedKiB == 2048u;
        },
        10000));
    EXPECT_EQ(uninstall.applicationUninstallCandidates().back().id, pluma.id);

    // Removed: its bundle goes, and its row.
    fs::remove(root.entries() / "pluma.desktop");
    // The package database still says that pluma is installed; the missing bundle alone has to
    // take the row away.
    root.sync();
    ASSERT_TRUE(QTest::qWaitFor([&] { return uninstall.applicationUninstallCandidates().size() == 1; }, 10000));
    EXPECT_EQ(uninstall.applicationUninstallCandidates().front().id, geany);
    // The list never showed itself loading again.
    EXPECT_EQ(loadStates, 0);
    EXPECT_EQ(uninstall.applicationUninstallCandidateLoadState(), ApplicationUninstallCandidateLoadState::loaded);
}

}  // namespace
}  // namespace velmar::app
