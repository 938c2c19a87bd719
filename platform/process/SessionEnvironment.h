#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The variables that place a program in a user's graphical session and language: DISPLAY,
// WAYLAND_DISPLAY, XAUTHORITY, XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS, LANG, LANGUAGE and
// the LC_ categories. A program started for a user gets them from that user's own session,
// never from the root daemon's environment.
namespace velmar::process {

bool isSessionVariableName(std::string_view name);

// The session entries of an environment ("NAME=value" each, the first of a name counting)
// that are fit to hand to a program of the user `uid`:
// - XAUTHORITY: an absolute path to a regular file of the user, not a link;
// - XDG_RUNTIME_DIR: an absolute path to a folder of the user, not a link;
// - WAYLAND_DISPLAY: a socket name (inside the runtime folder), or an absolute path to a
//   socket of the user, not a link;
// - DBUS_SESSION_BUS_ADDRESS: "unix:path=" addresses (with an optional hexadecimal "guid")
//   of sockets of the user, not links;
// - DISPLAY: "[host]:display[.screen]";
// - LANG, LANGUAGE, LC_*: locale names (no paths).
// Values are at most 4096 bytes without control characters; every other entry is dropped.
std::vector<std::string> sessionVariablesFor(uid_t uid, const std::vector<std::string>& environment);

// `base` without any session variable, followed by `session`.
std::vector<std::string> withSessionVariables(const std::vector<std::string>& base,
                                              const std::vector<std::string>& session);

// This process's own environment, "NAME=value" each.
std::vector<std::string> currentEnvironment();

// The value of a variable of an environment ("NAME=value" each); none when it is missing.
std::optional<std::string> variableOf(const std::vector<std::string>& environment, std::string_view name);

// A user's whole environment as a program started for the user gets it (a clone's program:
// the environment the desktop gave the application that asked for it), carried through
// programs that run as root in one variable of theirs, which none of them applies to itself:
// the loader's and the toolkits' variables among it must reach the user's program only.
inline constexpr char callerEnvironmentVariable[] = "VELMAR_CALLER_ENVIRONMENT";
// The packed form stays below what one variable may hold.
inline constexpr std::size_t largestPackedEnvironment = 120 * 1024;

// The entries joined into one value ("%" and NUL escaped); none when it would be larger than
// `largestPackedEnvironment`.
std::optional<std::string> packEnvironment(const std::vector<std::string>& environment);
// Adds one entry to such a value (an entry without "=" is left out); false once the value has
// grown larger than `largestPackedEnvironment`.
bool addToPackedEnvironment(std::string& packed, std::string_view entry);
// The entries again; none for a value that is no packed environment.
std::optional<std::vector<std::string>> unpackEnvironment(std::string_view packed);

// Removes every session variable from this process's environment, so that nothing it starts
// can inherit them. Only while a single thread runs.
void removeOwnSessionVariables();

}  // namespace velmar::process
