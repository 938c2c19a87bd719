/*
 * Checks the arithmetic and the rules behind removing an application: which items go, how many
 * bytes that frees, how ticks change by group, what is left afterwards, and how candidates and
 * paths are shown. Most tests build plan items with one helper and pass them, with a set of ticked
 * ids, to functions that return a new value, so no state passes between tests except a constant
 * plan that they copy before changing. An unknown size runs through as an empty optional and makes
 * a total unknown instead of too small.
 */
#include <gtest/gtest.h>

#include <limits>

#include "app/model/ApplicationUninstallItemNesting.h"
#include "app/model/ApplicationUninstallSelection.h"

namespace velmar::app {
namespace {

using protocol::ApplicationUninstallItemSizeState;
using Kind = ApplicationUninstallItemKind;

// Gives each item a path of its own directly under /p, so that none lies inside another; tests of
// nesting replace the path. Without a byte count the size state still says available unless the
// caller passes another.
ApplicationUninstallPlanItem item(std::string id, Kind kind, std::optional<std::uint64_t> byteCount,
                                  bool selectedByDefault = true,
                                  ApplicationUninstallItemSizeState sizeState = ApplicationUninstallItemSizeState::available) {
    ApplicationUninstallPlanItem planItem;
    planItem.id = std::move(id);
    planItem.kind = kind;
    planItem.path = "/p/" + planItem.id;
    planItem.isSelectedByDefault = selectedByDefault;
    planItem.byteCount = byteCount;
    planItem.sizeState = sizeState;
    return planItem;
}

// Shared by several tests, which reach into it by position: 0 is the application, 1 the cache, 2
// the log.
const std::vector<ApplicationUninstallPlanItem> plan{item("application", Kind::application, 100),
                                                     item("cache", Kind::cache, 10), item("log", Kind::log, 20)};

TEST(ItemsToRemove, AreTheApplicationAndTheSelection) {
    // The application counts without being ticked: 100 + 20 for two items. An id that the plan
    // does not hold adds nothing, and an empty plan removes nothing whatever is ticked.
    EXPECT_EQ(applicationUninstallItemsToRemove(plan, {"log"}), (ApplicationUninstallRemoval{2, 120}));
    EXPECT_EQ(applicationUninstallItemsToRemove(plan, {}), (ApplicationUninstallRemoval{1, 100}));
    EXPECT_EQ(applicationUninstallItemsToRemove(plan, {"log", "nothing"}), (ApplicationUninstallRemoval{2, 120}));
    EXPECT_EQ(applicationUninstallItemsToRemove({}, {"log"}), (ApplicationUninstallRemoval{0, 0}));
}

TEST(ItemsToRemove, TotalIsUnknownWithoutASizeOrPastSixtyFourBits) {
    auto unsized = plan;
    unsized[2].byteCount.reset();
    EXPECT_EQ(applicationUninstallItemsToRemove(unsized, {"log"}), (ApplicationUninstallRemoval{2, std::nullopt}));
    // The log has no size but is not ticked, so the total stays known: 100 + 10.
    EXPECT_EQ(applicationUninstallItemsToRemove(unsized, {"cache"}), (ApplicationUninstallRemoval{2, 110}));
    auto huge = plan;
    // Adding the application's 100 passes the 64-bit maximum by 50. A plain sum would wrap round
    // to 49, so the total has to be given up instead.
    huge[1].byteCount = std::numeric_limits<std::uint64_t>::max() - 50;
    EXPECT_EQ(applicationUninstallItemsToRemove(huge, {"cache"}), (ApplicationUninstallRemoval{2, std::nullopt}));
}

// Items inside others: each byte counted once, what an unticked item inside a ticked one keeps
// taken out of the total, what a ticked one inside it removes counted again.
TEST(ItemsToRemove, CountNestedItemsOnce) {
    auto at = [](std::string id, std::string path, std::uint64_t bytes) {
        auto planItem = item(std::move(id), Kind::cache, bytes);
        planItem.path = std::move(path);
        return planItem;
    };
    // gimp (1000) holds version (600), which holds fonts (200), and each size includes what lies
    // inside. gimp-old only shares the start of its name, so it must count as a neighbour, not as
    // content.
    const std::vector<ApplicationUninstallPlanItem> nested{
        item("application", Kind::application, 100), at("gimp", "/h/.cache/gimp", 1000),
        at("version", "/h/.cache/gimp/2.10", 600), at("fonts", "/h/.cache/gimp/2.10/fonts", 200),
        at("other", "/h/.cache/gimp-old", 50)};
    // Each total starts from the application's 100. With gimp alone it is 100 + 1000 - 600 = 500;
    // ticking fonts too gives back its 200, so 700; version alone is 100 + 600 - 200 = 500. The
    // first number counts ticked items plus the application, so nested ones count there even when
    // their bytes are already in the outer size.
    const struct {
        ApplicationUninstallSelection selection;
        ApplicationUninstallRemoval removal;
    } cases[] = {
        {{"gimp", "version", "fonts"}, {4, 1100}},  // all of it once
        {{"gimp"}, {2, 500}},                        // the inner one stays whole
        {{"gimp", "fonts"}, {3, 700}},               // it stays but for what goes inside it
        {{"version"}, {2, 500}},                     // what it holds unticked stays
        {{"fonts", "other"}, {3, 350}},
        {{}, {1, 100}},
    };
    for (const auto& c : cases) EXPECT_EQ(applicationUninstallItemsToRemove(nested, c.selection), c.removal);
    // An inner item kept whole needs its size known.
    auto unsized = nested;
    // Position 2 is version. Ticking gimp needs that size to subtract it, so the total is unknown;
    // ticking fonts needs only 100 + 200.
    unsized[2].byteCount.reset();
    EXPECT_EQ(applicationUninstallItemsToRemove(unsized, {"gimp"}).totalByteCount, std::nullopt);
    EXPECT_EQ(applicationUninstallItemsToRemove(unsized, {"fonts"}).totalByteCount, 300u);
}

TEST(ItemNesting, IsByTheNearestFolderThatHoldsAnItem) {
    auto at = [](std::string id, std::string path) {
        auto planItem = item(std::move(id), Kind::cache, 1);
        planItem.path = std::move(path);
        return planItem;
    };
    // Positions in this list are what the nesting refers to: 1 is a, 2 abc, 3 deep, 4 mid. deep
    // comes before mid, so a parent has to be found whatever the order of the list.
    const auto nesting = ApplicationUninstallItemNesting::of(
        {item("application", Kind::application, 1), at("a", "/h/a"), at("abc", "/h/abc"), at("deep", "/h/a/b/c"),
         at("mid", "/h/a/b")});
    // deep belongs to mid (4), the nearest folder, and not to a, which also holds it; mid belongs
    // to a (1). abc has no parent, since /h/a is not a folder on its path.
    EXPECT_EQ(nesting.parent, (std::vector<std::optional<std::size_t>>{std::nullopt, std::nullopt, std::nullopt, 4, 1}));
    EXPECT_EQ(nesting.children[1], (std::vector<std::size_t>{4}));
    // Descendants reach through all levels, the outer one first: mid, then deep.
    EXPECT_EQ(nesting.descendants(1), (std::vector<std::size_t>{4, 3}));
}

// What an application's removal takes: its bundle, and the package a package system removes
// with it; unknown while either size is.
TEST(RemovalSize, CountsThePackageWithTheBundle) {
    const ApplicationOrigin own{};
    const ApplicationOrigin packaged{true, ApplicationPackage{"dpkg", "l3afpad", "0.8", 504}};
    // A package whose size is not known, unlike handPlaced below, which has no package at all: the
    // first makes the total unknown, the second leaves the bundle's size as it is.
    const ApplicationOrigin unsizedPackage{true, ApplicationPackage{"dpkg", "l3afpad", "0.8", std::nullopt}};
    const ApplicationOrigin handPlaced{true, std::nullopt};
    // The largest count of KiB that still fits once multiplied by 1024; it then lies 1024 bytes
    // below 2 to the 64th, so the bundle's 4096 overflows the sum and not the product.
    const ApplicationOrigin hugePackage{true, ApplicationPackage{"dpkg", "huge", "1", std::numeric_limits<std::uint64_t>::max() / 1024}};
    EXPECT_EQ(applicationRemovalByteCount(own, 118'784), 118'784u);
    EXPECT_EQ(applicationRemovalByteCount(handPlaced, 118'784), 118'784u);
    // Package sizes are in KiB and the bundle's in bytes: 504 * 1024 + 118,784 = 634,880.
    EXPECT_EQ(applicationRemovalByteCount(packaged, 118'784), 504u * 1024 + 118'784);
    EXPECT_EQ(applicationRemovalByteCount(packaged, std::nullopt), std::nullopt);
    EXPECT_EQ(applicationRemovalByteCount(unsizedPackage, 118'784), std::nullopt);
    EXPECT_EQ(applicationRemovalByteCount(hugePackage, 4096), std::nullopt);
    // The entry's package and the program's go together, and so do their sizes.
    const ApplicationOrigin twoPackages{true, ApplicationPackage{"dpkg", "vim-common", "9.0", 300},
                                        ApplicationPackage{"dpkg", "vim", "9.0", 3'700}};
    EXPECT_EQ(applicationRemovalByteCount(twoPackages, 4096), 4'000u * 1024 + 4096);
    const ApplicationOrigin programUnsized{true, ApplicationPackage{"dpkg", "vim-common", "9.0", 300},
                                           ApplicationPackage{"dpkg", "vim", "9.0", std::nullopt}};
    // One known package size is not enough: the missing size of the program's package makes the
    // whole total unknown.
    EXPECT_EQ(applicationRemovalByteCount(programUnsized, 4096), std::nullopt);
}

TEST(ResidualItems, AreAnyItemButTheApplication) {
    EXPECT_TRUE(applicationUninstallPlanHasResidualItems(plan));
    EXPECT_FALSE(applicationUninstallPlanHasResidualItems({plan[0]}));
    // An empty plan has nothing residual either, so callers need no check of their own.
    EXPECT_FALSE(applicationUninstallPlanHasResidualItems({}));
}

TEST(DiskAccess, IsNeededForASelectedItemThatWantsIt) {
    auto items = plan;
    items[0].sizeState = ApplicationUninstallItemSizeState::diskAccessRequired;
    // Only ids in the selection are looked at. The application is no exception here, although its
    // removal does not depend on a tick: with an empty selection the answer is no, so a caller
    // that wants it considered must pass its id.
    EXPECT_TRUE(applicationUninstallSelectionRequiresDiskAccess(items, {"application"}));
    EXPECT_FALSE(applicationUninstallSelectionRequiresDiskAccess(items, {"cache"}));
    EXPECT_FALSE(applicationUninstallSelectionRequiresDiskAccess(items, {}));
}

TEST(ItemGroups, SortItemsByKindAndDefaultSelection) {
    EXPECT_EQ(applicationUninstallItemGroup(plan[0]), ApplicationUninstallItemGroup::application);
    EXPECT_EQ(applicationUninstallItemGroup(plan[1]), ApplicationUninstallItemGroup::exactData);
    // The same kind changes group when it is not ticked by default.
    EXPECT_EQ(applicationUninstallItemGroup(item("c", Kind::cache, 1, false)),
              ApplicationUninstallItemGroup::sharedAndSpecialData);
    // These two kinds count as shared or special even when they are ticked by default, so the kind
    // is decisive here and not the tick.
    for (Kind kind : {Kind::groupContainer, Kind::xcodeData})
        EXPECT_EQ(applicationUninstallItemGroup(item("x", kind, 1, true)), ApplicationUninstallItemGroup::sharedAndSpecialData);
    // Account data, mail and browser profiles whatever their kind, has a group of its own.
    for (Kind kind : {Kind::chromeData, Kind::applicationSupport, Kind::cache}) {
        auto account = item("x", kind, 1, false);
        // The risk outweighs the kind: a cache that would otherwise be grouped by its default tick
        // moves to account data.
        account.risk = protocol::ApplicationUninstallItemRisk::accountData;
        EXPECT_EQ(applicationUninstallItemGroup(account), ApplicationUninstallItemGroup::accountData);
    }
}

// Which other applications a removal of packages takes away: their entry's package goes, or
// their program's with every package that could provide it (GVim's "gvim" is vim-gtk3's alone;
// Vim's "vim" is vim-gtk3's or vim's).
TEST(ApplicationsTakenAway, AreThoseWhoseEntryOrOnlyProgramProviderGoes) {
    auto dpkg = [](const char* name) { return ApplicationPackage{"dpkg", name, "9.0", std::nullopt}; };
    // After the flag come the package of the entry, that of the program, and the packages that can
    // provide the program.
    const ApplicationOrigin gvim{true, dpkg("vim-gui-common"), dpkg("vim-gtk3"), {"vim-gtk3"}};
    const ApplicationOrigin vim{true, dpkg("vim-common"), dpkg("vim-gtk3"), {"vim", "vim-gtk3"}};
    const ApplicationOrigin mousepadSettings{true, dpkg("mousepad")};
    const ApplicationOrigin handPlaced{true, std::nullopt};
    // Holds a reference to one of the origins above, which therefore have to outlive the table. In
    // its rows, removing vim-gtk3 leaves Vim in place because vim still provides the program;
    // removing both, or the entry's vim-common, takes it away. An origin without any package is
    // never taken away by these removals.
    struct Case {
        const ApplicationOrigin& origin;
        std::vector<std::string> removed;
        bool takenAway;
    } cases[] = {
        {gvim, {"vim", "vim-common", "vim-gtk3"}, true},
        {gvim, {"vim-common"}, false},
        {vim, {"vim-gtk3", "vim-gui-common"}, false},  // the alternatives fall back on vim's
        {vim, {"vim", "vim-gtk3"}, true},
        {vim, {"vim-common"}, true},
        {mousepadSettings, {"mousepad"}, true},
        {mousepadSettings, {"geany"}, false},
        {handPlaced, {"mousepad"}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.origin.isTakenAwayBy("dpkg", c.removed), c.takenAway);
    // The same package name under another package system is a different package.
    EXPECT_FALSE(gvim.isTakenAwayBy("flatpak", {"vim-gui-common"}));
}

TEST(GroupSelection, IsTriStateAndAClickSelectsOrClearsTheWholeGroup) {
    const std::vector<ApplicationUninstallPlanItem> group{item("a", Kind::cache, 1), item("b", Kind::log, 1),
                                                          item("c", Kind::cookie, 1)};
    // The second id belongs to no item of the group. It must not affect the group's state and has
    // to survive both clicks below.
    ApplicationUninstallSelection selection{"b", "other-group"};
    EXPECT_EQ(applicationUninstallGroupSelectionState(group, selection), ApplicationUninstallGroupSelection::partial);
    // A click on a partly ticked group completes it and does not clear it; only a fully ticked
    // group is cleared by the next click.
    selection = toggledApplicationUninstallGroupSelection(group, selection);
    EXPECT_EQ(selection, (ApplicationUninstallSelection{"a", "b", "c", "other-group"}));
    EXPECT_EQ(applicationUninstallGroupSelectionState(group, selection), ApplicationUninstallGroupSelection::all);
    selection = toggledApplicationUninstallGroupSelection(group, selection);
    EXPECT_EQ(selection, (ApplicationUninstallSelection{"other-group"}));
    EXPECT_EQ(applicationUninstallGroupSelectionState(group, selection), ApplicationUninstallGroupSelection::none);
}

TEST(GroupSelection, ApplicationAndEmptyGroupsNeverChange) {
    ApplicationUninstallSelection selection{"application", "x"};
    for (const auto& group : {std::vector<ApplicationUninstallPlanItem>{plan[0]}, std::vector<ApplicationUninstallPlanItem>{}}) {
        // The application's group reads as none even with its id in the selection, and an empty
        // group does not count as fully ticked, though no item in it is unticked.
        EXPECT_EQ(applicationUninstallGroupSelectionState(group, selection), ApplicationUninstallGroupSelection::none);
        EXPECT_EQ(toggledApplicationUninstallGroupSelection(group, selection), selection);
    }
}

ApplicationUninstallItemResult result(std::string id, Kind kind, bool removed) {
    return {std::move(id), kind, removed, std::nullopt};
}

TEST(ResidualResults, AreTheItemsLeftBehindButTheApplication) {
    std::vector<ApplicationUninstallItemResult> results{result("application", Kind::application, false),
                                                        result("cache", Kind::cache, true),
                                                        result("pref", Kind::preference, false),
                                                        result("log", Kind::log, false)};
    auto residual = applicationUninstallResidualResults(results);
    ASSERT_EQ(residual.size(), 2u);
    EXPECT_EQ(residual[0].itemID, "pref");
    // Filtering a filtered list changes nothing, so results may pass through more than once.
    EXPECT_EQ(applicationUninstallResidualResults(residual), residual);
    // Paths are looked up by item id. log has none in the map and is still listed, without a path,
    // so a missing path cannot hide something left behind. The order of the results is kept.
    EXPECT_EQ(applicationUninstallResidualDisplayItems(results, {{"pref", "/p/pref"}}),
              (std::vector<ApplicationUninstallResidualDisplayItem>{{"pref", Kind::preference, "/p/pref"},
                                                                   {"log", Kind::log, std::nullopt}}));
    // The application that stayed and the cache that went both drop out, so nothing is left to
    // show.
    EXPECT_TRUE(applicationUninstallResidualDisplayItems({results[0], results[1]}, {}).empty());
}

TEST(TitleKeys, NameEachKind) {
    EXPECT_EQ(titleKey(Kind::application).key, "common.application");
    // The key is not always spelled like the kind, so a key cannot be derived from the
    // enumerator's name.
    EXPECT_EQ(titleKey(Kind::savedApplicationState).key, "application_uninstall.item.saved_state");
    EXPECT_EQ(titleKey(Kind::xcodeData).key, "application_uninstall.item.xcode_data");
}

TEST(CandidateFilter, MatchesAnyNameIgnoringCase) {
    // The third field is the name that the tests compare. Each entry's file name, second name and
    // identifier differ enough to show which one a search has matched.
    std::vector<InstalledApplicationCandidate> candidates{
        {Uuid::random(), "/Applications/Notes.app/", "Notizen", "Notes", "com.example.notes", "1", std::nullopt},
        {Uuid::random(), "/Applications/Mailer Pro.app", "邮件", "Mail", "org.sample.mailer", "2", 10},
        {Uuid::random(), "/Applications/Ärzte.app", "Ärzte", "Ärzte", "de.sample.doc", "3", std::nullopt},
    };
    auto names = [&](std::string_view search) {
        std::vector<std::string> found;
        for (const auto& candidate : filteredApplicationUninstallCandidates(candidates, search))
            found.push_back(candidate.name);
        return found;
    };
    // A search of nothing but white space counts as no search and keeps the whole list in its
    // order.
    EXPECT_EQ(names(" \n "), (std::vector<std::string>{"Notizen", "邮件", "Ärzte"}));
    EXPECT_EQ(names("NOTIZEN"), (std::vector<std::string>{"Notizen"}));
    EXPECT_EQ(names("notes"), (std::vector<std::string>{"Notizen"}));
    // Only the file name Mailer Pro holds this text; neither the names nor the identifier of that
    // entry do.
    EXPECT_EQ(names("mailer p"), (std::vector<std::string>{"邮件"}));
    // Matches the identifiers org.sample.mailer and de.sample.doc, but not com.example.notes.
    EXPECT_EQ(names("SAMPLE"), (std::vector<std::string>{"邮件", "Ärzte"}));
    // Case is ignored beyond ASCII too: ä finds Ä.
    EXPECT_EQ(names("ärz"), (std::vector<std::string>{"Ärzte"}));
    EXPECT_EQ(names(" 邮 "), (std::vector<std::string>{"邮件"}));
    // The paths end in .app, yet the ending is not searched; otherwise this would match the whole
    // list.
    EXPECT_TRUE(names(".app").empty());
}

TEST(AbbreviatedHomePath, ShowsTheHomeAsTilde) {
    const std::string home = "/home/ada";
    EXPECT_EQ(abbreviatedHomePath(home, home), "~");
    EXPECT_EQ(abbreviatedHomePath("/home/ada/Library/Caches/x", home), "~/Library/Caches/x");
    // The home has to match whole path components: adabelle merely starts with ada.
    EXPECT_EQ(abbreviatedHomePath("/home/adabelle/file", home), "/home/adabelle/file");
    EXPECT_EQ(abbreviatedHomePath("/var/log", home), "/var/log");
    // Both paths are normalised before they are compared: doubled slashes, dots, parent steps and
    // trailing slashes disappear.
    EXPECT_EQ(abbreviatedHomePath("//home/ada/./Library/../Library//Logs/", "/home/ada/"), "~/Library/Logs");
    // A home inside Library/Containers stands for the user's real home, the part before Library,
    // so paths are shortened against /home/ada and not against this folder.
    const std::string container = "/home/ada/Library/Containers/com.ostry.velma/Data";
    EXPECT_EQ(abbreviatedHomePath("/home/ada/Library/Caches/x", container), "~/Library/Caches/x");
    EXPECT_EQ(abbreviatedHomePath(home, container), "~");
    EXPECT_EQ(abbreviatedHomePath("/home/adabelle", container), "/home/adabelle");
}

TEST(AbbreviatedHomePath, ExpandsATildeFirst) {
    // ~root is expanded to that account's home and then shortened again, in the path as well as in
    // the home. The test takes that home to be /root.
    EXPECT_EQ(abbreviatedHomePath("~root/Documents", "/root"), "~/Documents");
    EXPECT_EQ(abbreviatedHomePath("/root/Documents", "~root"), "~/Documents");
}

}  // namespace
}  // namespace velmar::app
