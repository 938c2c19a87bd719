/*
 * Runs the lsregister tool as a separate command against a temporary system root and a temporary
 * home, then reads back the desktop entries and icon files it leaves there. Each test builds small
 * script bundles, registers them with "-f" or forgets them with "-u", and compares entry lines or
 * file counts with what the bundle calls for. The fixture's helpers find an entry by the bundle
 * path written inside it, so the tests do not depend on how the tool names its files. Since a run
 * also sweeps out entries of vanished bundles, the order of deleting a bundle and running the tool
 * matters in these tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>

#include "platform/image/IcnsContainer.h"
#include "platform/plist/PropertyList.h"

#include "tests/platform/tools/ToolTestSupport.h"
#include "tests/support/CodeSigningSupport.h"

namespace velmar::testing {
namespace {

// One system root and one home serve a whole test, so entries pile up across the runs within it.
// The helpers that list the applications folder need it to exist: directory_iterator throws on a
// missing folder, so a tool run or a file written there has to come first.
class LsregisterTest : public ::testing::Test {
protected:
    // Returns the lines of the first entry that names this bundle, or an empty list if none does.
    // The "\n" in the searched text ends the match at the full path, so a bundle whose path merely
    // begins with this one is not taken for it.
    std::vector<std::string> entryLines(const std::filesystem::path& bundle) {
        for (const auto& entry : std::filesystem::directory_iterator(applications()))
            if (readTextFile(entry.path()).find("X-Velmar-Bundle=" + bundle.string() + "\n") != std::string::npos)
                return linesOf(readTextFile(entry.path()));
        return {};
    }
    std::set<std::string> entryFiles() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(applications())) names.insert(entry.path().filename());
        return names;
    }
    CommandResult lsregister(const char* option, const std::filesystem::path& bundle) {
        return runTool("lsregister", {option, bundle.string()}, environment);
    }
    std::filesystem::path applications() const { return home.path() / ".local/share/applications"; }

    TemporaryRoot root;
    TemporaryFolder home;
    // Members are initialized in the order of their declaration, and these strings read the paths
    // of root and home, so this must stay below both.
    const std::vector<std::string> environment{"HOME=" + home.path().string(),
                                               "VELMAR_SYSTEM_ROOT=" + root.path().string(), "XDG_DATA_HOME="};
};

// A clone's Info.plist keeps the source's fixed name; its display names live in the
// localization folders, and each becomes the entry's name for the matching desktop locale.
TEST_F(LsregisterTest, NamesTheEntryAfterTheBundlesLocalizedDisplayNames) {
    auto bundle = makeScriptBundle(root.path(), "Clone.app", "exit 0\n");
    const auto resources = bundle / "Contents/Resources";
    struct Localization {
        const char* folder;
        const char* name;
        const char* line;  // none: the folder names no desktop locale
    };
    // The folder spellings differ on purpose: script tags (zh-Hans to zh_CN), a hyphen or an
    // underscore before the region, and an English language name (German to de). The last two rows
    // expect no line at all.
    const std::vector<Localization> localizations{
        {"en", "Work Clone", "Name[en]=Work Clone"},        {"zh-Hans", "工作分身", "Name[zh_CN]=工作分身"},
        {"zh-Hant", "工作分身繁", "Name[zh_TW]=工作分身繁"}, {"zh_HK", "香港分身", "Name[zh_HK]=香港分身"},
        {"pt-BR", "Clone de trabalho", "Name[pt_BR]=Clone de trabalho"},
        {"German", "Arbeitsklon", "Name[de]=Arbeitsklon"},  {"sr-Latn", "Radni klon", "Name[sr]=Radni klon"},
        {"Base", "Base Name", nullptr},                       {"not a language", "?", nullptr}};
    for (const auto& localization : localizations) {
        const auto file = resources / (std::string(localization.folder) + ".lproj") / "InfoPlist.strings";
        if (std::string(localization.folder) == "zh-Hans") {
            // Written by the daemon as a property list; the others are classic tables.
            std::filesystem::create_directories(file.parent_path());
            ASSERT_TRUE(plist::writeXmlFileAtomically(
                file, plist::Value(plist::Dictionary{{"CFBundleDisplayName", localization.name}})));
        } else {
            // The table carries both names, so an entry that took CFBundleName would read "Clone"
            // and fail the comparison.
            writeTextFile(file, "/* names */\n\"CFBundleName\" = \"Clone\";\n\"CFBundleDisplayName\" = \"" +
                                    std::string(localization.name) + "\";\n");
        }
    }
    auto registered = lsregister("-f", bundle);
    ASSERT_EQ(registered.status, 0) << registered.standardError;
    auto lines = entryLines(bundle);
    std::vector<std::string> names;
    // The bare prefix "Name" catches the plain "Name=" line as well as the "Name[...]" ones.
    std::ranges::copy_if(lines, std::back_inserter(names), [](const auto& line) { return line.starts_with("Name"); });
    // The plain name is expected to be the English one, not the fixed name of the bundle.
    std::vector<std::string> expected{"Name=Work Clone"};
    for (const auto& localization : localizations)
        if (localization.line) expected.push_back(localization.line);
    // Only the localized lines are sorted; the plain name stays first. The lines read from the
    // entry are not sorted, so the tool has to write them in this order too: de, en, pt_BR, sr,
    // zh_CN, zh_HK, zh_TW.
    std::ranges::sort(expected.begin() + 1, expected.end());
    EXPECT_EQ(names, expected);
}

TEST_F(LsregisterTest, EveryRunDropsTheEntriesOfBundlesThatAreGone) {
    auto kept = makeScriptBundle(root.path(), "Kept.app", "exit 0\n");
    auto removed = makeScriptBundle(root.path(), "Removed.app", "exit 0\n");
    auto later = makeScriptBundle(root.path(), "Later.app", "exit 0\n");
    for (const auto& bundle : {kept, removed, later}) ASSERT_EQ(lsregister("-f", bundle).status, 0);
    // Entries that are not ours, or name no bundle, are never touched.
    writeTextFile(applications() / "other.desktop", "[Desktop Entry]\nX-Velmar-Bundle=/nowhere/Gone.app\n");
    // This file has the "velmar-" prefix but no bundle line, while the one above has a bundle line
    // but not the prefix. Both must survive, so neither mark alone may be enough for a run to
    // delete a file.
    writeTextFile(applications() / "velmar-handmade.desktop", "[Desktop Entry]\nName=Handmade\n");
    const auto before = entryFiles();
    // Three registered bundles and the two foreign files.
    ASSERT_EQ(before.size(), 5u);

    std::filesystem::remove_all(removed);
    // Registering a bundle a second time must replace its entry rather than add one: 5 files less
    // the removed bundle's make the 4 expected below.
    ASSERT_EQ(lsregister("-f", kept).status, 0);
    EXPECT_TRUE(entryLines(removed).empty());
    EXPECT_FALSE(entryLines(kept).empty());
    // This bundle is not named in the run but still exists on disk, so its entry stays.
    EXPECT_FALSE(entryLines(later).empty());
    EXPECT_EQ(entryFiles().size(), 4u);

    // The same when the run forgets another bundle.
    std::filesystem::remove_all(later);
    // The bundle named here was never registered. The run must still succeed and do its sweep,
    // which leaves the kept entry and the two foreign files.
    ASSERT_EQ(lsregister("-u", root.path() / "Never.app").status, 0);
    EXPECT_TRUE(entryLines(later).empty());
    EXPECT_EQ(entryFiles().size(), 3u);
    EXPECT_FALSE(entryLines(kept).empty());
    EXPECT_TRUE(std::filesystem::exists(applications() / "other.desktop"));
    EXPECT_TRUE(std::filesystem::exists(applications() / "velmar-handmade.desktop"));
}

// The start of a PNG file of that width: the tool takes the pictures as they are, and reads no
// more than their header.
Bytes pngOfWidth(std::uint32_t width) {
    Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // Width goes in with its high byte first, and the same value follows as the height: 256
    // becomes 0, 0, 1, 0.
    for (int shift : {24, 16, 8, 0}) png.push_back(std::uint8_t(width >> shift));
    for (int shift : {24, 16, 8, 0}) png.push_back(std::uint8_t(width >> shift));
    // Five more bytes complete the 13 of the header that the length above announces. The last four
    // fill the place of the checksum and are not computed from the header, so a reader that
    // verifies it would reject this picture.
    png.insert(png.end(), {8, 6, 0, 0, 0, 0x12, 0x34, 0x56, 0x78});
    return png;
}

// The entry shows the bundle's icon (a clone's badged icon file is an icon container: its largest
// image), and names our `open` as its TryExec, so that the desktop leaves it out once Velmar's
// programs are gone; both go with the entry.
TEST_F(LsregisterTest, GivesTheEntryTheBundlesIconAndOurOpenAsTryExec) {
    const Bytes large = pngOfWidth(256);
    struct Case {
        const char* name;
        std::optional<std::string> iconFile;  // CFBundleIconFile
        std::function<void(const std::filesystem::path& resources)> write;
        std::optional<Bytes> shown;  // the picture the entry shows
    };
    const Case cases[] = {
        {"an icon container",
         "VelmarCloneIcon",
         [&](const std::filesystem::path& resources) {
             // The 256-pixel image stands between two smaller ones, so taking the first or the
             // last picture would fail. The bundle names the icon without its extension, while the
             // file written has ".icns".
             auto icns = image::writeIcns({{"ic04", pngOfWidth(16)}, {"ic08", large}, {"ic07", pngOfWidth(128)},
                                           {"info", bytesOf("not a picture")}});
             writeTextFile(resources / "VelmarCloneIcon.icns", std::string(icns->begin(), icns->end()));
         },
         large},
        {"a PNG file", "AppIcon.png",
         [&](const std::filesystem::path& resources) {
             writeTextFile(resources / "AppIcon.png", std::string(large.begin(), large.end()));
         },
         large},
        {"no icon named", std::nullopt, [](const std::filesystem::path&) {}, std::nullopt},
        {"a container without a PNG", "Old.icns",
         [](const std::filesystem::path& resources) {
             auto icns = image::writeIcns({{"it32", bytesOf("packed pixels")}});
             writeTextFile(resources / "Old.icns", std::string(icns->begin(), icns->end()));
         },
         std::nullopt},
        {"a link to a picture elsewhere", "Linked.png",
         [&](const std::filesystem::path& resources) {
             // Three steps up from Contents/Resources lead out of the bundle into the system root.
             writeTextFile(resources.parent_path().parent_path().parent_path() / "elsewhere.png",
                           std::string(large.begin(), large.end()));
             // The relative target resolves to the file just written, so the link is not dangling:
             // the icon must be missing because the picture lies outside the bundle, not because
             // it cannot be found.
             std::filesystem::create_symlink("../../../elsewhere.png", resources / "Linked.png");
         },
         std::nullopt},
    };
    const auto icons = home.path() / ".local/share/icons";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bundle = makeScriptBundle(root.path(), std::string(c.name) + ".app", "exit 0\n");
        std::filesystem::create_directories(bundle / "Contents/Resources");
        c.write(bundle / "Contents/Resources");
        // The case without an icon name leaves Info.plist as the fixture wrote it. The others add
        // one key to a copy of the dictionary and write the whole list back, before the tool reads
        // it.
        if (c.iconFile) {
            auto info = plist::readFile(bundle / "Contents/Info.plist");
            ASSERT_TRUE(info);
            auto dictionary = std::get<plist::Dictionary>(info->storage);
            dictionary["CFBundleIconFile"] = *c.iconFile;
            ASSERT_TRUE(plist::writeXmlFileAtomically(bundle / "Contents/Info.plist", plist::Value(dictionary)));
        }
        auto registered = lsregister("-f", bundle);
        ASSERT_EQ(registered.status, 0) << registered.standardError;
        const auto lines = entryLines(bundle);
        EXPECT_NE(std::ranges::find(lines, "TryExec=" + (root.path() / "usr/libexec/velmar/open").string()), lines.end())
            << ::testing::PrintToString(lines);
        auto icon = std::ranges::find_if(lines, [](const auto& line) { return line.starts_with("Icon="); });
        // Must be an assertion that stops the test, since the iterator is dereferenced below when
        // a picture is expected.
        ASSERT_EQ(icon != lines.end(), c.shown.has_value()) << ::testing::PrintToString(lines);
        if (c.shown) {
            // Drops the five characters of "Icon=".
            const std::filesystem::path picture = icon->substr(5);
            EXPECT_EQ(picture.parent_path(), icons);
            EXPECT_EQ(picture.extension(), ".png");
            EXPECT_EQ(readTextFile(picture), std::string(c.shown->begin(), c.shown->end()));
            // The picture and its entry share a file name apart from the extension, which is how
            // the entry is found here.
            auto validated = runCommand({"/usr/bin/desktop-file-validate",
                                         (applications() / (picture.stem().string() + ".desktop")).string()});
            EXPECT_EQ(validated.status, 0) << validated.standardOutput << validated.standardError;

            // Removed with its bundle's entry, by "-u" and by a later run that finds the bundle gone.
            ASSERT_EQ(lsregister("-u", bundle).status, 0);
            EXPECT_FALSE(std::filesystem::exists(picture));
            ASSERT_EQ(lsregister("-f", bundle).status, 0);
            // Confirms the second registration put the picture back; otherwise the final check
            // would pass without anything having been removed.
            ASSERT_TRUE(std::filesystem::exists(picture));
            std::filesystem::remove_all(bundle);
            ASSERT_EQ(lsregister("-u", root.path() / "Never.app").status, 0);
            EXPECT_FALSE(std::filesystem::exists(picture));
        }
    }
}

TEST(LsregisterToolTest, RegistersTheBundleForTheDesktopAndForgetsItAgain) {
    TemporaryRoot root;
    TemporaryFolder home;
    // The blank and the percent sign are there to exercise the quoting of the Exec line.
    auto bundle = makeScriptBundle(root.path(), "Clone 100%.app", "exit 0\n");
    const std::vector<std::string> environment{"HOME=" + home.path().string(),
                                               "VELMAR_SYSTEM_ROOT=" + root.path().string(), "XDG_DATA_HOME="};
    auto applications = home.path() / ".local/share/applications";

    auto registered = runTool("lsregister", {"-f", bundle.string()}, environment);
    ASSERT_EQ(registered.status, 0) << registered.standardError;
    std::vector<std::filesystem::path> entries;
    for (const auto& entry : std::filesystem::directory_iterator(applications)) entries.push_back(entry.path());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front().extension(), ".desktop");
    auto lines = linesOf(readTextFile(entries.front()));
    auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    EXPECT_TRUE(has("[Desktop Entry]"));
    EXPECT_TRUE(has("Type=Application"));
    EXPECT_TRUE(has("Name=Script Fixture"));
    // Arguments are quoted because of the blank, and "%" is doubled because a single one starts a
    // field code in an Exec line: "Clone 100%.app" becomes "Clone 100%%.app". The system root is
    // passed through env, so the entry starts the same installation later.
    EXPECT_TRUE(has("Exec=env \"VELMAR_SYSTEM_ROOT=" + root.path().string() + "\" \"" +
                    (root.path() / "usr/libexec/velmar/open").string() + "\" -n -a \"" + root.path().string() +
                    "/Clone 100%%.app\""))
        << readTextFile(entries.front());
    EXPECT_TRUE(has("X-Velmar-Bundle-Identifier=com.example.script"));

    // The bundle goes first, so forgetting it has to work from its path alone, with no Info.plist
    // left to read.
    std::filesystem::remove_all(bundle);
    auto unregistered = runTool("lsregister", {"-u", bundle.string()}, environment);
    ASSERT_EQ(unregistered.status, 0) << unregistered.standardError;
    EXPECT_TRUE(std::filesystem::is_empty(applications));
}

}  // namespace
}  // namespace velmar::testing
