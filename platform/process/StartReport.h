#pragma once

#include <string_view>

namespace velmar::process {

// A clone's start is reported back to the `open` that began it through a pipe whose writing
// end each program on the way hands on to the next (the bus keeper, the launcher, the bundle's
// runner), its number in this variable. The last one hands it to the application's program
// closed on exec: the pipe's end without a word is a start that succeeded; a failure is
// written as text first. A program on the way closes its own copy once the next one has
// started. None of these use the heap.
inline constexpr char startReportVariable[] = "VELMAR_START_REPORT_FD";

// What the bus keeper of a clone writes when the clone's program handed its start to the
// original's running instance and ended without a window of its own: a report of its own kind,
// not a failure's text. `open` ends with `openedInRunningOriginalStatus` for it and says
// `openedInRunningOriginalMessage` on its standard error (which a service manager in between
// passes on where it keeps no status).
inline constexpr char openedInRunningOriginalReport[] = "velmar: opened in the running original\n";
inline constexpr int openedInRunningOriginalStatus = 3;
inline constexpr char openedInRunningOriginalMessage[] =
    "open: the clone's program handed its start to the original's running instance and ended";

// The same for a start handed to another clone's running instance: the keeper writes the report
// followed by that clone's folder name ("c…") and a line feed; `open` ends with its own status
// and says the message, a space and the folder name.
inline constexpr char openedInRunningCloneReport[] = "velmar: opened in the running clone ";
inline constexpr int openedInRunningCloneStatus = 4;
inline constexpr char openedInRunningCloneMessage[] = "open: the clone's program handed its start to the running clone";

// The pipe's end the variable names, when it is a pipe; else -1.
int startReportDescriptor();

// Writes the failure and closes the pipe (nothing when there is none).
void reportStartFailure(std::string_view message);
// The same on a descriptor `handOverStartReport` gave (nothing for -1).
void reportStartFailureTo(int fd, std::string_view message);

// Closes this program's copy of the pipe, once the next program holds its own.
void releaseStartReport();

// Before the last exec: the pipe closes on that exec and the variable goes, so the program
// that follows never sees either. The pipe's descriptor, for a failed exec to report on; -1
// when there is none.
int handOverStartReport();

}  // namespace velmar::process
