#include "app/shell/SetGroupIDStart.h"

#include <sys/auxv.h>

#include <array>
#include <string>

#include "platform/ipc/ApplicationGroup.h"

namespace velmar::app {

namespace {

constexpr std::array<std::string_view, 35> variables{
    // Qt's plugins, and the browser engine's helper program, its switches and its files.
    "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "QTWEBENGINEPROCESS_PATH", "QTWEBENGINE_CHROMIUM_FLAGS",
    "QTWEBENGINE_RESOURCES_PATH", "QTWEBENGINE_LOCALES_PATH", "QTWEBENGINE_DICTIONARIES_PATH",
    // Graphics drivers and their layers.
    "LIBGL_DRIVERS_PATH", "LIBGL_DRIVERS_DIR", "GBM_BACKENDS_PATH", "EGL_DRIVERS_PATH", "__EGL_VENDOR_LIBRARY_DIRS",
    "__EGL_VENDOR_LIBRARY_FILENAMES", "__EGL_EXTERNAL_PLATFORM_CONFIG_DIRS", "__EGL_EXTERNAL_PLATFORM_CONFIG_FILENAMES",
    "VK_ICD_FILENAMES", "VK_DRIVER_FILES", "VK_ADD_DRIVER_FILES", "VK_LAYER_PATH", "VK_ADD_LAYER_PATH",
    "VK_INSTANCE_LAYERS", "VK_IMPLICIT_LAYER_PATH", "LIBVA_DRIVERS_PATH", "VDPAU_DRIVER_PATH",
    // GLib's and the toolkit's modules.
    "GIO_EXTRA_MODULES", "GIO_MODULE_DIR", "GTK_PATH", "GTK_MODULES", "GTK3_MODULES",
    "GTK_IM_MODULE_FILE", "GTK_EXE_PREFIX", "GDK_PIXBUF_MODULE_FILE", "GDK_PIXBUF_MODULEDIR",
    // Media plugins.
    "GST_PLUGIN_PATH", "GST_PLUGIN_SYSTEM_PATH"};

}  // namespace

std::span<const std::string_view> codeLoadingVariables() { return variables; }

void removeCodeLoadingVariables() {
    for (auto name : variables) ::unsetenv(std::string(name).c_str());
}

void prepareSetGroupIDStart() {
    ipc::setAsideStartGroup();
    if (::getauxval(AT_SECURE) != 0) removeCodeLoadingVariables();
}

}  // namespace velmar::app
