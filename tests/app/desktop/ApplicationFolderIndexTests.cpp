// The application folders' index: read off the main thread once, not again per lookup, and
// again after a folder changes.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>

#include "app/desktop/ApplicationFolderIndex.h"
#include "tests/support/TestSupport.h"

namespace velmar::app {
namespace {

namespace fs = std::filesystem;

// Wraps the index's folder scan in a callback that counts readings and notes the thread they run
// on, then looks up bundles by identifier. The first lookups must share a single reading; after a
// bundle is added or removed, the test polls until the index answers differently.
void writeBundle(const fs::path& bundle, const std::string& identifier) {
    velmar::testing::writeTextFile(bundle / "Contents/Info.plist",
                                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                   "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" +
                                       identifier + "</string></dict></plist>\n");
}

TEST(ApplicationFolderIndex, ReadsOffTheMainThreadOnceAndAgainWhenAFolderChanges) {
    velmar::testing::TemporaryFolder root;
    const fs::path system = root.path() / "Applications";
    const fs::path user = root.path() / "home/Applications";
    writeBundle(system / "Notes.app", "com.example.Notes");
    writeBundle(system / "Tools/Mail.app", "com.example.mail");
    fs::create_directories(user);

    // Atomic because the callback runs on another thread, and declared before the index so that
    // they outlive it.
    std::atomic<int> readings = 0;
    std::atomic<bool> offMainThread = true;
    QThread* mainThread = QThread::currentThread();
    ApplicationFolderIndex index({system, user}, [&](const std::vector<fs::path>& folders) {
        ++readings;
        if (QThread::currentThread() == mainThread) offMainThread = false;
        return ApplicationFolderIndex::scanFolders(folders);
    });

    EXPECT_EQ(index.applicationURLs("com.example.notes"), std::vector<fs::path>{system / "Notes.app"});
    // Stored in lower case and asked for in capitals, the reverse of the lookup above.
    EXPECT_EQ(index.applicationURLs("COM.EXAMPLE.MAIL"), std::vector<fs::path>{system / "Tools/Mail.app"});
    EXPECT_TRUE(index.applicationURLs("com.example.other").empty());
    // Three lookups, one of them for an unknown identifier, share one reading.
    EXPECT_EQ(readings, 1);
    EXPECT_TRUE(offMainThread);

    QSignalSpy indexed(&index, &ApplicationFolderIndex::indexed);
    writeBundle(user / "Other.app", "com.example.other");
    // Waiting this way keeps the event loop running between polls.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !index.applicationURLs("com.example.other").empty(); }, 5000));
    EXPECT_EQ(index.applicationURLs("com.example.other"), std::vector<fs::path>{user / "Other.app"});
    // Writing a bundle takes several file system steps, so more than one further reading is
    // allowed.
    EXPECT_GE(readings, 2);
    EXPECT_TRUE(offMainThread);

    fs::remove_all(system / "Notes.app");
    ASSERT_TRUE(QTest::qWaitFor([&] { return index.applicationURLs("com.example.notes").empty(); }, 5000));
}

}  // namespace
}  // namespace velmar::app
