// The cards' picture cache: pictures read off the main thread at the drawn size, kept by
// path and modification time, and a cache gone while its readers work.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>

#include "app/screens/clonelibrary/CloneIconCache.h"

namespace velmar::app {
namespace {

namespace fs = std::filesystem;

class CloneIconCacheTest : public ::testing::Test {
protected:
    fs::path picture(const QString& name, QSize size, QColor colour) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        auto path = folder.filePath(name);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path.toStdString();
    }
    // Reads `path` through the cache and waits for it.
    std::optional<QImage> readThrough(CloneIconCache& cache, const fs::path& path) {
        QSignalSpy loaded(&cache, &CloneIconCache::imageLoaded);
        EXPECT_FALSE(cache.image(path));
        EXPECT_TRUE(QTest::qWaitFor([&] { return cache.loadingCount() == 0; }, 10000));
        EXPECT_EQ(loaded.count(), 1);
        return cache.image(path);
    }

    QTemporaryDir folder;
};

TEST_F(CloneIconCacheTest, APictureIsReadAtTheDrawnSizeReadyToDraw) {
    CloneIconCache cache(108, 2);
    auto wide = readThrough(cache, picture(QStringLiteral("wide.png"), {600, 300}, Qt::red));
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->size(), QSize(108, 54));  // within the side, its shape kept
    EXPECT_EQ(wide->format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(wide->devicePixelRatio(), 2);
    EXPECT_EQ(QColor(wide->pixel(50, 20)), QColor(Qt::red));
    // A small picture is not blown up here.
    auto small = readThrough(cache, picture(QStringLiteral("small.png"), {40, 40}, Qt::blue));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size(), QSize(40, 40));
}

TEST_F(CloneIconCacheTest, APictureIsKeptUntilItChangesOnDisk) {
    CloneIconCache cache(64, 1);
    auto path = picture(QStringLiteral("icon.png"), {64, 64}, Qt::red);
    ASSERT_TRUE(readThrough(cache, path));
    QSignalSpy loaded(&cache, &CloneIconCache::imageLoaded);
    // Asked again unchanged: at once, nothing read.
    auto kept = cache.image(path);
    ASSERT_TRUE(kept);
    EXPECT_EQ(cache.loadingCount(), 0);
    // Replaced with a later modification time: read again.
    picture(QStringLiteral("icon.png"), {64, 64}, Qt::green);
    QFile file(QString::fromStdString(path.string()));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    file.close();
    cache.image(path);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cache.loadingCount() == 0; }, 10000));
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_EQ(QColor(cache.image(path)->pixel(5, 5)), QColor(Qt::green));
}

TEST_F(CloneIconCacheTest, AFileThatIsNoPictureEndsItsReadWithNone) {
    CloneIconCache cache(64, 1);
    auto path = fs::path(folder.filePath(QStringLiteral("broken.png")).toStdString());
    QFile file(QString::fromStdString(path.string()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    file.close();
    EXPECT_FALSE(readThrough(cache, path));
}

TEST_F(CloneIconCacheTest, HeldReadsWaitForTheReleaseAndACacheGoneMidwayWakesNothing) {
    std::vector<fs::path> paths;
    for (int index = 0; index < 40; ++index)
        paths.push_back(picture(QStringLiteral("p%1.png").arg(index), {512, 512}, QColor(index, 100, 200)));
    auto cache = std::make_unique<CloneIconCache>(54, 1);
    QSignalSpy loaded(cache.get(), &CloneIconCache::imageLoaded);
    cache->hold(true);
    for (const auto& path : paths) cache->image(path);
    QTest::qWait(50);
    EXPECT_EQ(cache->loadingCount(), 40);
    EXPECT_EQ(loaded.count(), 0);
    cache->hold(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cache->loadingCount() < 40; }, 10000));
    cache.reset();
    QTest::qWait(100);  // the readers still at work finish against no cache
}

}  // namespace
}  // namespace velmar::app
