#include "platform/desktopentry/PythonImports.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace velmar::desktop {

namespace fsys = std::filesystem;

namespace {

// The introspection binding: its modules say nothing of the program that imports them.
constexpr std::string_view toolkitPackage = "gi";
constexpr std::uintmax_t largestModuleSize = 4 * 1024 * 1024;

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    text.remove_prefix(first);
    return text.substr(0, text.find_last_not_of(" \t\r") + 1);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t from = 0; from <= text.size();) {
        const auto at = std::min(text.find(separator, from), text.size());
        parts.push_back(trimmed(text.substr(from, at - from)));
        from = at + 1;
    }
    return parts;
}

// "name as other" → "name"; none for what is no dotted module name.
std::string_view moduleName(std::string_view item) {
    item = trimmed(item.substr(0, item.find(" as ")));
    const bool valid = !item.empty() && item.front() != '.' && std::ranges::all_of(item, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    });
    return valid ? item : std::string_view();
}

// The names a line imports: "import a.b, c" gives a.b and c; "from a.b import c, d" gives a.b,
// a.b.c and a.b.d (c may be a module of the package a.b).
std::vector<std::string> importsOf(std::string_view line) {
    line = trimmed(line.substr(0, line.find('#')));
    std::vector<std::string> names;
    if (line.starts_with("import ")) {
        for (auto item : split(line.substr(7), ','))
            if (auto name = moduleName(item); !name.empty()) names.emplace_back(name);
    } else if (line.starts_with("from ")) {
        const auto keyword = line.find(" import ");
        if (keyword == std::string_view::npos) return names;
        const auto package = moduleName(line.substr(5, keyword - 5));
        if (package.empty()) return names;
        names.emplace_back(package);
        std::string items(line.substr(keyword + 8));
        std::erase_if(items, [](char c) { return c == '(' || c == ')'; });
        for (auto item : split(items, ','))
            if (auto name = moduleName(item); !name.empty() && name.find('.') == std::string_view::npos)
                names.push_back(std::string(package) + "." + std::string(name));
    }
    return names;
}

// The absolute folder a line adds to the module path by name, if any.
std::optional<fsys::path> addedFolder(std::string_view line) {
    for (std::string_view call : {"sys.path.insert(", "sys.path.append("}) {
        const auto at = line.find(call);
        if (at == std::string_view::npos) continue;
        const auto open = line.find_first_of("'\"", at + call.size());
        if (open == std::string_view::npos) return std::nullopt;
        const auto close = line.find(line[open], open + 1);
        if (close == std::string_view::npos) return std::nullopt;
        const auto folder = line.substr(open + 1, close - open - 1);
        if (folder.starts_with('/')) return fsys::path(folder);
    }
    return std::nullopt;
}

std::vector<fsys::path> systemPackageFolders() {
    std::vector<fsys::path> folders{"/usr/lib/python3/dist-packages"};
    std::error_code error;
    for (const auto& entry : fsys::directory_iterator("/usr/local/lib", error))
        if (entry.path().filename().string().starts_with("python3")) folders.push_back(entry.path() / "dist-packages");
    return folders;
}

// The interpreters' own library folders ("/usr/lib/python3.11"), where a program that comes with
// Python keeps its package (IDLE's "idlelib").
std::vector<fsys::path> standardLibraryFolders() {
    std::vector<fsys::path> folders;
    std::error_code error;
    for (const auto& entry : fsys::directory_iterator("/usr/lib", error)) {
        const auto name = entry.path().filename().string();
        if (name.size() > 8 && name.starts_with("python3.") &&
            std::ranges::all_of(name.substr(8), [](char c) { return c >= '0' && c <= '9'; }))
            folders.push_back(entry.path());
    }
    std::ranges::sort(folders, std::greater<>());
    return folders;
}

std::string_view topLevelOf(std::string_view name) { return name.substr(0, name.find('.')); }

std::optional<std::string> readModule(const fsys::path& file) {
    std::error_code error;
    const auto size = fsys::file_size(file, error);
    if (error || size > largestModuleSize) return std::nullopt;
    std::string code(static_cast<std::size_t>(size), '\0');
    if (!std::ifstream(file, std::ios::binary).read(code.data(), static_cast<std::streamsize>(size))) return std::nullopt;
    return code;
}

// Where a module's files are: `folders`, and for a module of a package ("idlelib.pyshell") also
// Python's own library folders, where a program that comes with Python keeps its package; a
// lone standard module ("os", "netrc") is every program's, not this one's.
class ModuleSearch {
public:
    ModuleSearch(std::vector<fsys::path> folders, const std::vector<fsys::path>& standard)
        : folders_(std::move(folders)), moduleFolders_(folders_.size()) {
        folders_.insert(folders_.end(), standard.begin(), standard.end());
    }

    // The files of a module by its full name that exist, each with its code; its compiled file
    // only where it has no source.
    std::vector<ImportedModule> filesOf(const std::string& name) {
        std::vector<ImportedModule> found;
        std::string relative = name;
        std::ranges::replace(relative, '.', '/');
        const bool inPackage = name.find('.') != std::string::npos;
        std::error_code error;
        for (std::size_t index = 0; index < (inPackage ? folders_.size() : moduleFolders_); ++index) {
            const auto& folder = folders_[index];
            if (!holdsTopLevel(index, topLevelOf(name))) continue;
            for (auto file : {folder / (relative + ".py"), folder / relative / "__init__.py", folder / (relative + ".pyc"),
                              folder / relative / "__init__.pyc"}) {
                if (!fsys::is_regular_file(file, error) || seen_.contains(file)) continue;
                if (file.extension() == ".pyc" && fsys::exists(fsys::path(file).replace_extension(".py"), error)) continue;
                seen_.insert(file);
                if (auto code = readModule(file)) found.push_back({std::move(file), std::move(*code)});
            }
        }
        return found;
    }

private:
    // Whether a folder holds a top-level module or package of that name at all: looked at once.
    bool holdsTopLevel(std::size_t folder, std::string_view top) {
        const auto key = std::pair(folder, std::string(top));
        if (auto known = holds_.find(key); known != holds_.end()) return known->second;
        std::error_code error;
        const auto base = folders_[folder] / std::string(top);
        const bool holds = fsys::is_directory(base, error) || fsys::exists(base.string() + ".py", error) ||
                           fsys::exists(base.string() + ".pyc", error);
        holds_.emplace(key, holds);
        return holds;
    }

    std::vector<fsys::path> folders_;
    std::size_t moduleFolders_;  // the first ones, where a lone module is looked for
    std::map<std::pair<std::size_t, std::string>, bool> holds_;
    std::set<fsys::path> seen_;
};

// "from .config import x" in the module "app.window" (a package's "__init__" is the package
// itself): "app.config" and "app.config.x". Only a line of a relative import.
std::vector<std::string> relativeImportsOf(std::string_view line, std::string_view module, bool isPackage) {
    line = trimmed(line.substr(0, line.find('#')));
    if (!line.starts_with("from .")) return {};
    const auto keyword = line.find(" import ");
    if (keyword == std::string_view::npos) return {};
    auto relative = line.substr(5, keyword - 5);
    std::string package(module);
    std::size_t dots = 0;
    while (dots < relative.size() && relative[dots] == '.') ++dots;
    relative.remove_prefix(dots);
    for (std::size_t up = isPackage ? 1 : 0; up < dots; ++up) {
        const auto dot = package.rfind('.');
        if (dot == std::string::npos) return {};
        package.resize(dot);
    }
    const auto base = relative.empty() ? package : package + "." + std::string(relative);
    return importsOf("from " + base + std::string(line.substr(keyword)));
}

}  // namespace

bool isPythonScript(const fsys::path& script, std::string_view text) {
    const auto firstLine = text.substr(0, text.find('\n'));
    return script.extension() == ".py" || (firstLine.starts_with("#!") && firstLine.find("python") != std::string_view::npos);
}

std::vector<ImportedModule> importedModules(const fsys::path& script, std::string_view text) {
    std::vector<std::string> names;
    std::vector<fsys::path> folders{script.parent_path()};
    for (auto line : split(text, '\n')) {
        for (auto& name : importsOf(line))
            if (name != toolkitPackage && !name.starts_with(std::string(toolkitPackage) + ".")) names.push_back(name);
        if (auto folder = addedFolder(line)) folders.push_back(*folder);
    }
    const auto system = systemPackageFolders();
    folders.insert(folders.end(), system.begin(), system.end());
    ModuleSearch search(std::move(folders), standardLibraryFolders());

    // Breadth first, the script's own imports before what they import: a module of a package
    // imports the modules of its own package it names, absolutely or relatively, too.
    std::vector<ImportedModule> modules;
    for (std::size_t next = 0; next < names.size() && modules.size() < largestModuleCount; ++next) {
        const std::string name = names[next];
        for (auto& module : search.filesOf(name)) {
            if (modules.size() >= largestModuleCount) break;
            if (module.file.extension() == ".py")
                for (auto line : split(module.code, '\n')) {
                    auto imported = importsOf(line);
                    auto relativeOnes = relativeImportsOf(line, name, module.file.filename() == "__init__.py");
                    imported.insert(imported.end(), relativeOnes.begin(), relativeOnes.end());
                    for (auto& more : imported)
                        if (topLevelOf(more) == topLevelOf(name) && std::ranges::find(names, more) == names.end())
                            names.push_back(std::move(more));
                }
            modules.push_back(std::move(module));
        }
    }
    return modules;
}

}  // namespace velmar::desktop
