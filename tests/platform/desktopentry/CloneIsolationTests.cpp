// What a bundle's program tells of how its clone can be kept apart from the original: read
// from small programs built for the test, scripts and generated bundles.
#include <gtest/gtest.h>

#include "platform/desktopentry/CloneIsolation.h"
#include "platform/plist/PropertyList.h"
#include "tests/support/TestSupport.h"

namespace velmar::desktop {
namespace {

namespace fsys = std::filesystem;
using velmar::testing::TemporaryFolder;
using velmar::testing::writeTextFile;

struct ProgramCase {
    const char* name;
    const char* program;  // a built fixture, or a script body when it begins with "#!"
    ProgramTraits expected;
};

ProgramTraits traits(bool single, bool settings, bool xdg, std::set<std::string> files = {}) {
    return {single, settings, xdg, std::move(files)};
}

class ProgramTraitsTest : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramTraitsTest, AreReadFromTheProgramsImportsAndTexts) {
    TemporaryFolder folder;
    fsys::path program = GetParam().program;
    if (std::string_view(GetParam().program).starts_with("#!")) {
        program = folder.path() / "script";
        writeTextFile(program, GetParam().program, 0755);
    }
    EXPECT_EQ(readProgramTraits(program, TraitsDepth::everything), GetParam().expected);
    // Only the imports (and a script's text), as a start reads it.
    auto imports = readProgramTraits(program, TraitsDepth::imports);
    EXPECT_EQ(imports.singleInstanceThroughBus, GetParam().expected.singleInstanceThroughBus);
    EXPECT_EQ(imports.usesDesktopSettings, GetParam().expected.usesDesktopSettings);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramTraitsTest,
    ::testing::Values(
        ProgramCase{"GApplication", VELMAR_FIXTURE_SINGLE_INSTANCE, traits(true, false, false)},
        ProgramCase{"GSettings", VELMAR_FIXTURE_DESKTOP_SETTINGS, traits(false, true, true)},
        ProgramCase{"GSettingsReadOnly", VELMAR_FIXTURE_DESKTOP_SETTINGS_READER, traits(false, false, false)},
        ProgramCase{"GSettingsInItsOwnLibrary", VELMAR_FIXTURE_WITH_OWN_LIBRARY, traits(false, true, true)},
        ProgramCase{"HomeDotfile", VELMAR_FIXTURE_HOME_DOTFILE,
                    traits(false, false, false, {".fixture-history", ".fixturerc"})},
        ProgramCase{"XdgFolders", VELMAR_FIXTURE_XDG_FOLDERS, traits(false, false, true)},
        // GLib's C++ binding, whose programs import the binding's names (gnome-system-monitor
        // imports Gtk::Application::run, not g_application_run).
        ProgramCase{"CxxGtkApplication", VELMAR_FIXTURE_BINDINGS_GTK_APPLICATION, traits(true, false, false)},
        ProgramCase{"CxxGioApplication", VELMAR_FIXTURE_BINDINGS_GIO_APPLICATION, traits(true, false, false)},
        ProgramCase{"CxxGioRegister", VELMAR_FIXTURE_BINDINGS_GIO_REGISTER, traits(true, false, false)},
        ProgramCase{"CxxSettingsWrite", VELMAR_FIXTURE_BINDINGS_SETTINGS, traits(false, true, true)},
        ProgramCase{"CxxUserDirs", VELMAR_FIXTURE_BINDINGS_USER_DIRS, traits(false, false, true)},
        ProgramCase{"PythonGioApplication",
                    "#!/usr/bin/python3\nfrom gi.repository import Gio\napp = Gio.Application(application_id='a.b.c')\n"
                    "settings = Gio.Settings.new('a.b.c')\nsettings.set_string('k', 'v')\n",
                    traits(true, true, true)},
        ProgramCase{"ShellScriptWithADotfile", "#!/bin/sh\nexec editor --rc \"$HOME/.editorrc\" \"${HOME}/.editor/\"\n",
                    traits(false, false, false, {".editor", ".editorrc"})},
        ProgramCase{"PythonReadingSettings",
                    "#!/usr/bin/python3\nfrom gi.repository import Gio\nprint(Gio.Settings.new('a.b').get_string('k'))\n",
                    traits(false, false, false)},
        ProgramCase{"Missing", "/nonexistent/program", traits(false, false, false)}),
    [](const auto& info) { return std::string(info.param.name); });

// A Python program's launcher that only imports its application: the modules it imports by
// their full name, beside it or in a folder it names, tell what it is.
struct PythonLauncherCase {
    const char* name;
    const char* launcher;  // "@" stands for the test's folder
    std::vector<std::pair<std::string, std::string>> modules;  // below the test's folder
    bool singleInstance;
    bool settings;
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
    const auto traits = readProgramTraits(program, TraitsDepth::imports);
    EXPECT_EQ(traits.singleInstanceThroughBus, GetParam().singleInstance);
    EXPECT_EQ(traits.usesDesktopSettings, GetParam().settings);
}

const std::string gtkApplication = "from gi.repository import Gtk\nclass App(Gtk.Application):\n    pass\n";

INSTANTIATE_TEST_SUITE_P(
    Launchers, PythonLauncherTest,
    ::testing::Values(
        PythonLauncherCase{"PackageBesideIt",
                           "#!/usr/bin/python3\nimport sys\nfrom myapp.application import App\nsys.exit(App().run())\n",
                           {{"bin/myapp/__init__.py", ""}, {"bin/myapp/application.py", gtkApplication}},
                           true, false},
        PythonLauncherCase{"ModuleOfThePackageImportedByName",
                           "#!/usr/bin/env python3\nfrom myapp import application\napplication.main()\n",
                           {{"bin/myapp/__init__.py", ""}, {"bin/myapp/application.py", gtkApplication}},
                           true, false},
        PythonLauncherCase{"FolderItAddsToItsPath",
                           "#!/usr/bin/python3\nimport sys\nsys.path.insert(1, '@/share/myapp')\nimport mymain as m\n"
                           "m.main()\n",
                           {{"share/myapp/mymain.py",
                             "from gi.repository import Gio\ns = Gio.Settings.new('a.b')\ns.set_boolean('k', True)\n"
                             "Gio.Application(application_id='a.b').run()\n"}},
                           true, true},
        // The introspection binding is every such program's: what it names is not the program's.
        PythonLauncherCase{"IntrospectionBinding", "#!/usr/bin/python3\nimport gi\nfrom gi.repository import Gtk\n",
                           {{"bin/gi/__init__.py", gtkApplication}, {"bin/gi/repository/__init__.py", gtkApplication}},
                           false, false},
        PythonLauncherCase{"RelativeImportAndCommentedOut",
                           "#!/usr/bin/python3\nfrom .myapp import application\n# import other\n",
                           {{"bin/myapp/application.py", gtkApplication}, {"bin/other.py", gtkApplication}}, false, false},
        // A shell script's words are no imports.
        PythonLauncherCase{"ShellScript", "#!/bin/sh\nimport other\n", {{"bin/other.py", gtkApplication}}, false,
                           false}),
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

std::string execOf(const fsys::path& program) { return "Exec=" + program.string() + " %U\n"; }

TEST(CloneIsolationTest, AProgramSingleInstanceThroughTheBusOrKeepingDesktopSettingsGetsABusOfItsOwn) {
    TemporaryFolder folder;
    struct Case {
        std::string entry;
        bool ownBus;
    };
    const fsys::path script = folder.path() / "main.py";
    writeTextFile(script, "from gi.repository import Gtk\nGtk.Application(application_id='a.b.c').run()\n");
    const Case cases[] = {
        {execOf(VELMAR_FIXTURE_SINGLE_INSTANCE), true},
        {execOf(VELMAR_FIXTURE_DESKTOP_SETTINGS), true},
        {execOf(VELMAR_FIXTURE_BINDINGS_GTK_APPLICATION), true},
        {execOf(VELMAR_FIXTURE_XDG_FOLDERS) + "DBusActivatable=true\n", true},
        // The interpreter is no program of its own: its script is.
        {"Exec=/usr/bin/python3 " + script.string() + "\n", true},
        {"Exec=env LANG=C " + std::string(VELMAR_FIXTURE_SINGLE_INSTANCE) + "\n", true},
        // The command a shell runs is the program, not the shell.
        {"Exec=sh -c \"exec " + std::string(VELMAR_FIXTURE_SINGLE_INSTANCE) + " --window\"\n", true},
        // A program that shows neither keeps the desktop's bus (the browsers keep their keyring,
        // and read the desktop's settings where they are).
        {execOf(VELMAR_FIXTURE_XDG_FOLDERS), false},
        {execOf(VELMAR_FIXTURE_DESKTOP_SETTINGS_READER), false},
        {"Exec=/nonexistent/program\n", false},
    };
    for (const auto& [entry, ownBus] : cases) {
        TemporaryFolder bundleFolder;
        auto bundle = generatedBundle(bundleFolder.path(), entry);
        EXPECT_EQ(cloneIsolationOf(bundle, TraitsDepth::imports, "").ownSessionBus, ownBus) << entry;
    }
}

TEST(CloneIsolationTest, WhatAClonesStillSharesIsTold) {
    TemporaryFolder folder;
    auto dotfiles = cloneIsolationOf(generatedBundle(folder.path() / "a", execOf(VELMAR_FIXTURE_HOME_DOTFILE)),
                                     TraitsDepth::everything, "");
    EXPECT_EQ(dotfiles.sharedHomeFiles, (std::vector<std::string>{".fixture-history", ".fixturerc"}));
    EXPECT_TRUE(dotfiles.usesNoXdgFolders);
    EXPECT_TRUE(dotfiles.sharesSomething());

    auto apart = cloneIsolationOf(generatedBundle(folder.path() / "b", execOf(VELMAR_FIXTURE_XDG_FOLDERS)),
                                  TraitsDepth::everything, "");
    EXPECT_FALSE(apart.sharesSomething());
    // Read for a start only, nothing is said of the folders.
    EXPECT_FALSE(cloneIsolationOf(generatedBundle(folder.path() / "c", execOf(VELMAR_FIXTURE_HOME_DOTFILE)),
                                  TraitsDepth::imports, "")
                     .usesNoXdgFolders);

    for (const char* system : {"flatpak", "snap"}) {
        auto sandboxed = cloneIsolationOf(
            generatedBundle(folder.path() / system, "Exec=/usr/bin/flatpak run org.velmar.Fixture\nDBusActivatable=true\n",
                            OwningPackage{system, "org.velmar.Fixture", "1.0"}),
            TraitsDepth::everything, "");
        ASSERT_TRUE(sandboxed.sandbox) << system;
        EXPECT_EQ(sandboxed.sandbox->system, system);
        EXPECT_FALSE(sandboxed.ownSessionBus) << "its data is the original's whatever its bus";
        EXPECT_TRUE(sandboxed.sharesSomething());
    }
}

TEST(CloneIsolationTest, ABundleNotMadeFromAnEntryIsToldByItsPrograms) {
    TemporaryFolder folder;
    auto bundle = folder.path() / "Own.app";
    fsys::create_directories(bundle / "Contents/MacOS");
    fsys::copy_file(VELMAR_FIXTURE_SINGLE_INSTANCE, bundle / "Contents/MacOS/Own");
    writeTextFile(bundle / "Contents/MacOS/helper.sh", "#!/bin/sh\ncat ~/.ownrc\n", 0755);
    auto isolation = cloneIsolationOf(bundle, TraitsDepth::everything, "");
    EXPECT_TRUE(isolation.ownSessionBus);
    EXPECT_EQ(isolation.sharedHomeFiles, std::vector<std::string>{".ownrc"});
}

// An entry's program is looked for on the PATH given, then in the standard folders.
TEST(CloneIsolationTest, AnEntrysProgramIsFoundOnThePath) {
    TemporaryFolder folder;
    fsys::create_directories(folder.path() / "bin");
    fsys::copy_file(VELMAR_FIXTURE_SINGLE_INSTANCE, folder.path() / "bin/velmar-fixture-app");
    auto bundle = generatedBundle(folder.path(), "Exec=velmar-fixture-app\n");
    EXPECT_TRUE(cloneIsolationOf(bundle, TraitsDepth::imports, (folder.path() / "bin").string()).ownSessionBus);
    EXPECT_FALSE(cloneIsolationOf(bundle, TraitsDepth::imports, "/nonexistent").ownSessionBus);
}

}  // namespace
}  // namespace velmar::desktop
