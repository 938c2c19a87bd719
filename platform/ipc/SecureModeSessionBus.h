#pragma once

#include <functional>
#include <optional>
#include <string>

// A program in secure mode (the application, installed set-group-ID) gets no session bus from
// the D-Bus library, which then reads no environment at all: no screen reader, status icon or
// desktop portal reaches it. The program finds the bus itself, trusting only what connecting
// cannot turn into anything but a connection: a Unix socket, never a program to start.
namespace velmar::ipc {

struct SessionBusSources {
    std::function<const char*(const char*)> variable;         // the environment
    std::function<bool(const std::string& path)> isSocket;  // a socket of the user's at the path
};

// The environment's address when every entry of it is a Unix socket path or abstract name,
// else the "bus" socket of the user's runtime folder; none when neither is there.
std::optional<std::string> secureModeSessionBusAddress(const SessionBusSources& sources);

// The process's own environment and file system.
SessionBusSources processSessionBusSources();

}  // namespace velmar::ipc
