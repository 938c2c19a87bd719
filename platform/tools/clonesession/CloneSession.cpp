#include "platform/tools/clonesession/CloneSession.h"

#include <unistd.h>

#include "platform/process/SessionEnvironment.h"
#include "platform/values/Try.h"

namespace velmar::tools {

namespace fsys = std::filesystem;

namespace {

constexpr char javaOptionsVariable[] = "JAVA_TOOL_OPTIONS";

// Java's option naming the home, quoted where the path has a space (Java splits its options
// there).
std::string javaHomeOption(const fsys::path& home) {
    const auto path = home.string();
    if (path.find_first_of(" \t") == std::string::npos) return "-Duser.home=" + path;
    return "-Duser.home=\"" + path + "\"";
}

// The user's temporary folder: TMPDIR, but where a clone's start carries its own.
fsys::path temporaryRootOf(const std::string& value) {
    const fsys::path folder(value);
    if (!folder.is_absolute()) return "/tmp";
    if (folder.filename().string().starts_with("velmar-" + std::to_string(::geteuid()) + "-c")) return folder.parent_path();
    if (folder.filename() == "tmp" && folder.parent_path().parent_path().filename() == clonesRuntimeFolder) return "/tmp";
    return folder;
}

}  // namespace

Expected<CloneSession> CloneSession::prepare(const fsys::path& cloneBundle, const std::vector<std::string>& inherited) {
    const auto userHome = userHomeOf(inherited, cloneBundle);
    if (!userHome) return failure("the user's home folder is not known");
    const auto data = CloneDataFolders::of(cloneBundle);
    auto desktop = userDesktopFolders(inherited, *userHome).value_or(std::pair<fsys::path, fsys::path>());
    VELMAR_TRY(data.prepare(desktop.first, desktop.second, *userHome));

    std::optional<fsys::path> userRuntime;
    if (auto value = process::variableOf(inherited, "XDG_RUNTIME_DIR"); value && value->starts_with('/'))
        userRuntime = fsys::path(*value);
    // A start from inside a clone: its runtime folder is the clone's, whose parent holds the
    // user's.
    if (userRuntime && userRuntime->parent_path().filename() == clonesRuntimeFolder)
        userRuntime = userRuntime->parent_path().parent_path();
    const auto temporaryRoot = temporaryRootOf(process::variableOf(inherited, "TMPDIR").value_or(""));
    const auto clone = cloneBundle.parent_path().filename().string();
    auto runtime = VELMAR_TRY(CloneRuntime::prepare(clone, userRuntime, temporaryRoot));

    CloneSession session{data, CloneHome::of(data, *userHome), std::move(runtime)};
    const auto own = ownHomeEntries(cloneBundle, *userHome, process::variableOf(inherited, "PATH").value_or(""));
    VELMAR_TRY(session.home.prepare(own, !session.runtime.keeperRuns()));
    VELMAR_TRY(session.runtime.linkHome(session.home.folder));
    return session;
}

std::vector<std::string> CloneSession::environmentFrom(const std::vector<std::string>& inherited) const {
    auto environment = data.environmentFrom(inherited, runtime.homeLink());
    auto java = process::variableOf(inherited, javaOptionsVariable).value_or("");
    // A start from inside a clone carries that clone's home already.
    if (auto at = java.find("-Duser.home="); at != std::string::npos) java.erase(at);
    while (!java.empty() && java.back() == ' ') java.pop_back();
    java += (java.empty() ? "" : " ") + javaHomeOption(runtime.homeLink());
    return withVariables(std::move(environment), {"HOME", "XDG_RUNTIME_DIR", "TMPDIR", javaOptionsVariable},
                         {"HOME=" + runtime.homeLink().string(), "XDG_RUNTIME_DIR=" + runtime.runtime.string(),
                          "TMPDIR=" + runtime.temporary.string(), std::string(javaOptionsVariable) + "=" + java});
}

}  // namespace velmar::tools
