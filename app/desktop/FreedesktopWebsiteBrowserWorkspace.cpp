/*
 * Finds the installed applications that can open a web address, names the default one and starts
 * them. Folders and locale are fixed when the object is made, while each query reads the desktop
 * files and mimeapps lists again, so no cache can go stale. The two sources are joined by desktop
 * file id: the entries found in the data folders and the associations listed for the address's
 * scheme. Applications go in and out as file URLs, and opening one reads its entry again to build
 * the command line.
 */
#include "app/desktop/FreedesktopWebsiteBrowserWorkspace.h"

#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <fstream>
#include <set>

#include "app/model/QtText.h"

namespace velmar::app {
namespace {

namespace fs = std::filesystem;

// Only a value that begins with a slash is taken; an unset, empty or relative one gives the
// fallback.
fs::path environmentFolder(const char* name, const fs::path& fallback) {
    const char* value = std::getenv(name);
    return value && *value == '/' ? fs::path(value) : fallback;
}

std::vector<std::string> splitText(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    // The separator added at the end closes the last part, so "a::b" split at ':' gives "a" and
    // "b" with no step after the loop. Empty parts are dropped, which lets callers use front() on
    // each part.
    for (char c : text + separator) {
        if (c != separator) {
            part += c;
        } else if (!part.empty()) {
            parts.push_back(std::exchange(part, {}));
        }
    }
    return parts;
}

std::vector<fs::path> environmentFolders(const char* name, const std::vector<fs::path>& fallback) {
    const char* value = std::getenv(name);
    std::vector<fs::path> folders;
    if (value)
        for (const auto& part : splitText(value, ':'))
            if (part.front() == '/') folders.emplace_back(part);
    // The fallback is used only when no absolute part is left: "rel:/opt/share" gives /opt/share
    // alone, "rel" gives the whole fallback.
    return folders.empty() ? fallback : folders;
}

std::string lowerCased(std::string text) {
    // The parameter is an unsigned char because tolower is undefined for the negative values that
    // bytes above 127 have where char is signed.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The value lists of one group of a mimeapps.list file for one type.
std::map<std::string, std::vector<std::string>> mimeappsGroups(const fs::path& file, const std::string& mimeType) {
    std::map<std::string, std::vector<std::string>> groups;
    std::ifstream stream(file);
    std::string line, group;
    while (std::getline(stream, line)) {
        // A file with CRLF line ends keeps the carriage return after getline, and a group line
        // would then no longer end in its bracket.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            group = line.substr(1, line.size() - 2);
            continue;
        }
        auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        auto key = line.substr(0, equals);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        // Blanks before the equals sign were cut, so "x-scheme-handler/http =a.desktop" matches
        // too. The comparison itself is case-sensitive.
        if (key != mimeType) continue;
        // Repeated lines for the type in one group extend the same list, in file order.
        auto& list = groups[group];
        for (auto& item : desktopEntryList(line.substr(equals + 1))) list.push_back(std::move(item));
    }
    return groups;
}

std::string schemeHandlerType(const QString& scheme) { return "x-scheme-handler/" + lowerCased(scheme.toStdString()); }

// The list must not be empty, as its first word is the program. DesktopEntry::commandLine keeps to
// that by giving none instead of an empty list.
bool startDetached(const std::vector<std::string>& commandLine, const std::string& workingFolder) {
    QStringList arguments;
    for (std::size_t i = 1; i < commandLine.size(); ++i) arguments.append(qText(commandLine[i]));
    return QProcess::startDetached(qText(commandLine.front()), arguments, qText(workingFolder));
}

}  // namespace

FreedesktopWebsiteBrowserWorkspace::Folders FreedesktopWebsiteBrowserWorkspace::foldersFromEnvironment() {
    Folders folders;
    fs::path home = environmentFolder("HOME", "/");
    folders.dataHome = environmentFolder("XDG_DATA_HOME", home / ".local/share");
    folders.dataDirs = environmentFolders("XDG_DATA_DIRS", {"/usr/local/share", "/usr/share"});
    folders.configHome = environmentFolder("XDG_CONFIG_HOME", home / ".config");
    folders.configDirs = environmentFolders("XDG_CONFIG_DIRS", {"/etc/xdg"});
    // Lower case because the names become file names: "ubuntu:GNOME" leads to ubuntu-mimeapps.list
    // and then gnome-mimeapps.list.
    if (const char* desktops = std::getenv("XDG_CURRENT_DESKTOP"))
        for (const auto& desktop : splitText(desktops, ':')) folders.currentDesktops.push_back(lowerCased(desktop));
    // The first one set and not empty wins, so LC_ALL=de_DE beats LANG=en_US.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = std::getenv(name); value && *value) {
            folders.locale = value;
            break;
        }
    return folders;
}

// The user's data folder is read first, and the first file to claim an id keeps it. An unusable
// file is stored as well, with an empty entry, so it hides a file of the same id in a later
// folder. Callers must therefore test the entry before using it.
std::map<std::string, FreedesktopWebsiteBrowserWorkspace::InstalledEntry>
FreedesktopWebsiteBrowserWorkspace::installedEntries() const {
    std::map<std::string, InstalledEntry> entries;
    std::vector<fs::path> dataFolders{folders_.dataHome};
    dataFolders.insert(dataFolders.end(), folders_.dataDirs.begin(), folders_.dataDirs.end());
    for (const auto& data : dataFolders) {
        auto applications = data / "applications";
        std::error_code error;
        std::vector<fs::path> files;
        // A missing or unreadable folder ends the walk without an exception, and the files found
        // until then are kept.
        for (fs::recursive_directory_iterator it(applications, error), end; !error && it != end; it.increment(error))
            if (it->path().extension() == ".desktop" && it->is_regular_file(error)) files.push_back(it->path());
        // Two files of one folder can share an id, as sub/a.desktop and sub-a.desktop both become
        // "sub-a.desktop". Sorting makes the winner, here sub/a.desktop, independent of the
        // directory's order.
        std::ranges::sort(files);
        for (const auto& file : files) {
            auto id = file.lexically_relative(applications).string();
            std::ranges::replace(id, '/', '-');
            if (entries.contains(id)) continue;
            entries.emplace(id, InstalledEntry{file, DesktopEntry::read(file)});
        }
    }
    return entries;
}

// Highest precedence first, an order that associations depends on. Within a folder the lists named
// for the current desktops precede the plain one, and the configuration folders precede the data
// folders.
std::vector<fs::path> FreedesktopWebsiteBrowserWorkspace::mimeappsFiles() const {
    std::vector<fs::path> files;
    auto addFolder = [&](const fs::path& folder) {
        for (const auto& desktop : folders_.currentDesktops) files.push_back(folder / (desktop + "-mimeapps.list"));
        files.push_back(folder / "mimeapps.list");
    };
    addFolder(folders_.configHome);
    for (const auto& folder : folders_.configDirs) addFolder(folder);
    addFolder(folders_.dataHome / "applications");
    for (const auto& folder : folders_.dataDirs) addFolder(folder / "applications");
    return files;
}

FreedesktopWebsiteBrowserWorkspace::Associations FreedesktopWebsiteBrowserWorkspace::associations(
    const std::string& mimeType) const {
    Associations associations;
    for (const auto& file : mimeappsFiles()) {
        auto groups = mimeappsGroups(file, mimeType);
        auto removedHere = groups["Removed Associations"];
        // A removal hides the association in its own file and in the files below it.
        associations.removed.insert(associations.removed.end(), removedHere.begin(), removedHere.end());
        // Defaults are collected without regard to removals, which affect only the added and the
        // declared associations.
        for (const auto& id : groups["Default Applications"]) associations.defaults.push_back(id);
        // This file's removals are already merged in, so an id both removed and added here stays
        // out. An id added in an earlier file stays in even if a later file removes it.
        for (const auto& id : groups["Added Associations"])
            if (std::ranges::find(associations.removed, id) == associations.removed.end())
                associations.added.push_back(id);
    }
    return associations;
}

std::optional<std::string> FreedesktopWebsiteBrowserWorkspace::defaultIdentifier(
    const std::string& mimeType, const std::map<std::string, InstalledEntry>& installed) const {
    // A listed default that is not installed or not usable is passed over and the next one tried,
    // across the files in their order.
    for (const auto& id : associations(mimeType).defaults)
        if (auto found = installed.find(id); found != installed.end() && found->second.entry) return id;
    return std::nullopt;
}

// The order of the result is the default application, the added associations, then the entries
// that declare the type themselves, sorted by id.
std::vector<QUrl> FreedesktopWebsiteBrowserWorkspace::urlsForApplications(const QUrl& address) {
    auto mimeType = schemeHandlerType(address.scheme());
    auto installed = installedEntries();
    auto listed = associations(mimeType);
    std::vector<std::string> order;
    if (auto preferred = defaultIdentifier(mimeType, installed)) order.push_back(*preferred);
    order.insert(order.end(), listed.added.begin(), listed.added.end());
    // A declared type counts unless some mimeapps list removes the id, whichever file that is.
    for (const auto& [id, installedEntry] : installed)
        if (installedEntry.entry && std::ranges::find(listed.removed, id) == listed.removed.end() &&
            std::ranges::count(installedEntry.entry->listValue("MimeType"), mimeType) > 0)
            order.push_back(id);
    std::vector<QUrl> urls;
    std::set<std::string> seen;
    for (const auto& id : order) {
        auto found = installed.find(id);
        // An id found in several sources keeps its first place: default a with added b and a gives
        // a, b. Ids without a usable installed entry drop out here.
        if (found == installed.end() || !found->second.entry || !seen.insert(id).second) continue;
        urls.push_back(QUrl::fromLocalFile(qText(found->second.file.string())));
    }
    return urls;
}

std::optional<QUrl> FreedesktopWebsiteBrowserWorkspace::defaultApplicationURL(const QUrl& address) {
    auto installed = installedEntries();
    auto scheme = address.scheme().toLower();
    std::vector<std::string> types{schemeHandlerType(scheme)};
    // A desktop that names a default for only one of the two web schemes uses it for both.
    if (scheme == "https") types.push_back("x-scheme-handler/http");
    if (scheme == "http") types.push_back("x-scheme-handler/https");
    // The address's own scheme is tried over all files before the other one. The lookup with at()
    // cannot fail, because the id was found in this same map.
    for (const auto& type : types)
        if (auto id = defaultIdentifier(type, installed))
            return QUrl::fromLocalFile(qText(installed.at(*id).file.string()));
    return std::nullopt;
}

std::optional<std::string> FreedesktopWebsiteBrowserWorkspace::bundleIdentifierOfApplication(const QUrl& application) {
    fs::path file = application.toLocalFile().toStdString();
    // An installed file gets its full id, such as "sub-a.desktop" for sub/a.desktop, or none if
    // its entry is unusable. A file outside the folders, or one hidden by an earlier file of the
    // same id, falls through to its bare file name.
    for (const auto& [id, installedEntry] : installedEntries())
        if (installedEntry.file == file) return installedEntry.entry ? std::optional(id) : std::nullopt;
    if (!DesktopEntry::read(file)) return std::nullopt;
    return file.filename().string();
}

std::string FreedesktopWebsiteBrowserWorkspace::displayNameOfApplication(const QUrl& application) {
    fs::path file = application.toLocalFile().toStdString();
    auto entry = DesktopEntry::read(file);
    // A file that does not read as an entry still gets a name to show, its file name without the
    // extension.
    if (!entry) return file.stem().string();
    return entry->localizedValue("Name", folders_.locale);
}

QIcon FreedesktopWebsiteBrowserWorkspace::iconOfFile(const QString& path) {
    auto entry = DesktopEntry::read(path.toStdString());
    auto name = entry ? qText(entry->value("Icon")) : QString();
    // An absolute Icon is loaded as a file, any other name is looked up in the icon theme, and no
    // name gives an empty icon.
    if (name.startsWith('/')) return QIcon(name);
    return name.isEmpty() ? QIcon() : QIcon::fromTheme(name);
}

bool FreedesktopWebsiteBrowserWorkspace::openWithDefaultApplication(const QUrl& address) {
    // True means that the opener was started, not that it opened the address. The fallback below
    // runs only when the start itself failed.
    if (QProcess::startDetached(folders_.defaultOpener, {address.toString(QUrl::FullyEncoded)})) return true;
    // Without the desktop's opener, the default application's own entry opens it.
    auto application = defaultApplicationURL(address);
    if (!application) return false;
    auto entry = DesktopEntry::read(application->toLocalFile().toStdString());
    auto commandLine = entry ? entry->commandLine(address, folders_.locale) : std::nullopt;
    // A command line exists only where the entry does, so the entry can be used once the first
    // test holds.
    return commandLine && startDetached(*commandLine, entry->value("Path"));
}

QCoro::Task<Expected<void, WebsiteBrowserError>> FreedesktopWebsiteBrowserWorkspace::open(QUrl address, QUrl application) {
    // Read again from disk, so an application removed since it was listed ends in failedToOpen.
    auto entry = DesktopEntry::read(application.toLocalFile().toStdString());
    auto commandLine = entry ? entry->commandLine(address, folders_.locale) : std::nullopt;
    if (!commandLine || !startDetached(*commandLine, entry->value("Path")))
        co_return unexpected(WebsiteBrowserError::failedToOpen);
    co_return Expected<void, WebsiteBrowserError>{};
}

}  // namespace velmar::app
