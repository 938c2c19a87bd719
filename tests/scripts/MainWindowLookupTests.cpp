// `make run` finds Velmar's main window by what it is, in the window tree as xwininfo prints
// it: the tray icon of a panel has the same name and class and comes first in the tree, and
// another program's window may have the same title.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/TestSupport.h"

namespace velmar {
namespace {

// Lines of `xwininfo -root -tree`, as on a desktop, around the windows that matter.
constexpr char treeHead[] = R"(
xwininfo: Window id: 0x50d (the root window) (has no name)

  Root window id: 0x50d (the root window) (has no name)
  Parent window id: 0x0 (none)
     20 children:
     0xa00008 "Velmar": ()  1x1+0+0  +0+0
     0xa00004 "Qt Selection Owner for Velmar": ()  3x3+0+0  +0+0
)";

const std::string panelWithTrayIcon = R"(     0x20036e (has no name): ()  1600x30+0+970  +0+970
        1 child:
        0x600008 "tint2": ("tint2" "Tint2")  1600x30+0+0  +0+970
           1 child:
           0x600061 (has no name): ()  22x22+1448+4  +1448+974
              1 child:
              0xa00010 "Velmar": ("Velmar" "Velmar")  22x22+0+0  +1448+974
)";

const std::string framedMainWindow = R"(     0x20037d (has no name): ()  1182x785+418+185  +418+185
        56 children:
        0xa00006 "Velmar": ("Velmar" "Velmar")  1180x760+1+20  +419+205
        0x2003c9 (has no name): ()  1x1+0+0  +418+185
)";

const std::string otherPrograms = R"(     0x200380 (has no name): ()  486x341+115+32  +115+32
        1 child:
        0x40000c "Velmar": ("xterm" "XTerm")  1484x916+1+20  +116+52
     0x200390 (has no name): ()  166x189+717+405  +717+405
        1 child:
        0x80000a "xclock": ("xclock" "XClock")  164x164+1+20  +718+425
)";

struct TreeCase {
    const char* name;
    std::string tree;
    std::string found;  // empty: none
};

class MainWindowLookup : public ::testing::TestWithParam<TreeCase> {};

TEST_P(MainWindowLookup, FindsTheMainWindowByItsProgramAndSize) {
    testing::TemporaryFolder folder;
    const auto tree = folder.path() / "tree";
    testing::writeTextFile(tree, treeHead + GetParam().tree);
    const auto result = testing::runCommand(
        {"/bin/sh", "-c", "exec \"$0\" <\"$1\"", VELMAR_SOURCE_FOLDER "/scripts/main-window", tree.string()});
    ASSERT_EQ(result.status, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, GetParam().found.empty() ? "" : GetParam().found + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, MainWindowLookup,
    ::testing::Values(
        TreeCase{"PanelWithATrayBeforeTheWindow", panelWithTrayIcon + otherPrograms + framedMainWindow,
                 "0xa00006 1180x760"},
        TreeCase{"NoWindowManager", "     0xa00006 \"Velmar\": (\"Velmar\" \"Velmar\")  1180x760+210+120  +210+120\n",
                 "0xa00006 1180x760"},
        TreeCase{"OnlyTheTrayIconYet", panelWithTrayIcon + otherPrograms, ""},
        TreeCase{"ALargeTrayIcon",
                 "     0xa00010 \"Velmar\": (\"Velmar\" \"Velmar\")  64x64+0+0  +1448+940\n" + framedMainWindow,
                 "0xa00006 1180x760"},
        TreeCase{"AnotherProgramsWindowOfThatTitle", otherPrograms, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar
