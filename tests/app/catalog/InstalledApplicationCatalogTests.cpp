// The installed-application catalog: which bundles of the two application folders it
// offers, in which order, their sizes counted off the main thread, and the presence test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QCoroTask>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <iostream>

#include "app/catalog/ApplicationDisplayOrder.h"
#include "app/catalog/InstalledApplicationCatalog.h"
#include "tests/app/store/StoreTestSupport.h"

namespace velmar::app::testing {
namespace {

namespace fs = std::filesystem;

// Lays out bundle trees in a temporary folder and compares the catalog service's answers with
// exact expected lists. The shared fixture fills a system and a user folder with bundles to be
// offered and bundles to be left out; a test adds what else it needs, then builds a service over
// those folders and awaits the listing. Size counting is tested on a separate tree so that its
// files do not disturb the listings. The sort functions are checked on candidates made in memory,
// and the presence test runs as a table of paths over the same fixture.
std::string infoMembers(const std::string& bundleIdentifier, const std::string& name) {
    return "<key>CFBundleIdentifier</key><string>" + bundleIdentifier + "</string><key>CFBundleName</key><string>" +
           name + "</string><key>CFBundleShortVersionString</key><string>1.0</string>";
}

// Sets or clears the immutable attribute; false where the file system has none.
bool setImmutable(const fs::path& folder, bool immutable) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    // The current flags are read first so that only the immutable bit changes. If the read fails,
    // done is false and the write below is skipped, so a zeroed flag word never replaces the real
    // one.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    // Setting this attribute takes a privilege as well as file system support, so an ordinary user
    // gets false here too.
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

class InstalledApplicationCatalogTest : public ::testing::Test {
protected:
    // Declaration order matters: root is built from folder, and system and user from root. The
    // tree is deleted when folder is destroyed.
    QTemporaryDir folder;
    fs::path root = fs::path(folder.path().toStdString());
    fs::path system = root / "Applications";
    fs::path user = root / "home/Applications";

    void SetUp() override {
        // Compared character by character, "Editor 10" would come before "Editor 2"; the expected
        // order puts 2 first, so digits must count as numbers.
        writeApplicationBundle(system / "Editor 10.app", infoMembers("com.example.editor10", "Editor 10"));
        writeApplicationBundle(system / "Editor 2.app", infoMembers("com.example.editor2", "Editor 2"));
        // Same name: ordered by bundle identifier, then path.
        writeApplicationBundle(system / "Twin B.app", infoMembers("com.example.a-twin", "Twin"));
        // File names and identifiers run in opposite directions: Twin B.app has the a-twin
        // identifier and is expected first, which sorting by path would get wrong.
        writeApplicationBundle(system / "Twin A.app", infoMembers("com.example.b-twin", "Twin"));
        writeApplicationBundle(system / "Utilities/Deep/Tool.app", infoMembers("com.example.tool", "Tool"));
        writeApplicationBundle(system / "Shared.app", infoMembers("com.example.shared", "Shared"));
        // The same identifier as the system copy in other letter case, so dropping duplicates has
        // to ignore case.
        writeApplicationBundle(user / "Shared.app", infoMembers("COM.example.SHARED", "Shared"));
        writeApplicationBundle(user / "Mine.app", infoMembers("com.example.mine", "Mine"));

        // Left out: a bundle inside a bundle, hidden, behind a linked folder, leading out of
        // the folder through a link, this product's own, unreadable.
        writeApplicationBundle(system / "Editor 2.app/Contents/Helper.app", infoMembers("com.example.helper", "Helper"));
        // The hidden part is the parent folder; the bundle's own name is ordinary.
        writeApplicationBundle(system / ".Hidden/Secret.app", infoMembers("com.example.secret", "Secret"));
        writeApplicationBundle(root / "Elsewhere/Outside.app", infoMembers("com.example.outside", "Outside"));
        fs::create_directory_symlink(root / "Elsewhere", system / "Linked");
        fs::create_directory_symlink(root / "Elsewhere/Outside.app", system / "Outside.app");
        // This link stays inside the system folder, and following it would list Shared a further
        // time.
        fs::create_directory_symlink(system / "Shared.app", system / "Shared Link.app");
        // This and the next two cover an identifier in other case with a suffix, one that goes on
        // without a dot, and the bare one.
        writeApplicationBundle(system / "Clone.app", infoMembers("COM.OSTRY.VELMA.CLONE.1234", "Clone"));
        writeApplicationBundle(system / "Kit.app", infoMembers("com.ostry.VelmaKit", "Kit"));
        writeApplicationBundle(system / "Velmar.app", infoMembers("com.ostry.velma", "Velmar"));
        writeApplicationBundle(system / "Broken.app", "<key>CFBundleIdentifier</key><string>com.example.broken</string>");
    }

    // The missing folder is never created, so each test using this helper also checks that an
    // absent folder does not spoil the listing of the others.
    InstalledApplicationCatalogService catalog(CatalogExclusions exclusions = {}) {
        return InstalledApplicationCatalogService({system, root / "missing", user},
                                                  std::make_shared<BundleApplicationMetadataReader>(false), exclusions);
    }

    static std::vector<std::string> namesAndPaths(const std::vector<InstalledApplicationCandidate>& candidates,
                                                  const fs::path& base) {
        std::vector<std::string> described;
        // Paths are made relative by their text alone, without resolving links, so expectations do
        // not depend on the temporary folder's name and a path reached through a link would show
        // up as such.
        for (const auto& candidate : candidates)
            described.push_back(candidate.name + " @ " +
                                fs::path(candidate.applicationPath).lexically_relative(base).string());
        return described;
    }
};

TEST_F(InstalledApplicationCatalogTest, FindsTheBundlesOfBothFoldersInCatalogOrder) {
    auto service = catalog();
    auto every = awaitWithin(service.installedApplications(false));
    // The whole vector is compared, so an extra, missing or misplaced bundle fails the test.
    EXPECT_EQ(namesAndPaths(every, root),
              (std::vector<std::string>{"Editor 2 @ Applications/Editor 2.app", "Editor 10 @ Applications/Editor 10.app",
                                        "Mine @ home/Applications/Mine.app", "Shared @ Applications/Shared.app",
                                        "Shared @ home/Applications/Shared.app",
                                        "Tool @ Applications/Utilities/Deep/Tool.app", "Twin @ Applications/Twin B.app",
                                        "Twin @ Applications/Twin A.app"}));
    // Stops here on an empty result, because front() on an empty vector is undefined.
    ASSERT_FALSE(every.empty());
    EXPECT_EQ(every.front().originalName, "Editor 2");
    EXPECT_EQ(every.front().version, "1.0");
    // Listing leaves the size unset; calculateSizes delivers it separately.
    EXPECT_FALSE(every.front().byteCount);

    // One copy of each application: the one in the system folder.
    auto unique = awaitWithin(service.installedApplications(true));
    auto shared = std::ranges::count(unique, "Shared", &InstalledApplicationCandidate::name);
    EXPECT_EQ(shared, 1);
    // Eight entries become seven: only Shared repeats an identifier. The twins share a name but
    // not an identifier, so both stay.
    EXPECT_EQ(unique.size(), every.size() - 1);
    EXPECT_TRUE(std::ranges::any_of(unique, [&](const auto& c) { return c.applicationPath == (system / "Shared.app").string(); }));
}

TEST_F(InstalledApplicationCatalogTest, LeavesOutProtectedRunningAndImmutableBundles) {
    CatalogExclusions exclusions;
    // Protecting the user folder removes Mine and the second Shared, and the running bundle
    // removes Editor 2, leaving five of eight, or four when Tool could be made immutable.
    exclusions.protectedLocations = {user};
    exclusions.runningApplicationBundle = system / "Editor 2.app";
    // Only where the file system keeps the attribute (and we may set it).
    bool immutable = setImmutable(system / "Utilities/Deep/Tool.app", true);
    auto service = catalog(exclusions);

    auto found = awaitWithin(service.installedApplications(false));
    // Cleared before the checks and before the fixture goes away, since entries of an immutable
    // folder cannot be deleted and the temporary tree would stay behind.
    if (immutable) setImmutable(system / "Utilities/Deep/Tool.app", false);

    std::vector<std::string> expected{"Editor 10 @ Applications/Editor 10.app", "Shared @ Applications/Shared.app",
                                      "Tool @ Applications/Utilities/Deep/Tool.app", "Twin @ Applications/Twin B.app",
                                      "Twin @ Applications/Twin A.app"};
    if (immutable) std::erase(expected, "Tool @ Applications/Utilities/Deep/Tool.app");
    EXPECT_EQ(namesAndPaths(found, root), expected);
}

TEST_F(InstalledApplicationCatalogTest, LeavesOutTheDesktopEntriesTheUsersDesktopDoesNotShow) {
    const std::string generated = "<key>VelmarGeneratedBundle</key><dict><key>DesktopFileID</key><string>kde.desktop"
                                  "</string><key>ContentHash</key><string>00</string></dict>";
    writeApplicationBundle(system / "KDE Only.app", infoMembers("desktop.kde", "KDE Only") + generated);
    writeBytes(system / "KDE Only.app/Contents/Resources/DesktopEntry.desktop",
               "[Desktop Entry]\nType=Application\nName=KDE Only\nExec=true\nOnlyShowIn=KDE;\n");
    // The desktops form a colon-separated list, and "ubuntu:KDE" must match OnlyShowIn through its
    // second element.
    for (const auto& [desktops, listed] : {std::pair{"GNOME", false}, std::pair{"ubuntu:KDE", true}}) {
        CatalogExclusions exclusions;
        exclusions.currentDesktops = desktops;
        // The temporary service lives until the end of this full expression, so it outlasts the
        // task being awaited.
        auto found = awaitWithin(catalog(exclusions).installedApplications(false));
        EXPECT_EQ(std::ranges::count(found, "KDE Only", &InstalledApplicationCandidate::name), listed ? 1 : 0) << desktops;
    }
}

TEST_F(InstalledApplicationCatalogTest, EmptyFolderListFindsNothing) {
    InstalledApplicationCatalogService service({}, std::make_shared<BundleApplicationMetadataReader>(false), {});
    EXPECT_TRUE(awaitWithin(service.installedApplications(false)).empty());
}

// Every order compares names as a file manager does and keeps ties in place.
TEST(ApplicationDisplayOrderTest, OrdersByTheirKeysInTurn) {
    // The struct takes the path before the names, so the arguments are reordered here; one name
    // fills both name fields.
    auto candidate = [](std::string name, std::string identifier, std::string path) {
        return InstalledApplicationCandidate{Uuid::random(), path, name, name, identifier, "1", std::nullopt};
    };
    std::vector<InstalledApplicationCandidate> candidates{
        candidate("mail 10", "a", "/a"), candidate("Mail 2", "z", "/z"),
        candidate("Twin", "b.twin", "/1"), candidate("twin", "a.twin", "/2")};

    // Each sort gets its own copy, so both start from the same input order.
    auto catalogOrder = candidates;
    sortInCatalogOrder(catalogOrder);
    auto displayOrder = candidates;
    sortInCandidateDisplayOrder(displayOrder);
    auto paths = [](const std::vector<InstalledApplicationCandidate>& list) {
        std::vector<std::string> result;
        for (const auto& c : list) result.push_back(c.applicationPath);
        return result;
    };
    // "Mail 2" precedes "mail 10" because case is ignored and 2 is less than 10. The twins tie by
    // name, and a.twin at /2 goes before b.twin at /1.
    EXPECT_EQ(paths(catalogOrder), (std::vector<std::string>{"/z", "/a", "/2", "/1"}));
    // Here the tied twins keep their input order, /1 then /2, whatever their identifiers.
    EXPECT_EQ(paths(displayOrder), (std::vector<std::string>{"/z", "/a", "/1", "/2"}));

    std::vector<ApplicationDescriptor> applications{{Uuid::random(), "b"}, {Uuid::random(), "A"}, {Uuid::random(), "a"}};
    // The ids are taken before sorting moves the elements. "A" and "a" tie and keep their order
    // ahead of "b", giving input positions 1, 2, 0.
    auto expected = std::vector<Uuid>{applications[1].id, applications[2].id, applications[0].id};
    sortInApplicationDescriptorOrder(applications);
    EXPECT_EQ((std::vector<Uuid>{applications[0].id, applications[1].id, applications[2].id}), expected);
}

TEST_F(InstalledApplicationCatalogTest, CountsSizesOffTheMainThread) {
    // 10,000 small files in two bundles; a link and an empty bundle add nothing.
    constexpr int filesPerBundle = 5000;
    for (const char* name : {"Big A.app", "Big B.app"}) {
        auto resources = root / "Sizes" / name / "Contents/Resources";
        for (int sub = 0; sub < 50; ++sub) {
            fs::create_directories(resources / std::to_string(sub));
            for (int file = 0; file < filesPerBundle / 50; ++file)
                writeBytes(resources / std::to_string(sub) / std::to_string(file), "abc");
        }
        // Following this link would add the target's size to the expected 15000 bytes.
        fs::create_symlink("/etc/hostname", resources / "link");
    }
    fs::create_directories(root / "Sizes/Empty.app");
    auto candidate = [&](const char* name) {
        return InstalledApplicationCandidate{Uuid::random(), (root / "Sizes" / name).string(), name, name, "x", "1", {}};
    };
    // Gone.app is never created. It is expected to be absent from the result, while the empty
    // bundle is present with 0.
    std::vector<InstalledApplicationCandidate> candidates{candidate("Big A.app"), candidate("Big B.app"),
                                                          candidate("Empty.app"), candidate("Gone.app")};

    // The longest wait between ticks of a 5 ms timer on the main thread during the count.
    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    QTimer ticks;
    ticks.setInterval(5);
    // The timer fires only while the main thread's event loop runs, so a blocked main thread shows
    // up as a long gap between ticks.
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        auto now = clock.elapsed();
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });
    auto service = catalog();
    // Started before the timer because the tick handler reads this clock.
    clock.start();
    ticks.start();
    auto sizes = awaitWithin(service.calculateSizes(candidates));
    auto duration = clock.elapsed();
    // Adds the stretch after the last tick. If no tick came at all, lastTick is still 0 and the
    // gap equals the whole duration, which fails the check below.
    longestGap = std::max(longestGap, duration - lastTick);
    ticks.stop();

    std::cout << "size count of 10000 files: " << duration << " ms, longest main-thread gap: " << longestGap
              << " ms\n";
    // Relative to the count, so a loaded machine's scheduling delays do not fail it: counted on the
    // main thread, the gap would be the whole count.
    EXPECT_LT(longestGap, duration / 2);
    // Each big bundle holds 50 folders of 100 files with 3 bytes each, 15000 bytes in all.
    EXPECT_EQ(sizes, (std::map<Uuid, std::uint64_t>{{candidates[0].id, 3 * filesPerBundle},
                                                    {candidates[1].id, 3 * filesPerBundle},
                                                    {candidates[2].id, 0}}));
}

struct PresenceCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    std::string path;  // below the system folder
    std::string bundleIdentifier;
    bool present;
};

class ApplicationPresenceTest : public InstalledApplicationCatalogTest,
                                public ::testing::WithParamInterface<PresenceCase> {};

TEST_P(ApplicationPresenceTest, AnswersForExactlyThatPlace) {
    auto service = catalog();
    // Joining paths does not normalize them, so the service receives "Utilities/../Shared.app/"
    // with its dots and trailing slash.
    EXPECT_EQ(service.isApplicationPresent(system / GetParam().path, GetParam().bundleIdentifier), GetParam().present);
}

// The two link cases name a real bundle with the right identifier and still expect false: the
// place itself counts, not where it leads.
INSTANTIATE_TEST_SUITE_P(
    Places, ApplicationPresenceTest,
    ::testing::Values(PresenceCase{"There", "Shared.app", "com.example.shared", true},
                      PresenceCase{"IdentifierInOtherCase", "Shared.app", "COM.EXAMPLE.Shared", true},
                      PresenceCase{"Standardized", "Utilities/../Shared.app/", "com.example.shared", true},
                      PresenceCase{"ThroughALink", "Shared Link.app", "com.example.shared", false},
                      PresenceCase{"BelowALinkedFolder", "Linked/Outside.app", "com.example.outside", false},
                      PresenceCase{"NotABundleFolder", "Utilities", "com.example.tool", false},
                      PresenceCase{"AnotherApplication", "Editor 2.app", "com.example.shared", false},
                      PresenceCase{"Missing", "Gone.app", "com.example.shared", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::app::testing
