/*
 * Checks how a logical system path becomes a physical one: first it is mapped to its place in the
 * Debian layout, then it is put below a root folder. The root is "/" unless the environment names
 * another, which lets tests work on a separate tree. RootVariable changes that process-wide
 * variable for one scope, while the other tests build SystemPaths directly and do not depend on
 * it.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/system/SystemPaths.h"

namespace velmar {
namespace {

// Sets or clears the root variable for one test and puts the old value back.
class RootVariable {
public:
    // A null value clears the variable, which is a different case from setting it to empty text.
    // The old value is copied, because the pointer from getenv may no longer hold once setenv has
    // run.
    explicit RootVariable(const char* value) {
        if (const char* old = std::getenv(systemRootVariable)) saved_ = old;
        if (value) ::setenv(systemRootVariable, value, 1);
        else ::unsetenv(systemRootVariable);
    }
    // An empty saved_ means the variable was not set before, so it is removed again rather than
    // left as empty text.
    ~RootVariable() {
        if (saved_) ::setenv(systemRootVariable, saved_->c_str(), 1);
        else ::unsetenv(systemRootVariable);
    }

private:
    std::optional<std::string> saved_;
};

TEST(SystemPathsTest, RootComesFromTheEnvironmentWithSlashAsDefault) {
    // An empty value counts as unset. Others are normalised: a slash at the end, a "." step and a
    // doubled slash all vanish, so equal roots compare equal.
    const std::pair<const char*, const char*> cases[] = {
        {nullptr, "/"},
        {"", "/"},
        {"/var/lib/velmar-tests/root-1", "/var/lib/velmar-tests/root-1"},
        {"/var/lib/velmar-tests/root-1/", "/var/lib/velmar-tests/root-1"},
        {"/var/lib/./velmar-tests//root-1", "/var/lib/velmar-tests/root-1"},
    };
    for (const auto& [value, expected] : cases) {
        // Has to live until fromEnvironment has read the variable; the old value returns at the
        // end of each round.
        RootVariable variable(value);
        auto paths = SystemPaths::fromEnvironment();
        EXPECT_EQ(paths.root(), expected) << (value ? value : "(unset)");
        EXPECT_EQ(paths.isDefaultRoot(), std::string(expected) == "/");
    }
}

// Each logical path lies in Debian's folders, the longest logical folder deciding; paths the
// table does not name, and names that only begin like a folder of it, stay where they are.
TEST(SystemPathsTest, MapsLogicalPathsToTheirPhysicalPlaces) {
    // Velmar.apps shows that whole names are compared: it is not taken for Velmar.app and falls
    // under the general rule for /Applications.
    const std::pair<const char*, const char*> cases[] = {
        {"/Library/PrivilegedHelperTools/VelmarHelper", "/usr/libexec/velmar/VelmarHelper"},
        {"/Library/LaunchDaemons/com.ostry.velma.helper.plist",
         "/usr/share/velmar/LaunchDaemons/com.ostry.velma.helper.plist"},
        {"/Library/Application Support/Velmar/Components/VelmarGatekeeper", "/usr/lib/velmar/Components/VelmarGatekeeper"},
        {"/Library/Application Support/Velmar/Staging/u1000", "/var/lib/velmar/Staging/u1000"},
        {"/Library/Application Support/Velmar", "/var/lib/velmar"},
        {"/Applications/Velmar.app/Contents/MacOS/Velmar", "/usr/lib/velmar/Velmar.app/Contents/MacOS/Velmar"},
        {"/Applications/Velmar.app", "/usr/lib/velmar/Velmar.app"},
        {"/Applications/Velmar.apps", "/var/lib/velmar/Applications/Velmar.apps"},
        {"/Applications/Chromium.app", "/var/lib/velmar/Applications/Chromium.app"},
        {"/Applications", "/var/lib/velmar/Applications"},
        {"/ApplicationsX/A.app", "/ApplicationsX/A.app"},
        {"/etc/velmar/codesign-anchors", "/usr/share/velmar/codesign-anchors"},
        {"/etc/velmar/system-tools.json", "/etc/velmar/system-tools.json"},
        {"/run/velmar", "/run/velmar"},
        {"/usr/libexec/velmar/codesign", "/usr/libexec/velmar/codesign"},
        {"/Library/Preferences", "/Library/Preferences"},
    };
    const SystemPaths system;
    const SystemPaths moved("/var/lib/velmar-tests/root-1");
    for (const auto& [logical, physical] : cases) {
        EXPECT_EQ(physicalSystemPath(logical), physical) << logical;
        EXPECT_EQ(system.resolve(logical), physical) << logical;
        // The + 1 skips the leading slash. Joining a path with an absolute one would drop the
        // root, and the expected value would lie outside it.
        EXPECT_EQ(moved.resolve(logical), std::filesystem::path("/var/lib/velmar-tests/root-1") / (physical + 1))
            << logical;
    }
}

TEST(SystemPathsTest, NamedFoldersLieBelowTheRoot) {
    SystemPaths system;
    SystemPaths moved("/var/lib/velmar-tests/root-1");
    // The socket's file name is the service name with ".sock" added, and the root comes in front
    // of the mapped folder.
    EXPECT_EQ(moved.socketPath("com.ostry.velma.helper"),
              "/var/lib/velmar-tests/root-1/run/velmar/com.ostry.velma.helper.sock");
    EXPECT_EQ(system.socketPath("com.ostry.velma.gatekeeper"), "/run/velmar/com.ostry.velma.gatekeeper.sock");
    EXPECT_EQ(system.codesignAnchorsFolder(), "/usr/share/velmar/codesign-anchors");
    EXPECT_EQ(moved.codesignAnchorsFolder(), "/var/lib/velmar-tests/root-1/usr/share/velmar/codesign-anchors");
    EXPECT_EQ(moved.toolOverridesFile(), "/var/lib/velmar-tests/root-1/etc/velmar/system-tools.json");
}

}  // namespace
}  // namespace velmar
