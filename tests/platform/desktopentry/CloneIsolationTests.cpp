// What a bundle's program tells of the files it keeps in the home, and what a clone of it still
// shares: read from small programs built for the test, scripts and generated bundles.
#include <gtest/gtest.h>

#include "platform/desktopentry/CloneIsolation.h"
#include "platform/plist/PropertyList.h"
#include "tests/support/TestSupport.h"

namespace velmar::desktop {
namespace {

namespace fsys = std::filesystem;
using velmar::testing::TemporaryFolder;
using velmar::testing::writeTextFile;

using HomeFiles = std::set<std::string>;

struct ProgramCase {
    const char* name;
    const char* program;  // a built fixture, or a script body when it begins with "#!"
    HomeFiles expected;
};

class ProgramTraitsTest : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramTraitsTest, AreReadFromTheProgramsTexts) {
    TemporaryFolder folder;
    fsys::path program = GetParam().program;
    if (std::string_view(GetParam().program).starts_with("#!")) {
        program = folder.path() / "script";
        writeTextFile(program, GetParam().program, 0755);
    }
    EXPECT_EQ(readProgramTraits(program).homeFiles, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramTraitsTest,
    ::testing::Values(
        // The desktop's look (~/.icons) is every program's.
        ProgramCase{"HomeDotfile", VELMAR_FIXTURE_HOME_DOTFILE, {".fixture-history", ".fixturerc"}},
        ProgramCase{"InItsOwnLibrary", VELMAR_FIXTURE_WITH_OWN_LIBRARY, {".fixture-library-history"}},
        ProgramCase{"ShellScriptWithADotfile", "#!/bin/sh\nexec editor --rc \"$HOME/.editorrc\" \"${HOME}/.editor/\"\n",
                    {".editor", ".editorrc"}},
        ProgramCase{"TheXdgFoldersAreNoHomeFiles", "#!/bin/sh\nexec editor \"$HOME/.config/editor\" ~/.local/share/x\n",
                    {}},
        ProgramCase{"Missing", "/nonexistent/program", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A library of the program's package's making, which the loader finds in its own folders: read
// where its package system names it, with the folder of its own name it joins to the home.
TEST(ProgramTraitsTest, ALibraryOfThePackagesMakingTellsTheFolderOfItsName) {
    EXPECT_EQ(readProgramTraits(VELMAR_FIXTURE_WITH_CHAT_LIBRARY).homeFiles, HomeFiles{});
    EXPECT_EQ(readProgramTraits(VELMAR_FIXTURE_WITH_CHAT_LIBRARY, {VELMAR_FIXTURE_CHAT_LIBRARY}).homeFiles,
              (HomeFiles{".velmar_fixture_chat"}));
    // Another library of the list, which the program does not need, says nothing.
    EXPECT_EQ(readProgramTraits(VELMAR_FIXTURE_HOME_DOTFILE, {VELMAR_FIXTURE_CHAT_LIBRARY}).homeFiles,
              (HomeFiles{".fixture-history", ".fixturerc"}));
}

// A Python program's launcher that only imports its application: the modules it imports by
// their full name, beside it or in a folder it names, tell the rest.
struct PythonLauncherCase {
    const char* name;
    const char* launcher;  // "@" stands for the test's folder
    std::vector<std::pair<std::string, std::string>> modules;  // below the test's folder
    HomeFiles expected;
};

class PythonLauncherTest : public ::testing::TestWithParam<PythonLauncherCase> {};

TEST_P(PythonLauncherTest, IsReadWithTheModulesItImports) {
    TemporaryFolder folder;
    std::string launcher = GetParam().launcher;
    for (auto at = launcher.find('@'); at != std::string::npos; at = launcher.find('@', at))
        launcher.replace(at, 1, folder.path().string());
    const auto program = folder.path() / "bin/launcher";
    writeTextFile(program, launcher, 0755);
    for (const auto& [file, text] : GetParam().modules) {
        fsys::create_directories((folder.path() / file).parent_path());
        writeTextFile(folder.path() / file, text);
    }
    EXPECT_EQ(readProgramTraits(program).homeFiles, GetParam().expected);
}

const std::string keepsHistory = "import os\nHISTORY = os.path.expanduser('~/.myapp_history')\n";

INSTANTIATE_TEST_SUITE_P(
    Launchers, PythonLauncherTest,
    ::testing::Values(
        PythonLauncherCase{"PackageBesideIt",
                           "#!/usr/bin/python3\nimport sys\nfrom myapp.application import App\nsys.exit(App().run())\n",
                           {{"bin/myapp/__init__.py", ""}, {"bin/myapp/application.py", keepsHistory}},
                           {".myapp_history"}},
        PythonLauncherCase{"FolderItAddsToItsPath",
                           "#!/usr/bin/python3\nimport sys\nsys.path.insert(1, '@/share/myapp')\nimport mymain as m\n"
                           "m.main()\n",
                           {{"share/myapp/mymain.py", keepsHistory}},
                           {".myapp_history"}},
        // The introspection binding is every such program's: what it names is not the program's.
        PythonLauncherCase{"IntrospectionBinding", "#!/usr/bin/python3\nimport gi\nfrom gi.repository import Gtk\n",
                           {{"bin/gi/__init__.py", keepsHistory}, {"bin/gi/repository/__init__.py", keepsHistory}},
                           {}},
        PythonLauncherCase{"RelativeImportAndCommentedOut",
                           "#!/usr/bin/python3\nfrom .myapp import application\n# import other\n",
                           {{"bin/myapp/application.py", keepsHistory}, {"bin/other.py", keepsHistory}}, {}},
        // A shell script's words are no imports.
        PythonLauncherCase{"ShellScript", "#!/bin/sh\nimport other\n", {{"bin/other.py", keepsHistory}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A bundle as the daemon makes it from a desktop entry: its key and its copy of the entry.
fsys::path generatedBundle(const fsys::path& folder, const std::string& entry,
                           std::optional<OwningPackage> package = std::nullopt) {
    auto bundle = folder / "Fixture.app";
    GeneratedBundleInfo info{"org.velmar.Fixture.desktop", "/usr/share/applications/org.velmar.Fixture.desktop",
                             "00", {}, std::move(package)};
    plist::Dictionary dictionary{{"CFBundleExecutable", "org.velmar.Fixture"},
                                 {"CFBundleIdentifier", "org.velmar.Fixture"},
                                 {generatedBundleKey, info.toPropertyList()}};
    fsys::create_directories(bundle / "Contents/MacOS");
    EXPECT_TRUE(plist::writeXmlFileAtomically(bundle / "Contents/Info.plist", plist::Value(dictionary)));
    writeTextFile(bundle / generatedEntryFile, "[Desktop Entry]\nType=Application\nName=Fixture\n" + entry);
    return bundle;
}

// The libraries of its package's making a generated bundle records are read with its program.
TEST(CloneIsolationTest, AGeneratedBundlesProgramIsReadWithTheLibrariesOfItsPackagesMaking) {
    TemporaryFolder folder;
    auto bundle = generatedBundle(folder.path(), "Exec=" + std::string(VELMAR_FIXTURE_WITH_CHAT_LIBRARY) + "\n",
                                  OwningPackage{"dpkg", "chat", "1.0"});
    auto info = readGeneratedBundleInfo(bundle);
    ASSERT_TRUE(info);
    info->programLibraries = {VELMAR_FIXTURE_CHAT_LIBRARY};
    plist::Dictionary dictionary{{"CFBundleExecutable", "org.velmar.Fixture"},
                                 {"CFBundleIdentifier", "org.velmar.Fixture"},
                                 {generatedBundleKey, info->toPropertyList()}};
    ASSERT_TRUE(plist::writeXmlFileAtomically(bundle / "Contents/Info.plist", plist::Value(dictionary)));
    EXPECT_EQ(bundleProgramTraits(bundle, "").homeFiles, (HomeFiles{".velmar_fixture_chat"}));
}

TEST(CloneIsolationTest, OnlyASandboxedApplicationsCloneSharesWithTheOriginal) {
    TemporaryFolder folder;
    for (const char* system : {"flatpak", "snap"}) {
        auto sandboxed = cloneIsolationOf(
            generatedBundle(folder.path() / system, "Exec=/usr/bin/flatpak run org.velmar.Fixture\nDBusActivatable=true\n",
                            OwningPackage{system, "org.velmar.Fixture", "1.0"}));
        ASSERT_TRUE(sandboxed.sandbox) << system;
        EXPECT_EQ(sandboxed.sandbox->system, system);
        EXPECT_TRUE(sandboxed.sharesSomething());
    }
    // A program that keeps files in the home gets its own copy of them in its clone.
    const auto dotfiles =
        generatedBundle(folder.path() / "deb", "Exec=" + std::string(VELMAR_FIXTURE_HOME_DOTFILE) + " %U\n",
                        OwningPackage{"dpkg", "fixture", "1.0"});
    EXPECT_FALSE(cloneIsolationOf(dotfiles).sharesSomething());
}

// An entry's program is looked for on the PATH given, then in the standard folders; the
// interpreter is no program of its own, its script is.
TEST(CloneIsolationTest, ABundlesProgramIsFoundAsItsEntryOrItsFilesName) {
    TemporaryFolder folder;
    fsys::create_directories(folder.path() / "bin");
    fsys::copy_file(VELMAR_FIXTURE_HOME_DOTFILE, folder.path() / "bin/velmar-fixture-app");
    const HomeFiles dotfiles{".fixture-history", ".fixturerc"};
    auto onPath = generatedBundle(folder.path() / "a", "Exec=velmar-fixture-app\n");
    EXPECT_EQ(bundleProgramTraits(onPath, (folder.path() / "bin").string()).homeFiles, dotfiles);
    EXPECT_EQ(bundleProgramTraits(onPath, "/nonexistent").homeFiles, HomeFiles{});

    const auto script = folder.path() / "main.py";
    writeTextFile(script, "import os\nos.path.expanduser('~/.mainrc')\n");
    auto interpreted = generatedBundle(folder.path() / "b", "Exec=sh -c \"exec /usr/bin/python3 " + script.string() + "\"\n");
    EXPECT_EQ(bundleProgramTraits(interpreted, "").homeFiles, HomeFiles{".mainrc"});

    // Any other bundle by its own programs.
    auto own = folder.path() / "Own.app";
    fsys::create_directories(own / "Contents/MacOS");
    fsys::copy_file(VELMAR_FIXTURE_HOME_DOTFILE, own / "Contents/MacOS/Own");
    writeTextFile(own / "Contents/MacOS/helper.sh", "#!/bin/sh\ncat ~/.ownrc\n", 0755);
    EXPECT_EQ(bundleProgramTraits(own, "").homeFiles, (HomeFiles{".fixture-history", ".fixturerc", ".ownrc"}));
}

}  // namespace
}  // namespace velmar::desktop
