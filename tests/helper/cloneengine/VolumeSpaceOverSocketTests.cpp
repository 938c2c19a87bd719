// Copies of bundles through the real daemon, asked by a signed client running as the test
// account, measured by what they write: the holes of a sparse file stay holes in the clone,
// and an edit or a protection upgrade that the volume has no room for is refused before
// anything is copied.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/helper/cloneengine/CloneOperationOverSocket.h"
#include "tests/support/ScratchVolume.h"
#include "tests/support/TreeSnapshot.h"

namespace velmar::helper {
namespace {

using protocol::EditCloneRequest;
using protocol::UpgradeCloneLaunchProtectionRequest;
using namespace testing;

constexpr off_t sparseLength = off_t(2) << 30;

// Where the source's 2 GB file holds data; everything else is a hole.
const std::vector<std::pair<off_t, std::string>> sparseData{
    {0, "start"}, {off_t(1) << 30, "middle"}, {sparseLength - 3, "end"}};

std::string readAt(const fsys::path& path, off_t offset, std::size_t length) {
    fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string text(length, '?');
    const ssize_t got = fd ? ::pread(fd.get(), text.data(), length, offset) : -1;
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
}

using SparseSourceTest = CloneOverSocketTest;

// A source of some kilobytes holding a 2 GB sparse file: its clone takes some kilobytes too
// (the home is a 256 MB volume), with the file's data where it was.
TEST_F(SparseSourceTest, TheCloneKeepsTheHolesAndTheData) {
    const auto sparse = source / "Contents/Resources/sparse.bin";
    {
        fs::UniqueFd fd(::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        ASSERT_TRUE(fd);
        for (const auto& [offset, text] : sparseData)
            ASSERT_EQ(::pwrite(fd.get(), text.data(), text.size(), offset), static_cast<ssize_t>(text.size()));
    }
    ASSERT_LE(fs::statPath(sparse)->allocatedBytes, 1u << 20);
    startDaemon();
    const Uuid cloneID = Uuid::random();
    auto outcomes = run({createFile(creation(cloneID))});
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_EQ(outcomes[0].created().cloneID, cloneID);

    const auto copy =
        inDaemon(clonesFolder() / ("c" + protocol::shortIDFor(cloneID)) / "Clone.app/Contents/Resources/sparse.bin");
    auto status = fs::statPath(copy);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->size, static_cast<std::uint64_t>(sparseLength));
    EXPECT_LE(status->allocatedBytes, 1u << 20);
    std::printf("a %lld byte sparse file takes %llu bytes in the clone\n", static_cast<long long>(sparseLength),
                static_cast<unsigned long long>(status->allocatedBytes));
    for (const auto& [offset, text] : sparseData) EXPECT_EQ(readAt(copy, offset, text.size()), text);
}

// Each operation copies the clone's whole bundle beside it, on the home's volume.
enum class Copying { edit, protectionUpgrade };

struct ShortVolumeCase {
    const char* name;
    Copying operation;
};

class ShortVolumeTest : public ExistingCloneOverSocketTest, public ::testing::WithParamInterface<ShortVolumeCase> {
protected:
    std::string requestFor(Copying operation) {
        const auto shortID = protocol::shortIDFor(cloneID);
        if (operation == Copying::edit)
            return requestFile(HelperOperation::editClone,
                               *protocol::encodeLimitedJSON(
                                   EditCloneRequest{cloneID, shortID, cloneBundleIdentifier(), "改名分身", std::nullopt}),
                               Uuid::random());
        return requestFile(HelperOperation::upgradeCloneLaunchProtection,
                           *protocol::encodeLimitedJSON(
                               UpgradeCloneLaunchProtectionRequest{cloneID, shortID, cloneBundleIdentifier()}),
                           Uuid::random());
    }
};

// The home is a volume of its own, which is made smaller once the clone is there: less room
// than the copy and its margin need is left. The operation is refused as a creation would be,
// and nothing of the clone changes.
TEST_P(ShortVolumeTest, IsRefusedBeforeAnythingIsCopied) {
    auto volume = velmar::testing::ScratchVolume::memory(lastingHome, 256 << 20, user->uid, user->gid);
    createClone();
    if (GetParam().operation == Copying::protectionUpgrade) removeLauncher();
    volume.resize(volume.usedBytes() + (16 << 20));
    const auto before = velmar::testing::TreeSnapshot::of(cloneFolder());

    startDaemon();
    auto refused = run({requestFor(GetParam().operation)}).at(0).failure();
    EXPECT_EQ(refused.code, HelperErrorCode::insufficientSpace);
    EXPECT_EQ(refused.message, "磁盘空间不足，无法安全创建分身。");
    EXPECT_TRUE(refused.detail && refused.detail->starts_with("需要约 ")) << refused.detail.value_or("");
    for (const auto& change : velmar::testing::TreeSnapshot::of(cloneFolder()).changesSince(before))
        ADD_FAILURE() << change.path << ": " << change.description;
    expectOneValidClone();
    daemon.reset();
}

INSTANTIATE_TEST_SUITE_P(Operations, ShortVolumeTest,
                         ::testing::Values(ShortVolumeCase{"edit", Copying::edit},
                                           ShortVolumeCase{"protectionUpgrade", Copying::protectionUpgrade}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::helper
