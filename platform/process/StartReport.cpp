/*
 * Finds the start report's pipe through an environment variable and writes to it, closes it or
 * prepares it for the last exec. The functions that take no descriptor look the variable up
 * afresh, so no state is kept here between calls.
 */
#include "platform/process/StartReport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace velmar::process {

int startReportDescriptor() {
    const char* value = std::getenv(startReportVariable);
    if (!value || *value == '\0') return -1;
    int fd = 0;
    for (const char* digit = value; *digit; ++digit) {
        // The bound is tested before each further digit, so the number stays at or below 1000009
        // and cannot overflow an int.
        if (*digit < '0' || *digit > '9' || fd > 100000) return -1;
        fd = fd * 10 + (*digit - '0');
    }
    // Only a pipe is ours: a stale number must not write into whatever file holds it now.
    struct stat status {};
    if (fd <= STDERR_FILENO || ::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) return -1;
    return fd;
}

void reportStartFailure(std::string_view message) {
    reportStartFailureTo(startReportDescriptor(), message);
    ::unsetenv(startReportVariable);
}

void reportStartFailureTo(int fd, std::string_view message) {
    if (fd < 0) return;
    while (!message.empty()) {
        // A pipe may take part of the message; the rest is sent in the next round.
        ssize_t written = ::write(fd, message.data(), message.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        message.remove_prefix(static_cast<std::size_t>(written));
    }
    ::close(fd);
}

void releaseStartReport() {
    const int fd = startReportDescriptor();
    if (fd >= 0) ::close(fd);
}

int handOverStartReport() {
    const int fd = startReportDescriptor();
    if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::unsetenv(startReportVariable);
    return fd;
}

}  // namespace velmar::process
