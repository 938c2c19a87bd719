#pragma once

#include <string_view>

namespace velmar::tools {

// Exit status of a command used the wrong way.
inline constexpr int usageStatus = 64;

// Prints "usage: …" on standard error and ends the program with the usage status.
[[noreturn]] void exitWithUsage(std::string_view usage);

// Prints "TOOL: MESSAGE" on standard error; gives 1, the status of a failed run.
int reportFailure(std::string_view tool, std::string_view message);

// For a tool that runs briefly and builds large values (seals, listings, records): blocks of any
// size come from the heap and stay there when freed, the threads share it, and it lies on huge
// pages where the system gives them on request. Each small page's first touch costs about
// 12 µs on a virtual machine; a huge page costs about as much as 25 of them. Called from main
// before any thread starts and before the run's large values are built.
void keepHeapOnHugePages();

// Before a program is started for someone else: every signal back to its default action and
// none blocked, whatever the caller had set (a daemon often ignores SIGPIPE).
void resetSignals();

}  // namespace velmar::tools
