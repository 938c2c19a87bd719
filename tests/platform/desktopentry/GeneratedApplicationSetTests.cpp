// What belongs to each bundle made from a desktop entry: which processes are the program, and
// which folder names its leftovers go by, over a set of fixture applications such as a Debian
// desktop has them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "platform/desktopentry/GeneratedApplicationSet.h"
#include "platform/plist/PropertyList.h"
#include "tests/support/TestSupport.h"

namespace velmar::desktop {

void PrintTo(const LeftoverName& name, std::ostream* out) {
    *out << "{" << name.name << (name.isProductName ? ", product" : "");
    for (const auto& other : name.alsoClaimedBy) *out << ", claimed by " << other;
    *out << "}";
}

namespace {

namespace fsys = std::filesystem;
using process::ProcessClaim;
using process::ProcessEntry;
using Paths = std::vector<fsys::path>;

GeneratedApplicationRecord application(const std::string& name, const std::string& id, Paths programs,
                                       Paths packagePrograms, std::optional<std::string> programWord,
                                       std::string wmClass = {}, std::vector<std::string> productNames = {},
                                       std::optional<std::string> package = std::nullopt) {
    GeneratedBundleInfo info;
    if (package) info.package = OwningPackage{"dpkg", *package, "1"};
    info.desktopFileId = id + ".desktop";
    info.entryPath = "/usr/share/applications/" + id + ".desktop";
    info.contentHash = "00";
    info.programs = std::move(programs);
    info.packagePrograms = std::move(packagePrograms);
    info.productNames = std::move(productNames);
    GeneratedApplicationRecord record{"/Applications/" + name + ".app", name, std::move(info), std::move(wmClass),
                                      programWord};
    if (programWord) record.programStart = {*programWord};
    return record;
}

// The same with the entry's own arguments after its program ("gvim -f").
GeneratedApplicationRecord startedWith(GeneratedApplicationRecord record, std::vector<std::string> arguments) {
    record.programStart.insert(record.programStart.end(), arguments.begin(), arguments.end());
    return record;
}

GeneratedApplicationRecord jEdit() {
    auto record = application("jEdit", "jedit", {"/usr/share/jedit/jedit.sh", "/usr/bin/jedit"}, {}, "jedit", "jedit",
                              {"jedit", "jEdit"}, "jedit");
    record.info.programFiles = {"/usr/share/jedit/jedit.jar"};
    record.info.programFolders = {"/usr/share/jedit"};
    return record;
}

// A desktop of Debian's: the programs of the issue and the wrappers entries use.
GeneratedApplicationSet desktop() {
    return GeneratedApplicationSet({
        application("Chromium", "chromium", {"/usr/bin/chromium"},
                    {"/usr/lib/chromium/chromium", "/usr/lib/chromium/chrome_crashpad_handler"}, "/usr/bin/chromium",
                    "chromium", {"chromium", "Chromium"}),
        application("Geany", "geany", {"/usr/bin/geany"}, {}, "geany", {}, {"geany"}),
        // Vim and GVim, entries of two packages, run the one binary the alternatives give both.
        application("Vim", "vim", {"/usr/bin/vim.gtk3"}, {}, "vim", {}, {"vim", "Vim"}, "vim-common"),
        startedWith(application("GVim", "gvim", {"/usr/bin/vim.gtk3"}, {}, "gvim", {}, {}, "vim-gui-common"),
                    {"-f"}),
        application("ImageMagick", "display-im6.q16", {"/usr/bin/display-im6.q16"},
                    {"/usr/bin/convert-im6.q16", "/usr/bin/identify-im6.q16"}, "/usr/bin/display-im6.q16", {},
                    {"imagemagick", "ImageMagick"}),
        application("XTerm", "debian-xterm", {"/usr/bin/xterm"}, {"/usr/bin/resize"}, "xterm", "XTerm", {}, "xterm"),
        // Exec=sh -c "exec /opt/tool/bin/tool", Exec=python3 /usr/share/scripted/scripted.py,
        // Exec=/usr/bin/python3.11: the interpreter is never the program.
        application("Tool", "tool", {"/opt/tool/bin/tool"}, {}, "/opt/tool/bin/tool"),
        application("Scripted", "scripted", {"/usr/share/scripted/scripted.py"}, {}, "/usr/share/scripted/scripted.py"),
        application("Python", "python3.11", {}, {"/usr/bin/pydoc3.11"}, std::nullopt),
        // A web application of the browser: its program is the browser's.
        startedWith(application("Mail", "chromium-mail", {"/usr/bin/chromium"}, {}, "/usr/bin/chromium", "crx_mail"),
                    {"--app=https://mail.example"}),
        // The terminal's other entry: a script of its package that runs it by name.
        application("UXTerm", "debian-uxterm", {"/usr/bin/uxterm", "/usr/bin/xterm"}, {"/usr/bin/resize"}, "uxterm",
                    "UXTerm", {}, "xterm"),
        application("Htop", "htop", {"/usr/bin/htop"}, {}, "htop", {}, {}, "htop"),
        // A launcher script reached through a link, which execs the runtime with its jar.
        jEdit(),
        // Two entries of one package run one program.
        application("Mousepad", "org.xfce.mousepad", {"/usr/bin/mousepad"}, {}, "mousepad", {}, {}, "mousepad"),
        application("Text Editor Settings", "org.xfce.mousepad-settings", {"/usr/bin/mousepad"}, {}, "mousepad", {}, {},
                    "mousepad"),
        // An entry that runs a wrapper of its package, which runs the program of the package's
        // name.
        application("Remmina", "org.remmina.Remmina", {"/usr/bin/remmina-file-wrapper", "/usr/bin/remmina"}, {},
                    "remmina-file-wrapper", "org.remmina.Remmina", {"Remmina", "remmina"}, "remmina"),
        // Programs that spell their names several ways: a window class in another case than its
        // program, products spelled otherwise than the program, a product of the family its
        // program's name begins with.
        application("HexChat", "io.github.Hexchat", {"/usr/bin/hexchat"}, {}, "hexchat", "Hexchat", {"HexChat", "hexchat"},
                    "hexchat"),
        application("qBittorrent", "org.qbittorrent.qBittorrent", {"/usr/bin/qbittorrent"}, {}, "qbittorrent", "qbittorrent",
                    {"qBittorrent", "qbittorrent"}, "qbittorrent"),
        application("Transmission", "transmission-gtk", {"/usr/bin/transmission-gtk"}, {}, "transmission-gtk", {},
                    {"Transmission", "transmission"}, "transmission-gtk"),
    });
}

struct Running {
    std::vector<std::string> arguments;
    fsys::path executable;
    std::optional<std::string> startedBundle = std::nullopt;
    std::optional<std::string> configHome = std::nullopt;
    // What the start ran itself, not a process that one started in turn.
    bool isStartItself = false;
};

ProcessEntry processOf(const Running& running) {
    ProcessEntry entry;
    entry.pid = 4000;
    entry.effectiveUid = 1000;
    entry.arguments = running.arguments;
    entry.executable = running.executable;
    entry.workingFolder = fsys::path("/home/user/work");
    entry.startedBundle = running.startedBundle;
    entry.configHome = running.configHome;
    entry.isStartItself = running.isStartItself;
    return entry;
}

struct ClaimCase {
    const char* name;
    Running process;
    // The applications that claim it, and those that cannot tell it apart; the rest do not.
    std::vector<std::string> claimedBy;
    std::vector<std::string> undeterminedFor;
};

void PrintTo(const ClaimCase& c, std::ostream* out) { *out << c.name; }

class ProcessClaims : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(ProcessClaims, EachApplicationClaimsOnlyTheProcessesOfItsOwnProgram) {
    const auto& c = GetParam();
    const auto set = desktop();
    const auto process = processOf(c.process);
    for (const auto& application : set.applications()) {
        auto expected = std::ranges::find(c.claimedBy, application.displayName) != c.claimedBy.end() ? ProcessClaim::claimed
                        : std::ranges::find(c.undeterminedFor, application.displayName) != c.undeterminedFor.end()
                            ? ProcessClaim::undetermined
                            : ProcessClaim::notClaimed;
        EXPECT_EQ(set.claim(process, application.bundle), expected) << application.displayName;
    }
}

const std::string clone = "/home/user/Library/Application Support/Velmar/Clones/c0123456789abcdef";

INSTANTIATE_TEST_SUITE_P(
    Desktop, ProcessClaims,
    ::testing::Values(
        ClaimCase{"UsersShell", {{"sh", "-c", "sleep 100"}, "/usr/bin/dash"}, {}, {}},
        ClaimCase{"UsersPythonScript", {{"python3", "/home/user/work/report.py"}, "/usr/bin/python3.11"}, {}, {}},
        ClaimCase{"UsersPythonAlone", {{"python3"}, "/usr/bin/python3.11"}, {}, {}},
        // Started elsewhere, Vim's binary is the one's whose start it shows: the name it was run
        // by, then the entry's own arguments; run by its own name it cannot be told.
        ClaimCase{"VimInATerminal", {{"vim", "notes.txt"}, "/usr/bin/vim.gtk3"}, {"Vim"}, {}},
        ClaimCase{"GVimFromTheMenu", {{"gvim", "-f", "notes.txt"}, "/usr/bin/vim.gtk3"}, {"GVim"}, {}},
        ClaimCase{"GVimByItsPathWithoutItsOption", {{"/usr/bin/gvim", "notes.txt"}, "/usr/bin/vim.gtk3"}, {"GVim"}, {}},
        ClaimCase{"TheSharedBinaryByItsOwnName", {{"vim.gtk3", "notes.txt"}, "/usr/bin/vim.gtk3"}, {}, {"Vim", "GVim"}},
        ClaimCase{"AnImageMagickTool", {{"convert", "a.png", "b.jpg"}, "/usr/bin/convert-im6.q16"}, {}, {"ImageMagick"}},
        ClaimCase{"ImageMagicksDisplay", {{"display", "a.png"}, "/usr/bin/display-im6.q16"}, {"ImageMagick"}, {}},
        // The browser's start script is its web application's program too: the start that
        // ran it tells whose it is, else how it was run.
        ClaimCase{"ChromiumsStartScript", {{"/bin/sh", "/usr/bin/chromium"}, "/usr/bin/dash"}, {"Chromium"}, {}},
        ClaimCase{"TheWebApplicationsStartElsewhere",
                  {{"/bin/sh", "/usr/bin/chromium", "--app=https://mail.example"}, "/usr/bin/dash"}, {"Mail"}, {}},
        ClaimCase{"ChromiumsStartScriptFromItsBundle",
                  {{"/bin/sh", "/usr/bin/chromium"}, "/usr/bin/dash", "/Applications/Chromium.app"}, {"Chromium"}, {}},
        ClaimCase{"TheWebApplicationsStart",
                  {{"/bin/sh", "/usr/bin/chromium", "--app=https://mail.example"}, "/usr/bin/dash", "/Applications/Mail.app"},
                  {"Mail"}, {}},
        // The browser the start script became: one of its package's, not told apart unless
        // it comes of a start of the bundle.
        ClaimCase{"ChromiumStartedElsewhere", {{"/usr/lib/chromium/chromium"}, "/usr/lib/chromium/chromium"}, {},
                  {"Chromium"}},
        ClaimCase{"ChromiumStartedByItsBundle",
                  {{"/usr/lib/chromium/chromium", "--type=renderer"}, "/usr/lib/chromium/chromium",
                   "/Applications/Chromium.app"},
                  {"Chromium"}, {}},
        // A link opened from the editor starts the browser with the editor's start in its
        // environment: the browser is not the editor's.
        ClaimCase{"BrowserOpenedFromTheEditor",
                  {{"/usr/lib/chromium/chromium"}, "/usr/lib/chromium/chromium", "/Applications/Geany.app"}, {},
                  {"Chromium"}},
        // What the user runs from the editor is the user's: its build, a script.
        ClaimCase{"TheEditorsBuild", {{"make"}, "/usr/bin/make", "/Applications/Geany.app"}, {}, {}},
        ClaimCase{"ScriptRunFromTheEditor",
                  {{"python3", "report.py"}, "/usr/bin/python3.11", "/Applications/Geany.app"}, {}, {}},
        // Vim's start: the terminal it runs in is the terminal's program, vim is Vim's.
        ClaimCase{"TheTerminalVimsBundleStarted",
                  {{"xterm", "-e", "vim"}, "/usr/bin/xterm", "/Applications/Vim.app", std::nullopt, true},
                  {"XTerm", "UXTerm"}, {}},
        ClaimCase{"VimInTheTerminalItsBundleStarted", {{"vim"}, "/usr/bin/vim.gtk3", "/Applications/Vim.app"}, {"Vim"},
                  {}},
        ClaimCase{"TheShellOfAShellEntrysStart",
                  {{"sh", "-c", "exec /opt/tool/bin/tool"}, "/usr/bin/dash", "/Applications/Tool.app", std::nullopt, true},
                  {"Tool"}, {}},
        ClaimCase{"TheShellEntrysCommand", {{"/opt/tool/bin/tool"}, "/opt/tool/bin/tool"}, {"Tool"}, {}},
        ClaimCase{"TheScriptEntrysScript", {{"python3", "/usr/share/scripted/scripted.py"}, "/usr/bin/python3.11"},
                  {"Scripted"}, {}},
        ClaimCase{"ThePythonEntrysStart",
                  {{"python3.11"}, "/usr/bin/python3.11", "/Applications/Python.app", std::nullopt, true}, {"Python"}, {}},
        ClaimCase{"TheRunnerBeforeItsExec", {{"geany"}, "/Applications/Geany.app/Contents/MacOS/geany"}, {"Geany"}, {}},
        ClaimCase{"AClonesBrowser",
                  {{"/usr/bin/chromium"}, "/usr/lib/chromium/chromium", "/Applications/Chromium.app",
                   clone + "/UserData/.config"},
                  {}, {}},
        // A terminal's start: the terminal is the program of both entries of its package; the
        // shell in it and what the user started there (a tmux server, a nohup or setsid job)
        // are the user's, and so is the user's htop in it, which is htop's.
        ClaimCase{"TheTerminalItsEntryStarted",
                  {{"xterm"}, "/usr/bin/xterm", "/Applications/XTerm.app", std::nullopt, true}, {"XTerm", "UXTerm"}, {}},
        ClaimCase{"TheShellInTheTerminal", {{"bash"}, "/usr/bin/bash", "/Applications/XTerm.app"}, {}, {}},
        ClaimCase{"ATmuxServerStartedInTheTerminal",
                  {{"tmux", "new-session", "-d", "-s", "work"}, "/usr/bin/tmux", "/Applications/XTerm.app"}, {}, {}},
        ClaimCase{"ANohupJobOfTheTerminal", {{"sleep", "1000"}, "/usr/bin/sleep", "/Applications/XTerm.app"}, {}, {}},
        ClaimCase{"ASetsidScriptOfTheTerminal",
                  {{"python3", "/home/user/job.py"}, "/usr/bin/python3.11", "/Applications/XTerm.app"}, {}, {}},
        ClaimCase{"TheUsersHtopInTheTerminal", {{"htop"}, "/usr/bin/htop", "/Applications/XTerm.app"}, {"Htop"}, {}},
        ClaimCase{"TheTerminalsOwnHelperRunInIt", {{"resize"}, "/usr/bin/resize", "/Applications/XTerm.app"},
                  {"XTerm", "UXTerm"}, {}},
        ClaimCase{"HtopItsEntryStarted", {{"htop"}, "/usr/bin/htop", "/Applications/Htop.app"}, {"Htop"}, {}},
        ClaimCase{"TheTerminalHtopsEntryOpened",
                  {{"xterm", "-e", "htop"}, "/usr/bin/xterm", "/Applications/Htop.app", std::nullopt, true},
                  {"XTerm", "UXTerm"}, {}},
        // The other entry's script runs the terminal by name: started from either, it is both's.
        ClaimCase{"TheTerminalUXTermsScriptBecame",
                  {{"xterm", "-class", "UXTerm", "-u8"}, "/usr/bin/xterm", "/Applications/UXTerm.app", std::nullopt, true},
                  {"XTerm", "UXTerm"}, {}},
        // A launcher script behind a link: run through the link, or become the runtime it
        // execs, started anywhere; a file of its folder it does not name may be it.
        ClaimCase{"JEditsScriptRunThroughItsLink", {{"/bin/sh", "/usr/bin/jedit"}, "/usr/bin/dash"}, {"jEdit"}, {}},
        ClaimCase{"TheRuntimeJEditsScriptBecame",
                  {{"/usr/lib/jvm/java-17-openjdk-amd64/bin/java", "-classpath", "/usr/share/jedit/jedit.jar",
                    "org.gjt.sp.jedit.jEdit"},
                   "/usr/lib/jvm/java-17-openjdk-amd64/bin/java"},
                  {"jEdit"}, {}},
        ClaimCase{"TheRuntimeWithJEditsJarInAList",
                  {{"java", "-cp", "/usr/share/jedit/jars/a.jar:/usr/share/jedit/jedit.jar", "org.gjt.sp.jedit.jEdit"},
                   "/usr/lib/jvm/java-17-openjdk-amd64/bin/java"},
                  {"jEdit"}, {}},
        ClaimCase{"TheRuntimeItsBundleStarted",
                  {{"java", "-Xmx512M", "org.gjt.sp.jedit.jEdit"}, "/usr/lib/jvm/java-17-openjdk-amd64/bin/java",
                   "/Applications/jEdit.app", std::nullopt, true},
                  {"jEdit"}, {}},
        ClaimCase{"AnotherJarOfJEditsFolder",
                  {{"java", "-jar", "/usr/share/jedit/jars/QuickNotepad.jar"}, "/usr/lib/jvm/java-17-openjdk-amd64/bin/java"},
                  {}, {"jEdit"}},
        ClaimCase{"TheUsersOwnJava",
                  {{"java", "-jar", "/home/user/tool.jar"}, "/usr/lib/jvm/java-17-openjdk-amd64/bin/java"}, {}, {}},
        // Two entries of one package: its program, however started, is each one's.
        ClaimCase{"MousepadStartedElsewhere", {{"mousepad", "notes.txt"}, "/usr/bin/mousepad"},
                  {"Mousepad", "Text Editor Settings"}, {}},
        ClaimCase{"MousepadsSettingsFromTheirEntry",
                  {{"mousepad", "--preferences"}, "/usr/bin/mousepad", "/Applications/Text Editor Settings.app",
                   std::nullopt, true},
                  {"Mousepad", "Text Editor Settings"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// What a launcher script starts rather than becomes (Freeplane's script runs java and waits):
// naming a file of the program's own folder, it is the program when the script itself started
// it, wherever the script was started from; started by anything else it may be the program.
TEST(ProcessClaims, WhatItsLauncherScriptStartsIsTheProgram) {
    const auto set = desktop();
    const fsys::path jEditBundle = "/Applications/jEdit.app";
    auto script = processOf({{"/bin/sh", "/usr/bin/jedit"}, "/usr/bin/dash"});
    script.pid = 4001;
    auto shell = processOf({{"bash"}, "/usr/bin/bash"});
    shell.pid = 4002;
    auto runtime = [](pid_t parent, std::optional<std::string> startedBundle = std::nullopt) {
        auto entry = processOf({{"java", "-Djedit.home=/usr/share/jedit", "-jar", "/usr/share/jedit/jars/launcher.jar"},
                                "/usr/lib/jvm/java-17-openjdk-amd64/bin/java", startedBundle});
        entry.pid = 4010;
        entry.parentPid = parent;
        return entry;
    };
    const std::vector<ProcessEntry> listing{script, shell, runtime(4001), runtime(4002)};
    EXPECT_EQ(set.claim(runtime(4001), jEditBundle, listing), ProcessClaim::claimed);
    EXPECT_EQ(set.claim(runtime(4001, "/Applications/jEdit.app"), jEditBundle, listing), ProcessClaim::claimed);
    EXPECT_EQ(set.claim(runtime(4001), "/Applications/Geany.app", listing), ProcessClaim::notClaimed);
    // Without its parent known, or started by the user's shell, it cannot be told.
    EXPECT_EQ(set.claim(runtime(4001), jEditBundle), ProcessClaim::undetermined);
    EXPECT_EQ(set.claim(runtime(4002), jEditBundle, listing), ProcessClaim::undetermined);
    // A file elsewhere it names is nothing of the program's.
    auto notepad = processOf({{"java", "-jar", "/home/user/notepad.jar"}, "/usr/lib/jvm/java-17-openjdk-amd64/bin/java"});
    notepad.parentPid = 4001;
    EXPECT_EQ(set.claim(notepad, jEditBundle, listing), ProcessClaim::notClaimed);
}

TEST(ProcessClaims, AClonesProcessIsTheClonesAlone) {
    const auto set = desktop();
    auto process = processOf({{"geany"}, "/usr/bin/geany", clone + "/Clone.app", clone + "/UserData/.config"});
    EXPECT_EQ(set.claim(process, clone + "/Clone.app"), ProcessClaim::claimed);
    EXPECT_EQ(set.claim(process, "/Applications/Geany.app"), ProcessClaim::notClaimed);
}

TEST(LeftoverNames, ComeFromTheEntryAndItsProgramAndAreSelectedOnlyWhereNoOtherEntryClaimsThem) {
    const auto set = desktop();
    struct Case {
        const char* application;
        std::vector<LeftoverName> names;
    } cases[] = {
        {"Geany", {{"geany", false, {}}}},
        // Each spelling once, the entry's and the program's before the product's; a product's
        // spelling of one of those is the program's own, another the product's only.
        {"Vim", {{"vim", false, {}}, {"Vim", false, {}}}},
        {"ImageMagick", {{"display-im6.q16", false, {}}, {"imagemagick", true, {}}, {"ImageMagick", true, {}}}},
        {"HexChat", {{"io.github.Hexchat", false, {}}, {"Hexchat", false, {}}, {"hexchat", false, {}}, {"HexChat", false, {}}}},
        {"qBittorrent",
         {{"org.qbittorrent.qBittorrent", false, {}}, {"qbittorrent", false, {}}, {"qBittorrent", false, {}}}},
        {"Transmission", {{"transmission-gtk", false, {}}, {"Transmission", false, {}}, {"transmission", false, {}}}},
        // The browser's names are its web application's program name too.
        {"Chromium", {{"chromium", false, {"Mail"}}, {"Chromium", false, {"Mail"}}}},
        {"Mail", {{"chromium-mail", false, {}}, {"crx_mail", false, {}}, {"chromium", false, {"Chromium"}}}},
        {"XTerm", {{"debian-xterm", false, {}}, {"XTerm", false, {}}, {"xterm", false, {}}}},
        // Shared with the other entry of its package only, which goes with it.
        {"Mousepad", {{"org.xfce.mousepad", false, {}}, {"mousepad", false, {}}}},
        {"Text Editor Settings", {{"org.xfce.mousepad-settings", false, {}}, {"mousepad", false, {}}}},
        // No interpreter's name: the Python entry's id is one.
        {"Python", {}},
        {"Scripted", {{"scripted", false, {}}, {"scripted.py", false, {}}}},
        // The program its wrapper runs goes by its package's name, its product's name spelt so.
        {"Remmina",
         {{"org.remmina.Remmina", false, {}}, {"remmina-file-wrapper", false, {}}, {"remmina", false, {}}, {"Remmina", false, {}}}},
    };
    for (const auto& c : cases) {
        auto names = set.leftoverNames("/Applications/" + std::string(c.application) + ".app");
        EXPECT_EQ(names, c.names) << c.application;
    }
    EXPECT_TRUE(set.leftoverNames("/Applications/Other.app").empty());
}

TEST(LeftoverNames, AFolderGoesByANameAsItIsSpeltOrOnlyInAnotherCase) {
    EXPECT_EQ(nameMatchOf("pluma", "pluma"), NameMatch::asSpelled);
    EXPECT_EQ(nameMatchOf("Pluma", "pluma"), NameMatch::otherCase);
    EXPECT_EQ(nameMatchOf("pluma-old", "pluma"), NameMatch::none);
}

// The bundles of the folder as the sync writes them: root's alone, with the generated key.
class GeneratedApplicationFolder : public ::testing::Test {
protected:
    fsys::path plant(const std::string& name, const plist::Dictionary& key, const std::string& entry, uid_t owner = 0) {
        const auto bundle = root.path() / "Applications" / (name + ".app");
        plist::Dictionary info{{"CFBundleName", name}, {"CFBundleIdentifier", "desktop." + name}};
        info.emplace(generatedBundleKey, key);
        auto xml = plist::toXml(info);
        velmar::testing::writeTextFile(bundle / "Contents/Info.plist", xml ? *xml : std::string());
        velmar::testing::writeTextFile(bundle / generatedEntryFile, entry);
        EXPECT_EQ(::chown(bundle.c_str(), owner, owner), 0);
        return bundle;
    }
    velmar::testing::TemporaryRoot root;
};

TEST_F(GeneratedApplicationFolder, ReadsTheSyncsBundlesAndAnOlderBundlesProgramsClaimNothing) {
    GeneratedBundleInfo current;
    current.desktopFileId = "geany.desktop";
    current.entryPath = "/usr/share/applications/geany.desktop";
    current.contentHash = "00ff";
    current.programs = {"/usr/bin/geany"};
    current.packagePrograms = {"/usr/bin/geany-helper"};
    current.package = OwningPackage{"dpkg", "geany", "1.38"};
    current.programPackage = OwningPackage{"dpkg", "geany-core", "1.38"};
    current.productNames = {"Geany"};
    plant("Geany", *current.toPropertyList().as<plist::Dictionary>(),
          "[Desktop Entry]\nType=Application\nName=Geany\nExec=geany --new-instance %F\nStartupWMClass=Geany-Window\n"
          "MimeType=text/plain;text/x-chdr;\n");
    // Written before the programs were told apart: the entry's program, its interpreter and
    // the package's executables all in one list.
    plant("Old", plist::Dictionary{{"DesktopFileID", "old.desktop"}, {"ContentHash", "11"},
                                   {"Programs", plist::Array{"/usr/bin/python3.11", "/usr/bin/old", "/usr/bin/old-tool"}}},
          "[Desktop Entry]\nType=Application\nName=Old\nExec=python3 /usr/bin/old\n");
    plant("Users", *current.toPropertyList().as<plist::Dictionary>(), "[Desktop Entry]\n", 4242);

    auto set = GeneratedApplicationSet::readFolder(root.path() / "Applications");
    ASSERT_EQ(set.applications().size(), 2u);
    const auto* geany = set.find(fsys::canonical(root.path() / "Applications/Geany.app"));
    ASSERT_TRUE(geany);
    EXPECT_EQ(geany->info, current);
    EXPECT_EQ(geany->displayName, "Geany");
    EXPECT_EQ(geany->startupWMClass, "Geany-Window");
    EXPECT_EQ(geany->programWord, "geany");
    EXPECT_EQ(geany->programStart, (std::vector<std::string>{"geany", "--new-instance"}));
    EXPECT_EQ(geany->mimeTypes, (std::vector<std::string>{"text/plain", "text/x-chdr"}));

    const auto* old = set.find(fsys::canonical(root.path() / "Applications/Old.app"));
    ASSERT_TRUE(old);
    EXPECT_TRUE(old->info.programs.empty());
    EXPECT_EQ(old->info.packagePrograms, (Paths{"/usr/bin/old", "/usr/bin/old-tool"}));
    EXPECT_EQ(set.claim(processOf({{"python3", "/home/user/x.py"}, "/usr/bin/python3.11"}), old->bundle),
              ProcessClaim::notClaimed);
    EXPECT_EQ(set.claim(processOf({{"old-tool"}, "/usr/bin/old-tool"}), old->bundle), ProcessClaim::undetermined);
}

}  // namespace
}  // namespace velmar::desktop
