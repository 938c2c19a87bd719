// Removing a clone through the real daemon while a folder of its data is a mount point in the
// daemon's view: a bind mount of the same volume, which only the mount tells apart.
#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/helper/cloneengine/CloneOperationOverSocket.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using protocol::HelperOperation;
using namespace testing;

// A folder of the daemon's view mounted over itself in the daemon's mount namespace, and
// unmounted again at the end.
class MountInDaemon {
public:
    MountInDaemon(pid_t daemon, fsys::path folder) : daemon_(daemon), folder_(std::move(folder)) {
        auto mounted = velmar::testing::runCommand(command({"/usr/bin/mount", "--bind", folder_, folder_}));
        mounted_ = mounted.status == 0;
        EXPECT_TRUE(mounted_) << mounted.standardError;
    }
    ~MountInDaemon() {
        if (mounted_) (void)velmar::testing::runCommand(command({"/usr/bin/umount", "-l", folder_}));
    }
    MountInDaemon(const MountInDaemon&) = delete;
    MountInDaemon& operator=(const MountInDaemon&) = delete;

private:
    std::vector<std::string> command(std::vector<std::string> arguments) const {
        std::vector<std::string> full{"/usr/bin/nsenter", "--target", std::to_string(daemon_), "--mount", "--"};
        full.insert(full.end(), arguments.begin(), arguments.end());
        return full;
    }

    pid_t daemon_;
    fsys::path folder_;
    bool mounted_ = false;
};

struct MountedData {
    const char* name;
    // The mounted folder below the account's home.
    fsys::path (*relative)(const std::string& cloneFolderName, const std::string& bundleIdentifier);
};

class CloneRemovalOverSocketTest : public ExistingCloneOverSocketTest,
                                   public ::testing::WithParamInterface<MountedData> {};

TEST_P(CloneRemovalOverSocketTest, AMountPointInTheClonesDataIsLeftWholeAndReported) {
    createClone();
    const auto folderName = cloneFolder().filename().string();
    const auto relative = GetParam().relative(folderName, cloneBundleIdentifier());
    const auto onDisk = lastingHome / relative;
    auto existing = onDisk;
    while (!fsys::exists(existing)) existing = existing.parent_path();
    velmar::testing::writeTextFile(onDisk / "kept", "the user's");
    // What was made here is the user's, as the user would have made it.
    for (auto step = onDisk / "kept"; step != existing; step = step.parent_path())
        ASSERT_EQ(::lchown(step.c_str(), user->uid, user->gid), 0) << step;
    startDaemon();
    MountInDaemon mount(daemon->pid(), inDaemon(user->home / relative));

    const auto outcomes = run({requestFile(
        HelperOperation::deleteClone,
        *protocol::encodeLimitedJSON(protocol::DeleteCloneRequest{cloneID, protocol::shortIDFor(cloneID),
                                                                  cloneBundleIdentifier(),
                                                                  protocol::CloneDeletionMode::cleanKnownData}),
        Uuid::random())});
    ASSERT_EQ(outcomes.size(), 1u);
    const auto failure = outcomes[0].failure();
    EXPECT_EQ(failure.message, "卸载目标跨越了未授权设备边界。");
    EXPECT_EQ(failure.detail, "mounted");
    EXPECT_EQ(velmar::testing::readTextFile(onDisk / "kept"), "the user's");
}

INSTANTIATE_TEST_SUITE_P(
    Data, CloneRemovalOverSocketTest,
    ::testing::Values(
        MountedData{"InTheCloneFolder",
                    [](const std::string& folder, const std::string&) {
                        return fsys::path("Library/Application Support/Velmar/Clones") / folder / "UserData/mounted";
                    }},
        MountedData{"InAKnownDataPath",
                    [](const std::string&, const std::string& bundle) {
                        return fsys::path("Library/Caches") / bundle / "mounted";
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::helper
