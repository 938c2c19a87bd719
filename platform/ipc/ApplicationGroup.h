#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

// The application is installed set-group-ID to a group of its own. The kernel then runs it in
// secure mode (the loader ignores its injection variables; the user can neither trace it nor
// read its memory), and the daemon serves only connections whose credentials, which the
// kernel takes at connect, carry that group. The group is wanted on those connections and
// nowhere else: at start the program forks a connector that keeps the group and connects
// sockets for it, and drops the group itself, so that neither it nor any program it (or a
// library in it) starts ever holds it.
namespace velmar::ipc {

// The group's name: a setting of the build.
std::string_view applicationGroupName();

// Its id in the local group file; none when the machine has no such group.
std::optional<gid_t> applicationGroupID();

// First thing in main, while the process has one thread: when the program was started
// set-group-ID to the application's group, a connector forked from it keeps the group and the
// program drops it from all its ids; any other group it was started with is dropped
// altogether. Gives the group set aside; none for a program started otherwise (or under a
// tracer, for which the kernel grants no group).
//
// The connector connects to `servedSockets` and nothing else, whatever anyone holding its
// channel asks (code the program loaded, a process that inherited it): to one of them only
// where root owns every folder from "/" to it, none writable by group or others, and the
// socket, and only when the process listening there is root's. Any other request fails with
// EACCES.
std::optional<gid_t> setAsideStartGroup(std::vector<std::filesystem::path> servedSockets);

// The group the connector holds, if any.
std::optional<gid_t> setAsideGroup();

// connect(2) of a Unix socket, made by the connector when there is one (the connected socket
// takes `socketFd`'s place); a plain connect otherwise.
int connectWithSetAsideGroup(int socketFd, const sockaddr* address, socklen_t length);

// Closes the program's end of the connector's channel and waits for the connector to end, so
// that the program can exec another (which sets up its own) leaving no child behind. Later
// connects are plain ones.
void endConnector();

}  // namespace velmar::ipc
