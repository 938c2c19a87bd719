// Which entries of the home itself a program keeps, over a home such as a Debian user's.
#include <gtest/gtest.h>

#include "platform/desktopentry/ProgramHomeEntries.h"

namespace velmar::desktop {
namespace {

using Basis = ProgramHomeEntry::Basis;

const std::vector<std::string> home{
    ".bashrc", ".profile", ".ssh", ".gnupg", ".config", ".local", ".cache", ".icons", ".Xauthority",
    ".mozilla", ".jedit", ".vim", ".viminfo", ".vimrc", ".ImageMagick", ".GIMP", "Documents", "jedit", ".",
    "..",
};

struct HomeCase {
    const char* label;
    std::vector<LeftoverName> names;
    std::set<std::string> namedHomeFiles;
    std::optional<std::string> programFileName;
    std::vector<ProgramHomeEntry> expected;
};

class ProgramHomeEntriesCases : public ::testing::TestWithParam<HomeCase> {};

TEST_P(ProgramHomeEntriesCases, TakesOnlyWhatTheProgramKeeps) {
    const auto& c = GetParam();
    EXPECT_EQ(programHomeEntries(c.names, c.namedHomeFiles, c.programFileName, home), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramHomeEntriesCases,
    ::testing::Values(
        // A program's dot-folder by its name; never the visible folder of the same name.
        HomeCase{"jedit", {{"jedit"}, {"jEdit", true}}, {}, "jedit", {{".jedit", Basis::programName}}},
        // What its files name, beside its own name; the look and the XDG folders never.
        HomeCase{"vim",
                 {{"vim"}},
                 {".viminfo", ".vimrc", ".exrc", ".icons", ".config"},
                 "vim.gtk3",
                 {{".vim", Basis::programName}, {".viminfo", Basis::namedByProgram}, {".vimrc", Basis::namedByProgram}}},
        // Firefox keeps its profiles under its maker's name.
        HomeCase{"firefox-esr", {{"firefox-esr"}}, {}, "firefox-esr", {{".mozilla", Basis::knownProfile}}},
        // A product's name, told apart; another application claiming it stays told.
        HomeCase{"display",
                 {{"display-im6.q16"}, {"ImageMagick", true, {"ImageMagick (Q16)"}}},
                 {},
                 "display-im6.q16",
                 {{".ImageMagick", Basis::productName, {"ImageMagick (Q16)"}}}},
        // In another case than the program spells its name: found, and told as another spelling.
        HomeCase{"gimp", {{"gimp"}}, {}, "gimp", {{".GIMP", Basis::programName, {}, true}}},
        // As spelt by the product before the program's name in another case.
        HomeCase{"gimpProduct", {{"gimp"}, {"GIMP", true}}, {}, "gimp", {{".GIMP", Basis::productName}}},
        // A name that is the shell's or the user's own is not a program's unless it is named so.
        HomeCase{"nothing", {{"config"}, {"local"}, {"Xauthority"}}, {".Xauthority"}, "tool", {}}),
    [](const auto& info) {
        std::string name = info.param.label;
        for (auto& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

}  // namespace
}  // namespace velmar::desktop
