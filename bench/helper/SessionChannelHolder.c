/* Preloaded into a clone's start by the caller's environment (LD_PRELOAD): the first program of
   the start that inherits the session's channel (our `open`) leaves a process of the user's
   behind that keeps a copy of it, as a program in the clone that inherited it would. The copy
   is kept for VELMAR_HOLDER_SECONDS (120 unless set); the process is named "velmar-holder" and
   adds its pid, a line, to the file VELMAR_HOLDER_RECORD names. */

#define _GNU_SOURCE
#include <signal.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

__attribute__((constructor)) static void holdSessionChannel(void) {
    const char* channel = getenv("VELMAR_SESSION_CHANNEL_FD");
    if (!channel || getenv("VELMAR_HOLDER_LEFT")) return;
    const int fd = atoi(channel);
    const char* seconds = getenv("VELMAR_HOLDER_SECONDS");
    const char* record = getenv("VELMAR_HOLDER_RECORD");
    const unsigned hold = seconds ? (unsigned)atoi(seconds) : 120;
    setenv("VELMAR_HOLDER_LEFT", "1", 1);
    const pid_t child = fork();
    if (child != 0) {
        if (child > 0) waitpid(child, NULL, 0);
        return;
    }
    setsid();
    if (fork() != 0) _exit(0);
    for (int other = 0; other < 1024; ++other)
        if (other != fd) close(other);
    const int file = record ? open(record, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644) : -1;
    if (file >= 0) {
        dprintf(file, "%d\n", (int)getpid());
        close(file);
    }
    signal(SIGHUP, SIG_IGN);
    prctl(PR_SET_NAME, "velmar-holder");
    sleep(hold);
    _exit(0);
}
