#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "platform/fs/FileOps.h"
#include "tests/support/TestSupport.h"

namespace velmar::fs {
namespace {

using testing::readTextFile;
using testing::TemporaryFolder;
using testing::writeTextFile;

std::vector<std::string> entriesOf(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The attribute as the kernel stores it, read without our name mapping.
std::optional<std::string> rawAttribute(const std::filesystem::path& path, const std::string& storedName) {
    char buffer[256];
    ssize_t size = ::lgetxattr(path.c_str(), storedName.c_str(), buffer, sizeof buffer);
    if (size < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(size));
}

// A file and a symbolic link to it, side by side in a scratch folder.
struct LinkedFile {
    explicit LinkedFile(const std::string& contents, unsigned mode = 0644) {
        writeTextFile(target, contents, mode);
        std::filesystem::create_symlink(target, link);
    }
    TemporaryFolder folder;
    std::filesystem::path target = folder.path() / "target";
    std::filesystem::path link = folder.path() / "link";
};

TEST(ExchangeTest, SwapsTwoFoldersAtomically) {
    TemporaryFolder folder;
    writeTextFile(folder.path() / "first" / "marker", "first");
    writeTextFile(folder.path() / "second" / "marker", "second");
    ASSERT_TRUE(exchangePaths(folder.path() / "first", folder.path() / "second"));
    EXPECT_EQ(readTextFile(folder.path() / "first" / "marker"), "second");
    EXPECT_EQ(readTextFile(folder.path() / "second" / "marker"), "first");

    auto missing = exchangePaths(folder.path() / "first", folder.path() / "absent");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().systemCode, ENOENT);
}

TEST(ExchangeTest, ExchangeThroughFolderDescriptors) {
    TemporaryFolder folder;
    writeTextFile(folder.path() / "a" / "x", "from a");
    writeTextFile(folder.path() / "b" / "y", "from b");
    UniqueFd a(::open((folder.path() / "a").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UniqueFd b(::open((folder.path() / "b").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(exchangeAt(a.get(), "x", b.get(), "y"));
    EXPECT_EQ(readTextFile(folder.path() / "a" / "x"), "from b");
    EXPECT_EQ(readTextFile(folder.path() / "b" / "y"), "from a");
}

TEST(RenameNoReplaceTest, RefusesAnExistingTargetAndMovesOtherwise) {
    TemporaryFolder folder;
    writeTextFile(folder.path() / "source" / "marker", "source");
    writeTextFile(folder.path() / "taken" / "marker", "taken");
    UniqueFd dir(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir);

    auto refused = renameNoReplaceAt(dir.get(), "source", dir.get(), "taken");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().systemCode, EEXIST);
    EXPECT_EQ(readTextFile(folder.path() / "taken" / "marker"), "taken");
    EXPECT_EQ(readTextFile(folder.path() / "source" / "marker"), "source");

    ASSERT_TRUE(renameNoReplaceAt(dir.get(), "source", dir.get(), "moved"));
    EXPECT_EQ(entriesOf(folder.path()), (std::vector<std::string>{"moved", "taken"}));
}

TEST(AttributeNameTest, MapsSystemNamesToStoredNamesAndBack) {
    const std::pair<const char*, const char*> names[] = {
        {"com.apple.quarantine", "user.com.apple.quarantine"},
        {"com.apple.FinderInfo", "user.com.apple.FinderInfo"},
        {"plain", "user.plain"},
        {"user.x", "user.x"},
        {"trusted.x", "trusted.x"},
        {"security.selinux", "security.selinux"},
        {"system.posix_acl_access", "system.posix_acl_access"},
    };
    for (const auto& [system, stored] : names) EXPECT_EQ(storedAttributeName(system), stored) << system;
    EXPECT_EQ(systemAttributeName("user.com.apple.quarantine"), "com.apple.quarantine");
    EXPECT_EQ(systemAttributeName("user.x"), "x");
    EXPECT_EQ(systemAttributeName("security.selinux"), "security.selinux");
    EXPECT_EQ(systemAttributeName("system.posix_acl_access"), "system.posix_acl_access");
}

// The same attribute work through a path or through an open descriptor.
struct AttributeAccess {
    std::function<Status(std::string_view, const Bytes&)> set;
    std::function<Expected<Bytes>(std::string_view)> get;
    std::function<Expected<std::vector<std::string>>()> list;
    std::function<Status(std::string_view)> remove;
};

class AttributeTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        writeTextFile(file_, "contents");
        fd_.reset(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd_);
    }

    AttributeAccess access() {
        if (GetParam()) {
            int fd = fd_.get();
            return {[fd](std::string_view n, const Bytes& v) { return setAttribute(fd, n, v); },
                    [fd](std::string_view n) { return getAttribute(fd, n); }, [fd] { return listAttributes(fd); },
                    [fd](std::string_view n) { return removeAttribute(fd, n); }};
        }
        auto path = file_;
        return {[path](std::string_view n, const Bytes& v) { return setAttribute(path, n, v); },
                [path](std::string_view n) { return getAttribute(path, n); }, [path] { return listAttributes(path); },
                [path](std::string_view n) { return removeAttribute(path, n); }};
    }

    TemporaryFolder folder_;
    std::filesystem::path file_ = folder_.path() / "file";
    UniqueFd fd_;
};

TEST_P(AttributeTest, SetGetListRemove) {
    auto attributes = access();
    const Bytes quarantine = bytesOf("0081;5f000000;Velmar;");
    const Bytes binary = {0x00, 0xff, 0x00, 0x80};
    ASSERT_TRUE(attributes.set("com.apple.quarantine", quarantine));
    ASSERT_TRUE(attributes.set("user.binary", binary));
    ASSERT_TRUE(attributes.set("com.apple.empty", {}));

    EXPECT_EQ(rawAttribute(file_, "user.com.apple.quarantine"), textOf(quarantine));
    EXPECT_EQ(*attributes.get("com.apple.quarantine"), quarantine);
    EXPECT_EQ(*attributes.get("binary"), binary);
    EXPECT_EQ(*attributes.get("com.apple.empty"), Bytes{});

    auto names = attributes.list();
    ASSERT_TRUE(names) << names.error().message;
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"binary", "com.apple.empty", "com.apple.quarantine"}));

    ASSERT_TRUE(attributes.remove("com.apple.quarantine"));
    auto gone = attributes.get("com.apple.quarantine");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().systemCode, ENODATA);
    EXPECT_TRUE(attributes.remove("com.apple.quarantine")) << "removing an absent attribute is not an error";
}

INSTANTIATE_TEST_SUITE_P(Access, AttributeTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "descriptor" : "path"; });

TEST(AttributeLinkTest, NeverReachesTheTargetThroughASymbolicLink) {
    LinkedFile linked("target");
    const auto& target = linked.target;
    const auto& link = linked.link;
    ASSERT_TRUE(setAttribute(target, "com.apple.kept", bytesOf("kept")));

    // Linux refuses user attributes on the link itself; what matters is that the target
    // is never touched.
    EXPECT_FALSE(setAttribute(link, "com.apple.quarantine", bytesOf("q")));
    EXPECT_EQ(rawAttribute(target, "user.com.apple.quarantine"), std::nullopt);
    EXPECT_FALSE(getAttribute(link, "com.apple.kept"));
    auto names = listAttributes(link);
    ASSERT_TRUE(names) << names.error().message;
    EXPECT_EQ(std::count(names->begin(), names->end(), "com.apple.kept"), 0);
    (void)removeAttribute(link, "com.apple.kept");
    EXPECT_EQ(rawAttribute(target, "user.com.apple.kept"), "kept");
}

// Listed from the folder (or, on kernels without that, refused with ENOSYS for the caller to
// open the entry): the names of the entry itself, never of what a link leads to.
TEST(AttributeLinkTest, ListingFromTheFolderNamesTheEntryNotALinksTarget) {
    LinkedFile linked("target");
    ASSERT_TRUE(setAttribute(linked.target, "com.apple.kept", bytesOf("kept")));
    ASSERT_EQ(linked.target.parent_path(), linked.link.parent_path());
    UniqueFd folder(::open(linked.target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);

    auto ofTarget = listAttributesAt(folder.get(), linked.target.filename());
    if (!ofTarget && ofTarget.error().systemCode == ENOSYS) GTEST_SKIP() << "the kernel lists only opened entries";
    ASSERT_TRUE(ofTarget) << ofTarget.error().message;
    EXPECT_EQ(*ofTarget, std::vector<std::string>{"com.apple.kept"});
    auto ofLink = listAttributesAt(folder.get(), linked.link.filename());
    ASSERT_TRUE(ofLink) << ofLink.error().message;
    EXPECT_EQ(std::count(ofLink->begin(), ofLink->end(), "com.apple.kept"), 0);
    auto missing = listAttributesAt(folder.get(), "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().systemCode, ENOENT);
}

TEST(StatTest, DescribesEntriesWithoutFollowingLinksUnlessAsked) {
    LinkedFile linked("12345", 0640);
    const auto& file = linked.target;
    const auto& link = linked.link;

    auto fileStatus = statPath(file);
    ASSERT_TRUE(fileStatus);
    EXPECT_TRUE(fileStatus->isRegular());
    EXPECT_EQ(fileStatus->size, 5u);
    EXPECT_EQ(fileStatus->permissions(), 0640u);
    EXPECT_EQ(fileStatus->uid, ::geteuid());
    EXPECT_EQ(fileStatus->linkCount, 1u);

    auto linkStatus = statPath(link);
    ASSERT_TRUE(linkStatus);
    EXPECT_TRUE(linkStatus->isSymbolicLink());
    EXPECT_NE(identityOf(*linkStatus), identityOf(*fileStatus));
    auto followed = statPath(link, /*followLinks=*/true);
    ASSERT_TRUE(followed);
    EXPECT_EQ(identityOf(*followed), identityOf(*fileStatus));

    auto folderStatus = statPath(linked.folder.path());
    ASSERT_TRUE(folderStatus);
    EXPECT_TRUE(folderStatus->isDirectory());

    auto missing = statPath(linked.folder.path() / "absent");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().systemCode, ENOENT);
}

TEST(StatTest, IdentityIsTheSameThroughPathDescriptorAndHardLink) {
    TemporaryFolder folder;
    auto file = folder.path() / "file";
    writeTextFile(file, "x");
    writeTextFile(folder.path() / "other", "x");
    std::filesystem::create_hard_link(file, folder.path() / "hard");
    UniqueFd dir(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(dir && fd);

    auto byPath = statPath(file);
    auto byFd = statFd(fd.get());
    auto byHardLink = statAt(dir.get(), "hard");
    auto other = statAt(dir.get(), "other");
    ASSERT_TRUE(byPath && byFd && byHardLink && other);
    EXPECT_EQ(identityOf(*byFd), identityOf(*byPath));
    EXPECT_EQ(identityOf(*byHardLink), identityOf(*byPath));
    EXPECT_EQ(byPath->linkCount, 2u);
    EXPECT_NE(identityOf(*other), identityOf(*byPath));
}

// A file of `size` bytes read with a maximum and the size its status gave, which a file that
// grew or shrank since no longer has.
struct ReadToEndCase {
    std::size_t size;
    std::uint64_t maximum;
    std::uint64_t expected;
    bool fits;
};

class ReadToEndTest : public ::testing::TestWithParam<ReadToEndCase> {};

TEST_P(ReadToEndTest, ReadsEveryByteOrRefusesTheTooLarge) {
    const auto& param = GetParam();
    TemporaryFolder folder;
    std::string contents(param.size, '\0');
    for (std::size_t at = 0; at < contents.size(); ++at) contents[at] = static_cast<char>(at * 131 + at / 977);
    writeTextFile(folder.path() / "file", contents, 0644);
    UniqueFd fd(::open((folder.path() / "file").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);

    auto read = readToEnd(fd.get(), param.maximum, param.expected);
    if (param.fits) {
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(textOf(*read), contents);
    } else {
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().systemCode, EFBIG);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ReadToEndTest,
    ::testing::Values(ReadToEndCase{0, UINT64_MAX, 0, true}, ReadToEndCase{200000, UINT64_MAX, 0, true},
                      ReadToEndCase{200000, UINT64_MAX, 200000, true},
                      ReadToEndCase{200000, UINT64_MAX, 1000, true},        // grew since its status
                      ReadToEndCase{1000, UINT64_MAX, 200000, true},        // shrank since its status
                      ReadToEndCase{65536, 65536, 65536, true},             // exactly the maximum
                      ReadToEndCase{65537, 65536, 65536, false},            // one byte over it
                      ReadToEndCase{300000, 100000, 0, false}, ReadToEndCase{1, 0, 0, false}));

TEST(AtomicWriteTest, ReplacesTheFileWithTheModeAndLeavesNothingBehind) {
    TemporaryFolder folder;
    auto path = folder.path() / "state.json";
    writeTextFile(path, "old", 0644);
    auto before = statPath(path);

    ASSERT_TRUE(writeFileAtomically(path, bytesOf("new contents"), 0600));
    EXPECT_EQ(readTextFile(path), "new contents");
    auto after = statPath(path);
    ASSERT_TRUE(before && after);
    EXPECT_EQ(after->permissions(), 0600u);
    EXPECT_NE(after->inode, before->inode);
    EXPECT_EQ(entriesOf(folder.path()), std::vector<std::string>{"state.json"});
    EXPECT_EQ(textOf(*readFile(path)), "new contents");
}

TEST(AtomicWriteTest, ReplacesASymbolicLinkRatherThanWritingThroughIt) {
    LinkedFile linked("untouched");
    ASSERT_TRUE(writeFileAtomically(linked.link, bytesOf("written")));
    EXPECT_EQ(readTextFile(linked.target), "untouched");
    auto status = statPath(linked.link);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->isRegular());
    EXPECT_EQ(readTextFile(linked.link), "written");
}

TEST(AtomicWriteTest, FailsWithoutLeavingATemporaryFile) {
    TemporaryFolder folder;
    // The target is a non-empty folder: the final rename must fail.
    writeTextFile(folder.path() / "target" / "inside", "x");
    auto failed = writeFileAtomically(folder.path() / "target", bytesOf("data"));
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().systemCode, 0);
    EXPECT_EQ(entriesOf(folder.path()), std::vector<std::string>{"target"});

    EXPECT_FALSE(writeFileAtomically(folder.path() / "absent" / "file", bytesOf("data")));
    EXPECT_EQ(entriesOf(folder.path()), std::vector<std::string>{"target"});
}

// What a stopped write leaves is recognised by the same rule that named it, and nothing else.
TEST(TemporaryNameTest, RecognisesExactlyTheNamesItMakes) {
    const std::string made = temporaryNameFor(".velmar-clone.json");
    ASSERT_TRUE(made.starts_with("..velmar-clone.json.tmp-"));
    EXPECT_TRUE(isTemporaryNameFor(".velmar-clone.json", made));
    EXPECT_NE(temporaryNameFor(".velmar-clone.json"), made);

    const std::string digits = made.substr(made.size() - 12);
    const std::vector<std::string> others{"..velmar-clone.json.tmp-" + digits.substr(0, 6),
                                          "..velmar-clone.json.tmp-" + digits + "0",
                                          "..velmar-clone.json.tmp-0A1B2C3D4E5F",
                                          "..velmar-clone.json.tmp-0a1b2c3d4e5g",
                                          ".other.json.tmp-" + digits,
                                          ".velmar-clone.json.tmp-" + digits,
                                          "..velmar-clone.json.tmp" + digits + "0",
                                          "..velmar-clone.json"};
    for (const auto& other : others)
        EXPECT_FALSE(isTemporaryNameFor(".velmar-clone.json", other)) << other;
}

}  // namespace
}  // namespace velmar::fs
