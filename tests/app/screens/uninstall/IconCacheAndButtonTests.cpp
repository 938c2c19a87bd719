// The icon cache of the application list (one read per path and modification time, none for
// a tile that left before its turn) and the looks of the list's tinted buttons.
#include <QApplication>
#include <QDir>
#include <filesystem>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>

#include "app/kit/Palette.h"
#include "app/screens/uninstall/ApplicationListButton.h"
#include "app/screens/uninstall/ApplicationUninstallIconCache.h"
#include "app/screens/uninstall/ApplicationUninstallIconView.h"

namespace velmar::app::testing {
namespace {

// Counts its reads by path; every icon is a small square.
struct CountingLoader {
    // Held by shared pointer so that the closure from loader() and this struct work on one map:
    // copying the closure copies the pointers, and reads made through any copy still show up in
    // count().
    std::shared_ptr<std::map<QString, int>> reads = std::make_shared<std::map<QString, int>>();
    std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
    ApplicationUninstallIconCache::Loader loader() const {
        return [reads = reads, lock = lock](const QString& path) {
            // The same lock guards count(), so a read made on another thread cannot race with the
            // test looking up a number.
            std::lock_guard guard(*lock);
            ++(*reads)[path];
            QImage image(8, 8, QImage::Format_ARGB32);
            image.fill(Qt::red);
            return image;
        };
    }
    int count(const QString& path) const {
        std::lock_guard guard(*lock);
        // Looked up with find rather than operator[], so asking about a path that was never read
        // gives 0 and adds no entry.
        auto found = reads->find(path);
        return found == reads->end() ? 0 : found->second;
    }
};

class IconCacheTest : public ::testing::Test {
protected:
    CountingLoader loader;
    // Must stay declared after loader: members are initialised in order, and this initialiser
    // calls loader.loader().
    ApplicationUninstallIconCache cache{loader.loader()};
    bool settle() {
        // qWaitFor runs the event loop while it waits, so queued work can proceed. It gives false
        // if requests are still pending after 5 seconds, which is why callers assert it.
        return QTest::qWaitFor([&] { return cache.pendingCount() == 0; }, 5000);
    }
};

TEST_F(IconCacheTest, TwoTilesOfOnePathReadItOnceAndBothShowIt) {
    ApplicationUninstallIconView first(cache, QStringLiteral("/Applications/A.app"));
    ApplicationUninstallIconView second(cache, QStringLiteral("/Applications/A.app"));
    first.show();
    second.show();
    // The event loop has not been run since the tiles were shown, so the icon must not be there
    // yet.
    EXPECT_FALSE(first.showsIcon());
    ASSERT_TRUE(settle());
    // Lets events still queued when the pending count reached zero run before the tiles are
    // checked.
    QTest::qWait(10);
    EXPECT_EQ(loader.count(QStringLiteral("/Applications/A.app")), 1);
    EXPECT_TRUE(first.showsIcon());
    EXPECT_TRUE(second.showsIcon());
}

TEST_F(IconCacheTest, ATileGoneBeforeItsTurnCostsNoRead) {
    {
        // The inner scope destroys the tile before settle() first runs the event loop, so its
        // request is dropped while still waiting.
        ApplicationUninstallIconView tile(cache, QStringLiteral("/Applications/Gone.app"));
        tile.show();
    }
    ASSERT_TRUE(settle());
    QTest::qWait(10);
    EXPECT_EQ(cache.loaderCallCount(), 0);
    EXPECT_EQ(cache.cachedIcon(QStringLiteral("/Applications/Gone.app")), std::nullopt);
}

TEST_F(IconCacheTest, ATileWhosePathChangesLoadsTheNewPath) {
    ApplicationUninstallIconView tile(cache, QStringLiteral("/Applications/Old.app"));
    tile.show();
    // Changed before the event loop runs, so the old path must be given up unread: 0 reads for it,
    // 1 for the new one.
    tile.setApplicationPath(QStringLiteral("/Applications/New.app"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(loader.count(QStringLiteral("/Applications/Old.app")), 0);
    EXPECT_EQ(loader.count(QStringLiteral("/Applications/New.app")), 1);
}

TEST_F(IconCacheTest, FormsOfOneLocationAreSeparateEntries) {
    // Paths are compared as written: a trailing slash or another letter case makes a new key,
    // hence three reads.
    for (auto path : {QStringLiteral("/Applications/A.app"), QStringLiteral("/Applications/A.app/"), QStringLiteral("/applications/a.app")})
        cache.loadIcon(path);
    ASSERT_TRUE(settle());
    EXPECT_EQ(cache.loaderCallCount(), 3);
}

TEST_F(IconCacheTest, AChangedBundleIsReadAgainAndARescanEmptiesTheCache) {
    QTemporaryDir folder;
    auto bundle = folder.filePath(QStringLiteral("Sample.app"));
    ASSERT_TRUE(QDir().mkpath(bundle));
    cache.loadIcon(bundle);
    ASSERT_TRUE(settle());
    cache.loadIcon(bundle);  // same modification time: known
    ASSERT_TRUE(settle());
    EXPECT_EQ(loader.count(bundle), 1);
    std::filesystem::path folderPath = bundle.toStdString();
    // Moved by a whole minute explicitly, so the test does not depend on how finely the file
    // system keeps times. The path stays the same, so only the time can cause the second read.
    std::filesystem::last_write_time(folderPath, std::filesystem::last_write_time(folderPath) + std::chrono::minutes(1));
    cache.loadIcon(bundle);
    ASSERT_TRUE(settle());
    EXPECT_EQ(loader.count(bundle), 2);
    cache.removeAllIcons();
    EXPECT_EQ(cache.cachedIcon(bundle), std::nullopt);
}

TEST(ApplicationListButtonLook, PressingChangesOnlyTheFill) {
    const QColor red = Palette::destructive();
    struct Case {
        ApplicationListButton::Style style;
        bool pressed;
        ApplicationListButtonLook look;
    };
    // The accent style takes no notice of the colour passed in: an empty one here and red in the
    // table below must give the same accent.
    const QColor accent = ApplicationListButton::look(ApplicationListButton::Style::accent, {}, false).colour;
    EXPECT_EQ(accent, QColor::fromRgbF(0.36f, 0.32f, 0.94f));
    // Within a style only the first number moves on pressing, 0.07 to 0.12 for accent and 0.07 to
    // 0.13 for destructive; the second stays at 0.24 or 0.22.
    for (const auto& [style, pressed, look] : {
             Case{ApplicationListButton::Style::accent, false, {accent, 0.07, 0.24}},
             Case{ApplicationListButton::Style::accent, true, {accent, 0.12, 0.24}},
             Case{ApplicationListButton::Style::destructive, false, {red, 0.07, 0.22}},
             Case{ApplicationListButton::Style::destructive, true, {red, 0.13, 0.22}},
         })
        EXPECT_EQ(ApplicationListButton::look(style, red, pressed), look) << int(style) << pressed;

    ApplicationListButton button(ApplicationListButton::Style::accent);
    button.setText(QStringLiteral("A"));
    EXPECT_EQ(button.sizeHint().height(), ApplicationListButton::buttonHeight);
    // The width is the text's advance plus 28 in total, with no larger minimum: a letter 9 wide
    // gives 37.
    EXPECT_EQ(button.sizeHint().width(), button.fontMetrics().horizontalAdvance(QStringLiteral("A")) + 28);
}

}  // namespace
}  // namespace velmar::app::testing
