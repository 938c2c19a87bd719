// lsregister: "-f BUNDLE" makes a bundle known to the desktop with a freedesktop entry in the
// user's applications folder, with the picture of its icon; "-u BUNDLE" removes them. Either run also removes the
// entries of bundles that are gone.

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/codesign/CodeLayout.h"
#include "platform/fs/FileOps.h"
#include "platform/system/SystemPaths.h"
#include "platform/system/SystemTools.h"
#include "platform/tools/common/ToolSupport.h"
#include "platform/tools/lsregister/BundleDisplayNames.h"
#include "platform/tools/lsregister/BundleIcon.h"
#include "platform/tools/lsregister/DesktopEntry.h"

namespace {

using namespace velmar;

constexpr char usage[] = "lsregister -f BUNDLE | -u BUNDLE";

tools::DesktopFolders desktopFolders() {
    std::filesystem::path data;
    if (const char* variable = std::getenv("XDG_DATA_HOME"); variable && *variable == '/') {
        data = variable;
    } else {
        std::string home;
        if (const char* variable = std::getenv("HOME"); variable && *variable == '/') {
            home = variable;
        } else if (passwd* entry = ::getpwuid(::getuid())) {
            home = entry->pw_dir;
        }
        data = std::filesystem::path(home) / ".local/share";
    }
    return {data / "applications", data / "icons"};
}

// Writes a file the desktop reads. Not flushed, as the desktop's own entries are not: the
// bundle it names has just been written and is no more durable than the entry.
int writeDesktopFile(const std::filesystem::path& file, const Bytes& contents) {
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) return tools::reportFailure("lsregister", file.parent_path().string() + ": " + error.message());
    if (auto written = fs::writeFileAtomically(file, contents, 0644, fs::WriteDurability::unflushed); !written)
        return tools::reportFailure("lsregister", file.string() + ": " + written.error().message);
    return 0;
}

int registerBundle(const std::filesystem::path& bundle) {
    auto layout = codesign::readBundleLayout(bundle);
    if (!layout) return tools::reportFailure("lsregister", bundle.string() + ": " + layout.error().message);
    auto paths = SystemPaths::fromEnvironment();
    tools::DesktopEntry entry;
    entry.bundle = bundle;
    entry.bundleIdentifier = layout->bundleIdentifier().value_or("");
    entry.openProgram = SystemTools(paths).programFor(tool::open);
    entry.systemRoot = paths.root();
    auto names = tools::readBundleDisplayNames(bundle, layout->info ? &*layout->info : nullptr, bundle.stem().string());
    entry.name = std::move(names.name);
    entry.localizedNames = std::move(names.localized);

    const auto folders = desktopFolders();
    // The icon the clone shows (its badge among it); an entry without one shows the desktop's
    // generic icon. A picture of another extension from an earlier icon goes.
    tools::removeDesktopEntryIcons(folders.icons, bundle);
    if (auto icon = tools::readBundleIcon(bundle, layout->info ? &*layout->info : nullptr, layout->hasContentsFolder)) {
        auto file = tools::desktopEntryIconFile(folders.icons, bundle, icon->extension);
        if (writeDesktopFile(file, icon->picture) == 0) entry.icon = file;
    }
    return writeDesktopFile(tools::desktopEntryFile(folders.applications, bundle), bytesOf(entry.text()));
}

int unregisterBundle(const std::filesystem::path& bundle) {
    const auto folders = desktopFolders();
    auto file = tools::desktopEntryFile(folders.applications, bundle);
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        return tools::reportFailure("lsregister", fs::systemError(file.string(), errno).message);
    tools::removeDesktopEntryIcons(folders.icons, bundle);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) tools::exitWithUsage(usage);
    std::string_view option = argv[1];
    std::error_code error;
    // The entry is named after the path as given (made absolute), so that "-u" finds it
    // after the bundle is gone.
    auto bundle = std::filesystem::absolute(argv[2], error).lexically_normal();
    if (bundle.filename().empty()) bundle = bundle.parent_path();
    if (error || bundle.filename().empty()) tools::exitWithUsage(usage);
    if (option != "-f" && option != "-u") tools::exitWithUsage(usage);
    const int status = option == "-f" ? registerBundle(bundle) : unregisterBundle(bundle);
    // Every run also forgets the bundles that were removed without telling the desktop.
    tools::removeEntriesOfMissingBundles(desktopFolders());
    return status;
}
