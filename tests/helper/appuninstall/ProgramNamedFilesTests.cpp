// Which files of a program's folder its own files name: the texts of an ELF file's read-only
// data and of its scripts, root's alone; never a source file's name nor a very short one.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <iterator>

#include "helper/appuninstall/ProgramNamedFiles.h"
#include "tests/support/TestSupport.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;

// Names this program's own read-only data spells, as a program's texts do.
const char* const spelledHere[] = {"flowers-of-the-field.cfgx", "%s/meadow/accels.scm", "weeds-main.c", "a.bc"};

TEST(ProgramNamedFiles, AreTheNamesTheProgramsTextsSpellWhole) {
    // Read through a volatile pointer: the names stay in this program's data.
    const char* const* volatile names = spelledHere;
    for (std::size_t index = 0; index < std::size(spelledHere); ++index) ASSERT_GT(std::strlen(names[index]), 0u);
    velmar::testing::TemporaryFolder folder;
    const auto self = fsys::read_symlink("/proc/self/exe");
    const auto script = folder.path() / "launcher";
    velmar::testing::writeTextFile(script, "#!/bin/sh\nexec tool --settings \"$HOME/.config/tool/tool-window.state\"\n", 0755);
    const auto writable = folder.path() / "module.py";
    velmar::testing::writeTextFile(writable, "NAME = 'writable-by-all.cfgx'\n", 0666);
    ASSERT_EQ(::chmod(writable.c_str(), 0666), 0);

    const std::set<std::string> wanted{"flowers-of-the-field.cfgx", "accels.scm", "weeds-main.c", "a.bc",
                                       "tool-window.state", "writable-by-all.cfgx", "field.cfgx", "never-spelled.cfgx"};
    EXPECT_EQ(namesSpelledByProgramFiles({self, script, writable, folder.path() / "missing"}, wanted),
              (std::set<std::string>{"flowers-of-the-field.cfgx", "accels.scm", "tool-window.state"}));
    // Within its bound of bytes only.
    EXPECT_EQ(namesSpelledByProgramFiles({self}, wanted, 16), std::set<std::string>{});
}

// The files of the installed packages built from one source, by the package database.
TEST(ProgramNamedFiles, AreReadFromThePackagesOfTheProgramsSource) {
    velmar::testing::TemporaryRoot root;
    const auto& paths = root.systemPaths();
    velmar::testing::writeTextFile(paths.resolve("/var/lib/dpkg/status"),
                                   "Package: tool\nStatus: install ok installed\nSource: toolkit\n\n"
                                   "Package: libtool-core\nStatus: install ok installed\nSource: toolkit (2.0)\n\n"
                                   "Package: libtool-old\nStatus: deinstall ok config-files\nSource: toolkit\n\n"
                                   "Package: other\nStatus: install ok installed\n\n");
    velmar::testing::writeTextFile(paths.resolve("/var/lib/dpkg/info/tool.list"), "/.\n/usr/bin/tool\n");
    velmar::testing::writeTextFile(paths.resolve("/var/lib/dpkg/info/libtool-core:amd64.list"),
                                   "/.\n/usr/lib/x86_64-linux-gnu/libtool-core.so.2\n");
    velmar::testing::writeTextFile(paths.resolve("/var/lib/dpkg/info/libtool-old.list"), "/usr/lib/libtool-old.so\n");
    velmar::testing::writeTextFile(paths.resolve("/var/lib/dpkg/info/other.list"), "/usr/bin/other\n");
    EXPECT_EQ(programSourceFiles({"tool"}, paths),
              (std::vector<fsys::path>{"/.", "/usr/bin/tool", "/.", "/usr/lib/x86_64-linux-gnu/libtool-core.so.2"}));
    EXPECT_TRUE(programSourceFiles({"missing"}, paths).empty());
}

}  // namespace
}  // namespace velmar::helper
