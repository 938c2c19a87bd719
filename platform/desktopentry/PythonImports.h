#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::desktop {

// Whether a script is a Python program: its first line runs Python, or its name ends in ".py".
bool isPythonScript(const std::filesystem::path& script, std::string_view text);

// A module's file and its code (its source, or its compiled bytes).
struct ImportedModule {
    std::filesystem::path file;
    std::string code;
};

// The modules a Python script imports by their full name ("import app.main",
// "from app.window import Window"), found in the script's own folder, in a folder the script
// adds to its module path by name ("sys.path.insert(1, '/usr/share/app')") or in the system's
// package folders; a module of a package ("idlelib.pyshell") also in Python's own library folders,
// where a program that comes with Python keeps it. Then, breadth first, the modules of its own
// package each of those imports, absolutely or relatively ("from .config import x"). A module
// without its source is taken compiled ("app/main.pyc"). GObject introspection ("gi"), the
// toolkit every such program shares, is left out; so is whatever is loaded any other way. Only
// files that exist and can be read (at most 4 MiB each), each once, at most `largestModuleCount`.
std::vector<ImportedModule> importedModules(const std::filesystem::path& script, std::string_view text);

inline constexpr std::size_t largestModuleCount = 64;

}  // namespace velmar::desktop
