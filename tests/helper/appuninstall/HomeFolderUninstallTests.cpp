// What an uninstall finds in the home's XDG folders, by identifier, by name and, for a bundle
// made from a system desktop entry, by the names its program goes by; and how such a bundle is
// removed: only once its package took the program away, never by the daemon itself.
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <tuple>

#include "platform/desktopentry/GeneratedBundleInfo.h"
#include "tests/helper/appuninstall/UninstallTestSupport.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"
#include "tests/support/TreeSnapshot.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using protocol::ApplicationUninstallItemKind;
using testing::UninstallFixture;
using velmar::testing::writeTextFile;

// Every planted file is handed to this pair with lchown, and giving a file to another user takes
// root's rights, so these tests have to run as root. What is written without that step stays
// root's, which several cases rely on.
constexpr uid_t ownerUID = 4242;
constexpr gid_t ownerGID = 4343;
const std::string entryPath = "/usr/share/applications/org.example.Sample.desktop";
const std::string identifier = "org.example.Sample";

// kind, path below the home, selected
using Listed = std::tuple<std::string, std::string, bool>;

// Each test lays out a home and a bundle, asks the engine to inspect the bundle and compares the
// answer with the full list it expects, so an item too many fails as surely as one too few.
// plant() makes the user's files, while plantGeneratedApplication() and installPackage() leave
// theirs to root; that difference in ownership is part of what is tested.
class HomeFolderUninstall : public ::testing::Test {
protected:
    // The paths go into the configuration before rebuild(), so the package database and desktop
    // entries are looked up below the fixture's root, where installPackage() writes them.
    void SetUp() override {
        fixture_.configuration.systemPaths = fixture_.root().systemPaths();
        fixture_.rebuild();
    }

    // A file, or a folder holding one, below the home, every step the user's.
    fsys::path plant(const std::string& relative, bool folder = true, const std::string& text = "data") {
        const auto path = fixture_.home() / relative;
        // A folder gets one file in it, so that it is not empty; with folder false the path itself
        // becomes the file, as the desktop entries need.
        writeTextFile(folder ? path / "inside" : path, text);
        velmar::testing::chownTree(path, ownerUID, ownerGID);
        // chownTree covers the path and what is below it, and this loop the folders above it: for
        // .local/share/applications/work.desktop it takes applications, share and .local, then
        // stops at the home. It ends only on meeting the home, so relative must be a plain path
        // below it.
        for (auto step = path.parent_path(); step != fixture_.home(); step = step.parent_path())
            EXPECT_EQ(::lchown(step.c_str(), ownerUID, ownerGID), 0);
        return path;
    }

    // A bundle as the sync makes it: root's, right in the applications folder, the entry's
    // copy inside and the key naming the entry and its package.
    fsys::path plantGeneratedApplication(const std::string& entryText, const std::string& bundleIdentifier = identifier) {
        // Nothing here is handed to the user: the bundle has to stay root's to pass for one the
        // sync made.
        const auto bundle = fixture_.applications() / "Sample.app";
        desktop::GeneratedBundleInfo info{"org.example.Sample.desktop", entryPath, "00ff", {"/opt/sample/bin/sampleapp"},
                                          std::nullopt};
        // The package name has to fit the list file installPackage() writes, sample:amd64.list,
        // where the architecture follows the name.
        info.package = desktop::OwningPackage{"dpkg", "sample", "1.0"};
        plist::Dictionary dictionary{{"CFBundlePackageType", "APPL"}, {"CFBundleIdentifier", bundleIdentifier},
                                     {"CFBundleName", "Sample"}, {"CFBundleExecutable", "sample"},
                                     {"CFBundleShortVersionString", "1.0"}};
        dictionary.emplace(desktop::generatedBundleKey, info.toPropertyList());
        testing::writeInfoPlist(bundle / "Contents/Info.plist", dictionary);
        writeTextFile(bundle / "Contents/MacOS/sample", "#!/bin/sh\n", 0755);
        // This copy carries the full text a test gives, while the entry installPackage() puts on
        // disk has a bare header. A name such as SampleWindow can therefore be learned only from
        // the bundle.
        writeTextFile(bundle / desktop::generatedEntryFile, entryText);
        return bundle;
    }
    // The package's entry on disk and the package database listing it.
    void installPackage() {
        writeTextFile(fixture_.root().systemPaths().resolve(entryPath), "[Desktop Entry]\n");
        // The list is what ties the entry's path to the package. It is a file of its own, so a
        // test can take the entry away and leave the package listed.
        writeTextFile(fixture_.root().systemPaths().resolve("/var/lib/dpkg/info/sample:amd64.list"),
                      "/.\n/usr\n/usr/share/applications\n" + entryPath + "\n");
    }

    // A multiset leaves the order of the items open but still counts them: a folder offered twice,
    // under one kind or two, breaks the comparison. The application's own item is left out, as
    // each test knows it is there.
    std::multiset<Listed> listedBesidesApplication(const protocol::InspectApplicationUninstallResponse& response) const {
        std::multiset<Listed> listed;
        for (const auto& item : response.items)
            if (item.kind != ApplicationUninstallItemKind::application)
                listed.insert({std::string(protocol::wireName(item.kind)),
                               fsys::path(item.path).lexically_relative(fixture_.home()).string(), item.isSelectedByDefault});
        return listed;
    }
    // For a path the plan does not hold, the returned text names that path, so a failing execution
    // shows which item was never offered.
    static std::string idOf(const protocol::InspectApplicationUninstallResponse& response, const std::string& path) {
        for (const auto& item : response.items)
            if (item.path == path) return item.id;
        return "missing:" + path;
    }

    UninstallFixture fixture_{ownerUID, ownerGID};
};

// Fourteen candidates lie in the home and six may come back. The expected flags also tell the
// names apart: folders under the identifier or the shown name Foo are selected, the one under the
// executable's name FooCore is offered unselected.
TEST_F(HomeFolderUninstall, TheXdgFoldersOfferExactlyTheFoldersNamedAfterTheIdentifierAndTheDeclaredNames) {
    const auto app = fixture_.plantApplication("Foo", "com.example.app");
    // Its executable's name is one it declares, not the one it shows.
    testing::writeInfoPlist(app / "Contents/Info.plist", {{"CFBundlePackageType", "APPL"},
                                                          {"CFBundleIdentifier", "com.example.app"},
                                                          {"CFBundleName", "Foo"},
                                                          {"CFBundleExecutable", "FooCore"}});
    // Done again after the Info.plist was rewritten, since the new file would otherwise be root's.
    velmar::testing::chownTree(app, ownerUID, ownerGID);
    for (const char* relative : {".config/com.example.app", ".local/share/com.example.app", ".cache/com.example.app",
                                 ".local/state/com.example.app", ".config/Foo", ".local/share/FooCore",
                                 // near misses: another identifier, a suffix, another case, a name
                                 // the program did not declare, names only Application Support stands for
                                 ".config/com.example.application", ".cache/com.example.app-old",
                                 ".config/COM.EXAMPLE.APP", ".config/Bar", ".cache/Foo", ".local/state/FooCore"})
        plant(relative);
    // Root's own folder and a link of the user's at an exact name are not taken.
    writeTextFile(fixture_.home() / ".config/FooCore/inside", "root's");
    // The link leads to a folder the user owns, and lchown then gives the user the link itself,
    // not its target. Ownership therefore cannot be why it is passed over; being a link is.
    fsys::create_symlink(fixture_.home() / ".config/Bar", fixture_.home() / ".local/share/Foo");
    ASSERT_EQ(::lchown((fixture_.home() / ".local/share/Foo").c_str(), ownerUID, ownerGID), 0);
    // Taken once everything is planted, so that any difference found at the end comes from the
    // inspection, which must only read.
    const auto before = velmar::testing::TreeSnapshot::of(fixture_.root().path());

    auto response = fixture_.engine().inspect(app.string(), "com.example.app", false, [] { return false; });
    ASSERT_TRUE(response) << response.error().displayText();
    EXPECT_EQ(listedBesidesApplication(*response),
              (std::multiset<Listed>{{"preference", ".config/com.example.app", true},
                                     {"applicationSupport", ".local/share/com.example.app", true},
                                     {"cache", ".cache/com.example.app", true},
                                     {"savedApplicationState", ".local/state/com.example.app", true},
                                     {"preference", ".config/Foo", true},
                                     {"applicationSupport", ".local/share/FooCore", false}}));
    for (const auto& change : velmar::testing::TreeSnapshot::of(fixture_.root().path()).changesSince(before))
        ADD_FAILURE() << change.path << ": " << change.description;
}

// The program goes by three names here: the entry's org.example.Sample, the executable's sampleapp
// and the window class SampleWindow. Of thirteen things planted nine are expected; two longer
// folder names and two entries starting other programs are left out.
TEST_F(HomeFolderUninstall, AGeneratedBundleOffersWhatItsProgramLeftByEveryNameItGoesBy) {
    const auto app = plantGeneratedApplication(
        "[Desktop Entry]\nType=Application\nName=Sample\nExec=/opt/sample/bin/sampleapp %U\nStartupWMClass=SampleWindow\n");
    installPackage();
    // Its names as it spells them; in another case offered only; never a longer name.
    for (const char* relative : {".config/sampleapp", ".cache/org.example.Sample", ".local/share/SampleWindow",
                                 ".local/state/sampleapp", ".config/sampleapp2", ".cache/sampleapp.old",
                                 ".local/share/samplewindow", ".config/SampleApp"})
        plant(relative);
    // Neither the file name nor Name gives this one away: the program has to be found in Exec,
    // past env and its assignment A=1.
    plant(".config/autostart/sample-tray.desktop", false,
          "[Desktop Entry]\nType=Application\nName=Sample tray\nExec=env A=1 sampleapp --tray\n");
    plant(".config/autostart/other.desktop", false, "[Desktop Entry]\nType=Application\nName=Other\nExec=otherapp\n");
    // Both the file and its program begin with sampleapp, yet the program's whole name is another
    // one, so the entry must stay out of the list.
    plant(".config/autostart/sampleapp-helper.desktop", false,
          "[Desktop Entry]\nType=Application\nName=Helper\nExec=/usr/bin/sampleapp-helper\n");
    // It has no Exec line at all, so only its file name, the same as the system entry's, links it
    // to the program.
    plant(".local/share/applications/org.example.Sample.desktop", false, "[Desktop Entry]\nName=Mine\n");
    plant(".local/share/applications/work.desktop", false,
          "[Desktop Entry]\nType=Application\nName=Work\nExec=/opt/sample/bin/sampleapp --profile work\n");

    auto response = fixture_.engine().inspect(app.string(), identifier, false, [] { return false; });
    ASSERT_TRUE(response) << response.error().displayText();
    EXPECT_EQ(listedBesidesApplication(*response),
              (std::multiset<Listed>{{"applicationSupport", ".local/share/SampleWindow", true},
                                     {"applicationSupport", ".local/share/samplewindow", false},
                                     {"preference", ".config/SampleApp", false},
                                     {"applicationSupport", ".local/share/applications/org.example.Sample.desktop", true},
                                     {"applicationSupport", ".local/share/applications/work.desktop", true},
                                     {"cache", ".cache/org.example.Sample", true},
                                     {"preference", ".config/autostart/sample-tray.desktop", true},
                                     {"preference", ".config/sampleapp", true},
                                     {"savedApplicationState", ".local/state/sampleapp", true}}));
}

// Exec makes google-chrome a name of the program as well, so each folder could be found twice, by
// name and as browser data. One item each, as chromeData and unselected, shows that the browser's
// rule wins, even below .cache.
TEST_F(HomeFolderUninstall, AKnownBrowsersProfileIsOfferedOnceAsAccountDataAndNotSelected) {
    const auto app = plantGeneratedApplication("[Desktop Entry]\nType=Application\nName=Chrome\nExec=google-chrome\n",
                                               "com.google.Chrome");
    installPackage();
    plant(".config/google-chrome");
    plant(".cache/google-chrome");

    auto response = fixture_.engine().inspect(app.string(), "com.google.Chrome", false, [] { return false; });
    ASSERT_TRUE(response) << response.error().displayText();
    EXPECT_EQ(listedBesidesApplication(*response),
              (std::multiset<Listed>{{"chromeData", ".cache/google-chrome", false},
                                     {"chromeData", ".config/google-chrome", false}}));
}

TEST_F(HomeFolderUninstall, OnlyTheSyncsOwnBundleOfRootsIsOfferedToAUserWhoIsNoAdministrator) {
    const auto generated = plantGeneratedApplication("[Desktop Entry]\nType=Application\nName=Sample\nExec=sampleapp\n");
    installPackage();
    // This has to succeed first: between the two calls only the mode of the bundle changes, so the
    // refusal below can come from nothing else.
    EXPECT_TRUE(fixture_.engine().inspect(generated.string(), identifier, false, [] { return false; }));

    // The same bundle writable by its group is not the sync's, and root's: refused.
    ASSERT_EQ(::chmod(generated.c_str(), 0775), 0);
    auto refused = fixture_.engine().inspect(generated.string(), identifier, false, [] { return false; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, protocol::HelperErrorCode::invalidRequest);
}

// What is left of the program when the execution comes, and what the execution then does.
struct ProgramState {
    const char* name;
    bool entryLeft;
    bool listLeft;
    bool bundleLeft;  // the sync has not yet taken it away
    // The outcome expected for both chosen items, the bundle and the settings folder; they share
    // one fate.
    bool removed;
};

// Found by googletest through the argument's namespace; without it a failing case would print the
// struct as raw bytes.
void PrintTo(const ProgramState& state, std::ostream* out) { *out << state.name; }

class GeneratedApplicationExecution : public HomeFolderUninstall,
                                      public ::testing::WithParamInterface<ProgramState> {};

// The plan is made while the program is still installed, and only then is the system changed. The
// execution must therefore judge by what it finds at that moment, not by what the inspection saw.
TEST_P(GeneratedApplicationExecution, TheLeftoversGoOnlyOnceThePackageTookTheProgramAway) {
    const auto& state = GetParam();
    const auto app = plantGeneratedApplication("[Desktop Entry]\nType=Application\nName=Sample\nExec=sampleapp\n");
    installPackage();
    const auto config = plant(".config/sampleapp");
    const auto cache = plant(".cache/sampleapp");
    auto response = fixture_.engine().inspect(app.string(), identifier, false, [] { return false; });
    ASSERT_TRUE(response) << response.error().displayText();

    // What the package manager did meanwhile.
    const auto paths = fixture_.root().systemPaths();
    if (!state.entryLeft) fsys::remove(paths.resolve(entryPath));
    if (!state.listLeft) fsys::remove(paths.resolve("/var/lib/dpkg/info/sample:amd64.list"));
    if (!state.bundleLeft) fsys::remove_all(app);

    // The cache folder is in the plan too but is not chosen here, and so it must outlast every
    // case.
    auto results = fixture_.engine().execute(
        {response->planID, {"application", idOf(*response, config.string())},
         protocol::ApplicationUninstallDeletionMode::permanentlyDelete});
    ASSERT_TRUE(results) << results.error().displayText();
    ASSERT_EQ(results->size(), 2u);
    // A bundle that is already gone still counts as removed, as in RemovedAndBundleSyncedAway.
    EXPECT_EQ((*results)[0].removed, state.removed);
    EXPECT_EQ((*results)[1].removed, state.removed);
    // With the bundle left and the package still listed this gives true && !false, so it must
    // stand; once the package is gone, true && !true, so the execution must have taken it.
    EXPECT_EQ(fsys::exists(app), state.bundleLeft && !state.removed);
    EXPECT_EQ(fsys::exists(config), !state.removed);
    EXPECT_TRUE(fsys::exists(cache / "inside"));
    // The daemon never touches what the package owns.
    EXPECT_EQ(fsys::exists(paths.resolve(entryPath)), state.entryLeft);
}

// The second case is the telling one: a missing entry is not enough while the package's list still
// names it. The last argument turns each name into part of the test's name, so names must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, GeneratedApplicationExecution,
                         ::testing::Values(ProgramState{"StillInstalled", true, true, true, false},
                                           ProgramState{"EntryGoneButStillListed", false, true, true, false},
                                           ProgramState{"RemovedBundleStillThere", false, false, true, true},
                                           ProgramState{"RemovedAndBundleSyncedAway", false, false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::helper
