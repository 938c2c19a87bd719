#include "helper/applicationsync/OwningPackages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <system_error>

#include "platform/desktopentry/EntryProgram.h"
#include "platform/desktopentry/ExecLine.h"
#include "platform/desktopentry/ProgramSearch.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/FolderWalk.h"

namespace velmar::helper {

namespace fsys = std::filesystem;

namespace {

constexpr std::uint64_t largestList = 64ull * 1024 * 1024;
constexpr std::uint64_t largestMetadata = 4ull * 1024 * 1024;
constexpr std::uint64_t largestScript = 256ull * 1024;
constexpr char debianLists[] = "/var/lib/dpkg/info";
constexpr char debianStatus[] = "/var/lib/dpkg/status";
constexpr char alternativeLinks[] = "/etc/alternatives";
constexpr char alternativesDatabase[] = "/var/lib/dpkg/alternatives/";
constexpr std::uint64_t largestAlternatives = 256ull * 1024;
constexpr std::size_t largestAssignedValue = 4096;
constexpr char flatpakApplications[] = "/flatpak/app/";

std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string unquoted(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.remove_suffix(1);
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
        text = text.substr(1, text.size() - 2);
    return std::string(text);
}

// The first release an AppStream file lists is its newest: <release version="1.2" …>.
std::string appStreamVersion(std::string_view xml) {
    auto release = xml.find("<release ");
    if (release == std::string_view::npos) return {};
    auto end = xml.find('>', release);
    auto tag = xml.substr(release, end == std::string_view::npos ? std::string_view::npos : end - release);
    auto attribute = tag.find("version=\"");
    if (attribute == std::string_view::npos) return {};
    attribute += 9;
    auto close = tag.find('"', attribute);
    if (close == std::string_view::npos) return {};
    return std::string(tag.substr(attribute, close - attribute));
}

// "…/flatpak/app/<application>/…" of a file an export leads to.
std::optional<std::string> flatpakApplicationOf(const fsys::path& file) {
    const auto text = file.string();
    auto at = text.find(flatpakApplications);
    if (at == std::string::npos) return std::nullopt;
    at += std::string_view(flatpakApplications).size();
    auto end = text.find('/', at);
    if (end == std::string::npos || end == at) return std::nullopt;
    return text.substr(at, end - at);
}

bool isExecutableFile(const fsys::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 0111) != 0;
}

void addProgram(std::vector<fsys::path>& programs, const fsys::path& program) {
    std::error_code error;
    auto canonical = fsys::canonical(program, error);
    const auto& kept = error ? program : canonical;
    if (std::ranges::find(programs, kept) == programs.end()) programs.push_back(kept);
}

// The places one file goes by: merged /usr names "/bin/dash" the database may list as it is
// packaged and "/usr/bin/dash" where it lies.
std::vector<std::string> listedNamesOf(const fsys::path& file) {
    std::vector<std::string> names{file.string()};
    for (const char* merged : {"/bin/", "/sbin/", "/lib/", "/lib64/"}) {
        const std::string usr = std::string("/usr") + merged;
        if (names.front().starts_with(usr)) names.push_back(names.front().substr(4));
        else if (names.front().starts_with(merged)) names.push_back("/usr" + names.front());
    }
    return names;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A word of a script that may name a file or a program: a run of the characters of paths and
// program names ("/usr/share/jedit/jedit.jar", "xterm").
struct ScriptWord {
    std::string_view text;
    // It follows a value the script makes at run time ("${freedir}/launcher.jar", "$(dirname
    // "$0")/x.jar"): a path below a folder not told.
    bool followsValue = false;
};

std::vector<ScriptWord> scriptWords(std::string_view text) {
    auto isWordCharacter = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::string_view("/._+-").find(c) != std::string_view::npos;
    };
    // Whether what ends just before `at` is a variable or a command's output: "}", ")", or a
    // name that follows "$".
    auto endsValue = [&](std::size_t at) {
        if (at == 0) return false;
        if (text[at - 1] == '}' || text[at - 1] == ')') return true;
        std::size_t name = at;
        while (name > 0 && (std::isalnum(static_cast<unsigned char>(text[name - 1])) != 0 || text[name - 1] == '_')) --name;
        return name < at && name > 0 && text[name - 1] == '$';
    };
    std::vector<ScriptWord> words;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || !isWordCharacter(text[i])) {
            if (i > start) words.push_back({text.substr(start, i - start), text[start] == '/' && endsValue(start)});
            start = i + 1;
        } else if (i > start && text[i] == '/' && endsValue(i)) {
            // "$DIR/x.jar" reads as one run from the variable's name on: the path starts here.
            words.push_back({text.substr(start, i - start), false});
            start = i;
        }
    return words;
}

// The words of a text, split at every character that is neither a letter nor a digit.
std::vector<std::string_view> wordsOf(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || std::isalnum(static_cast<unsigned char>(text[i])) == 0) {
            if (i > start) words.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    return words;
}

bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool isNameCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

std::string withoutQuotes(std::string text) {
    std::erase_if(text, [](char c) { return c == '"' || c == '\''; });
    return text;
}

// The script's variables as far as plain assignments tell them; none for one given two values.
using ScriptVariables = std::map<std::string, std::optional<std::string>, std::less<>>;

// `$NAME`, `${NAME}` and `${NAME:-word}` put in where the variable's value is known (the word
// where it is not); anything else stays as written.
std::string expandVariables(std::string_view text, const ScriptVariables& variables) {
    auto valueOf = [&](std::string_view name) -> const std::string* {
        auto found = variables.find(name);
        return found != variables.end() && found->second ? &*found->second : nullptr;
    };
    std::string expanded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // No longer than a script may be: the rest stays as written.
        if (expanded.size() > largestScript) {
            expanded += text.substr(i);
            break;
        }
        if (text[i] != '$' || i + 1 >= text.size()) {
            expanded += text[i];
            continue;
        }
        if (text[i + 1] == '{') {
            const auto close = text.find('}', i + 2);
            if (close == std::string_view::npos) {
                expanded += text.substr(i);
                break;
            }
            const auto inside = text.substr(i + 2, close - i - 2);
            std::size_t end = 0;
            while (end < inside.size() && isNameCharacter(inside[end])) ++end;
            const auto name = inside.substr(0, end);
            const auto rest = inside.substr(end);
            const auto* value = end > 0 && isNameStart(name.front()) ? valueOf(name) : nullptr;
            if (rest.empty() && value) expanded += *value;
            else if (rest.starts_with(":-") || rest.starts_with('-'))
                expanded += value ? *value : withoutQuotes(expandVariables(rest.substr(rest.find('-') + 1), variables));
            else expanded += text.substr(i, close - i + 1);
            i = close;
            continue;
        }
        std::size_t end = i + 1;
        while (end < text.size() && isNameCharacter(text[end])) ++end;
        const auto name = text.substr(i + 1, end - i - 1);
        if (const auto* value = !name.empty() && isNameStart(name.front()) ? valueOf(name) : nullptr) {
            expanded += *value;
            i = end - 1;
        } else {
            expanded += '$';
        }
    }
    return expanded;
}

// The value of a plain assignment's right side: a quoted text or a word; none for an array or a
// command's output, which are not told.
std::optional<std::string> assignedValue(std::string_view rest, const ScriptVariables& variables) {
    std::string_view value;
    if (rest.starts_with('"') || rest.starts_with('\'')) {
        const auto close = rest.find(rest.front(), 1);
        if (close == std::string_view::npos) return std::nullopt;
        value = rest.substr(0, close + 1);
    } else {
        value = rest.substr(0, std::min(rest.find_first_of(" \t;&|"), rest.size()));
    }
    if (value.starts_with('(') || value.find("$(") != std::string_view::npos || value.find('`') != std::string_view::npos)
        return std::nullopt;
    // Longer than a path is no path, and values made of values must not grow without end.
    auto expanded = withoutQuotes(expandVariables(value, variables));
    if (expanded.size() > largestAssignedValue) return std::nullopt;
    return expanded;
}

// A shell script's text with its plain assignments' values put in where it uses them and its
// quotes taken away, so that the program it execs by its variables reads as a path
// ("${LIBDIR}/${NAME}" of LIBDIR=/usr/lib/${NAME} and NAME=mailer). A variable given two
// different values, or a command's output, stays as written.
std::string withAssignedValues(std::string_view text) {
    ScriptVariables variables;
    std::string expanded;
    for (auto line : linesOf(text)) {
        auto statement = line;
        while (!statement.empty() && (statement.front() == ' ' || statement.front() == '\t')) statement.remove_prefix(1);
        for (std::string_view keyword : {"export ", "readonly ", "local "})
            if (statement.starts_with(keyword)) statement.remove_prefix(keyword.size());
        std::size_t end = 0;
        while (end < statement.size() && isNameCharacter(statement[end])) ++end;
        if (end > 0 && isNameStart(statement.front()) && end < statement.size() && statement[end] == '=') {
            const std::string name(statement.substr(0, end));
            auto value = assignedValue(statement.substr(end + 1), variables);
            auto known = variables.find(name);
            if (known == variables.end()) variables.emplace(name, value);
            else if (known->second != value) known->second.reset();
        }
        // Bounded as the script is: past that, lines stay as written.
        expanded += expanded.size() < largestScript * 4 ? withoutQuotes(expandVariables(line, variables)) : std::string(line);
        expanded += '\n';
    }
    return expanded;
}

}  // namespace

OwningPackages::OwningPackages(SystemPaths paths) : paths_(std::move(paths)) {}

void OwningPackages::loadDebianLists() {
    listsLoaded_ = true;
    const auto folderPath = paths_.resolve(debianLists);
    fs::UniqueFd folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return;
    auto names = fs::sortedEntryNames(folder.get());
    if (!names) return;
    for (const auto& name : *names) {
        if (!name.ends_with(".list")) continue;
        auto bytes = fs::readFileBeneath(folder.get(), name, largestList);
        if (!bytes) continue;
        std::string text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        auto package = name.substr(0, name.size() - std::string_view(".list").size());
        if (auto colon = package.find(':'); colon != std::string::npos) package.erase(colon);
        if (text.find("/applications/") != std::string_view::npos)
            for (auto line : linesOf(text))
                if (line.ends_with(".desktop") && line.find("/applications/") != std::string_view::npos)
                    packageOfDesktopFile_.emplace(std::string(line), package);
        // A package of several architectures lists its files once for each.
        auto& list = listOfPackage_[package];
        list += text;
        if (!list.ends_with('\n')) list += '\n';
    }
}

const OwningPackages::DebianPackage* OwningPackages::debianPackage(const std::string& package) {
    if (!status_) {
        status_.emplace();
        auto status = readRootOwnedFile(paths_.resolve(debianStatus), largestList);
        if (status) {
            std::string name;
            DebianPackage read;
            bool inDescription = false;
            auto flush = [&] {
                if (!name.empty() && !read.version.empty()) status_->emplace(name, read);
                name.clear();
                read = {};
                inDescription = false;
            };
            for (auto line : linesOf(*status)) {
                if (line.empty()) {
                    flush();
                    continue;
                }
                if (inDescription && (line.front() == ' ' || line.front() == '\t')) {
                    read.description += ' ';
                    read.description += line;
                    continue;
                }
                inDescription = false;
                if (line.starts_with("Package:")) name = unquoted(line.substr(8));
                else if (line.starts_with("Version:")) read.version = unquoted(line.substr(8));
                // "Source: geany (1.38-1)": the name without the version.
                else if (line.starts_with("Source:")) {
                    auto source = unquoted(line.substr(7));
                    read.source = source.substr(0, source.find(' '));
                } else if (line.starts_with("Description:")) {
                    read.description = unquoted(line.substr(12));
                    inDescription = true;
                }
            }
            flush();
        }
    }
    auto found = status_->find(package);
    return found == status_->end() ? nullptr : &found->second;
}

std::optional<std::string> OwningPackages::debianPackageOfFile(const fsys::path& file) {
    if (!listsLoaded_) loadDebianLists();
    if (!packageOfFile_) {
        packageOfFile_.emplace();
        for (const auto& [package, list] : listOfPackage_)
            for (auto line : linesOf(list)) packageOfFile_->emplace(std::string(line), package);
    }
    for (const auto& name : listedNamesOf(file))
        if (auto found = packageOfFile_->find(name); found != packageOfFile_->end()) return found->second;
    return std::nullopt;
}

std::vector<fsys::path> OwningPackages::executablesOf(const std::string& package) const {
    std::vector<fsys::path> programs;
    auto list = listOfPackage_.find(package);
    if (list == listOfPackage_.end()) return programs;
    // The files a package installed are this machine's, as its processes show them: the
    // database may lie below the system root, what it lists does not.
    for (auto line : linesOf(list->second))
        if (line.starts_with('/') && isExecutableFile(std::string(line))) addProgram(programs, std::string(line));
    return programs;
}

std::vector<std::string> OwningPackages::productNamesOf(const std::string& package) {
    std::vector<std::string> names;
    const auto* facts = debianPackage(package);
    // The product is the source package's name: "imagemagick" of "imagemagick-6.q16".
    const std::string product = facts && !facts->source.empty() ? facts->source : package;
    auto add = [&](std::string_view spelling) {
        if (equalIgnoringCase(spelling, product) && std::ranges::find(names, spelling) == names.end())
            names.emplace_back(spelling);
    };
    if (facts)
        for (auto word : wordsOf(facts->description)) add(word);
    // "ImageMagick-im6.q16.1.gz", "/usr/share/doc/imagemagick-6.q16/…": the names of its files
    // and folders up to their first "-", "_" or ".".
    if (auto list = listOfPackage_.find(package); list != listOfPackage_.end())
        for (auto line : linesOf(list->second))
            for (const auto& step : fsys::path(std::string(line))) {
                const auto name = step.string();
                add(std::string_view(name).substr(0, name.find_first_of("-_.")));
            }
    std::ranges::sort(names);
    return names;
}

std::optional<desktop::OwningPackage> OwningPackages::ownerOf(const SystemDesktopEntry& entry) {
    if (entry.dataFolder == flatpakExportFolder) {
        auto application = flatpakApplicationOf(entry.filePath);
        if (!application) return std::nullopt;
        std::string version;
        const auto active = "/var/lib/flatpak/app/" + *application + "/current/active/files/share/";
        for (const char* kind : {"metainfo/", "appdata/"})
            for (const char* suffix : {".metainfo.xml", ".appdata.xml"})
                if (version.empty())
                    if (auto xml = readRootOwnedFile(paths_.resolve(active + kind + *application + suffix), largestMetadata))
                        version = appStreamVersion(*xml);
        return desktop::OwningPackage{"flatpak", *application, version};
    }
    if (entry.dataFolder == snapExportFolder) {
        auto underscore = entry.id.find('_');
        if (underscore == std::string::npos || underscore == 0) return std::nullopt;
        auto snap = entry.id.substr(0, underscore);
        std::string version;
        if (auto yaml = readRootOwnedFile(paths_.resolve("/snap/" + snap + "/current/meta/snap.yaml"), largestMetadata))
            for (auto line : linesOf(*yaml))
                if (line.starts_with("version:")) {
                    version = unquoted(line.substr(8));
                    break;
                }
        return desktop::OwningPackage{"snap", snap, version};
    }
    if (!listsLoaded_) loadDebianLists();
    // The database names the entry where the system lists it, or, where the data folder is
    // reached through a link, where its file lies.
    auto found = packageOfDesktopFile_.find(entry.listedPath.string());
    if (found == packageOfDesktopFile_.end()) found = packageOfDesktopFile_.find(entry.filePath.string());
    if (found == packageOfDesktopFile_.end()) return std::nullopt;
    const auto* facts = debianPackage(found->second);
    return desktop::OwningPackage{"dpkg", found->second, facts ? facts->version : std::string()};
}

EntryProgramFacts OwningPackages::programsOf(const SystemDesktopEntry& entry,
                                             const std::optional<desktop::OwningPackage>& owner) {
    EntryProgramFacts facts;
    if (owner && owner->system != "dpkg") return facts;
    const auto words = desktop::splitExecLine(entry.entry.value("Exec"));
    if (!words) return facts;
    const fsys::path workingFolder = entry.entry.value("Path");
    const auto& folders = desktop::standardProgramFolders();
    std::optional<fsys::path> place;
    if (auto word = desktop::entryOwnProgramWord(*words))
        if (auto program = desktop::locateEntryProgram(*word, workingFolder, folders)) {
            facts.programs.push_back(*program);
            place = desktop::entryProgramPlace(*word, workingFolder, folders);
        }
    if (!owner) return facts;
    // The package of the program itself, where one is told: never of the shell, interpreter or
    // launcher an entry runs it through (the shell's package is the system's, not the program's).
    std::optional<fsys::path> program = facts.programs.empty() ? std::nullopt : std::optional(facts.programs.front());
    auto programPackage = program ? debianPackageOfFile(*program) : std::nullopt;
    if (programPackage && *programPackage != owner->name) {
        const auto* read = debianPackage(*programPackage);
        facts.programPackage = desktop::OwningPackage{"dpkg", *programPackage, read ? read->version : std::string()};
    }
    const auto& package = programPackage ? *programPackage : owner->name;
    auto executables = executablesOf(package);
    if (!facts.programs.empty() && programPackage) readLauncherScript(facts, place, package, executables);
    if (place) facts.programProviders = alternativeProviders(*place);
    for (auto& executable : executables)
        if (std::ranges::find(facts.programs, executable) == facts.programs.end())
            facts.packagePrograms.push_back(std::move(executable));
    facts.programLibraries = librariesOfSource(package);
    for (const auto& name : productNamesOf(owner->name)) facts.productNames.push_back(name);
    if (programPackage && *programPackage != owner->name)
        for (auto& name : productNamesOf(*programPackage))
            if (std::ranges::find(facts.productNames, name) == facts.productNames.end()) facts.productNames.push_back(std::move(name));
    return facts;
}

void OwningPackages::readLauncherScript(EntryProgramFacts& facts, const std::optional<fsys::path>& place,
                                        const std::string& package, const std::vector<fsys::path>& executables) {
    const auto script = facts.programs.front();
    auto text = readRootOwnedFile(script, largestScript);
    if (!text || !text->starts_with("#!")) return;
    // Run through a link, a script sees itself named by the link ("/usr/bin/jedit").
    if (place && *place != script) facts.programs.push_back(*place);
    auto addFolder = [&](const fsys::path& folder) {
        if (isOwnFolder(folder, package) && std::ranges::find(facts.programFolders, folder) == facts.programFolders.end())
            facts.programFolders.push_back(folder);
    };
    addFolder(script.parent_path());
    // What it execs through its variables ("${LIBDIR}/${NAME}") is named by a path too.
    const auto expanded = withAssignedValues(*text);
    for (const auto& [word, followsValue] : scriptWords(expanded)) {
        if (word.starts_with('/')) {
            // A file of its package the script names: the jar a runtime is given, or a program;
            // below a folder it finds at run time, one below its own folder (where a launcher
            // finds its files by its own place: Freeplane's "${freedir}/freeplanelauncher.jar").
            auto named = fsys::path(std::string(word)).lexically_normal();
            if (followsValue && debianPackageOfFile(named) != package)
                named = (script.parent_path() / std::string(word.substr(1))).lexically_normal();
            if (named == script || debianPackageOfFile(named) != package) continue;
            std::error_code error;
            auto canonical = fsys::canonical(named, error);
            if (error || !fsys::is_regular_file(canonical, error)) continue;
            if (std::ranges::find(executables, canonical) != executables.end()) {
                addProgram(facts.programs, canonical);
            } else if (std::ranges::find(facts.programFiles, named) == facts.programFiles.end()) {
                facts.programFiles.push_back(named);
                addFolder(named.parent_path());
            }
            continue;
        }
        // A program of its package the script runs by name ("xterm" of uxterm's script).
        for (const auto& executable : executables)
            if (executable.filename() == word && executable != script) addProgram(facts.programs, executable);
    }
}

std::vector<fsys::path> OwningPackages::librariesOfSource(const std::string& package) {
    std::vector<fsys::path> libraries;
    const auto* read = debianPackage(package);
    if (!read) return libraries;
    const auto sourceOf = [](const std::string& name, const DebianPackage& facts) {
        return facts.source.empty() ? name : facts.source;
    };
    const auto source = sourceOf(package, *read);
    // A library folder ("…/lib", "…/lib/x86_64-linux-gnu"), where the loader looks: a plugin
    // folder's files are no library a program needs by name.
    auto isLibraryFolder = [](const fsys::path& folder) {
        return folder.filename() == "lib" ||
               (folder.parent_path().filename() == "lib" && folder.filename().string().find("-linux-") != std::string::npos);
    };
    for (const auto& [name, facts] : *status_) {
        if (sourceOf(name, facts) != source) continue;
        auto list = listOfPackage_.find(name);
        if (list == listOfPackage_.end()) continue;
        for (auto line : linesOf(list->second)) {
            // As listed, the soname's link among them ("libpurple.so.0"): a program names that.
            const fsys::path file{std::string(line)};
            const auto fileName = file.filename().string();
            if (!fileName.starts_with("lib") || fileName.find(".so") == std::string::npos || !isLibraryFolder(file.parent_path()))
                continue;
            std::error_code error;
            if (!fsys::is_regular_file(file, error) || std::ranges::find(libraries, file) != libraries.end()) continue;
            libraries.push_back(file);
        }
    }
    std::ranges::sort(libraries);
    return libraries;
}

std::vector<std::string> OwningPackages::alternativeProviders(const fsys::path& place) {
    // The link chain, a few steps at most, until a step in the alternatives' folder (wherever
    // links put that folder: a system root may hold it as a link to the host's).
    std::error_code failed;
    const auto linksFolder = fsys::weakly_canonical(paths_.resolve(alternativeLinks), failed);
    if (failed) return {};
    std::optional<std::string> name;
    auto step = place;
    for (int hops = 0; hops < 8 && !name; ++hops) {
        std::error_code error;
        if (!fsys::is_symlink(step, error)) break;
        auto target = fsys::read_symlink(step, error);
        if (error) break;
        step = (target.is_absolute() ? target : step.parent_path() / target).lexically_normal();
        if (fsys::weakly_canonical(step.parent_path(), error) == linksFolder && !error) name = step.filename().string();
    }
    std::vector<std::string> providers;
    if (!name || !fs::isSingleComponent(*name)) return providers;
    auto text = readRootOwnedFile(paths_.resolve(alternativesDatabase + *name), largestAlternatives);
    if (!text) return providers;
    // The mode, the link, its followers' names and links up to an empty line; then for each
    // alternative its path, its priority and one path per follower.
    const auto lines = linesOf(*text);
    std::size_t at = 2, followers = 0;
    while (at + 1 < lines.size() && !lines[at].empty()) {
        at += 2;
        ++followers;
    }
    for (++at; at < lines.size() && !lines[at].empty(); at += 2 + followers) {
        auto package = debianPackageOfFile(fsys::path(std::string(lines[at])).lexically_normal());
        if (package && std::ranges::find(providers, *package) == providers.end()) providers.push_back(*package);
    }
    std::ranges::sort(providers);
    return providers;
}

bool OwningPackages::isOwnFolder(const fsys::path& folder, const std::string& package) {
    // Deep enough to be a program's ("/usr/share/jedit", never "/usr" or "/opt").
    if (std::distance(folder.begin(), folder.end()) < 4) return false;
    if (!packageOfFile_) debianPackageOfFile(folder);
    const auto prefix = folder.string() + "/";
    bool any = false;
    for (auto at = packageOfFile_->lower_bound(prefix); at != packageOfFile_->end() && at->first.starts_with(prefix); ++at) {
        if (at->second != package) return false;
        any = true;
    }
    return any;
}

}  // namespace velmar::helper
