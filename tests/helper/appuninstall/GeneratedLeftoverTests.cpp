// Which leftovers an uninstall of a bundle made from a desktop entry proposes, and which it
// selects, on a desktop of several such bundles whose names and programs meet: decoys of the
// other programs, the user's autostart entries, a browser and its web application, a product
// named otherwise than its entry.
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <tuple>

#include "platform/desktopentry/GeneratedBundleInfo.h"
#include "tests/helper/appuninstall/UninstallTestSupport.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using velmar::testing::writeTextFile;

constexpr uid_t ownerUID = 4242;
constexpr gid_t ownerGID = 4343;

struct FixtureApplication {
    std::string name;
    std::string id;          // desktop file id without ".desktop"
    std::string identifier;  // CFBundleIdentifier
    std::string entryLines;  // after [Desktop Entry]
    std::vector<fsys::path> programs;
    std::vector<std::string> productNames;
    std::string package = {};  // the entry's package: its id when empty
};

// Chromium, its web application, L3afpad and an entry that runs it too, ImageMagick's viewer,
// an entry of a shell command, Geany.
const std::vector<FixtureApplication> applications{
    {"Chromium", "chromium", "org.chromium.chromium",
     "Exec=/usr/bin/chromium %U\nStartupWMClass=chromium\n", {"/usr/bin/chromium"}, {"chromium", "Chromium"}},
    {"Mail", "chromium-mail", "desktop.chromium-mail", "Exec=chromium --app=https://mail.example\nStartupWMClass=crx_mail\n",
     {"/usr/bin/chromium"}, {}},
    {"L3afpad", "l3afpad", "desktop.l3afpad", "Exec=l3afpad %f\n", {"/usr/bin/l3afpad"}, {"l3afpad"}},
    {"Quick Note", "quicknote", "desktop.quicknote", "Exec=l3afpad --new\n", {"/usr/bin/l3afpad"}, {}},
    {"ImageMagick", "display-im6.q16", "desktop.display-im6.q16", "Exec=/usr/bin/display-im6.q16 -nostdin %F\n",
     {"/usr/bin/display-im6.q16"}, {"ImageMagick", "imagemagick"}},
    {"Tool", "tool", "desktop.tool", "Exec=sh -c \"exec /opt/tool/bin/tool --window\"\n", {"/opt/tool/bin/tool"}, {"tool"}},
    {"Geany", "geany", "desktop.geany", "Exec=geany %F\n", {"/usr/bin/geany"}, {"geany"}},
    // A launcher script through a link, keeping its folder in the home itself.
    {"jEdit", "jedit", "desktop.jedit", "Exec=jedit %U\nStartupWMClass=jedit\n",
     {"/usr/share/jedit/jedit.sh", "/usr/bin/jedit"}, {"jedit", "jEdit"}},
    // A browser keeping its profiles under its maker's name.
    {"Firefox ESR", "firefox-esr", "desktop.firefox-esr",
     "Exec=/usr/lib/firefox-esr/firefox-esr %u\nCategories=Network;WebBrowser;\nStartupWMClass=firefox-esr\n",
     {"/usr/lib/firefox-esr/firefox-esr"}, {}},
    {"Vim", "vim", "desktop.vim", "Exec=vim %F\nTerminal=true\n", {"/usr/bin/vim.basic"}, {}},
    // Two entries of one package.
    {"Mousepad", "org.xfce.mousepad", "desktop.mousepad", "Exec=mousepad %U\n", {"/usr/bin/mousepad"}, {}, "mousepad"},
    {"Text Editor Settings", "org.xfce.mousepad-settings", "desktop.mousepad-settings", "Exec=mousepad --preferences\n",
     {"/usr/bin/mousepad"}, {}, "mousepad"},
};

// kind, path below the home, selected, the applications it is shared with
using Listed = std::tuple<std::string, std::string, bool, std::vector<std::string>>;

struct LeftoverCase {
    const char* application;
    std::set<Listed> listed;
};

void PrintTo(const LeftoverCase& c, std::ostream* out) { *out << c.application; }

class GeneratedLeftovers : public ::testing::TestWithParam<LeftoverCase> {
protected:
    void SetUp() override {
        fixture_.configuration.systemPaths = fixture_.root().systemPaths();
        fixture_.rebuild();
        for (const auto& application : applications) plantGenerated(application);
        // What the programs left, and the decoys of other programs.
        for (const char* relative :
             {".config/chromium", ".cache/chromium", ".config/l3afpad", ".config/display-im6.q16", ".config/ImageMagick",
              ".cache/ImageMagick", ".config/tool", ".local/share/tool", ".config/geany", ".config/crx_mail",
              ".config/sh", ".config/python3", ".config/org.chromium.chromium", ".config/ImageMagick-7", ".jedit",
              ".mozilla", ".cache/mozilla", ".config/mozilla", ".config/mousepad", ".ssh", ".geany-old", ".cache/firefox-esr", ".vim"})
            plant(relative);
        for (const char* file : {".bashrc", ".viminfo", ".vimrc"}) plant(file, false);
        // The user's autostart entries: one runs a shell command, one the tool through a shell,
        // one the text editor, one the browser's web application.
        plant(".config/autostart/background.desktop", false,
              "[Desktop Entry]\nType=Application\nName=Background\nExec=sh -c \"xsetroot -solid black\"\n");
        plant(".config/autostart/tool-tray.desktop", false,
              "[Desktop Entry]\nType=Application\nName=Tool tray\nExec=sh -c \"/opt/tool/bin/tool --tray\"\n");
        plant(".config/autostart/notes.desktop", false, "[Desktop Entry]\nType=Application\nName=Notes\nExec=l3afpad\n");
        plant(".config/autostart/python.desktop", false,
              "[Desktop Entry]\nType=Application\nName=Py\nExec=python3 /home/user/bin/start.py\n");
        plant(".config/autostart/editor.desktop", false, "[Desktop Entry]\nType=Application\nName=Ed\nExec=mousepad\n");
    }

    void plantGenerated(const FixtureApplication& application) {
        const auto bundle = fixture_.applications() / (application.name + ".app");
        desktop::GeneratedBundleInfo info;
        info.desktopFileId = application.id + ".desktop";
        info.entryPath = "/usr/share/applications/" + info.desktopFileId;
        info.contentHash = "00ff";
        info.programs = application.programs;
        info.package =
            desktop::OwningPackage{"dpkg", application.package.empty() ? application.id : application.package, "1.0"};
        info.productNames = application.productNames;
        plist::Dictionary dictionary{{"CFBundlePackageType", "APPL"}, {"CFBundleIdentifier", application.identifier},
                                     {"CFBundleName", application.name}, {"CFBundleExecutable", "run"},
                                     {"CFBundleShortVersionString", "1.0"}};
        dictionary.emplace(desktop::generatedBundleKey, info.toPropertyList());
        testing::writeInfoPlist(bundle / "Contents/Info.plist", dictionary);
        writeTextFile(bundle / "Contents/MacOS/run", "#!/bin/sh\n", 0755);
        writeTextFile(bundle / desktop::generatedEntryFile,
                      "[Desktop Entry]\nType=Application\nName=" + application.name + "\n" + application.entryLines);
    }

    void plant(const std::string& relative, bool folder = true, const std::string& text = "data") {
        const auto path = fixture_.home() / relative;
        writeTextFile(folder ? path / "inside" : path, text);
        velmar::testing::chownTree(path, ownerUID, ownerGID);
        for (auto step = path.parent_path(); step != fixture_.home(); step = step.parent_path())
            ASSERT_EQ(::lchown(step.c_str(), ownerUID, ownerGID), 0);
    }

    // Each proposed leftover: its kind, its path below the home, whether selected, and who else may claim it.
    std::set<Listed> leftoversOf(const protocol::InspectApplicationUninstallResponse& response) const {
        std::set<Listed> listed;
        for (const auto& item : response.items)
            if (item.kind != protocol::ApplicationUninstallItemKind::application)
                listed.insert({std::string(protocol::wireName(item.kind)),
                               fsys::path(item.path).lexically_relative(fixture_.home()).string(), item.isSelectedByDefault,
                               item.sharedWith});
        return listed;
    }

    testing::UninstallFixture fixture_{ownerUID, ownerGID};
};

TEST_P(GeneratedLeftovers, AreProposedByTheNamesOfTheirOwnAndSelectedOnlyWhereNoOtherApplicationClaimsThem) {
    const auto& c = GetParam();
    const auto& application = *std::ranges::find(applications, std::string(c.application), &FixtureApplication::name);
    auto response = fixture_.engine().inspect((fixture_.applications() / (application.name + ".app")).string(),
                                              application.identifier, false, [] { return false; });
    ASSERT_TRUE(response) << response.error().displayText();
    EXPECT_EQ(leftoversOf(*response), c.listed);
}

// What the program's files name in the home, as the caller read them: offered, never selected
// (a ~/.vimrc is the user's own writing), and only entries right in the home.
TEST_F(GeneratedLeftovers, TheHomeFilesItsProgramNamesAreOfferedOnly) {
    auto response = fixture_.engine().inspect((fixture_.applications() / "Vim.app").string(), "desktop.vim", false,
                                              [] { return false; },
                                              {".viminfo", ".vimrc", ".config", "../.ssh", ".ssh/id_rsa", "bashrc"});
    ASSERT_TRUE(response) << response.error().displayText();
    EXPECT_EQ(leftoversOf(*response), (std::set<Listed>{{"applicationSupport", ".vim", true, {}},
                                        {"preference", ".viminfo", false, {}},
                                        {"preference", ".vimrc", false, {}}}));
}

TEST_F(GeneratedLeftovers, ABrowsersProfilesAreItsAccountData) {
    auto response = fixture_.engine().inspect((fixture_.applications() / "Firefox ESR.app").string(),
                                              "desktop.firefox-esr", false, [] { return false; });
    ASSERT_TRUE(response) << response.error().displayText();
    for (const auto& item : response->items) {
        if (item.kind == protocol::ApplicationUninstallItemKind::application) continue;
        EXPECT_EQ(item.risk, protocol::ApplicationUninstallItemRisk::accountData) << item.path;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Desktop, GeneratedLeftovers,
    ::testing::Values(
        // A browser's profile is account data, never selected; its identifier's folder is its own.
        LeftoverCase{"Chromium",
                     {{"chromeData", ".config/chromium", false, {}},
                      {"chromeData", ".cache/chromium", false, {}},
                      {"preference", ".config/org.chromium.chromium", true, {}}}},
        // The web application runs the browser: the browser's folder is offered, not selected,
        // and the user's entry of the browser it might have meant is left alone.
        LeftoverCase{"Mail",
                     {{"preference", ".config/chromium", false, {"Chromium"}},
                      {"cache", ".cache/chromium", false, {"Chromium"}},
                      {"preference", ".config/crx_mail", true, {}}}},
        // Two entries run the text editor: its folder and the autostart entry that starts it
        // are both theirs to claim.
        LeftoverCase{"L3afpad",
                     {{"preference", ".config/l3afpad", false, {"Quick Note"}},
                      {"preference", ".config/autostart/notes.desktop", false, {"Quick Note"}}}},
        LeftoverCase{"Quick Note",
                     {{"preference", ".config/l3afpad", false, {"L3afpad"}},
                      {"preference", ".config/autostart/notes.desktop", false, {"L3afpad"}}}},
        // The product's folder, named otherwise than its entry, is offered only.
        LeftoverCase{"ImageMagick",
                     {{"preference", ".config/display-im6.q16", true, {}},
                      {"preference", ".config/ImageMagick", false, {}},
                      {"cache", ".cache/ImageMagick", false, {}}}},
        // The shell command's program, never the shell: its autostart entry that runs it
        // through a shell too, not the one that runs another command.
        LeftoverCase{"Tool",
                     {{"preference", ".config/tool", true, {}},
                      {"applicationSupport", ".local/share/tool", true, {}},
                      {"preference", ".config/autostart/tool-tray.desktop", true, {}}}},
        LeftoverCase{"Geany", {{"preference", ".config/geany", true, {}}}},
        // The folder it keeps in the home itself, by its name; the user's own dot-files never.
        LeftoverCase{"jEdit", {{"applicationSupport", ".jedit", true, {}}}},
        // A browser's profiles and their cache, under its maker's name: its accounts, offered only.
        LeftoverCase{"Firefox ESR",
                     {{"applicationSupport", ".mozilla", false, {}},
                      {"applicationSupport", ".config/mozilla", false, {}},
                      {"cache", ".cache/mozilla", false, {}},
                      {"cache", ".cache/firefox-esr", false, {}}}},
        // The entries of one package go together: what both go by is selected, for either.
        LeftoverCase{"Mousepad",
                     {{"preference", ".config/mousepad", true, {}},
                      {"preference", ".config/autostart/editor.desktop", true, {}}}},
        LeftoverCase{"Text Editor Settings",
                     {{"preference", ".config/mousepad", true, {}},
                      {"preference", ".config/autostart/editor.desktop", true, {}}}}),
    [](const auto& info) {
        std::string name = info.param.application;
        std::erase(name, ' ');
        return name;
    });

}  // namespace
}  // namespace velmar::helper
