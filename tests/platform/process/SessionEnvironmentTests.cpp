/*
 * Checks which session variables of a caller may be passed on to a program run for a user, and how
 * they replace those of a base environment. SessionFiles makes real files, folders and sockets,
 * some owned by the user and some not, since several answers depend on the type and owner of what
 * a variable points at. Each table entry names them by placeholders, which are filled in before
 * sessionVariablesFor judges the entry. The last two tests cover repeated names, the length limit
 * and the merging.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "platform/process/SessionEnvironment.h"
#include "tests/support/TestSupport.h"

namespace velmar::process {
namespace {

namespace fsys = std::filesystem;

// A bare number is enough, since changing an owner needs no account of that id. It must differ
// from the id the tests run under, or the two sets of files would have the same owner.
constexpr uid_t user = 4242;

// Files of the user and of root to point the variables at: "{own}" a file, "{ownFolder}" a
// folder and "{ownSocket}" a socket of the user, "{link}" a link to the user's file, and the
// same of root as "{others}", "{othersFolder}" and "{othersSocket}".
class SessionFiles {
public:
    // Giving files to another user needs root. Whatever is not handed over stays with the account
    // running the test, which is how the "others" set comes to be root's.
    SessionFiles() {
        const auto base = root_.path();
        testing::writeTextFile(base / "own", "cookie");
        testing::writeTextFile(base / "others", "cookie");
        fsys::create_directory(base / "ownFolder");
        fsys::create_directory(base / "othersFolder");
        fsys::create_symlink(base / "own", base / "link");
        bindSocket(base / "ownSocket");
        bindSocket(base / "othersSocket");
        // lchown changes the link itself and not its target. The link and the file behind it then
        // both belong to the user, so the link case can be refused only for being a link.
        for (const char* name : {"own", "ownFolder", "ownSocket", "link"})
            EXPECT_EQ(::lchown((base / name).c_str(), user, user), 0) << name;
        for (const char* name : {"own", "others", "ownFolder", "othersFolder", "link", "ownSocket", "othersSocket"})
            places_["{" + std::string(name) + "}"] = (base / name).string();
    }

    // The closing brace is part of each placeholder, so "{own}" does not match inside
    // "{ownFolder}". For example, "{ownFolder}/../own" becomes the folder's path followed by
    // "/../own". Text that matches no placeholder stays as it is.
    std::string filled(std::string text) const {
        for (const auto& [placeholder, path] : places_) {
            for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder))
                text.replace(at, placeholder.size(), path);
        }
        return text;
    }

private:
    // bind creates the socket file, and closing the descriptor leaves it in place. Nothing listens
    // on it; the tests need just its type and owner.
    static void bindSocket(const fsys::path& path) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed and the last byte is left alone, so the path stays terminated.
        path.string().copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
        ::close(fd);
    }

    testing::TemporaryRoot root_;
    std::map<std::string, std::string> places_;
};

struct VariableCase {
    const char* name;
    std::string entry;
    bool kept;
};

class SessionVariableTest : public ::testing::TestWithParam<VariableCase> {
protected:
    // Made anew for each case, so no case sees files changed by another.
    SessionFiles files;
};

TEST_P(SessionVariableTest, OnlyTheUsersOwnSessionPasses) {
    const auto entry = files.filled(GetParam().entry);
    // PATH goes along in each case and is expected in no result, which shows that variables
    // outside the session set are dropped. A kept entry must come back unchanged.
    auto kept = sessionVariablesFor(user, {"PATH=/bin", entry});
    EXPECT_EQ(kept, GetParam().kept ? std::vector<std::string>{entry} : std::vector<std::string>{}) << entry;
}

// Many refused values differ from an accepted one in a single point. The authority with a parent
// step still leads to the user's own file and is refused for the step, and one foreign bus address
// spoils a list whose other address is good. The names become test names, so they may hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Variables, SessionVariableTest,
    ::testing::Values(
        VariableCase{"Display", "DISPLAY=:0", true},
        VariableCase{"DisplayWithScreen", "DISPLAY=:1.0", true},
        VariableCase{"RemoteDisplay", "DISPLAY=host.example:10", true},
        VariableCase{"DisplayAsPath", "DISPLAY=/tmp/launch/org.x:0", false},
        VariableCase{"DisplayWithoutNumber", "DISPLAY=:", false},
        VariableCase{"Language", "LANG=zh_CN.UTF-8", true},
        VariableCase{"LanguageModifier", "LC_MESSAGES=sr_RS@latin", true},
        VariableCase{"LanguageList", "LANGUAGE=zh_CN:en", true},
        VariableCase{"LocaleAsPath", "LC_ALL=/tmp/locale", false},
        VariableCase{"ListInLang", "LANG=zh_CN:en", false},
        VariableCase{"UnknownCategory", "LC_EVERYTHING=C", false},
        VariableCase{"OtherVariable", "LD_PRELOAD={own}", false},
        VariableCase{"OwnAuthority", "XAUTHORITY={own}", true},
        VariableCase{"OthersAuthority", "XAUTHORITY={others}", false},
        VariableCase{"AuthorityThroughALink", "XAUTHORITY={link}", false},
        VariableCase{"AuthorityAsFolder", "XAUTHORITY={ownFolder}", false},
        VariableCase{"AuthorityWithParentStep", "XAUTHORITY={ownFolder}/../own", false},
        VariableCase{"RelativeAuthority", "XAUTHORITY=.Xauthority", false},
        VariableCase{"MissingAuthority", "XAUTHORITY={own}-gone", false},
        VariableCase{"OwnRuntimeFolder", "XDG_RUNTIME_DIR={ownFolder}", true},
        VariableCase{"OthersRuntimeFolder", "XDG_RUNTIME_DIR={othersFolder}", false},
        VariableCase{"RuntimeFolderAsFile", "XDG_RUNTIME_DIR={own}", false},
        VariableCase{"WaylandName", "WAYLAND_DISPLAY=wayland-0", true},
        VariableCase{"WaylandParent", "WAYLAND_DISPLAY=..", false},
        VariableCase{"WaylandRelativePath", "WAYLAND_DISPLAY=../1000/wayland-0", false},
        VariableCase{"OwnWaylandSocket", "WAYLAND_DISPLAY={ownSocket}", true},
        VariableCase{"OthersWaylandSocket", "WAYLAND_DISPLAY={othersSocket}", false},
        VariableCase{"OwnBus", "DBUS_SESSION_BUS_ADDRESS=unix:path={ownSocket}", true},
        VariableCase{"OwnBusWithGuid", "DBUS_SESSION_BUS_ADDRESS=unix:path={ownSocket},guid=0123abcd", true},
        VariableCase{"OthersBus", "DBUS_SESSION_BUS_ADDRESS=unix:path={othersSocket}", false},
        VariableCase{"OneForeignBusAmongTwo",
                     "DBUS_SESSION_BUS_ADDRESS=unix:path={ownSocket};unix:path={othersSocket}", false},
        VariableCase{"AbstractBus", "DBUS_SESSION_BUS_ADDRESS=unix:abstract=/tmp/dbus-x", false},
        VariableCase{"NetworkBus", "DBUS_SESSION_BUS_ADDRESS=tcp:host=localhost,port=1", false},
        VariableCase{"EscapedBusPath", "DBUS_SESSION_BUS_ADDRESS=unix:path={ownSocket}%00", false},
        VariableCase{"ControlCharacter", "DISPLAY=:0\n", false},
        VariableCase{"Empty", "LANG=", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SessionVariables, TheFirstEntryOfANameCountsAndLengthIsBounded) {
    // A refused first entry still uses up its name: the valid LANG=C after it is not taken
    // instead.
    EXPECT_EQ(sessionVariablesFor(user, {"LANG=/bad", "LANG=C"}), std::vector<std::string>{});
    EXPECT_EQ(sessionVariablesFor(user, {"LANG=C", "LANG=de_DE.UTF-8"}), std::vector<std::string>{"LANG=C"});
    // The limit of 4096 applies to the value alone. The accepted entry is 4105 characters long
    // with "LANGUAGE=" in front.
    EXPECT_EQ(sessionVariablesFor(user, {"LANGUAGE=" + std::string(4097, 'a')}), std::vector<std::string>{});
    EXPECT_EQ(sessionVariablesFor(user, {"LANGUAGE=" + std::string(4096, 'a')}).size(), 1u);
}

TEST(SessionVariables, ReplaceEveryOneOfTheBase) {
    // DISPLAY and LC_ALL leave the base although the session brings neither, so old and new
    // session settings never mix. The remaining entries keep their order and the session's come
    // last.
    EXPECT_EQ(withSessionVariables({"PATH=/bin", "DISPLAY=:9", "LC_ALL=C", "VELMAR_SYSTEM_ROOT=/r"}, {"LANG=C"}),
              (std::vector<std::string>{"PATH=/bin", "VELMAR_SYSTEM_ROOT=/r", "LANG=C"}));
}

}  // namespace
}  // namespace velmar::process
