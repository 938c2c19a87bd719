// The first run finds the common applications among the desktop's own: their entries made
// into bundles by the sync, found by identifier as the application finds any registration.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/catalog/ApplicationMetadataReader.h"
#include "app/desktop/ApplicationFolderIndex.h"
#include "app/model/JSONWorkspaceRepository.h"
#include "app/store/CommonApplicationDiscovery.h"
#include "app/store/VelmarStore.h"
#include "tests/helper/applicationsync/SyncTestSupport.h"

namespace velmar::app {
namespace {

namespace fs = std::filesystem;
using velmar::testing::desktopEntry;

// Writes six desktop entries into a scratch desktop, turns them into bundles with the sync, and
// looks them up through an index over the applications folder. One test asks the discovery service
// directly, once for each of two languages; the other hands the same service to a store and reads
// back the workspace it fills. Both depend on the setup having written, synced and indexed in that
// order.
class DesktopApplicationDiscovery : public ::testing::Test {
protected:
    void SetUp() override {
        // Two of each list, and programs no list names.
        const std::pair<const char*, const char*> entries[] = {
            {"discord.desktop", "Discord"}, {"slack.desktop", "Slack"},     {"wechat.desktop", "WeChat"},
            {"google-chrome.desktop", "Google Chrome"}, {"org.gnome.Maps.desktop", "Maps"}, {"l3afpad.desktop", "L3afpad"},
        };
        for (const auto& [file, name] : entries)
            root.writeEntry(file, desktopEntry(std::string("Type=Application\nName=") + name + "\nExec=/bin/true\n"));
        root.sync();
        index = std::make_shared<ApplicationFolderIndex>(std::vector<fs::path>{root.applications()});
    }

    // Each call builds a new service around the one index, which is null until SetUp has run.
    std::shared_ptr<CommonApplicationDiscoveryService> discovery() const {
        return std::make_shared<CommonApplicationDiscoveryService>(CommonApplicationDiscoveryService::Options{
            .locator = index,
            .metadataReader = std::make_shared<BundleApplicationMetadataReader>(true),
            .localization = std::make_shared<Localization>(Localization::standard())});
    }

    // Declared before the index, so the index is released first and the folder it covers goes
    // last.
    velmar::testing::DesktopRoot root;
    std::shared_ptr<ApplicationFolderIndex> index;
};

// Whole vectors are compared, so order counts and an extra hit fails: Maps and L3afpad are
// installed but expected for neither language. The entry discord.desktop is expected as
// com.hnc.Discord, so a name derived from the entry's file would not pass.
TEST_F(DesktopApplicationDiscovery, EachListFindsItsInstalledApplicationsInOrder) {
    struct Case {
        AppLanguage language;
        std::vector<std::string> identifiers;
        std::vector<std::string> names;
    } cases[] = {
        {AppLanguage::english, {"com.hnc.Discord", "com.tinyspeck.slackmacgap"}, {"Discord", "Slack"}},
        {AppLanguage::simplifiedChinese, {"com.tencent.xinWeChat", "com.google.Chrome"}, {"WeChat", "Google Chrome"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> identifiers, names;
        for (const auto& record : discovery()->discover(c.language)) {
            identifiers.push_back(record.bundleIdentifier);
            names.push_back(record.name);
        }
        EXPECT_EQ(identifiers, c.identifiers);
        EXPECT_EQ(names, c.names);
    }
}

TEST_F(DesktopApplicationDiscovery, TheFirstRunFillsTheFirstWorkspaceWithThem) {
    // A new folder holds no state-v1.json, which is what makes this store start as on a first run.
    QTemporaryDir folder;
    StoreServices services;
    services.repository = std::make_shared<JSONWorkspaceRepository>(fs::path(folder.path().toStdString()) / "state-v1.json");
    services.discoveryService = discovery();
    services.localization = std::make_shared<Localization>(Localization::standard());
    VelmarStore store(std::move(services));

    // Fatal, because front() on an empty list below would be undefined.
    ASSERT_EQ(store.workspaces().workspaces().size(), 1u);
    const auto& entries = store.workspaces().workspaces().front().entries;
    ASSERT_EQ(entries.size(), 2u);
    std::vector<std::string> identifiers;
    for (const auto& application : store.applications().availableApplications())
        identifiers.push_back(application.bundleIdentifier);
    // Whichever list the system's language picks, both of its applications are there.
    const std::vector<std::string> english{"com.hnc.Discord", "com.tinyspeck.slackmacgap"};
    const std::vector<std::string> chinese{"com.tencent.xinWeChat", "com.google.Chrome"};
    // Each comparison covers both identifiers in order, so one application from each list would
    // not pass.
    EXPECT_TRUE(identifiers == english || identifiers == chinese) << ::testing::PrintToString(identifiers);
}

}  // namespace
}  // namespace velmar::app
