#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/system/SystemPaths.h"

namespace velmar {
namespace {

// Sets or clears the root variable for one test and puts the old value back.
class RootVariable {
public:
    explicit RootVariable(const char* value) {
        if (const char* old = std::getenv(systemRootVariable)) saved_ = old;
        if (value) ::setenv(systemRootVariable, value, 1);
        else ::unsetenv(systemRootVariable);
    }
    ~RootVariable() {
        if (saved_) ::setenv(systemRootVariable, saved_->c_str(), 1);
        else ::unsetenv(systemRootVariable);
    }

private:
    std::optional<std::string> saved_;
};

TEST(SystemPathsTest, RootComesFromTheEnvironmentWithSlashAsDefault) {
    const std::pair<const char*, const char*> cases[] = {
        {nullptr, "/"},
        {"", "/"},
        {"/var/lib/velmar-tests/root-1", "/var/lib/velmar-tests/root-1"},
        {"/var/lib/velmar-tests/root-1/", "/var/lib/velmar-tests/root-1"},
        {"/var/lib/./velmar-tests//root-1", "/var/lib/velmar-tests/root-1"},
    };
    for (const auto& [value, expected] : cases) {
        RootVariable variable(value);
        auto paths = SystemPaths::fromEnvironment();
        EXPECT_EQ(paths.root(), expected) << (value ? value : "(unset)");
        EXPECT_EQ(paths.isDefaultRoot(), std::string(expected) == "/");
    }
}

TEST(SystemPathsTest, ResolvesAbsolutePathsBelowTheRoot) {
    SystemPaths system;
    SystemPaths moved("/var/lib/velmar-tests/root-1");
    EXPECT_EQ(system.resolve("/Library/PrivilegedHelperTools/VelmarHelper"),
              "/Library/PrivilegedHelperTools/VelmarHelper");
    EXPECT_EQ(moved.resolve("/Library/PrivilegedHelperTools/VelmarHelper"),
              "/var/lib/velmar-tests/root-1/Library/PrivilegedHelperTools/VelmarHelper");
    EXPECT_EQ(moved.socketPath("com.ostry.velma.helper"),
              "/var/lib/velmar-tests/root-1/run/velmar/com.ostry.velma.helper.sock");
    EXPECT_EQ(system.socketPath("com.ostry.velma.gatekeeper"), "/run/velmar/com.ostry.velma.gatekeeper.sock");
    EXPECT_EQ(moved.codesignAnchorsFolder(), "/var/lib/velmar-tests/root-1/etc/velmar/codesign-anchors");
    EXPECT_EQ(moved.toolOverridesFile(), "/var/lib/velmar-tests/root-1/etc/velmar/system-tools.json");
}

}  // namespace
}  // namespace velmar
