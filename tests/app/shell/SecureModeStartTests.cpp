// What the set-group-ID start takes out of the user's hands in secure mode: the variables that
// make the libraries below the application load code (removed, or fixed to a safe value), and
// every toolkit option but Velmar's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/shell/SetGroupIDStart.h"

namespace velmar::testing {
namespace {

struct VariableCase {
    const char* name;
    bool removed;
};

class SecureModeVariableTest : public ::testing::TestWithParam<VariableCase> {};

TEST_P(SecureModeVariableTest, IsRemovedOnlyWhenItLoadsCode) {
    const char* name = GetParam().name;
    ASSERT_EQ(::setenv(name, "/home/someone/offered", 1), 0);
    const std::string kept = std::getenv("PATH") ? std::getenv("PATH") : "";
    app::applySecureModeVariables();
    EXPECT_EQ(std::getenv(name) == nullptr, GetParam().removed);
    EXPECT_EQ(std::getenv("PATH") ? std::getenv("PATH") : "", kept);
    ::unsetenv(name);
}

INSTANTIATE_TEST_SUITE_P(
    Variables, SecureModeVariableTest,
    ::testing::Values(VariableCase{"QT_PLUGIN_PATH", true}, VariableCase{"QTWEBENGINE_CHROMIUM_FLAGS", true},
                      VariableCase{"QTWEBENGINE_DISABLE_SANDBOX", true},
                      // The GL vendor library, named for every screen or forced for one.
                      VariableCase{"__GLX_VENDOR_LIBRARY_NAME", true},
                      VariableCase{"__GLX_FORCE_VENDOR_LIBRARY_0", true},
                      VariableCase{"__GLX_FORCE_VENDOR_LIBRARY_12", true}, VariableCase{"GST_PLUGIN_PATH_1_0", true},
                      // Where the GL driver reads compiled shaders from, and which driver it loads.
                      VariableCase{"MESA_SHADER_CACHE_DIR", true}, VariableCase{"MESA_GLSL_CACHE_DIR", true},
                      VariableCase{"MESA_DISK_CACHE_READ_ONLY_FOZ_DBS", true},
                      VariableCase{"MESA_LOADER_DRIVER_OVERRIDE", true},
                      VariableCase{"__GLX_OTHER", false}, VariableCase{"QT_SCALE_FACTOR", false},
                      VariableCase{"HOME", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The GL driver's shader cache is off whatever the user asked for: it holds machine code the
// driver would link into the process.
TEST(SecureModeFixedVariables, TurnTheShaderCacheOffWhateverTheUserSet) {
    for (const char* given : std::initializer_list<const char*>{"false", "0", nullptr}) {
        for (const char* name : {"MESA_SHADER_CACHE_DISABLE", "MESA_GLSL_CACHE_DISABLE"}) {
            if (given) ::setenv(name, given, 1);
            else ::unsetenv(name);
        }
        app::applySecureModeVariables();
        for (const char* name : {"MESA_SHADER_CACHE_DISABLE", "MESA_GLSL_CACHE_DISABLE"}) {
            ASSERT_NE(std::getenv(name), nullptr) << name;
            EXPECT_STREQ(std::getenv(name), "true") << name;
            ::unsetenv(name);
        }
    }
}

struct CommandLineCase {
    const char* name;
    std::vector<std::string> given;
    bool secureMode;
    std::vector<std::string> toolkit;
};

class ToolkitCommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(ToolkitCommandLineTest, KeepsOnlyVelmarsOwnOptionsInSecureMode) {
    std::vector<std::string> given = GetParam().given;
    std::vector<char*> argv;
    for (auto& argument : given) argv.push_back(argument.data());
    argv.push_back(nullptr);
    app::ToolkitCommandLine commandLine(static_cast<int>(given.size()), argv.data(), GetParam().secureMode);
    EXPECT_EQ(commandLine.arguments(), GetParam().toolkit);
    ASSERT_EQ(commandLine.argc(), static_cast<int>(GetParam().toolkit.size()));
    for (int index = 0; index < commandLine.argc(); ++index)
        EXPECT_EQ(commandLine.argv()[index], GetParam().toolkit[static_cast<std::size_t>(index)]);
    EXPECT_EQ(commandLine.argv()[commandLine.argc()], nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, ToolkitCommandLineTest,
    ::testing::Values(
        CommandLineCase{"PluginPathAndPlatform",
                        {"Velmar", "-platformpluginpath", "/home/a", "-platform", "probe", "--autostart"},
                        true,
                        {"Velmar", "--autostart"}},
        CommandLineCase{"EngineSwitches",
                        {"Velmar", "--webEngineArgs", "--no-sandbox", "--renderer-cmd-prefix=/home/a/p", "-ui-testing"},
                        true,
                        {"Velmar", "-ui-testing"}},
        CommandLineCase{"AnOptionJoinedToItsValue", {"Velmar", "-stylesheet=/home/a/s.qss"}, true, {"Velmar"}},
        CommandLineCase{"NoName", {}, true, {"Velmar"}},
        CommandLineCase{"OutsideSecureModeAll",
                        {"Velmar", "-platform", "offscreen", "--autostart"},
                        false,
                        {"Velmar", "-platform", "offscreen", "--autostart"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::testing
