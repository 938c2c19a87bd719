// Removing a large clone through the real daemon, killed (SIGKILL) at several points of the
// removal and started again over the same home: the next removal finishes it, and the
// clone's desktop menu entry goes with it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <future>
#include <set>
#include <vector>

#include "helper/protocol/CloneDeletionMessages.h"
#include "tests/helper/cloneengine/CloneOperationOverSocket.h"

namespace velmar::helper {
namespace {

using namespace testing;

constexpr int bulkFolders = 20;
constexpr int filesPerFolder = 800;

class KilledRemovalTest : public ExistingCloneOverSocketTest, public ::testing::WithParamInterface<int> {
protected:
    // Thousands of small files of the user's inside the bundle, in folders removed in order.
    void enlargeClone() const {
        for (int folder = 0; folder < bulkFolders; ++folder) {
            const auto path = bulkFolder(folder);
            fsys::create_directories(path);
            for (int file = 0; file < filesPerFolder; ++file)
                velmar::testing::writeTextFile(path / ("f" + std::to_string(file)), "x");
        }
        velmar::testing::chownTree(cloneFolder() / "Clone.app", user->uid, user->gid);
    }
    fsys::path bulkFolder(int index) const {
        return cloneFolder() / "Clone.app/Contents/Resources" / ((index < 10 ? "bulk-0" : "bulk-") + std::to_string(index));
    }
    int bulkFoldersLeft() const {
        int left = 0;
        for (int folder = 0; folder < bulkFolders; ++folder) left += fsys::exists(bulkFolder(folder)) ? 1 : 0;
        return left;
    }
    std::string deleteFile() {
        protocol::DeleteCloneRequest request{cloneID, protocol::shortIDFor(cloneID), cloneBundleIdentifier(),
                                             protocol::CloneDeletionMode::preserveData};
        return requestFile(HelperOperation::deleteClone, *protocol::encodeLimitedJSON(request), Uuid::random());
    }
    // Everything of the home but the clone's folder.
    std::set<fsys::path> outsideTheClone() const {
        std::set<fsys::path> entries;
        for (const auto& entry : fsys::recursive_directory_iterator(lastingHome))
            if (!entry.path().string().starts_with(cloneFolder().string())) entries.insert(entry.path());
        return entries;
    }
};

// The parameter: how many of the bulk folders the removal is let through before the kill.
TEST_P(KilledRemovalTest, TheNextRemovalFinishesAndTouchesNothingElse) {
    createClone();
    enlargeClone();
    // Another clone's folder and the user's own files beside it stay as they are.
    velmar::testing::writeTextFile(lastingClones() / "c0000000000000000/keep.txt", "another clone's");
    velmar::testing::writeTextFile(lastingHome / "Documents/notes.txt", "the user's");
    auto outside = outsideTheClone();
    // The clone's own menu entry goes with it.
    std::vector<fsys::path> menuEntries;
    for (const auto& entry : fsys::directory_iterator(lastingHome / ".local/share/applications"))
        menuEntries.push_back(entry.path());
    ASSERT_EQ(menuEntries.size(), 1u);
    outside.erase(menuEntries.front());

    startDaemon();
    auto removing = std::async(std::launch::async, [&] { return run({deleteFile()}); });
    const int allowed = GetParam();
    ASSERT_TRUE(velmar::testing::eventually([&] { return bulkFoldersLeft() <= bulkFolders - allowed; },
                                            std::chrono::seconds(60)));
    daemon.reset();
    removing.get();
    EXPECT_TRUE(fsys::exists(cloneFolder())) << "the removal ended before the kill";

    startDaemon();
    auto outcomes = run({deleteFile()});
    ASSERT_EQ(outcomes.size(), 1u);
    auto removed = outcomes[0].answer<protocol::DeleteCloneResponse>();
    EXPECT_TRUE(removed.removedApplication);
    EXPECT_FALSE(fsys::exists(cloneFolder()));
    EXPECT_EQ(outsideTheClone(), outside);
    EXPECT_TRUE(inventory().clones.empty());
}

INSTANTIATE_TEST_SUITE_P(KillPoints, KilledRemovalTest, ::testing::Values(1, bulkFolders / 2, bulkFolders - 1),
                         [](const auto& info) { return "After" + std::to_string(info.param) + "Folders"; });

}  // namespace
}  // namespace velmar::helper
