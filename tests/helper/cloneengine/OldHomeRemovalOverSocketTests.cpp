// Deleting a clone made before its program saw the user's real home, through the real daemon:
// what its old home and its own trash hold of the user's goes back first, as the user would move
// it; what cannot (a folder the user made read-only) keeps the clone, and the refusal names it.
// No file of the user's is lost either way, nor once the clone is deleted.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tests/helper/cloneengine/CloneOperationOverSocket.h"
#include "tests/support/TreeSnapshot.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using protocol::HelperOperation;
using namespace testing;

class OldHomeRemovalOverSocketTest : public ExistingCloneOverSocketTest {
protected:
    std::string deleteFile() {
        protocol::DeleteCloneRequest request{cloneID, protocol::shortIDFor(cloneID), cloneBundleIdentifier(),
                                             protocol::CloneDeletionMode::cleanKnownData};
        return requestFile(HelperOperation::deleteClone, *protocol::encodeLimitedJSON(request), Uuid::random());
    }
    fsys::path oldHome() const { return cloneFolder() / "UserData/Home"; }

    // The contents of the user's files anywhere in the home: the clone's bundle, records, data and
    // menu entry aside.
    std::multiset<std::string> usersFiles() const {
        return velmar::testing::TreeSnapshot::of(lastingHome).fileHashes([](const std::string& path) {
            return path.find("/Clone.app/") == std::string::npos && path.find("velmar-") == std::string::npos &&
                   !path.ends_with("UserData/notes.txt");
        });
    }
};

TEST_F(OldHomeRemovalOverSocketTest, GoesOnlyOnceEverythingOfTheUsersWentBack) {
    createClone();
    velmar::testing::writeTextFile(lastingHome / "clash.txt", "the user's\n");
    velmar::testing::writeTextFile(oldHome() / "stranded.txt", "saved in the clone\n");
    velmar::testing::writeTextFile(oldHome() / "clash.txt", "the clone's version\n");
    velmar::testing::writeTextFile(oldHome() / "Locked/report.txt", "in a read-only folder\n");
    fsys::create_symlink(user->home / "clash.txt", oldHome() / "linked.txt");
    const auto trash = cloneFolder() / "UserData/.local/share/Trash";
    velmar::testing::writeTextFile(trash / "files/trashed.txt", "trashed in the clone\n");
    velmar::testing::writeTextFile(trash / "info/trashed.txt.trashinfo", "[Trash Info]\nPath=/x\n");
    velmar::testing::chownTree(lastingHome, user->uid, user->gid);
    ASSERT_EQ(::chmod((oldHome() / "Locked").c_str(), 0555), 0);
    const auto before = usersFiles();

    startDaemon();
    auto outcomes = run({deleteFile()});
    ASSERT_EQ(outcomes.size(), 1u);
    const auto failure = outcomes[0].failure();
    EXPECT_EQ(failure.code, HelperErrorCode::uninstallFailed);
    EXPECT_NE(failure.detail.value_or("").find((user->home / oldHome().lexically_relative(lastingHome) / "Locked").string()),
              std::string::npos)
        << failure.detail.value_or("");
    EXPECT_TRUE(fsys::exists(cloneFolder() / "Clone.app"));
    // What could go back did, the clone's version beside the user's under the clone's name.
    EXPECT_EQ(velmar::testing::readTextFile(lastingHome / "stranded.txt"), "saved in the clone\n");
    EXPECT_EQ(velmar::testing::readTextFile(lastingHome / "clash.txt"), "the user's\n");
    EXPECT_EQ(velmar::testing::readTextFile(lastingHome / "clash (from 工作分身).txt"), "the clone's version\n");
    EXPECT_EQ(velmar::testing::readTextFile(lastingHome / ".local/share/Trash/files/trashed.txt"), "trashed in the clone\n");
    EXPECT_TRUE(fsys::exists(lastingHome / ".local/share/Trash/info/trashed.txt.trashinfo"));
    EXPECT_EQ(usersFiles(), before);

    // Once the user made the folder writable again, it goes back too, and the clone goes.
    ASSERT_EQ(::chmod((oldHome() / "Locked").c_str(), 0755), 0);
    outcomes = run({deleteFile()});
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes[0].answer<protocol::DeleteCloneResponse>().removedApplication);
    EXPECT_FALSE(fsys::exists(cloneFolder()));
    EXPECT_EQ(velmar::testing::readTextFile(lastingHome / "Locked/report.txt"), "in a read-only folder\n");
    EXPECT_EQ(usersFiles(), before);
}

// The user put a FIFO where the clone's record of its places in the home goes: the user's run of
// `open --before-deletion` would wait on it for good. The deletion ends at once with a failure
// that names it, the clone stays, and nothing holds the clone: once the FIFO is gone, it goes.
TEST_F(OldHomeRemovalOverSocketTest, AFifoInTheClonesDataKeepsTheCloneAndIsNamed) {
    createClone();
    const auto record = cloneFolder() / "UserData/.velmar-own-entries";
    ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
    ASSERT_EQ(::lchown(record.c_str(), user->uid, user->gid), 0);

    startDaemon();
    const auto began = std::chrono::steady_clock::now();
    auto outcomes = run({deleteFile()});
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(50));
    ASSERT_EQ(outcomes.size(), 1u);
    const auto failure = outcomes[0].failure();
    EXPECT_EQ(failure.code, HelperErrorCode::uninstallFailed);
    EXPECT_NE(failure.detail.value_or("").find(".velmar-own-entries: a FIFO"), std::string::npos)
        << failure.detail.value_or("");
    EXPECT_TRUE(fsys::exists(cloneFolder() / "Clone.app"));

    ASSERT_TRUE(fsys::remove(record));
    outcomes = run({deleteFile()});
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes[0].answer<protocol::DeleteCloneResponse>().removedApplication);
    EXPECT_FALSE(fsys::exists(cloneFolder()));
}

}  // namespace
}  // namespace velmar::helper
