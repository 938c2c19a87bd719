// The daemon stopped dead (SIGKILL) in the middle of the manifest write of an edit and of an
// upgrade: the temporary file its own writer leaves there must not keep the clone from being
// listed or restored by the next daemon.
#include <gtest/gtest.h>

#include "tests/helper/cloneengine/CloneOperationOverSocket.h"
#include "tests/support/AtomicWriteKiller.h"

namespace velmar::helper {
namespace {

using namespace testing;
using velmar::testing::AtomicWriteKiller;

enum class Operation { edit, contentUpgrade, protectionUpgrade };

// The name becomes the last part of the test's name, as in ".../editBeforeRename", so it has to be
// unique and made of characters GoogleTest accepts there.
struct ManifestKillCase {
    const char* name;
    Operation operation;
    AtomicWriteKiller::Moment moment;
};

class ManifestWriteKillTest : public ExistingCloneOverSocketTest,
                              public ::testing::WithParamInterface<ManifestKillCase> {
protected:
    // Each call writes a request with a fresh random identifier, so it is not taken for a repeat
    // of an earlier one.
    std::string requestOf(Operation operation) {
        switch (operation) {
        case Operation::edit: return editFile(pngImage(64, 64), Uuid::random());
        case Operation::contentUpgrade: return upgradeFile(Uuid::random());
        case Operation::protectionUpgrade: return protectFile(Uuid::random());
        }
        // Reached by none of the enumerators, which all return above; it gives the function a
        // value on every path.
        return {};
    }
};

// Compared as a prefix, since the writer's temporary names go on after it.
constexpr char manifestTemporaryPrefix[] = "..velmar-clone.json.tmp-";

TEST_P(ManifestWriteKillTest, TheNextDaemonListsAndRestoresTheClone) {
    const auto& test = GetParam();
    createOutdatedClone();
    // Done before the daemon starts, so that the first daemon already finds the clone without its
    // launcher.
    if (test.operation == Operation::protectionUpgrade) removeLauncher();

    startDaemon();
    {
        // Needs the pid of a running daemon, and must exist before the request is sent or the
        // write could be missed. The outcome of the run is not examined, because the daemon is
        // meant to die during it.
        AtomicWriteKiller killer(daemon->pid(), manifestTemporaryPrefix, test.moment);
        run({requestOf(test.operation)});
        ASSERT_TRUE(killer.killed()) << "the daemon never reached its manifest write";
    }
    daemon.reset();
    // Proves the leftover was there; without this, its absence after the listing below would show
    // nothing.
    ASSERT_TRUE(holdsEntryNamed(manifestTemporaryPrefix)) << "the killed write left no temporary file";

    startDaemon();
    auto listed = inventory();
    ASSERT_EQ(listed.clones.size(), 1u);
    EXPECT_EQ(listed.clones[0].cloneID, cloneID);
    // By the time the second daemon has answered the inventory, the leftover is gone, before any
    // restore is asked for.
    EXPECT_FALSE(holdsEntryNamed(manifestTemporaryPrefix));
    auto restored = run({restoreFile(Uuid::random())});
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(restored[0].answer<protocol::RestoreCloneResponse>().cloneID, cloneID);
    expectOneValidClone();
}

// Five cases: edit and content upgrade are stopped at both moments, the protection upgrade just
// before the rename.
INSTANTIATE_TEST_SUITE_P(
    KillPoints, ManifestWriteKillTest,
    ::testing::Values(
        ManifestKillCase{"editTemporaryCreated", Operation::edit, AtomicWriteKiller::Moment::temporaryCreated},
        ManifestKillCase{"editBeforeRename", Operation::edit, AtomicWriteKiller::Moment::beforeRename},
        ManifestKillCase{"contentUpgradeTemporaryCreated", Operation::contentUpgrade,
                         AtomicWriteKiller::Moment::temporaryCreated},
        ManifestKillCase{"contentUpgradeBeforeRename", Operation::contentUpgrade,
                         AtomicWriteKiller::Moment::beforeRename},
        ManifestKillCase{"protectionUpgradeBeforeRename", Operation::protectionUpgrade,
                         AtomicWriteKiller::Moment::beforeRename}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::helper
