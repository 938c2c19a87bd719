#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/UniqueFd.h"
#include "platform/values/Expected.h"

namespace velmar::tools {

// A clone's program sees the user's real home; only the entries its program keeps in the home
// itself are the clone's own. Those are kept in the clone's store ("UserData/Home") and bound
// over the same names of the home in the mount namespace of the clone's session, so that
// everything else there is the user's own file, whatever the program does with it.

// Whether a name may be one of a clone's own entries: one component of the home beginning
// with "." ("." and ".." never), and none of the XDG folders, which the clone has through its
// environment.
bool isOwnEntryName(std::string_view name);

// Where a link of the home leads: the folder, opened as a place (O_PATH), or why not (errno).
struct LinkTarget {
    fs::UniqueFd folder;
    int error = 0;
};

// Opens the folders that links of the home lead to, as the user reaches them (following each
// link with the user's rights alone), for each name in order.
using LinkTargets = std::function<std::vector<LinkTarget>(const std::vector<std::string>& names)>;

// Binds each named folder of the store over the same name of the home, in this process's mount
// namespace (which must be the clone session's own, its mounts flowing out to no other). Both
// ends are found beneath their open folder without following any link, must belong to `user` and
// be folders; the home's may not be a mount point already. Where the home's entry is a link (a
// dotfile manager's, relative or absolute, in the home or out of it), the bind goes over the
// folder it leads to, which `linkTargets` opens: it must be the user's, a folder, not a mount
// point already, and neither the home nor a folder that holds the store. Each bind lands on the
// very folder checked: one that a rename took elsewhere meanwhile (from its name in the home, or
// from where the link leads) is unbound again and the bind fails. The binds carry no set-user-ID
// and no device. Nothing stays bound unless every entry is.
Status bindOwnEntries(int homeFd, int storeFd, uid_t user, const std::vector<std::string>& names,
                      const LinkTargets& linkTargets);

// Root's side of one session's binds, bounded by what a start needs: one request, at most
// `largestNameCount` names in all, each bound once.
class SessionBinds {
public:
    static constexpr std::size_t largestNameCount = 32;
    static constexpr std::size_t largestRequestCount = 1;

    SessionBinds(int homeFd, uid_t user) : homeFd_(homeFd), user_(user) {}

    // One request of the start: the names, of the store open at `storeFd`.
    Status bind(int storeFd, const std::vector<std::string>& names, const LinkTargets& linkTargets);

private:
    int homeFd_;
    uid_t user_;
    std::size_t requests_ = 0;
};

// Makes this process's mount namespace the clone session's own: a new one whose mounts still
// follow the system's (a disc mounted later shows in it) but flow out to no other.
Status enterPrivateMountNamespace();

// Where root does not start the session: a user namespace of this user alone with a mount
// namespace of its own, in which this process may bind its own entries. Set-user-ID programs
// started in it gain nothing.
Status enterUserMountNamespace();

}  // namespace velmar::tools
