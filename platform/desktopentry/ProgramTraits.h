#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace velmar::desktop {

// What a program's own files tell of where it keeps its data and whether it runs once per
// user: an ELF program by the functions it and its own libraries (those in its run path, or
// named after it) import and the texts of their read-only data, a script by its text (a Python
// script with the modules it imports, `importedModuleFiles`). Only what the files name is
// known; what a program loads by name (dlopen) tells nothing.
struct ProgramTraits {
    // Runs once per session bus: GLib's single-instance application (g_application_run or
    // g_application_register imported, or their C++ binding's Gio::Application::run,
    // register_application or Gtk::Application::run), KDE's KDBusService, or a script naming
    // Gio, Gtk or Adw.Application.
    bool singleInstanceThroughBus = false;
    // Keeps settings of its own in the desktop's settings database: writes a key through
    // GSettings (g_settings_set…, _bind, _reset, _apply, or the C++ binding's Gio::Settings
    // set_…, bind, reset, apply) or dconf's client, or is a script
    // naming Gio.Settings that sets, binds or resets one. Reading the desktop's keys alone (a
    // browser its proxy and fonts) does not count.
    bool usesDesktopSettings = false;
    // Looks up the XDG folders (GLib's g_get_user_*_dir or Glib::get_user_*_dir, Qt's
    // QStandardPaths, KDE's KConfig,
    // a GSettings write) or names them ("XDG_CONFIG_HOME", "/.config/", ".local/share").
    bool usesXdgFolders = false;
    // The files and folders of the home it names ("~/.viminfo", "$HOME/.vimrc"), as ".viminfo",
    // but not the XDG folders themselves nor the desktop's look (icons, themes, fonts,
    // cursors, X resources), which every clone shares on purpose.
    std::set<std::string> homeFiles;

    bool operator==(const ProgramTraits&) const = default;
    ProgramTraits& operator|=(const ProgramTraits& other);
};

// How much of a program is read: its imports (and a script's text), or its read-only texts
// as well (the home files and the XDG names in a large program's data take longer).
enum class TraitsDepth { imports, everything };

// The traits of a program file (an ELF executable of this machine's word size, or a text
// script); nothing for a file that cannot be read or is neither.
ProgramTraits readProgramTraits(const std::filesystem::path& program, TraitsDepth depth);

// The traits a text names (a script's, or a program's read-only data).
ProgramTraits traitsOfText(std::string_view text);

// Whether ".NAME" of the home is shared by every program on purpose: the XDG folders and the
// desktop's look (icons, themes, fonts, cursors, X resources and authorities).
bool isSharedHomeName(std::string_view name);

// Whether the file is an ELF program (else a script or something else).
bool isElfProgram(const std::filesystem::path& file);

}  // namespace velmar::desktop
