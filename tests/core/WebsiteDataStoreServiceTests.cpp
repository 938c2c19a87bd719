// Website data stores as folders: made, listed and removed by identifier, and nothing but a
// canonical identifier's folder ever listed or removed.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "core/WebsiteDataStoreService.h"

namespace velmar::core::testing {
namespace {

namespace fs = std::filesystem;

class WebsiteDataStoreServiceTest : public ::testing::Test {
public:
    QTemporaryDir folder;
    fs::path root = fs::path(folder.path().toStdString());
    fs::path stores = root / "WebsiteDataStores";
    WebsiteDataStoreService service{true, stores};

    static void write(const fs::path& file, const std::string& bytes) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << bytes;
    }
};

TEST_F(WebsiteDataStoreServiceTest, MadeStoresAreListedUntilRemoved) {
    EXPECT_TRUE(service.allDataStoreIdentifiers()->empty());  // no folder yet
    Uuid first = Uuid::random(), second = Uuid::random();
    auto store = service.dataStore(first);
    ASSERT_TRUE(store.hasValue());
    EXPECT_EQ(store->storageFolder, stores / first.text());
    EXPECT_EQ(store->cacheFolder.parent_path(), store->storageFolder);
    EXPECT_EQ(fs::status(store->storageFolder).permissions() & fs::perms::all, fs::perms::owner_all);
    write(store->storageFolder / "Cookies", "session=1");
    write(store->cacheFolder / "index", "cached");
    EXPECT_EQ(service.dataStore(first).value(), *store);  // the same store, its data kept
    EXPECT_TRUE(fs::exists(store->storageFolder / "Cookies"));
    ASSERT_TRUE(service.dataStore(second).hasValue());
    EXPECT_EQ(service.allDataStoreIdentifiers().value(), (std::set{first, second}));

    ASSERT_TRUE(service.removeDataStore(first).hasValue());
    EXPECT_FALSE(fs::exists(store->storageFolder));
    EXPECT_EQ(service.allDataStoreIdentifiers().value(), std::set{second});
    // Gone already: removed again without error, and nothing made.
    EXPECT_TRUE(service.removeDataStore(first).hasValue());
    EXPECT_FALSE(fs::exists(store->storageFolder));
}

TEST_F(WebsiteDataStoreServiceTest, OnlyCanonicalIdentifierFoldersAreListedAndLinksAreNeverFollowed) {
    Uuid linked = Uuid::random();
    Uuid lowerCased = Uuid::random();
    auto outside = root / "outside";
    write(outside / "keep", "user data");
    fs::create_directories(stores / "not-an-identifier");
    auto lower = lowerCased.text();
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    fs::create_directories(stores / lower);
    write(stores / Uuid::random().text(), "a file, not a store");
    fs::create_directory_symlink(outside, stores / linked.text());

    EXPECT_TRUE(service.allDataStoreIdentifiers()->empty());
    // A link in a store's place is neither used as the store nor followed by a removal.
    EXPECT_EQ(service.dataStore(linked).error(), WebsiteDataStoreError::storageUnavailable);
    ASSERT_TRUE(service.removeDataStore(linked).hasValue());
    EXPECT_TRUE(fs::exists(outside / "keep"));
    // The lower-case twin is not the store of that identifier.
    ASSERT_TRUE(service.removeDataStore(lowerCased).hasValue());
    EXPECT_TRUE(fs::exists(stores / lower));
}

TEST_F(WebsiteDataStoreServiceTest, ADisabledServiceRefusesEverythingAndTouchesNothing) {
    WebsiteDataStoreService disabled{false, stores};
    Uuid id = Uuid::random();
    EXPECT_FALSE(disabled.isSupported());
    EXPECT_EQ(disabled.dataStore(id).error(), WebsiteDataStoreError::unsupportedSystem);
    EXPECT_EQ(disabled.allDataStoreIdentifiers().error(), WebsiteDataStoreError::unsupportedSystem);
    EXPECT_EQ(disabled.removeDataStore(id).error(), WebsiteDataStoreError::unsupportedSystem);
    EXPECT_FALSE(fs::exists(stores));
}

}  // namespace
}  // namespace velmar::core::testing
