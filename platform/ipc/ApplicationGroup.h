#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <optional>
#include <string_view>

// The application is installed set-group-ID to a group of its own. The kernel then runs it in
// secure mode (the loader ignores its injection variables; the user can neither trace it nor
// read its memory), and the daemon serves only connections whose credentials, which the
// kernel takes at connect, carry that group. The group is wanted on those connections and
// nowhere else: the program sets it aside at start and takes it up on one thread for the
// length of a connect, so that no program it (or a library in it) starts ever holds it.
namespace velmar::ipc {

// The group's name: a setting of the build.
std::string_view applicationGroupName();

// Its id in the local group file; none when the machine has no such group.
std::optional<gid_t> applicationGroupID();

// First thing in main, while the process has one thread: when the program was started
// set-group-ID to the application's group, the group leaves the effective ids (and so every
// program started later) and stays only as the saved one; any other group it was started with
// is dropped altogether. Gives the group set aside; none for a program started otherwise (or
// under a tracer, for which the kernel grants no group).
std::optional<gid_t> setAsideStartGroup();

// The group set aside at start, if any.
std::optional<gid_t> setAsideGroup();

// connect(2), made with the group set aside at start effective on the calling thread alone
// (a plain connect when there is none).
int connectWithSetAsideGroup(int socketFd, const sockaddr* address, socklen_t length);

}  // namespace velmar::ipc
