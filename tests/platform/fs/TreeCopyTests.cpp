#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fs/FolderWalk.h"
#include "platform/fs/TreeCopy.h"
#include "tests/support/ScratchVolume.h"
#include "tests/support/TestSupport.h"

namespace velmar::fs {
namespace {

namespace fsys = std::filesystem;
using testing::readTextFile;
using testing::TemporaryFolder;
using testing::writeTextFile;

struct ReaderCase {
    const char* name;
    mode_t mode;  // with the type
    uid_t owner;
    gid_t group;
    bool readable;
};

class ReaderAccess : public ::testing::TestWithParam<ReaderCase> {};

// The reader is user 1000, group 100, also in group 20.
TEST_P(ReaderAccess, FollowsTheOwnerGroupAndOtherBits) {
    const Reader reader{1000, 100, {100, 20}};
    struct stat status {};
    status.st_mode = GetParam().mode;
    status.st_uid = GetParam().owner;
    status.st_gid = GetParam().group;
    EXPECT_EQ(reader.mayRead(status), GetParam().readable);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ReaderAccess,
    ::testing::Values(ReaderCase{"ownFile", S_IFREG | 0400, 1000, 0, true},
                      ReaderCase{"ownFileOthersOnly", S_IFREG | 0044, 1000, 100, false},
                      ReaderCase{"groupFile", S_IFREG | 0040, 0, 100, true},
                      ReaderCase{"supplementaryGroupFile", S_IFREG | 0040, 0, 20, true},
                      ReaderCase{"foreignGroupFile", S_IFREG | 0040, 0, 5, false},
                      ReaderCase{"rootOnlyFile", S_IFREG | 0600, 0, 0, false},
                      ReaderCase{"worldReadableFile", S_IFREG | 0644, 0, 0, true},
                      ReaderCase{"folderWithoutSearch", S_IFDIR | 0744, 0, 0, false},
                      ReaderCase{"folderSearchOnly", S_IFDIR | 0711, 0, 0, false},
                      ReaderCase{"worldFolder", S_IFDIR | 0755, 0, 0, true},
                      ReaderCase{"rootOnlyFolder", S_IFDIR | 0700, 0, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A user's tree, into which a root-only folder holding a secret is moved after the user's
// own check: a copy made for that user takes nothing of it.
struct SwappedTree {
    TemporaryFolder scratch;
    fsys::path source = scratch.path() / "App.app";
    fsys::path target = scratch.path() / "target";
    UniqueFd sourceFd, targetFd;
    TreeCopyOptions options{false, Reader{4242, 4242, {4242}}};

    SwappedTree() {
        writeTextFile(source / "Contents/Info.plist", "info");
        writeTextFile(source / "Contents/Resources/icon", "icon");
        for (const auto& path : {source, source / "Contents", source / "Contents/Resources"}) ::chmod(path.c_str(), 0755);
        for (const auto& path : {source / "Contents/Info.plist", source / "Contents/Resources/icon"})
            ::chmod(path.c_str(), 0644);
        fsys::create_directories(target);
        sourceFd.reset(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        targetFd.reset(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }

    void swapIn(const fsys::path& relative, mode_t folderMode, mode_t fileMode) {
        const auto rootOnly = scratch.path() / "root-only";
        writeTextFile(rootOnly / "secret", "secret");
        ::chmod(rootOnly.c_str(), folderMode);
        ::chmod((rootOnly / "secret").c_str(), fileMode);
        fsys::remove_all(source / relative);
        fsys::rename(rootOnly, source / relative);
    }
};

TEST(TreeCopyForAReader, AReadableTreeIsCopiedWhole) {
    SwappedTree tree;
    ASSERT_TRUE(copyOpenedEntry(tree.sourceFd.get(), tree.targetFd.get(), "Copy.app", tree.source, tree.options));
    EXPECT_EQ(readTextFile(tree.target / "Copy.app/Contents/Resources/icon"), "icon");
}

struct SwapCase {
    const char* name;
    mode_t folderMode;
    mode_t fileMode;
    unsigned threads;
};

class TreeCopySwap : public ::testing::TestWithParam<SwapCase> {};

TEST_P(TreeCopySwap, ARootOnlyEntryMovedIntoTheSourceEndsTheCopy) {
    SwappedTree tree;
    tree.swapIn("Contents/Resources", GetParam().folderMode, GetParam().fileMode);
    tree.options.threads = GetParam().threads;
    auto copied = copyOpenedEntry(tree.sourceFd.get(), tree.targetFd.get(), "Copy.app", tree.source, tree.options);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().systemCode, EACCES);
    EXPECT_NE(copied.error().message.find("Contents/Resources"), std::string::npos) << copied.error().message;
    EXPECT_FALSE(fsys::exists(tree.target / "Copy.app/Contents/Resources/secret"));

    // The same tree copied with no reader named is copied whole.
    ASSERT_TRUE(copyOpenedEntry(tree.sourceFd.get(), tree.targetFd.get(), "Whole.app", tree.source, TreeCopyOptions{}));
    EXPECT_EQ(readTextFile(tree.target / "Whole.app/Contents/Resources/secret"), "secret");
}

INSTANTIATE_TEST_SUITE_P(Swaps, TreeCopySwap,
                         ::testing::Values(SwapCase{"rootOnlyFolder", 0700, 0644, 0},
                                           SwapCase{"rootOnlyFile", 0755, 0600, 0},
                                           SwapCase{"rootOnlyFolderOnThreads", 0700, 0644, 4},
                                           SwapCase{"rootOnlyFileOnThreads", 0755, 0600, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TreeCopyForAReader, DeviceNodesAreNotCopiedForAReader) {
    SwappedTree tree;
    ASSERT_EQ(::mknod((tree.source / "Contents/null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
    auto copied = copyOpenedEntry(tree.sourceFd.get(), tree.targetFd.get(), "Copy.app", tree.source, tree.options);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().systemCode, EACCES);
    EXPECT_FALSE(fsys::exists(tree.target / "Copy.app/Contents/null"));
}

// --- Holes and room -----------------------------------------------------------------------

constexpr off_t sparseLength = off_t(2) << 30;

// Where a 2 GB file holds data; everything else is a hole.
const std::vector<std::pair<off_t, std::string>> sparseData{
    {0, "start"}, {off_t(1) << 30, "middle"}, {sparseLength - 3, "end"}};

void writeSparseFile(const fsys::path& path) {
    fsys::create_directories(path.parent_path());
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd);
    for (const auto& [offset, text] : sparseData)
        ASSERT_EQ(::pwrite(fd.get(), text.data(), text.size(), offset), static_cast<ssize_t>(text.size()));
}

std::string readAt(const fsys::path& path, off_t offset, std::size_t length) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string text(length, '?');
    const ssize_t got = fd ? ::pread(fd.get(), text.data(), length, offset) : -1;
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
}

struct HoleCase {
    const char* name;
    bool volumeOfItsOwn;  // the copy on a 64 MB tmpfs instead of the source's volume
};

class SparseCopy : public ::testing::TestWithParam<HoleCase> {};

// A bundle of a few kilobytes holding a 2 GB sparse file is copied as a few kilobytes, with
// its data where it was.
TEST_P(SparseCopy, HolesStayHolesAndTheDataStays) {
    TemporaryFolder scratch;
    const auto source = scratch.path() / "App.app";
    writeSparseFile(source / "Contents/Resources/sparse.bin");
    const auto target = scratch.path() / "target";
    fsys::create_directories(target);
    std::optional<testing::ScratchVolume> volume;
    if (GetParam().volumeOfItsOwn) volume.emplace(testing::ScratchVolume::memory(target, 64 << 20));
    UniqueFd sourceFolder(::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UniqueFd targetFolder(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    auto copied = copyEntryAt(sourceFolder.get(), "App.app", targetFolder.get(), "Copy.app", source, {});
    ASSERT_TRUE(copied) << copied.error().message;
    const auto copy = target / "Copy.app/Contents/Resources/sparse.bin";
    auto status = statPath(copy);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->size, static_cast<std::uint64_t>(sparseLength));
    EXPECT_LE(status->allocatedBytes, 1u << 20);
    for (const auto& [offset, text] : sparseData) EXPECT_EQ(readAt(copy, offset, text.size()), text);
    EXPECT_EQ(readAt(copy, 4096, 4), std::string(4, '\0'));
}

INSTANTIATE_TEST_SUITE_P(Volumes, SparseCopy,
                         ::testing::Values(HoleCase{"sameVolume", false}, HoleCase{"volumeOfItsOwn", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Root may write into the blocks a file system keeps for it; a copy does not: a file that only
// they would hold is refused before it is made, one that fits is copied.
TEST(TreeCopyRoom, TheBlocksKeptForRootAreNeverWritten) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may write into the kept blocks";
    TemporaryFolder scratch;
    const auto target = scratch.path() / "volume";
    fsys::create_directories(target);
    auto volume = testing::ScratchVolume::disk(target, 16 << 20, 50);
    const auto available = volume.availableBytes();
    writeTextFile(scratch.path() / "fits", std::string(available / 2, 'f'));
    writeTextFile(scratch.path() / "tooLarge", std::string(available + (1 << 20), 't'));
    UniqueFd sourceFolder(::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UniqueFd targetFolder(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    auto refused = copyEntryAt(sourceFolder.get(), "tooLarge", targetFolder.get(), "tooLarge", "tooLarge", {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().systemCode, ENOSPC);
    EXPECT_FALSE(fsys::exists(target / "tooLarge"));
    EXPECT_GE(volume.availableBytes(), available - (64 << 10));

    auto copied = copyEntryAt(sourceFolder.get(), "fits", targetFolder.get(), "fits", "fits", {});
    ASSERT_TRUE(copied) << copied.error().message;
    EXPECT_EQ(fsys::file_size(target / "fits"), available / 2);
}

// --- Copies on several threads, and what an observer sees ---------------------------------

// Puts every page it is shown back together, per file, and keeps the copy's status; files
// larger than `largestTaken` are left to the kernel, and those larger than `anyOrderBeyond`
// take their pages in any order.
class ReassemblingObserver final : public CopyObserver {
public:
    ReassemblingObserver(std::size_t pageSize, std::uint64_t largestTaken, std::uint64_t anyOrderBeyond)
        : pageSize_(pageSize), largestTaken_(largestTaken), anyOrderBeyond_(anyOrderBeyond) {}

    struct File {
        std::string bytes;
        std::optional<FileStatus> copy;
        bool pagesCameInOrder = true;
        std::uint64_t nextPage = 0;
    };

    std::size_t pageSize() const override { return pageSize_; }

    std::unique_ptr<CopiedFileObserver> fileStarted(std::uint64_t size, mode_t) override {
        if (size > largestTaken_) return nullptr;
        return std::make_unique<Seen>(*this, size, size > anyOrderBeyond_);
    }

    // By the inode of the copy.
    std::map<ino_t, File> files;

private:
    class Seen final : public CopiedFileObserver {
    public:
        Seen(ReassemblingObserver& owner, std::uint64_t size, bool anyOrder) : owner_(owner), anyOrder_(anyOrder) {
            file_.bytes.assign(size, '?');
        }
        bool takesPagesInAnyOrder() const override { return anyOrder_; }
        void page(std::uint64_t index, const std::uint8_t* data, std::size_t size) override {
            std::lock_guard lock(mutex_);
            if (index != file_.nextPage++) file_.pagesCameInOrder = false;
            file_.bytes.replace(index * owner_.pageSize_, size, reinterpret_cast<const char*>(data), size);
        }
        void hole(std::uint64_t index, std::size_t size) override {
            const std::string zeros(size, '\0');
            page(index, reinterpret_cast<const std::uint8_t*>(zeros.data()), size);
        }
        void finished(const FileStatus& copy) override {
            std::lock_guard lock(owner_.mutex_);
            file_.copy = copy;
            owner_.files[copy.inode] = std::move(file_);
        }

    private:
        ReassemblingObserver& owner_;
        bool anyOrder_;
        std::mutex mutex_;
        File file_;
    };

    std::size_t pageSize_;
    std::uint64_t largestTaken_;
    std::uint64_t anyOrderBeyond_;
    std::mutex mutex_;
};

struct ThreadedCase {
    const char* name;
    unsigned threads;
    bool observed;
    bool pagesInAnyOrder = false;  // files beyond eight pages
};

class ThreadedTreeCopy : public ::testing::TestWithParam<ThreadedCase> {};

// Folders that end read-only and with old times, holding many files, links, a file of
// several pages with pages of zeros, a sparse one and one larger than the observer takes:
// each folder gets its mode and times only after everything in it is written, and an
// observer sees every byte of every file it takes once, in order unless it takes them in any
// order (then the pages are copied on several threads).
TEST_P(ThreadedTreeCopy, TheCopyEqualsTheSourceAndTheObserverSawEveryByte) {
    constexpr std::size_t pageSize = 4096;
    TemporaryFolder scratch;
    const auto source = scratch.path() / "App.app";
    std::mt19937 random(7);
    std::map<std::string, std::string> contents;
    for (int index = 0; index < 120; ++index) {
        const std::string relative =
            "Contents/Resources/group" + std::to_string(index % 7) + "/sub" + std::to_string(index % 3) + "/item" +
            std::to_string(index);
        std::string bytes(random() % (3 * pageSize), '\0');
        for (auto& c : bytes) c = static_cast<char>('a' + random() % 26);
        contents[relative] = bytes;
    }
    std::string paged(9 * pageSize + 100, 'p');
    std::fill(paged.begin() + 4 * pageSize, paged.begin() + 6 * pageSize, '\0');  // two pages of zeros
    contents["Contents/MacOS/Main"] = paged;
    contents["Contents/empty"] = "";
    contents["Contents/Resources/large"] = std::string(12 * pageSize, 'L');  // left to the kernel
    for (const auto& [relative, bytes] : contents) writeTextFile(source / relative, bytes);
    {
        // Sparse: data in its first and eighth pages, holes between and after.
        std::string sparse(10 * pageSize, '\0');
        sparse.replace(0, 5, "first");
        sparse.replace(7 * pageSize, 6, "eighth");
        UniqueFd fd(::open((source / "Contents/sparse").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_TRUE(fd);
        ASSERT_EQ(::pwrite(fd.get(), "first", 5, 0), 5);
        ASSERT_EQ(::pwrite(fd.get(), "eighth", 6, 7 * pageSize), 6);
        ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(sparse.size())), 0);
        contents["Contents/sparse"] = sparse;
    }
    fsys::create_symlink("MacOS/Main", source / "Contents/link");
    // Deepest first, so that setting a folder's time is not undone by its children.
    std::vector<fsys::path> folders;
    for (const auto& entry : fsys::recursive_directory_iterator(source))
        if (entry.is_directory() && !entry.is_symlink()) folders.push_back(entry.path());
    folders.push_back(source);
    std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.string() > b.string(); });
    const timespec old[2] = {{1000000000, 0}, {1000000000, 123}};
    for (const auto& folder : folders) {
        ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
        ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), old, 0), 0);
    }

    const auto target = scratch.path() / "target";
    fsys::create_directories(target);
    UniqueFd sourceFolder(::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UniqueFd targetFolder(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    constexpr std::uint64_t largestTaken = 10 * pageSize;
    const std::uint64_t anyOrderBeyond = GetParam().pagesInAnyOrder ? 8 * pageSize : largestTaken;
    ReassemblingObserver observer(pageSize, largestTaken, anyOrderBeyond);
    TreeCopyOptions options;
    options.threads = GetParam().threads;
    if (GetParam().observed) options.observer = &observer;
    // Runs of three pages: the nine-page file takes four, one of them partly zeros.
    options.bytesPerRun = 3 * pageSize;
    auto copied = copyEntryAt(sourceFolder.get(), "App.app", targetFolder.get(), "Copy.app", source, options);
    ASSERT_TRUE(copied) << copied.error().message;

    const auto copy = target / "Copy.app";
    for (const auto& [relative, bytes] : contents) {
        EXPECT_EQ(readTextFile(copy / relative), bytes) << relative;
        if (!GetParam().observed) continue;
        auto status = statPath(copy / relative);
        ASSERT_TRUE(status);
        auto seen = observer.files.find(status->inode);
        if (bytes.size() > largestTaken) {
            EXPECT_EQ(seen, observer.files.end()) << relative;
            continue;
        }
        ASSERT_NE(seen, observer.files.end()) << relative;
        EXPECT_EQ(seen->second.bytes, bytes) << relative;
        // The status handed over is the copy's last: nothing changed it afterwards.
        EXPECT_EQ(seen->second.copy->changedSeconds, status->changedSeconds);
        EXPECT_EQ(seen->second.copy->changedNanoseconds, status->changedNanoseconds);
        if (bytes.size() <= anyOrderBeyond) {
            EXPECT_TRUE(seen->second.pagesCameInOrder) << relative;
        }
    }
    EXPECT_EQ(fsys::read_symlink(copy / "Contents/link"), "MacOS/Main");
    if (GetParam().observed) {
        EXPECT_EQ(observer.files.size(), contents.size() - 1);
        // Read through a buffer, the pages of zeros are left as holes; a file taken in any
        // order is the kernel's copy, shown from the copy.
        auto main = statPath(copy / "Contents/MacOS/Main");
        ASSERT_TRUE(main);
        if (!GetParam().pagesInAnyOrder) {
            EXPECT_LT(main->allocatedBytes, paged.size());
        }
    }
    for (const auto& folder : folders) {
        auto status = statPath(copy / fsys::relative(folder, source));
        ASSERT_TRUE(status) << folder;
        EXPECT_EQ(status->permissions(), 0555u) << folder;
        EXPECT_EQ(status->modifiedSeconds, 1000000000) << folder;
        EXPECT_EQ(status->modifiedNanoseconds, 123u) << folder;
    }
    for (const auto& folder : folders) ::chmod(folder.c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(Threads, ThreadedTreeCopy,
                         ::testing::Values(ThreadedCase{"oneThread", 0, false}, ThreadedCase{"fourThreads", 4, false},
                                           ThreadedCase{"observedOnOneThread", 0, true},
                                           ThreadedCase{"observedOnFourThreads", 4, true},
                                           ThreadedCase{"largeFilesPageByPageOnOneThread", 0, true, true},
                                           ThreadedCase{"largeFilesPageByPageOnFourThreads", 4, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LandingCase {
    const char* name;
    bool sparse;
};

class LargeFileShownAsItLands : public ::testing::TestWithParam<LandingCase> {};

// A file taken in any order that the kernel copies in several steps: every page is shown
// once, with the bytes the copy holds (never a page before it landed), and the copy equals
// the source, its holes kept.
TEST_P(LargeFileShownAsItLands, EveryPageIsShownWithTheCopysBytes) {
    constexpr std::size_t pageSize = 64 << 10;
    constexpr std::size_t size = (27 << 20) + 123;  // beyond three steps of the copy
    TemporaryFolder scratch;
    std::string bytes(size, '\0');
    std::mt19937 random(11);
    if (GetParam().sparse) {
        // Data at the start, across the first step's end and at the end; holes between.
        for (std::size_t at : {std::size_t(0), std::size_t((8 << 20) - 100), size - 300})
            for (std::size_t i = 0; i < 200; ++i) bytes[at + i] = static_cast<char>('a' + random() % 26);
        UniqueFd fd(::open((scratch.path() / "program").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0755));
        ASSERT_TRUE(fd);
        for (std::size_t at : {std::size_t(0), std::size_t((8 << 20) - 100), size - 300})
            ASSERT_EQ(::pwrite(fd.get(), bytes.data() + at, 200, static_cast<off_t>(at)), 200);
        ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(size)), 0);
    } else {
        for (auto& c : bytes) c = static_cast<char>(random());
        writeTextFile(scratch.path() / "program", bytes);
    }
    const auto target = scratch.path() / "target";
    fsys::create_directories(target);
    UniqueFd sourceFolder(::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UniqueFd targetFolder(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ReassemblingObserver observer(pageSize, size, 0);
    TreeCopyOptions options;
    options.threads = 2;
    options.observer = &observer;
    auto copied = copyEntryAt(sourceFolder.get(), "program", targetFolder.get(), "program", "program", options);
    ASSERT_TRUE(copied) << copied.error().message;

    EXPECT_TRUE(readTextFile(target / "program") == bytes);
    auto status = statPath(target / "program");
    ASSERT_TRUE(status);
    ASSERT_EQ(observer.files.size(), 1u);
    const auto& seen = observer.files.begin()->second;
    EXPECT_TRUE(seen.bytes == bytes);
    EXPECT_EQ(seen.copy->changedNanoseconds, status->changedNanoseconds);
    if (GetParam().sparse) {
        EXPECT_LT(status->allocatedBytes, std::uint64_t(1) << 20);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, LargeFileShownAsItLands,
                         ::testing::Values(LandingCase{"dense", false}, LandingCase{"sparse", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Cuts the source short once the copy shows its first page: the copy then holds less than
// was shown, or would, and must fail without reading past its end. The first page shown
// beyond the cut is read only after a while, when a copy cut short to match would be.
class ShorteningObserver final : public CopyObserver {
public:
    explicit ShorteningObserver(fsys::path source) : source_(std::move(source)) {}
    std::size_t pageSize() const override { return 64 << 10; }
    std::unique_ptr<CopiedFileObserver> fileStarted(std::uint64_t, mode_t) override {
        return std::make_unique<Seen>(*this);
    }

private:
    class Seen final : public CopiedFileObserver {
    public:
        explicit Seen(ShorteningObserver& owner) : owner_(owner) {}
        bool takesPagesInAnyOrder() const override { return true; }
        void page(std::uint64_t index, const std::uint8_t* data, std::size_t size) override {
            if (!owner_.cut_.exchange(true)) {
                EXPECT_EQ(::truncate(owner_.source_.c_str(), cutAt), 0);
                return;
            }
            if (!data || index * (64 << 10) < cutAt || owner_.waited_.exchange(true)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            volatile std::uint8_t sum = 0;
            for (std::size_t at = 0; at < size; ++at) sum = sum + data[at];
        }
        void hole(std::uint64_t index, std::size_t size) override { page(index, nullptr, size); }
        void finished(const FileStatus&) override {}

    private:
        ShorteningObserver& owner_;
    };

    static constexpr off_t cutAt = 1 << 20;
    fsys::path source_;
    std::atomic<bool> cut_ = false;
    std::atomic<bool> waited_ = false;
};

TEST(LargeFileShownAsItLandsCutShort, TheCopyFailsAsChanged) {
    TemporaryFolder scratch;
    const auto source = scratch.path() / "program";
    writeTextFile(source, std::string(40 << 20, 'x'));
    const auto target = scratch.path() / "target";
    fsys::create_directories(target);
    UniqueFd sourceFolder(::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UniqueFd targetFolder(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ShorteningObserver observer(source);
    TreeCopyOptions options;
    options.threads = 2;
    options.observer = &observer;

    auto copied = copyEntryAt(sourceFolder.get(), "program", targetFolder.get(), "program", "program", options);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().systemCode, EIO);
    EXPECT_NE(copied.error().message.find("changed while it was copied"), std::string::npos) << copied.error().message;
}

}  // namespace
}  // namespace velmar::fs
