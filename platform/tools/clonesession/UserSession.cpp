/*
 * Keeps the user's session environment in a file of the clone's runtime folder, so that programs
 * opened from the clone can be run with it. A start picks the environment with
 * userSessionEnvironmentOf, stores it through prepareUserSessionOpener, and gives the clone the
 * variables from withUserSessionOpener. The last two build the record's path from the same folder
 * and file name, which must stay in step.
 */
#include "platform/tools/clonesession/UserSession.h"

#include "platform/fs/FileOps.h"
#include "platform/process/SessionEnvironment.h"
#include "platform/tools/clonesession/CloneDataFolders.h"
#include "platform/values/Try.h"

namespace velmar::tools {

namespace fsys = std::filesystem;

namespace {

constexpr char fileName[] = "user-session";
// A session record is small; anything far larger is not one.
constexpr std::uint64_t largestFile = 1 << 20;

}  // namespace

// One record after another, each ended by a NUL, as /proc/<pid>/environ has them: the clone's
// entry first, then the variables.
Status UserSession::write(const fsys::path& file) const {
    Bytes contents;
    auto add = [&](const std::string& record) {
        contents.insert(contents.end(), record.begin(), record.end());
        contents.push_back(0);
    };
    // The entry is written even when empty, as a lone NUL, because read knows it by its position
    // alone.
    add(cloneEntry);
    for (const auto& variable : environment) add(variable);
    return fs::writeFileAtomically(file, contents, 0600, fs::WriteDurability::unflushed);
}

Expected<UserSession> UserSession::read(const fsys::path& file) {
    auto contents = VELMAR_TRY(fs::readFile(file));
    // A final NUL shows that the last record is complete; a file cut off inside a record is
    // refused.
    if (contents.size() > largestFile || contents.empty() || contents.back() != 0)
        return failure(file.string() + ": not a session record");
    UserSession session;
    bool first = true;
    std::string record;
    for (auto byte : contents) {
        if (byte != 0) {
            record.push_back(char(byte));
            continue;
        }
        // The first record may be empty. Later ones without "=" are no variables and are dropped.
        if (first) {
            session.cloneEntry = std::move(record);
            first = false;
        } else if (record.find('=') != std::string::npos) {
            session.environment.push_back(std::move(record));
        }
        // After a move the string's content is unspecified, so it is emptied before the next
        // record is gathered.
        record.clear();
    }
    return session;
}

bool UserSession::isClonesOwnEntry(std::string_view desktopFile) const {
    // Only the last path component counts: "/usr/share/applications/geany.desktop" matches
    // "geany.desktop". The empty check keeps a path ending in "/", whose file name is empty, from
    // matching a clone without an entry.
    return !cloneEntry.empty() && fsys::path(desktopFile).filename() == cloneEntry;
}

std::vector<std::string> userSessionEnvironmentOf(const std::vector<std::string>& inherited) {
    // A start from inside a clone inherits that clone's environment, so the recorded one wins. If
    // the record cannot be read, the inherited environment is used.
    if (auto file = process::variableOf(inherited, userSessionVariable))
        if (auto recorded = UserSession::read(*file)) return std::move(recorded->environment);
    return inherited;
}

Status prepareUserSessionOpener(const CloneRuntime& runtime, const UserSession& session, const fsys::path& opener) {
    // The record comes first: if it cannot be written, no opener is linked.
    VELMAR_TRY(session.write(runtime.runtime / fileName));
    return runtime.linkOpener(opener);
}

std::vector<std::string> withUserSessionOpener(std::vector<std::string> environment, const CloneRuntime& runtime,
                                               const fsys::path& opener) {
    auto path = process::variableOf(environment, "PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    const auto folder = runtime.openerFolder().string();
    // A start from inside this clone has the folder first already.
    if (!path.starts_with(folder + ":")) path = folder + ":" + path;
    return withVariables(std::move(environment), {"PATH", "GIO_LAUNCH_DESKTOP", userSessionVariable},
                         {"PATH=" + path, "GIO_LAUNCH_DESKTOP=" + opener.string(),
                          std::string(userSessionVariable) + "=" + (runtime.runtime / fileName).string()});
}

}  // namespace velmar::tools
