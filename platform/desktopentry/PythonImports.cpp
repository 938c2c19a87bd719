#include "platform/desktopentry/PythonImports.h"

#include <algorithm>
#include <optional>
#include <string>

namespace velmar::desktop {

namespace fsys = std::filesystem;

namespace {

// The introspection binding: its modules say nothing of the program that imports them.
constexpr std::string_view toolkitPackage = "gi";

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

}  // namespace

bool isPythonScript(const fsys::path& script, std::string_view text) {
    const auto firstLine = text.substr(0, text.find('\n'));
    return script.extension() == ".py" || (firstLine.starts_with("#!") && firstLine.find("python") != std::string_view::npos);
}

std::vector<fsys::path> importedModuleFiles(const fsys::path& script, std::string_view text) {
    std::vector<std::string> names;
    std::vector<fsys::path> folders{script.parent_path()};
    for (auto line : split(text, '\n')) {
        for (auto& name : importsOf(line))
            if (name != toolkitPackage && !name.starts_with(std::string(toolkitPackage) + ".")) names.push_back(name);
        if (auto folder = addedFolder(line)) folders.push_back(*folder);
    }
    const auto system = systemPackageFolders();
    folders.insert(folders.end(), system.begin(), system.end());

    std::vector<fsys::path> files;
    std::error_code error;
    for (const auto& name : names) {
        std::string relative = name;
        std::ranges::replace(relative, '.', '/');
        for (const auto& folder : folders)
            for (auto candidate : {folder / (relative + ".py"), folder / relative / "__init__.py"}) {
                if (files.size() >= largestModuleCount) return files;
                if (fsys::is_regular_file(candidate, error) && std::ranges::find(files, candidate) == files.end())
                    files.push_back(std::move(candidate));
            }
    }
    return files;
}

}  // namespace velmar::desktop
