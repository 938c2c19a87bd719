// The entries of the home a program's code names as its own, read the way its code names them:
// a dot-name it joins to the home (IDLE's '.idlerc'), in Python source and compiled, in Lisp
// source, compiled and compressed; never a file's suffix, a name that lies beside another path or
// prose that mentions a file.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <iterator>

#include "platform/desktopentry/CloneIsolation.h"
#include "platform/desktopentry/LispCode.h"
#include "platform/desktopentry/ProgramTraits.h"
#include "platform/plist/PropertyList.h"
#include "tests/support/TestSupport.h"

namespace velmar::desktop {
namespace {

namespace fsys = std::filesystem;
using namespace std::string_literals;
using velmar::testing::TemporaryFolder;
using velmar::testing::writeTextFile;

using HomeFiles = std::set<std::string>;

// A Python program's launcher that runs its package's main module, which imports the module of
// the case: the case is read two modules away from the launcher.
struct PythonCase {
    const char* name;
    const char* module;
    HomeFiles expected;
    // Compiled code tells its functions' constants, not its statements: a case that tells a
    // name from where it is joined is read from source alone.
    bool compiledToo = true;
};

class PythonModuleTest : public ::testing::TestWithParam<PythonCase> {
protected:
    fsys::path launcher() {
        writeTextFile(folder.path() / "bin/fixtureapp/__init__.py", "");
        writeTextFile(folder.path() / "bin/fixtureapp/main.py",
                      "import os\nfrom .settings import Settings\n\ndef run():\n    Settings().load()\n");
        writeTextFile(folder.path() / "bin/fixtureapp/settings.py", GetParam().module);
        const auto program = folder.path() / "bin/fixtureapp-launcher";
        writeTextFile(program, "#!/usr/bin/python3\nimport sys\nfrom fixtureapp.main import run\nsys.exit(run())\n", 0755);
        return program;
    }

    TemporaryFolder folder;
};

class PythonSourceTest : public PythonModuleTest {};
class PythonCompiledTest : public PythonModuleTest {};

TEST_P(PythonSourceTest, TellsItsNames) { EXPECT_EQ(readProgramTraits(launcher()).homeFiles, GetParam().expected); }

// As a program that ships its modules compiled only: "settings.pyc" where "settings.py" was.
TEST_P(PythonCompiledTest, TellsItsNames) {
    const auto program = launcher();
    const auto source = folder.path() / "bin/fixtureapp/settings.py";
    const auto compiled = velmar::testing::runCommand(
        {"/usr/bin/python3", "-c",
         "import py_compile, sys; py_compile.compile(sys.argv[1], cfile=sys.argv[1] + 'c', doraise=True)",
         source.string()});
    ASSERT_EQ(compiled.status, 0) << compiled.standardError;
    fsys::remove(source);
    EXPECT_EQ(readProgramTraits(program).homeFiles, GetParam().expected);
}

const std::vector<PythonCase> pythonCases{
    // IDLE's way: the name and the home in variables of one function, joined later.
    PythonCase{"JoinedThroughVariables",
               "import os\n\nclass Settings:\n    def folder(self):\n        \"\"\"Made if missing.\"\"\"\n"
               "        cfgDir = '.fixturerc'\n        userDir = os.path.expanduser('~')\n"
               "        if userDir != '~':\n            pass\n        userDir = os.path.join(userDir, cfgDir)\n"
               "        return userDir\n",
               {".fixturerc"}},
    PythonCase{"JoinedAtOnce", "import os\nSTATE = os.path.join(os.path.expanduser('~'), '.fixture-state')\n",
               {".fixture-state"}},
    PythonCase{"PathHome",
               "from pathlib import Path\n\nclass Settings:\n    def history(self):\n"
               "        return Path.home() / '.fixture_history'\n",
               {".fixture_history"}},
    PythonCase{"HomeVariable", "import os\n\ndef cache():\n    return os.environ['HOME'] + '/.fixture-cache'\n",
               {".fixture-cache"}},
    PythonCase{"HomePath", "import os\nLOG = os.path.expanduser('~/.fixture-log/today')\n", {".fixture-log"}},
    // Suffixes: added to a name, or a file's type the code checks.
    PythonCase{"SuffixesAreNoEntries",
               "import os\n\ndef note(name):\n    home = os.path.expanduser('~')\n    if name.endswith('.so'):\n"
               "        return None\n    return os.path.join(home, 'notes', name + '.txt') + '.desktop'\n",
               {}},
    // A project's marker beside a folder it walks up to the home.
    PythonCase{"NameBesideAnotherFolder",
               "import os\n\ndef project_root(folder):\n    home = os.path.expanduser('~')\n"
               "    while folder != home:\n        if os.path.isdir(os.path.join(folder, '.fixture-vcs')):\n"
               "            return folder\n        folder = os.path.dirname(folder)\n",
               {},
               false},
    // The home in one function, the name in another.
    PythonCase{"OtherFunction",
               "import os\n\ndef home():\n    return os.path.expanduser('~')\n\ndef marker():\n"
               "    return '.fixture-marker'\n",
               {}},
    // The XDG folders are every program's.
    PythonCase{"SharedFolder", "import os\nCONFIG = os.path.join(os.path.expanduser('~'), '.config')\n", {}}};

std::vector<PythonCase> compiledCases() {
    std::vector<PythonCase> cases;
    std::ranges::copy_if(pythonCases, std::back_inserter(cases), [](const PythonCase& c) { return c.compiledToo; });
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Modules, PythonSourceTest, ::testing::ValuesIn(pythonCases),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Modules, PythonCompiledTest, ::testing::ValuesIn(compiledCases()),
                         [](const auto& info) { return std::string(info.param.name); });

void writeCompressed(const fsys::path& file, const std::string& text) {
    fsys::create_directories(file.parent_path());
    gzFile compressed = ::gzopen(file.c_str(), "wb");
    ASSERT_NE(compressed, nullptr);
    ASSERT_EQ(::gzwrite(compressed, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
    ::gzclose(compressed);
}

// Emacs Lisp as Debian ships it, in each form a file of it takes.
struct LispCase {
    const char* name;
    std::string text;
    HomeFiles expected;
};

class LispFileTest : public ::testing::TestWithParam<LispCase> {
protected:
    HomeFiles read(const fsys::path& file) {
        HomeFiles files;
        const auto text = readLispFile(file);
        EXPECT_TRUE(text) << file;
        for (const auto& scope : lispFormScopes(text.value_or(""))) addHomeNamesOf(scope, files);
        return files;
    }
    TemporaryFolder folder;
};

TEST_P(LispFileTest, PlainOrCompressed) {
    writeTextFile(folder.path() / "fixture.el", GetParam().text);
    writeCompressed(folder.path() / "fixture.el.gz", GetParam().text);
    EXPECT_EQ(read(folder.path() / "fixture.el"), GetParam().expected);
    EXPECT_EQ(read(folder.path() / "fixture.el.gz"), GetParam().expected);
}

const std::string documentation = " The init file; \"~/.fixture-prose\" is read too.\x1f";

INSTANTIATE_TEST_SUITE_P(
    Forms, LispFileTest,
    ::testing::Values(
        LispCase{"HomePath", "(defcustom fixture-dir \"~/.emacs.d/fixture/\" \"Where it keeps its files.\")\n",
                 {".emacs.d"}},
        // Emacs's own init folder: the home and the name joined in one function.
        LispCase{"JoinedToTheHome",
                 "(defun fixture-dir (user-name)\n  (let ((dir (concat \"~\" user-name (if (eq system-type 'ms-dos) "
                 "\"/_fixture.d/\" \"/.fixture.d/\"))))\n    (and (file-exists-p dir) dir)))\n",
                 {".fixture.d"}},
        LispCase{"HomeVariable", "(defun fixture-rc () (concat (getenv \"HOME\") \"/.fixturerc\"))\n", {".fixturerc"}},
        // Compiled: a function's constants, documentation kept apart ("#@" and its length).
        LispCase{"Compiled",
                 ";ELC\x1c\0\0\0\n;;; Compiled\n\n#@"s + std::to_string(documentation.size()) + documentation +
                     "\n(defvar fixture-file \"~/.fixture-emacs\" (#$ . 83))\n"
                     "(defalias 'fixture-dir #[257 \"\\300\\301Q\\207\" [\"~\" \"/.fixture-emacs.d/\"] 4 (#$ . 120)])\n"
                     "(defalias 'fixture-char #[0 \"\\300\\207\" [?\\\" \"/.fixture-inside-a-string\"] 1])\n",
                 {".fixture-emacs", ".fixture-emacs.d"}},
        // What is no name of the home: prose, a marker in another folder, a suffix, a comment.
        LispCase{"Decoys",
                 ";; Reads ~/.fixture-commented.\n"
                 "(defvar fixture-mail nil \"Read ~/.fixture-mailrc when set.\")\n"
                 "(defun fixture-skip-p (dir) (file-exists-p (expand-file-name \".fixture-nosearch\" dir)))\n"
                 "(defun fixture-compiled (name) (expand-file-name (concat name \".elc\") \"~\"))\n"
                 "(defun fixture-char () (list ?\\( ?\" \"~\"))\n",
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The Lisp a program starts from: the start file it names, in the folder it names, and what that
// loads, compiled where there is a compiled file, else its source, compressed or not; not a file
// loaded by its full name (the gathered definitions of libraries loaded on demand).
TEST(LispStartTest, IsWhatTheNamedStartFileLoads) {
    TemporaryFolder folder;
    const auto lisp = folder.path() / "lisp";
    writeTextFile(lisp / "start.el", "(load \"compiled\")\n(load \"sub/compressed\")\n(load \"source.el\")\n"
                                     "(load \"missing\")\n(load \"../outside\")\n(require 'other)\n");
    writeTextFile(lisp / "compiled.elc", "");
    writeTextFile(lisp / "compiled.el", "");
    writeCompressed(lisp / "sub/compressed.el.gz", "");
    writeTextFile(lisp / "source.el", "");
    writeTextFile(folder.path() / "outside.el", "");
    const auto data = "\0usage: start.el\0start.el\0/nonexistent/lisp\0"s + lisp.string() + "\0/usr/share:/usr/lib\0"s;
    EXPECT_EQ(lispStartFiles(data),
              (std::vector<fsys::path>{lisp / "start.el", lisp / "compiled.elc", lisp / "sub/compressed.el.gz"}));
    EXPECT_TRUE(lispStartFiles("\0start.el\0"s).empty());
}

// A program as Emacs is made: its Lisp folder and start file named in its read-only data, the
// start's own Lisp compressed.
TEST(LispStartTest, AProgramTellsWhatItsLispNames) {
    EXPECT_EQ(readProgramTraits(VELMAR_FIXTURE_LISP_PROGRAM).homeFiles, (HomeFiles{".fixture-emacs", ".fixture-emacs.d"}));
}

// A program that comes with Python keeps its package in Python's own library folder: IDLE's
// '.idlerc', which its code joins to the home in a variable, is found from its desktop entry's
// program, as a clone's session and the uninstall read it.
TEST(RealProgramTest, IdlesOwnFolder) {
    ASSERT_TRUE(fsys::exists("/usr/bin/idle")) << "idle3 is missing: scripts/install-deps installs it";
    TemporaryFolder folder;
    const auto bundle = folder.path() / "IDLE.app";
    GeneratedBundleInfo info{"idle.desktop", "/usr/share/applications/idle.desktop", "00", {}, {}};
    fsys::create_directories(bundle / "Contents/MacOS");
    ASSERT_TRUE(plist::writeXmlFileAtomically(
        bundle / "Contents/Info.plist",
        plist::Value(plist::Dictionary{{"CFBundleExecutable", "idle"},
                                       {"CFBundleIdentifier", "org.velmar.Idle"},
                                       {generatedBundleKey, info.toPropertyList()}})));
    writeTextFile(bundle / generatedEntryFile, "[Desktop Entry]\nType=Application\nName=IDLE\nExec=/usr/bin/idle %F\n");
    const auto files = bundleProgramTraits(bundle, "/usr/bin:/bin").homeFiles;
    EXPECT_TRUE(files.contains(".idlerc")) << ::testing::PrintToString(files);
}

}  // namespace
}  // namespace velmar::desktop
