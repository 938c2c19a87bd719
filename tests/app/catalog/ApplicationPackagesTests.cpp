// Which packages of a removal are never offered: what the system cannot do without, and what
// other installed software would lose, told from Debian's package database.
#include <gtest/gtest.h>

#include "app/catalog/ApplicationPackages.h"

namespace velmar::app {
namespace {

// Emacs' client and the shell its entry runs through, a plugin of Emacs' own making, a mail
// program of another making that needs Emacs, one package for two architectures, and one
// removed but for its settings.
constexpr std::string_view status =
    "Package: dash\nEssential: yes\nStatus: install ok installed\nPriority: required\nVersion: 0.5.12-2\n\n"
    "Package: libc6\nStatus: install ok installed\nPriority: required\nMulti-Arch: same\nVersion: 2.36\n\n"
    "Package: libc6\nStatus: install ok installed\nPriority: required\nMulti-Arch: same\nVersion: 2.36\n\n"
    "Package: emacs-common\nStatus: install ok installed\nSource: emacs\nVersion: 1:28.2+1-15\n\n"
    "Package: emacs-bin-common\nStatus: install ok installed\nSource: emacs (1:28.2+1-15)\nVersion: 1:28.2+1-15+b1\n\n"
    "Package: emacs-gtk\nStatus: install ok installed\nSource: emacs\nVersion: 1:28.2+1-15\n\n"
    "Package: mu4e\nStatus: install ok installed\nSource: maildir-utils\nVersion: 1.8.14\n\n"
    "Package: old-tool\nStatus: deinstall ok config-files\nPriority: required\nVersion: 1\n";

TEST(ProtectedPackages, AreTheSystemsAndThoseOfOtherSoftwareTheRemovalTakes) {
    const std::vector<std::string> own{"emacs-common", "emacs-bin-common"};
    const struct {
        std::vector<std::string> removed;
        ProtectedPackages found;
    } cases[] = {
        // The program's own making goes together, whatever the set takes of it.
        {{"emacs-bin-common", "emacs-common", "emacs-gtk"}, {}},
        // The shell the entry ran through is the system's.
        {{"dash", "emacs-common"}, {{"dash"}, {}}},
        // A package of another making that needs the program.
        {{"emacs-bin-common", "emacs-common", "emacs-gtk", "mu4e"}, {{}, {"mu4e"}}},
        // A package installed for two architectures is one; one no longer installed protects nothing.
        {{"libc6", "old-tool"}, {{"libc6"}, {}}},
    };
    for (const auto& c : cases) EXPECT_EQ(protectedPackagesIn(c.removed, own, status), c.found) << c.removed.front();
}

}  // namespace
}  // namespace velmar::app
