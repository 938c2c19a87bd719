/*
 * Writes desktop entries as text, names their files and clears out those whose bundle has gone.
 * Everything hangs on the bundle's path: its digest names the entry and the icon pictures, and the
 * path itself is stored in the entry under X-Velmar-Bundle. The cleanup reads that key back with
 * registeredBundleOf and derives the picture names from it again. Writing and reading must
 * therefore agree on the escaping and on the exact spelling of the path.
 */
#include "platform/tools/lsregister/DesktopEntry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <system_error>

#include "platform/codesign/Sha256.h"
#include "platform/fs/FileOps.h"

namespace velmar::tools {

std::string escapeDesktopString(const std::string& value) {
    std::string escaped;
    for (char c : value) {
        // Each of these characters becomes two, so a value with a line break stays on its one line
        // and cannot start another key.
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\r':
                escaped += "\\r";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// Undoes escapeDesktopString and also reads "\s" as a space. A backslash at the very end stays,
// and before an unknown letter it is dropped.
std::string unescapeDesktopString(const std::string& value) {
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        switch (value[++i]) {
            case 'n': text += '\n'; break;
            case 't': text += '\t'; break;
            case 'r': text += '\r'; break;
            case 's': text += ' '; break;
            default: text += value[i];
        }
    }
    return text;
}

std::string quoteExecArgument(const std::string& argument) {
    // Inside quotes, '"', '`', '$' and '\' take a backslash; a '%' would be a field code.
    std::string quoted = "\"";
    // A percent sign is doubled and the four special characters get a backslash, so a"50% becomes
    // "a\"50%%".
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    return quoted + "\"";
}

std::string DesktopEntry::text() const {
    std::string exec;
    // The variable goes through env because Exec holds a command line and not a shell script. For
    // the root "/" it is left out.
    if (systemRoot != "/") exec = "env " + quoteExecArgument("VELMAR_SYSTEM_ROOT=" + systemRoot.string()) + " ";
    exec += quoteExecArgument(openProgram.string()) + " -n -a " + quoteExecArgument(bundle.string());
    std::string entry = "[Desktop Entry]\n";
    entry += "Type=Application\n";
    entry += "Name=" + escapeDesktopString(name) + "\n";
    for (const auto& [locale, localized] : localizedNames)
        entry += "Name[" + locale + "]=" + escapeDesktopString(localized) + "\n";
    // Exec is encoded twice, first quoted per argument and then escaped as a string, since a
    // reader undoes them in the reverse order. A dollar sign in the path thus stands after two
    // backslashes in the file.
    entry += "Exec=" + escapeDesktopString(exec) + "\n";
    // TryExec holds a single path and no command line, so it is escaped but not quoted.
    entry += "TryExec=" + escapeDesktopString(openProgram.string()) + "\n";
    if (icon) entry += "Icon=" + escapeDesktopString(icon->string()) + "\n";
    entry += "Terminal=false\n";
    entry += "X-Velmar-Bundle=" + escapeDesktopString(bundle.string()) + "\n";
    if (!bundleIdentifier.empty())
        entry += "X-Velmar-Bundle-Identifier=" + escapeDesktopString(bundleIdentifier) + "\n";
    return entry;
}

namespace {

// "velmar-" and the start of the bundle path's digest.
std::string entryStem(const std::filesystem::path& bundle) {
    // The stem needs only the path, so it can be found when the bundle no longer exists. Another
    // spelling of the same path, such as one with a trailing slash, gives another stem.
    auto digest = codesign::hexOf(codesign::sha256(bytesOf(bundle.string())));
    return "velmar-" + digest.substr(0, 16);
}

// These must cover the extensions readBundleIcon gives, or a picture of a new kind would stay
// behind on removal.
constexpr const char* iconExtensions[] = {"png", "svg"};

}  // namespace

std::filesystem::path desktopEntryFile(const std::filesystem::path& applicationsFolder,
                                       const std::filesystem::path& bundle) {
    return applicationsFolder / (entryStem(bundle) + ".desktop");
}

std::filesystem::path desktopEntryIconFile(const std::filesystem::path& iconsFolder, const std::filesystem::path& bundle,
                                           const std::string& extension) {
    return iconsFolder / (entryStem(bundle) + "." + extension);
}

void removeDesktopEntryIcons(const std::filesystem::path& iconsFolder, const std::filesystem::path& bundle) {
    // The results are ignored, as normally at most one of the pictures exists.
    for (const char* extension : iconExtensions) ::unlink(desktopEntryIconFile(iconsFolder, bundle, extension).c_str());
}

std::optional<std::filesystem::path> registeredBundleOf(const std::string& entryText) {
    // The "=" belongs to the key: without it the X-Velmar-Bundle-Identifier line would match as
    // well.
    constexpr std::string_view key = "X-Velmar-Bundle=";
    std::istringstream lines(entryText);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(key)) {
            std::filesystem::path bundle = unescapeDesktopString(line.substr(key.size()));
            // A relative path is passed over, because looking it up would depend on the working
            // folder.
            if (bundle.is_absolute()) return bundle;
        }
    return std::nullopt;
}

void removeEntriesOfMissingBundles(const DesktopFolders& folders) {
    constexpr std::uintmax_t largestEntry = 65'536;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folders.applications, error), end; !error && entry != end;
         entry.increment(error)) {
        const auto file = entry->path();
        const auto name = file.filename().string();
        if (!name.starts_with("velmar-") || file.extension() != ".desktop") continue;
        // A separate error code keeps a failure on one file from ending the loop, which stops on
        // the outer one.
        std::error_code failed;
        // is_regular_file follows links, so links are ruled out separately. A failed file_size
        // gives the largest possible value and is skipped too.
        if (!entry->is_regular_file(failed) || entry->is_symlink(failed) || entry->file_size(failed) > largestEntry)
            continue;
        // Read without waiting: a FIFO put in the entry's place meanwhile is left alone.
        auto contents = fs::readFile(file);
        if (!contents) continue;
        auto bundle = registeredBundleOf(std::string(contents->begin(), contents->end()));
        // lstat looks at the path itself, so a bundle path that is a dangling link still counts as
        // present.
        struct stat status {};
        // Only a bundle that is surely gone: any other failure to look keeps the entry.
        if (bundle && ::lstat(bundle->c_str(), &status) != 0 && errno == ENOENT) {
            ::unlink(file.c_str());
            // The pictures are found through the bundle's path, not through the name of the
            // entry's file.
            removeDesktopEntryIcons(folders.icons, *bundle);
        }
    }
}

}  // namespace velmar::tools
