#include "helper/applicationsync/OwningPackages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "platform/fs/FileOps.h"
#include "platform/fs/FolderWalk.h"

namespace velmar::helper {

namespace fsys = std::filesystem;

namespace {

constexpr std::uint64_t largestList = 64ull * 1024 * 1024;
constexpr std::uint64_t largestMetadata = 4ull * 1024 * 1024;
constexpr char debianLists[] = "/var/lib/dpkg/info";
constexpr char debianStatus[] = "/var/lib/dpkg/status";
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
        const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        // Most packages install no desktop entry: only theirs are kept.
        if (text.find("/applications/") == std::string_view::npos) continue;
        auto package = name.substr(0, name.size() - std::string_view(".list").size());
        if (auto colon = package.find(':'); colon != std::string::npos) package.erase(colon);
        std::vector<std::string> files;
        bool ownsEntry = false;
        for (auto line : linesOf(text)) {
            if (line.ends_with(".desktop") && line.find("/applications/") != std::string_view::npos) {
                packageOfDesktopFile_.emplace(std::string(line), package);
                ownsEntry = true;
            }
            files.emplace_back(line);
        }
        if (ownsEntry) filesOfPackage_[package] = std::move(files);
    }
}

std::string OwningPackages::debianVersion(const std::string& package) {
    if (!versions_) {
        versions_.emplace();
        auto status = readRootOwnedFile(paths_.resolve(debianStatus), largestList);
        if (status) {
            std::string name, version;
            auto flush = [&] {
                if (!name.empty() && !version.empty()) versions_->emplace(name, version);
                name.clear();
                version.clear();
            };
            for (auto line : linesOf(*status)) {
                if (line.empty()) flush();
                else if (line.starts_with("Package:")) name = unquoted(line.substr(8));
                else if (line.starts_with("Version:")) version = unquoted(line.substr(8));
            }
            flush();
        }
    }
    auto found = versions_->find(package);
    return found == versions_->end() ? std::string() : found->second;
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
    return desktop::OwningPackage{"dpkg", found->second, debianVersion(found->second)};
}

std::vector<fsys::path> OwningPackages::programsOf(const SystemDesktopEntry& entry,
                                                   const std::optional<desktop::OwningPackage>& owner) {
    std::vector<fsys::path> programs;
    if (owner && owner->system != "dpkg") return programs;
    addProgram(programs, entry.program);
    if (!owner) return programs;
    auto files = filesOfPackage_.find(owner->name);
    if (files == filesOfPackage_.end()) return programs;
    // The files a package installed are this machine's, as its processes show them: the
    // database may lie below the system root, what it lists does not.
    for (const auto& file : files->second)
        if (file.starts_with('/') && isExecutableFile(file)) addProgram(programs, file);
    return programs;
}

}  // namespace velmar::helper
