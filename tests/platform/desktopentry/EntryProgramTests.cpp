// The program an entry runs as the application, told from its Exec line.
#include <gtest/gtest.h>

#include "platform/desktopentry/EntryProgram.h"
#include "platform/desktopentry/ExecLine.h"
#include "tests/support/TestSupport.h"

namespace velmar::desktop {
namespace {

namespace fsys = std::filesystem;

TEST(EntryProgram, IsThePlainProgramOrTheCommandOrScriptBehindAWrapperWithTheEntrysOwnArguments) {
    using Command = std::vector<std::string>;
    struct Case {
        const char* exec;  // the Exec value, escapes undone
        std::optional<Command> command;  // the program's word, then the entry's own arguments
    } cases[] = {
        {"/usr/bin/chromium %U", Command{"/usr/bin/chromium"}},
        {"vim %F", Command{"vim"}},
        {"gvim -f %F", Command{"gvim", "-f"}},
        {"/usr/bin/display-im6.q16 -nostdin %F", Command{"/usr/bin/display-im6.q16", "-nostdin"}},
        {"env GDK_BACKEND=x11 -u LANG geany %F", Command{"geany"}},
        // The command a shell runs, past "exec" and assignments; its script.
        {R"(sh -c "exec l3afpad --new")", Command{"l3afpad", "--new"}},
        {R"(bash -c "GTK_THEME=Adwaita:dark /opt/tool/bin/tool")", Command{"/opt/tool/bin/tool"}},
        {R"(/bin/sh -ec "'/opt/My Tool/run' --x")", Command{"/opt/My Tool/run", "--x"}},
        {"sh /usr/share/tool/start.sh --window", Command{"/usr/share/tool/start.sh", "--window"}},
        // The script an interpreter runs, past its options; an interpreter in a shell, too.
        {"python3 -u -W ignore /usr/share/scripted/scripted.py %f", Command{"/usr/share/scripted/scripted.py"}},
        {R"(sh -c "python3 /usr/share/scripted/scripted.py")", Command{"/usr/share/scripted/scripted.py"}},
        {"/usr/bin/env perl -w tool.pl", Command{"tool.pl"}},
        // A shell line whose every command runs one program: Emacs' client, started with the
        // arguments all its starts get (a parameter's value is the launch's); its mail entry.
        {R"(sh -c "if [ -n \"\$*\" ]; then exec emacsclient --alternate-editor= --display=\"\$DISPLAY\" \"\$@\"; else exec emacsclient --alternate-editor= --create-frame; fi" sh %F)",
         Command{"emacsclient", "--alternate-editor="}},
        {R"(bash -c "u=\${1//\\\\/\\\\\\\\}; u=\${u//\\\"/\\\\\\\"}; exec emacsclient --alternate-editor= --create-frame --eval \"(message-mailto \\\"\$u\\\")\"" bash %u)",
         Command{"emacsclient", "--alternate-editor=", "--create-frame", "--eval"}},
        {R"(sh -c "sleep 2; test -x /usr/bin/tool && exec /usr/bin/tool --tray 2>/dev/null")",
         Command{"/usr/bin/tool", "--tray"}},
        {R"(sh -c "{ tool --a; } || tool --b")", Command{"tool"}},
        // Past the launchers that only change how it runs; Flatpak's application by its id.
        {"nice -n 10 ionice -c 3 tool --batch", Command{"tool", "--batch"}},
        {"setsid -f env A=1 timeout -s KILL 5m tool", Command{"tool"}},
        {"/usr/bin/flatpak run --branch=stable --command=gimp-2.10 org.gimp.GIMP @@u %U @@", Command{"org.gimp.GIMP"}},
        // What cannot be told names nothing, never the interpreter.
        {"/usr/bin/python3.11", std::nullopt},
        {"python3 -m http.server", std::nullopt},
        {R"(sh -c "cd /opt/tool && ./run")", std::nullopt},
        {R"(sh -c "tool | tee log")", std::nullopt},
        {R"(sh -c "if pgrep tool; then tool-remote; else tool; fi")", std::nullopt},
        {R"(sh -c "for f in a b; do tool \"$f\"; done")", std::nullopt},
        {R"(sh -c "exec \"$TOOL\" --x")", std::nullopt},
        {R"x(sh -c "(tool)")x", std::nullopt},
        {"nice -n 10", std::nullopt},
        {"flatpak update", std::nullopt},
        {R"(sh -c "$HOME/bin/tool")", std::nullopt},
        {R"(sh -c "exec \"$(which tool)\"")", std::nullopt},
        {R"(sh -c "tool `date`")", std::nullopt},
        {"sh -c", std::nullopt},
        {"env A=1", std::nullopt},
    };
    for (const auto& c : cases) {
        auto words = splitExecLine(c.exec);
        ASSERT_TRUE(words) << c.exec;
        EXPECT_EQ(entryOwnProgramCommand(*words), c.command) << c.exec;
        EXPECT_EQ(entryOwnProgramWord(*words), c.command ? std::optional(c.command->front()) : std::nullopt) << c.exec;
    }
}

TEST(EntryProgram, IsFoundAbsoluteInTheEntrysFolderOrOnTheSearchPath) {
    velmar::testing::TemporaryFolder folder;
    const auto tool = folder.path() / "bin/tool";
    velmar::testing::writeTextFile(tool, "#!/bin/sh\n", 0755);
    fsys::create_symlink(tool, folder.path() / "bin/tool-link");
    const std::vector<fsys::path> folders{folder.path() / "none", folder.path() / "bin"};
    EXPECT_EQ(locateEntryProgram("tool-link", {}, folders), fsys::canonical(tool));
    EXPECT_EQ(locateEntryProgram(tool.string(), {}, folders), fsys::canonical(tool));
    EXPECT_EQ(locateEntryProgram("bin/tool", folder.path(), folders), fsys::canonical(tool));
    EXPECT_EQ(locateEntryProgram("bin/tool", {}, folders), std::nullopt);
    EXPECT_EQ(locateEntryProgram("missing", {}, folders), std::nullopt);
}

}  // namespace
}  // namespace velmar::desktop
