/*
 * Feeds small entry texts to the parser, then asks the parsed entry for its values, its
 * translations and whether it counts as an application to show. Parsing only guards the format: a
 * text that breaks it gives an error and no entry, so the tests that go on to use an entry assert
 * the parse first. isApplicationEntry and isShownInDesktops judge afterwards, which is why a link
 * or a hidden entry still reads.
 */
#include <gtest/gtest.h>

#include "platform/desktopentry/DesktopEntryFile.h"

namespace velmar::desktop {
namespace {

TEST(DesktopEntryFile, ReadsTheMainGroupOnlyWithItsEscapesAndLists) {
    // Spaces around "=" belong to neither key nor value. In the file the name ends in two
    // backslashes, which read as one, and its \s reads as a space.
    auto entry = DesktopEntryFile::parse(
        "# a comment\n"
        "[Desktop Entry]\n"
        "Type = Application\n"
        "Name=Text\\sEditor\\\\\n"
        "Name[zh_CN]=文本编辑器\n"
        "Name[de]=Texteditor\n"
        "Name[fr]=\n"
        "Categories=Utility;Text\\;Editor;;\n"
        "Exec=editor %F\n"
        "\n"
        "[Desktop Action new]\n"
        "Name=New Window\n"
        "Exec=editor --new\n");
    ASSERT_TRUE(entry) << entry.error().message;
    EXPECT_EQ(entry->value("Type"), "Application");
    EXPECT_EQ(entry->value("Name"), "Text Editor\\");
    EXPECT_EQ(entry->value("Exec"), "editor %F");  // an action's keys never reach the main group
    // The escaped semicolon stays inside its item, and the empty item that ";;" leaves is dropped.
    EXPECT_EQ(entry->list("Categories"), (std::vector<std::string>{"Utility", "Text;Editor"}));
    // Neither the plain Name nor the empty French one is among the translations.
    EXPECT_EQ(entry->localizedValues("Name"),
              (std::map<std::string, std::string>{{"de", "Texteditor"}, {"zh_CN", "文本编辑器"}}));
    // A missing key also reads as an empty string, so only has() tells the two apart.
    EXPECT_FALSE(entry->has("Icon"));
    EXPECT_EQ(entry->value("Icon"), "");
}

// The encoding plays no part in the match. "sr_ME@latin" finds no sr_ME and takes sr@latin, while
// "sr_ME" names no modifier and so goes on to sr. "pt_PT" never borrows pt_BR: with no plain pt it
// ends at the unlocalized name.
TEST(DesktopEntryFile, LocalizedValuesFollowTheMatchingOrder) {
    auto entry = DesktopEntryFile::parse(
        "[Desktop Entry]\nName=Plain\nName[sr]=Sr\nName[sr@latin]=SrLatin\nName[sr_RS]=SrRS\nName[pt_BR]=BR\n");
    ASSERT_TRUE(entry);
    struct Case {
        const char* locale;
        const char* expected;
    } cases[] = {
        {"sr_RS.UTF-8@latin", "SrRS"},  // lang_COUNTRY wins over lang@MODIFIER
        {"sr_ME@latin", "SrLatin"},
        {"sr_ME", "Sr"},
        {"pt_BR.UTF-8", "BR"},
        {"pt_PT", "Plain"},
        {"C", "Plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(entry->localizedValue("Name", c.locale), c.expected) << c.locale;
}

TEST(DesktopEntryFile, AFileThatBreaksTheFormatDoesNotRead) {
    // A key may repeat in another group but not within one, and the main group must come first and
    // only once.
    const char* broken[] = {
        "Name=Before any group\n[Desktop Entry]\nName=x\n",
        "[Desktop Action a]\nName=x\n[Desktop Entry]\nName=y\n",
        "[Desktop Entry]\nName=x\nName=y\n",
        "[Desktop Entry]\njust words\n",
        "[Desktop Entry\nName=x\n",
        "[Desktop Entry]\n=value\n",
        "# only a comment\n",
        "[Desktop Entry]\nName=x\n[Desktop Entry]\nName=y\n",
    };
    for (const char* text : broken) EXPECT_FALSE(DesktopEntryFile::parse(text)) << text;
}

TEST(DesktopEntryFile, AnApplicationEntryNeedsItsTypeANameAndAnExecThatSplits) {
    // Every text here parses, so a false comes from the entry's content. The last one has a quote
    // that never closes, so its Exec gives no words.
    struct Case {
        const char* text;
        bool application;
    } cases[] = {
        {"[Desktop Entry]\nType=Application\nName=A\nExec=a\n", true},
        {"[Desktop Entry]\nType=Application\nName=A\nExec=a\nNoDisplay=true\n", true},  // the caller weighs it
        {"[Desktop Entry]\nType=Link\nName=A\nURL=https://example.org\n", false},
        {"[Desktop Entry]\nType=Application\nName=A\nExec=a\nHidden=true\n", false},
        {"[Desktop Entry]\nType=Application\nExec=a\n", false},
        {"[Desktop Entry]\nType=Application\nName=A\n", false},
        {"[Desktop Entry]\nType=Application\nName=A\nExec=\"a\n", false},
    };
    for (const auto& c : cases) {
        auto entry = DesktopEntryFile::parse(c.text);
        ASSERT_TRUE(entry) << c.text;
        EXPECT_EQ(isApplicationEntry(*entry), c.application) << c.text;
    }
}


TEST(DesktopEntryVisibility, TheFirstOfTheUsersDesktopsNamedInEitherListDecides) {
    // With "Unity:GNOME", Unity is found in OnlyShowIn and the entry shows before GNOME is looked
    // at; turned round, GNOME is found in NotShowIn first and hides it. When no desktop is named
    // in either list, the entry shows unless it has an OnlyShowIn.
    struct Case {
        const char* lines;
        const char* desktops;  // XDG_CURRENT_DESKTOP
        bool shown;
    } cases[] = {
        {"", "GNOME", true},
        {"", "", true},
        {"OnlyShowIn=KDE;", "GNOME", false},
        {"OnlyShowIn=KDE;GNOME;", "GNOME", true},
        {"OnlyShowIn=KDE;", "", false},
        {"OnlyShowIn=GNOME;", "ubuntu:GNOME", true},
        {"NotShowIn=GNOME;", "GNOME", false},
        {"NotShowIn=GNOME;", "KDE", true},
        {"NotShowIn=GNOME;", "ubuntu:GNOME", false},
        // In order: the first desktop named decides.
        {"OnlyShowIn=Unity;\nNotShowIn=GNOME;", "Unity:GNOME", true},
        {"OnlyShowIn=Unity;\nNotShowIn=GNOME;", "GNOME:Unity", false},
        // Names match exactly, case and all.
        {"OnlyShowIn=gnome;", "GNOME", false},
    };
    for (const auto& c : cases) {
        auto entry = DesktopEntryFile::parse(std::string("[Desktop Entry]\nType=Application\nName=A\nExec=a\n") + c.lines + "\n");
        ASSERT_TRUE(entry) << c.lines;
        EXPECT_EQ(isShownInDesktops(*entry, c.desktops), c.shown) << c.lines << " in " << c.desktops;
    }
}

}  // namespace
}  // namespace velmar::desktop
