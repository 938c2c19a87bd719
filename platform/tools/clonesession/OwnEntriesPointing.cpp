#include "platform/tools/clonesession/OwnEntriesPointing.h"

#include <algorithm>

#include "platform/desktopentry/GeneratedApplicationSet.h"
#include "platform/fs/FileOps.h"
#include "platform/process/SessionEnvironment.h"
#include "platform/tools/clonesession/CloneDataFolders.h"

namespace velmar::tools {

namespace fsys = std::filesystem;

namespace {

constexpr char preloadVariable[] = "LD_PRELOAD";

bool holdsLineFeed(const std::string& text) { return text.find('\n') != std::string::npos; }

}  // namespace

bool isPointedName(std::string_view name, const std::vector<std::string>& names) {
    return std::ranges::any_of(names, [&](const std::string& own) {
        return name.size() >= own.size() && desktop::isSameNameIgnoringCase(name.substr(0, own.size()), own) &&
               (name.size() == own.size() || name[own.size()] == '.' || name[own.size()] == '~');
    });
}

Status writeOwnEntriesPointing(const fsys::path& file, const fsys::path& userHome, const fsys::path& store,
                               const std::vector<std::string>& names) {
    std::string text = userHome.string() + "\n" + store.string() + "\n";
    if (holdsLineFeed(userHome.string()) || holdsLineFeed(store.string()))
        return failure("the clone's own home entries: a folder's name holds a line feed");
    for (const auto& name : names)
        if (!holdsLineFeed(name)) text += name + "\n";
    return fs::writeFileAtomically(file, Bytes(text.begin(), text.end()), 0600, fs::WriteDurability::unflushed);
}

std::vector<std::string> withOwnEntriesPointing(std::vector<std::string> environment,
                                                const std::optional<fsys::path>& library, const fsys::path& file) {
    // The loader's list, split at spaces and colons, without any copy of the library of ours.
    std::string kept;
    const auto preloaded = process::variableOf(environment, preloadVariable).value_or("");
    for (std::size_t start = 0; start < preloaded.size();) {
        auto end = preloaded.find_first_of(" :", start);
        if (end == std::string::npos) end = preloaded.size();
        const auto entry = preloaded.substr(start, end - start);
        if (!entry.empty() && fsys::path(entry).filename() != ownEntriesLibrary) kept += ":" + entry;
        start = end + 1;
    }
    std::vector<std::string> added;
    if (library && library->string().find_first_of(" :") == std::string::npos) {
        added = {std::string(preloadVariable) + "=" + library->string() + kept,
                 std::string(ownEntriesVariable) + "=" + file.string()};
    } else if (!kept.empty()) {
        added = {std::string(preloadVariable) + "=" + kept.substr(1)};
    }
    return withVariables(std::move(environment), {preloadVariable, ownEntriesVariable}, added);
}

}  // namespace velmar::tools
