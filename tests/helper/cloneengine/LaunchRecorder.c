/* The payload of the launch tests' clones. It records how it was started in
   "<clone folder>/run-<pid>.txt" (the clone folder lies four levels above the program):
   "uid=", "ppid=", "parent=" (the parent's program), then "arg=" for each argument and
   "env=" for each environment entry, one a line. Then it does what the clone folder's
   "payload-mode" file says: "wait" for SIGTERM (and then write "terminated-<pid>" and exit
   0), "ignore" SIGTERM, or, without the file, exit 0 at once. It never lingers past a
   minute. */

#define _GNU_SOURCE
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static void cloneFolder(char* folder) {
    if (!realpath("/proc/self/exe", folder)) exit(120);
    for (int level = 0; level < 4; ++level) {
        char* slash = strrchr(folder, '/');
        if (!slash) exit(121);
        *slash = '\0';
    }
}

static void writeRecord(const char* folder, int argc, char** argv) {
    char temporary[PATH_MAX + 64], final[PATH_MAX + 64], parentLink[64], parent[PATH_MAX] = "";
    snprintf(temporary, sizeof temporary, "%s/.run-%d", folder, (int)getpid());
    snprintf(final, sizeof final, "%s/run-%d.txt", folder, (int)getpid());
    snprintf(parentLink, sizeof parentLink, "/proc/%d/exe", (int)getppid());
    ssize_t length = readlink(parentLink, parent, sizeof parent - 1);
    if (length > 0) parent[length] = '\0';

    FILE* file = fopen(temporary, "w");
    if (!file) exit(122);
    fprintf(file, "uid=%u\nppid=%d\nparent=%s\n", (unsigned)geteuid(), (int)getppid(), parent);
    for (int i = 0; i < argc; ++i) fprintf(file, "arg=%s\n", argv[i]);
    for (char** entry = environ; *entry; ++entry) fprintf(file, "env=%s\n", *entry);
    if (fclose(file) != 0 || rename(temporary, final) != 0) exit(123);
}

static void readMode(const char* folder, char* mode, size_t size) {
    char path[PATH_MAX + 32];
    snprintf(path, sizeof path, "%s/payload-mode", folder);
    mode[0] = '\0';
    FILE* file = fopen(path, "r");
    if (!file) return;
    if (!fgets(mode, (int)size, file)) mode[0] = '\0';
    fclose(file);
    mode[strcspn(mode, "\n")] = '\0';
}

int main(int argc, char** argv) {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, NULL);

    char folder[PATH_MAX], mode[32];
    cloneFolder(folder);
    writeRecord(folder, argc, argv);
    readMode(folder, mode, sizeof mode);

    if (strcmp(mode, "ignore") == 0) {
        signal(SIGTERM, SIG_IGN);
        sleep(60);
        return 3;
    }
    if (strcmp(mode, "wait") == 0) {
        struct timespec limit = {60, 0};
        if (sigtimedwait(&term, NULL, &limit) != SIGTERM) return 2;
        char path[PATH_MAX + 32];
        snprintf(path, sizeof path, "%s/terminated-%d", folder, (int)getpid());
        FILE* file = fopen(path, "w");
        if (file) fclose(file);
        return 0;
    }
    return 0;
}
