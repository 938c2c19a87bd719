// What the daemon keeps as root in a home goes back to the home's owner when Velmar is removed:
// every entry of root's below the product folder, never anything a link leads to or a file of
// root's linked in from elsewhere, whatever the user renames meanwhile, and never what another
// daemon on the machine took and still works in.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "helper/cloneengine/ManagementFolderHolder.h"
#include "helper/cloneengine/ManagementFolderRelease.h"
#include "platform/fs/FileOps.h"
#include "platform/ipc/UnixSocket.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"
#include "tests/support/FolderSwapper.h"
#include "tests/support/TreeSnapshot.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using namespace testing;
using velmar::testing::chownTree;
using velmar::testing::writeTextFile;

constexpr uid_t userID = 4242;
constexpr gid_t groupID = 4343;

struct stat statusOf(const fsys::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// Every entry below `top` (itself included) that belongs to root.
std::vector<std::string> rootOwnedBelow(const fsys::path& top) {
    std::vector<std::string> found;
    if (statusOf(top).st_uid == 0) found.push_back(".");
    for (const auto& entry : fsys::recursive_directory_iterator(top))
        if (statusOf(entry.path()).st_uid == 0) found.push_back(entry.path().lexically_relative(top).string());
    return found;
}

// A home as the daemon leaves it: the product folder the user's, "Clones" and its staging
// folders root's, a committed clone the user's, and what a cut-off creation left in staging.
class ReleasedHome {
public:
    ReleasedHome(const fsys::path& parent, uid_t uid, gid_t gid)
        : home_(makeHome(parent, uid, gid)), engine_(makeEngine(home_, uid, gid,
                                                                std::make_shared<ScriptedCommandRunner>(cleanSignatureResponder),
                                                                SystemPaths(parent))) {
        auto staging = engine_->openManagementDirectory(engine_->stagingRoot(), true);
        if (!staging || !*staging) throw std::runtime_error("no staging folder");
        for (const auto& [folder, mode] : {std::pair{engine_->clonesFolder(), CloneEngine::clonesFolderMode},
                                           std::pair{engine_->stagingRoot(), mode_t(0700)}}) {
            auto opened = engine_->openManagementDirectory(folder, false);
            if (!opened || !*opened || !engine_->applyManagementOwnership((*opened)->get(), mode))
                throw std::runtime_error("cannot set up " + folder.string());
        }
        if (!engine_->ensureManagementDirectory(false)) throw std::runtime_error("no product folder");
        const auto clone = clones() / "c0123456789abcdef";
        writeTextFile(clone / "Clone.app/Contents/Info.plist", "plist");
        chownTree(clone, uid, gid);
        ::chmod(clone.c_str(), 0700);
        // A cut-off creation: a staged copy of root's, a program among it set-user-ID.
        writeTextFile(staged() / ".velmar-operation.json", "{}");
        writeTextFile(staged() / "Clone.app/Contents/MacOS/Program", "#!/bin/sh\n", 04755);
        ::chmod(staged().c_str(), 0700);
        ::chmod((staged() / "Clone.app").c_str(), 0700);
    }

    const fsys::path& home() const { return home_; }
    fsys::path product() const { return engine_->productFolder(); }
    fsys::path clones() const { return engine_->clonesFolder(); }
    fsys::path staged() const { return engine_->stagingRoot() / "cfedcba9876543210"; }

private:
    fsys::path home_;
    std::unique_ptr<CloneEngine> engine_;
};

TEST(ManagementFolderRelease, GivesEveryEntryOfRootsBelowTheProductFolderToTheOwner) {
    velmar::testing::TemporaryRoot root;
    ReleasedHome home(root.path(), userID, groupID);
    ASSERT_FALSE(rootOwnedBelow(home.product()).empty());
    // What a link leads to, and a file of root's linked in, stay as they are.
    const auto canary = root.path() / "canary";
    writeTextFile(canary / "secret", "root's own");
    fsys::create_directory_symlink(canary, home.staged() / "folder link");
    fsys::create_symlink(canary / "secret", home.clones() / "file link");
    ASSERT_EQ(::link((canary / "secret").c_str(), (home.staged() / "hard link").c_str()), 0);
    const auto canaryBefore = velmar::testing::TreeSnapshot::of(canary);

    auto released = releaseManagementFolders({home.home(), userID, groupID});
    ASSERT_TRUE(released) << released.error().message;

    EXPECT_EQ(rootOwnedBelow(home.product()), std::vector<std::string>{"Clones/.staging/cfedcba9876543210/hard link"});
    EXPECT_EQ(released->kept, 1u);
    EXPECT_GE(released->released, 8u);
    for (const auto& path : {home.clones(), home.clones() / ".staging", home.staged() / "Clone.app/Contents/MacOS/Program"})
        EXPECT_EQ(statusOf(path).st_gid, groupID) << path;
    // Modes stay; a program that changes hands is no longer set-user-ID.
    EXPECT_EQ(statusOf(home.clones()).st_mode & 07777, 0711u);
    EXPECT_EQ(statusOf(home.staged() / "Clone.app/Contents/MacOS/Program").st_mode & 07777, 0755u);
    EXPECT_TRUE(velmar::testing::TreeSnapshot::of(canary).changesSince(canaryBefore).empty());

    // Again: nothing left to do.
    auto again = releaseManagementFolders({home.home(), userID, groupID});
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->released, 0u);
}

struct OtherHome {
    const char* name;
    std::function<void(const ReleasedHome&)> change;
    // A home that is no folder of the user's is passed over without an error: the system
    // accounts' "/bin" is a link, and a package's removal must not report them.
    bool passedOverQuietly = false;
};

void PrintTo(const OtherHome& home, std::ostream* out) { *out << home.name; }

class ManagementFolderReleaseElsewhere : public ::testing::TestWithParam<OtherHome> {};

// Nothing changes where the product folder is not the user's to have: another user's home, or a
// link on the way to the product folder.
TEST_P(ManagementFolderReleaseElsewhere, ChangesNothing) {
    velmar::testing::TemporaryRoot root;
    ReleasedHome home(root.path(), userID, groupID);
    GetParam().change(home);
    const auto before = velmar::testing::TreeSnapshot::of(root.path());
    auto released = releaseManagementFolders({home.home(), userID, groupID});
    if (GetParam().passedOverQuietly) {
        EXPECT_TRUE(released) << released.error().message;
    }
    if (released) {
        EXPECT_EQ(released->released, 0u);
    }
    EXPECT_TRUE(velmar::testing::TreeSnapshot::of(root.path()).changesSince(before).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManagementFolderReleaseElsewhere,
    ::testing::Values(
        OtherHome{"HomeOfAnotherUser",
                  [](const ReleasedHome& home) { ASSERT_EQ(::chown(home.home().c_str(), userID + 1, groupID), 0); },
                  true},
        OtherHome{"LibraryIsALink",
                  [](const ReleasedHome& home) {
                      fsys::rename(home.home() / "Library", home.home() / "Elsewhere");
                      fsys::create_directory_symlink(home.home() / "Elsewhere", home.home() / "Library");
                  }},
        OtherHome{"HomeIsALink",
                  [](const ReleasedHome& home) {
                      fsys::rename(home.home(), home.home().parent_path() / "real home");
                      fsys::create_directory_symlink(home.home().parent_path() / "real home", home.home());
                  },
                  true},
        OtherHome{"HomeIsAFile",
                  [](const ReleasedHome& home) {
                      fsys::rename(home.home(), home.home().parent_path() / "real home");
                      writeTextFile(home.home(), "not a folder");
                  },
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

// How the daemon of the other system root runs, if it does.
enum class OtherDaemon {
    none,
    announced,                  // as the daemon runs: its announcement
    announcedInItsOwnMounts,    // the same, in a mount namespace over whose root an empty folder lies
    listeningOnItsSocketOnly,   // one that could not announce itself, on its service's socket
    announcedByAnotherUser,     // not a daemon: a user's process that took the announcement's name
    nameTakenAndQueueFilled,    // not a daemon either: that process also filled its queue
    namedByRootWithoutAnswer,   // a socket of root's under the name that no daemon serves
};

// The announcement's name taken as a daemon would take it, but never accepted from or answered.
fs::UniqueFd listenUnderAnnouncementName(const SystemPaths& paths, std::string_view service) {
    const std::string name = std::string(service) + paths.root().lexically_normal().string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    fs::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket || ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::listen(socket.get(), 0) != 0)
        return {};
    return socket;
}

// Connects to the name until the listener's queue takes no more: the connections stay open.
bool fillQueueOf(const SystemPaths& paths, std::string_view service) {
    const std::string name = std::string(service) + paths.root().lexically_normal().string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    for (int tries = 0; tries < 64; ++tries) {
        fs::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) return errno == EAGAIN;
        (void)socket.release();
    }
    return false;
}

// A process standing for a daemon of another system root, running until it is ended.
class OtherRootDaemon {
public:
    OtherRootDaemon(const SystemPaths& paths, OtherDaemon how) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            if (!stand(paths, how)) ::_exit(1);
            (void)!::write(ready[1], "r", 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        started_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~OtherRootDaemon() { end(); }
    bool started() const { return started_; }
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    // In the child: what the daemon would leave for others to see.
    static bool stand(const SystemPaths& paths, OtherDaemon how) {
        constexpr std::string_view service = "com.ostry.velma.helper";
        if (how == OtherDaemon::announcedInItsOwnMounts &&
            (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             ::mount("tmpfs", paths.root().c_str(), "tmpfs", 0, nullptr) != 0))
            return false;
        if ((how == OtherDaemon::announcedByAnotherUser || how == OtherDaemon::nameTakenAndQueueFilled) &&
            (::setgid(groupID) != 0 || ::setuid(userID) != 0))
            return false;
        if (how == OtherDaemon::nameTakenAndQueueFilled || how == OtherDaemon::namedByRootWithoutAnswer) {
            auto socket = listenUnderAnnouncementName(paths, service);
            if (!socket) return false;
            (void)socket.release();
            return how == OtherDaemon::namedByRootWithoutAnswer || fillQueueOf(paths, service);
        }
        if (how == OtherDaemon::listeningOnItsSocketOnly) {
            fsys::create_directories(paths.socketFolder());
            auto socket = ipc::bindUnixSocket(paths.socketPath(service), 0666);
            // Kept open for the life of the process.
            return socket && socket->release() >= 0;
        }
        auto announcement = RunningDaemonAnnouncement::start(paths, service);
        if (!announcement) return false;
        // Kept for the life of the process, which ends by a kill.
        (void)announcement->release();
        return true;
    }

    pid_t pid_ = -1;
    bool started_ = false;
};

struct HolderCase {
    const char* name;
    bool markedByTheOtherRoot;  // else by the root of the daemon handing back
    OtherDaemon other;
    bool released;
};

void PrintTo(const HolderCase& holder, std::ostream* out) { *out << holder.name; }

class ManagementFolderHolders : public ::testing::TestWithParam<HolderCase> {};

// Two daemons on one machine, of two system roots (the installed one and one a developer runs on a
// local root), take the same users' folders; the last to take a folder marks it. The removal of
// the installed one hands back what it holds, and leaves as it was a home whose clones folder the
// other took and still works in, in whatever mount namespace that one runs. Only a process of
// root's speaks for a daemon.
TEST_P(ManagementFolderHolders, TheHandBackLeavesWhatAnotherRunningDaemonHolds) {
    velmar::testing::TemporaryRoot installed;
    velmar::testing::TemporaryRoot local;
    const SystemPaths installedPaths(installed.path());
    const SystemPaths localPaths(local.path());
    // The folders taken by the engine of one root or the other, which marks them.
    ReleasedHome home(GetParam().markedByTheOtherRoot ? local.path() : installed.path(), userID, groupID);
    auto mark = fs::getAttribute(home.clones(), "com.ostry.velma.holder");
    ASSERT_TRUE(mark) << mark.error().message;
    EXPECT_EQ(textOf(*mark), (GetParam().markedByTheOtherRoot ? local.path() : installed.path()).string());
    std::optional<OtherRootDaemon> other;
    if (GetParam().other != OtherDaemon::none) {
        other.emplace(localPaths, GetParam().other);
        ASSERT_TRUE(other->started());
    }
    const auto heldElsewhere = [&](int clonesFolderFd) {
        return isHeldByAnotherRunningDaemon(clonesFolderFd, installedPaths, "com.ostry.velma.helper");
    };

    const auto before = velmar::testing::TreeSnapshot::of(home.product());
    auto released = releaseManagementFolders({home.home(), userID, groupID}, heldElsewhere);
    ASSERT_TRUE(released) << released.error().message;
    EXPECT_EQ(released->heldElsewhere, !GetParam().released);
    if (GetParam().released) {
        EXPECT_EQ(rootOwnedBelow(home.product()), std::vector<std::string>{});
        EXPECT_GE(released->released, 8u);
    } else {
        EXPECT_EQ(released->released, 0u);
        EXPECT_TRUE(velmar::testing::TreeSnapshot::of(home.product()).changesSince(before).empty());
        // Once that daemon has ended, killed even, the folders are nobody's to work in: handed back.
        other->end();
        auto later = releaseManagementFolders({home.home(), userID, groupID}, heldElsewhere);
        ASSERT_TRUE(later) << later.error().message;
        EXPECT_FALSE(later->heldElsewhere);
        EXPECT_EQ(rootOwnedBelow(home.product()), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManagementFolderHolders,
    ::testing::Values(HolderCase{"TakenByTheOtherWhichRuns", true, OtherDaemon::announced, false},
                      HolderCase{"TakenByTheOtherWhichRunsInItsOwnMounts", true, OtherDaemon::announcedInItsOwnMounts, false},
                      HolderCase{"TakenByTheOtherWhichListensOnItsSocketOnly", true, OtherDaemon::listeningOnItsSocketOnly, false},
                      HolderCase{"TakenByTheOtherWhoseNameAUserTook", true, OtherDaemon::announcedByAnotherUser, true},
                      HolderCase{"TakenByTheOtherWhoseNameAUserTookAndWhoseQueueTheyFilled", true,
                                 OtherDaemon::nameTakenAndQueueFilled, true},
                      HolderCase{"TakenByTheOtherWhoseNameASocketOfRootsHoldsThatAnswersNothing", true,
                                 OtherDaemon::namedByRootWithoutAnswer, true},
                      HolderCase{"TakenByTheOtherWhichEnded", true, OtherDaemon::none, true},
                      HolderCase{"TakenByItselfWhileTheOtherRuns", false, OtherDaemon::announced, true},
                      HolderCase{"TakenByItself", false, OtherDaemon::none, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ManagementFolderRelease, AHomeWithoutAProductFolderIsLeftAlone) {
    velmar::testing::TemporaryRoot root;
    const auto home = makeHome(root.path(), userID, groupID);
    auto released = releaseManagementFolders({home, userID, groupID});
    ASSERT_TRUE(released) << released.error().message;
    EXPECT_EQ(released->released, 0u);
    auto missing = releaseManagementFolders({root.path() / "nobody", userID, groupID});
    ASSERT_TRUE(missing) << missing.error().message;
}

// The user keeps exchanging "Clones" with a link to a folder of root's while the release runs:
// whatever the walk meets, the canary never changes.
TEST(ManagementFolderRelease, ALinkSwappedInWhileItRunsIsNeverFollowed) {
    auto user = caller();
    ASSERT_TRUE(user) << velmar::testing::missingTestUser;
    velmar::testing::TemporaryRoot root;
    const auto canary = root.path() / "canary";
    for (int i = 0; i < 20; ++i) writeTextFile(canary / ("folder-" + std::to_string(i)) / "file", "root's own");
    const auto canaryBefore = velmar::testing::TreeSnapshot::of(canary);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::uint64_t swaps = 0;
    int rounds = 0;
    while (std::chrono::steady_clock::now() < deadline && rounds < 40) {
        ++rounds;
        velmar::testing::TemporaryRoot parent;
        ReleasedHome home(parent.path(), user->uid, user->gid);
        for (int i = 0; i < 20; ++i) writeTextFile(home.staged() / ("folder-" + std::to_string(i)) / "file", "x");
        fsys::create_directory_symlink(canary, home.product() / "decoy");
        {
            velmar::testing::FolderSwapper swapper(*user, home.clones(), home.product() / "decoy");
            (void)releaseManagementFolders({home.home(), user->uid, user->gid});
            swaps += swapper.stop();
        }
        ASSERT_TRUE(velmar::testing::TreeSnapshot::of(canary).changesSince(canaryBefore).empty()) << "round " << rounds;
    }
    std::printf("release race: %d rounds, %llu swaps\n", rounds, static_cast<unsigned long long>(swaps));
    EXPECT_GT(swaps, 0u);
}

}  // namespace
}  // namespace velmar::helper
