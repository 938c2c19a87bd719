#include "app/shell/SetGroupIDStart.h"

#include <sys/auxv.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>

#include "app/helperclient/SocketHelperTransport.h"
#include "app/services/AnalyticsClientFactory.h"
#include "app/services/LoginItemService.h"
#include "platform/ipc/ApplicationGroup.h"
#include "platform/system/SystemPaths.h"

extern char** environ;

namespace velmar::app {

namespace {

// A name ending in "*" stands for every variable that begins with what comes before it.
constexpr std::array<std::string_view, 44> removedVariables{
    // Qt's plugins, and the browser engine's helper program, its switches, its files and its
    // sandbox.
    "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "QTWEBENGINEPROCESS_PATH", "QTWEBENGINE_CHROMIUM_FLAGS",
    "QTWEBENGINE_RESOURCES_PATH", "QTWEBENGINE_LOCALES_PATH", "QTWEBENGINE_DICTIONARIES_PATH",
    "QTWEBENGINE_DISABLE_SANDBOX",
    // Graphics drivers, their vendor libraries and their layers.
    "LIBGL_DRIVERS_PATH", "LIBGL_DRIVERS_DIR", "GBM_BACKENDS_PATH", "EGL_DRIVERS_PATH", "__EGL_VENDOR_LIBRARY_DIRS",
    "__EGL_VENDOR_LIBRARY_FILENAMES", "__EGL_EXTERNAL_PLATFORM_CONFIG_DIRS", "__EGL_EXTERNAL_PLATFORM_CONFIG_FILENAMES",
    "__GLX_VENDOR_LIBRARY_NAME", "__GLX_FORCE_VENDOR_LIBRARY_*", "VK_ICD_FILENAMES", "VK_DRIVER_FILES",
    "VK_ADD_DRIVER_FILES", "VK_LAYER_PATH", "VK_ADD_LAYER_PATH", "VK_INSTANCE_LAYERS", "VK_IMPLICIT_LAYER_PATH",
    "LIBVA_DRIVERS_PATH", "VDPAU_DRIVER_PATH",
    // The driver the GL loader picks, and where the GL driver keeps and reads its compiled
    // shaders (machine code, for the software renderer).
    "MESA_LOADER_DRIVER_OVERRIDE", "MESA_SHADER_CACHE_DIR", "MESA_GLSL_CACHE_DIR", "MESA_DISK_CACHE_READ_ONLY_FOZ_DBS",
    // GLib's and the toolkit's modules.
    "GIO_EXTRA_MODULES", "GIO_MODULE_DIR", "GTK_PATH", "GTK_MODULES", "GTK3_MODULES", "GTK_IM_MODULE_FILE",
    "GTK_EXE_PREFIX", "GDK_PIXBUF_MODULE_FILE", "GDK_PIXBUF_MODULEDIR",
    // Media plugins.
    "GST_PLUGIN_PATH", "GST_PLUGIN_SYSTEM_PATH", "GST_PLUGIN_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH_1_0"};

// The GL driver's shader cache, under its present name and its older one.
constexpr std::array<FixedVariable, 2> fixedVariables{{
    {"MESA_SHADER_CACHE_DISABLE", "true"},
    {"MESA_GLSL_CACHE_DISABLE", "true"},
}};

constexpr std::array<std::string_view, 2> keptArguments{autostartArgument, uiTestingArgument};

// The daemon's service and its launcher's.
constexpr std::array<std::string_view, 2> connectorServices{helperServiceName, "com.ostry.velma.gatekeeper"};

bool isRemoved(std::string_view name) {
    return std::ranges::any_of(removedVariables, [name](std::string_view removed) {
        if (removed.ends_with('*')) return name.starts_with(removed.substr(0, removed.size() - 1));
        return name == removed;
    });
}

}  // namespace

void applySecureModeVariables() {
    // Collected first: unsetenv moves the entries of the environment under the loop.
    std::vector<std::string> names;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view variable(*entry);
        const auto name = variable.substr(0, variable.find('='));
        if (isRemoved(name)) names.emplace_back(name);
    }
    for (const auto& name : names) ::unsetenv(name.c_str());
    for (const auto& fixed : fixedVariables)
        ::setenv(std::string(fixed.name).c_str(), std::string(fixed.value).c_str(), 1);
}

const SecureModeRules& secureModeRules() {
    static const SecureModeRules rules{removedVariables, fixedVariables, keptArguments, connectorServices};
    return rules;
}

bool startedInSecureMode() { return ::getauxval(AT_SECURE) != 0; }

void prepareSetGroupIDStart() {
    const auto paths = SystemPaths::fromEnvironment();
    std::vector<std::filesystem::path> sockets;
    for (auto service : connectorServices) sockets.push_back(paths.socketPath(service));
    ipc::setAsideStartGroup(std::move(sockets));
    if (startedInSecureMode()) applySecureModeVariables();
}

ToolkitCommandLine::ToolkitCommandLine(int argc, char** argv, bool secureMode) {
    for (int index = 0; index < argc; ++index) {
        const std::string_view argument(argv[index]);
        if (index == 0 || !secureMode || std::ranges::find(keptArguments, argument) != keptArguments.end())
            arguments_.emplace_back(argument);
    }
    if (arguments_.empty()) arguments_.emplace_back("Velmar");
    for (auto& argument : arguments_) pointers_.push_back(argument.data());
    pointers_.push_back(nullptr);
    count_ = static_cast<int>(arguments_.size());
}

}  // namespace velmar::app
