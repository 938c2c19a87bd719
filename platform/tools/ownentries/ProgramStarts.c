// Starting a program or loading code from a path: a program kept in an own folder (or found there
// through PATH) and a library loaded from one are the clone's. The C library runs its own exec
// inside execl, execvp and posix_spawnp; each is made here on the pointed calls.
#include "platform/tools/ownentries/OwnEntries.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

VISIBLE int execve(const char* path, char* const arguments[], char* const environment[]) {
    POINTED_OR(-1, to, AT_FDCWD, path);
    return CALL_REAL(-1, execve, to, arguments, environment);
}

VISIBLE int execveat(int folderFd, const char* path, char* const arguments[], char* const environment[], int flags) {
    POINTED_OR(-1, to, folderFd, path);
    return CALL_REAL(-1, execveat, folderFd, to, arguments, environment, flags);
}

VISIBLE int execv(const char* path, char* const arguments[]) { return execve(path, arguments, environ); }

// Whether a folder of PATH is below an own entry, which only a search of our own finds.
static bool searchesAnOwnFolder(const char* search) {
    for (const char* folder = search; *folder;) {
        const char* end = strchrnul(folder, ':');
        char one[PATH_MAX], buffer[PATH_MAX];
        const size_t length = (size_t)(end - folder);
        if (length > 0 && length < sizeof one) {
            memcpy(one, folder, length);
            one[length] = '\0';
            if (pointedPath(AT_FDCWD, one, buffer) != one) return true;
        }
        folder = *end ? end + 1 : end;
    }
    return false;
}

static const char* searchPath(void) {
    const char* search = getenv("PATH");
    return search ? search : "/bin:/usr/bin";
}

// The candidate for `file` in the PATH folder at `folder` (`length` bytes; none: the working
// folder), into `into`; false where it does not fit.
static bool candidate(const char* folder, size_t length, const char* file, char* into) {
    if (length + 1 + strlen(file) + 1 > PATH_MAX) return false;
    memcpy(into, folder, length);
    if (length) into[length++] = '/';
    strcpy(into + length, file);
    return true;
}

// Runs `path`, or, where the kernel does not know its format, the shell on it (as execvp does).
static int runOrScript(const char* path, char* const arguments[], char* const environment[]) {
    execve(path, arguments, environment);
    if (errno != ENOEXEC) return -1;
    size_t count = 0;
    while (arguments[count]) ++count;
    char* script[count + 3];
    script[0] = (char*)"/bin/sh";
    script[1] = (char*)path;
    for (size_t i = 1; i <= count; ++i) script[i + 1] = arguments[i];
    if (count == 0) script[2] = NULL;
    CALL_REAL(-1, execve, "/bin/sh", script, environment);
    return -1;
}

VISIBLE int execvpe(const char* file, char* const arguments[], char* const environment[]) {
    if (!*file) return errno = ENOENT, -1;
    if (strchr(file, '/')) return runOrScript(file, arguments, environment);
    const char* search = searchPath();
    if (!searchesAnOwnFolder(search)) return CALL_REAL(-1, execvpe, file, arguments, environment);
    bool denied = false;
    for (const char* folder = search;;) {
        const char* end = strchrnul(folder, ':');
        char path[PATH_MAX];
        if (!candidate(folder, (size_t)(end - folder), file, path)) {
            errno = ENAMETOOLONG;
        } else {
            runOrScript(path, arguments, environment);
        }
        if (errno == EACCES) denied = true;
        else if (errno != ENOENT && errno != ESTALE && errno != ENOTDIR && errno != ENODEV && errno != ETIMEDOUT &&
                 errno != ENAMETOOLONG)
            return -1;
        if (!*end) break;
        folder = end + 1;
    }
    if (denied) errno = EACCES;
    return -1;
}

VISIBLE int execvp(const char* file, char* const arguments[]) { return execvpe(file, arguments, environ); }

// The arguments of execl and its kind (the first named `last`), to the terminating NULL, into
// `arguments`; and what follows that NULL into `environment` where asked (execle).
#define ARGUMENTS_OF(last, withEnvironment)                                        \
    size_t count_ = 1;                                                             \
    va_list list_;                                                                 \
    va_start(list_, last);                                                         \
    while (va_arg(list_, char*)) ++count_;                                         \
    va_end(list_);                                                                 \
    char* arguments[count_ + 1];                                                   \
    arguments[0] = (char*)(last);                                                  \
    va_start(list_, last);                                                         \
    for (size_t i_ = 1; i_ <= count_; ++i_) arguments[i_] = va_arg(list_, char*); \
    char* const* environment = withEnvironment ? va_arg(list_, char* const*) : environ; \
    va_end(list_)

VISIBLE int execl(const char* path, const char* argument, ...) {
    ARGUMENTS_OF(argument, false);
    return execve(path, arguments, environment);
}

VISIBLE int execle(const char* path, const char* argument, ...) {
    ARGUMENTS_OF(argument, true);
    return execve(path, arguments, environment);
}

VISIBLE int execlp(const char* file, const char* argument, ...) {
    ARGUMENTS_OF(argument, false);
    return execvpe(file, arguments, environment);
}

VISIBLE int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                        const posix_spawnattr_t* attributes, char* const arguments[], char* const environment[]) {
    POINTED_OR(errno, to, AT_FDCWD, path);
    return CALL_REAL(ENOSYS, posix_spawn, pid, to, actions, attributes, arguments, environment);
}

VISIBLE int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                         const posix_spawnattr_t* attributes, char* const arguments[], char* const environment[]) {
    if (strchr(file, '/')) return posix_spawn(pid, file, actions, attributes, arguments, environment);
    const char* search = searchPath();
    if (!searchesAnOwnFolder(search))
        return CALL_REAL(ENOSYS, posix_spawnp, pid, file, actions, attributes, arguments, environment);
    // The first that runs, as the child's search would find it.
    for (const char* folder = search;;) {
        const char* end = strchrnul(folder, ':');
        char path[PATH_MAX], buffer[PATH_MAX];
        const char* to;
        struct stat status;
        if (candidate(folder, (size_t)(end - folder), file, path) && (to = pointedPath(AT_FDCWD, path, buffer)) != unpointable &&
            REAL(faccessat)(AT_FDCWD, to, X_OK, AT_EACCESS) == 0 && REAL(stat)(to, &status) == 0 && S_ISREG(status.st_mode))
            return CALL_REAL(ENOSYS, posix_spawn, pid, to, actions, attributes, arguments, environment);
        if (!*end) break;
        folder = end + 1;
    }
    return ENOENT;
}

VISIBLE int posix_spawn_file_actions_addopen(posix_spawn_file_actions_t* actions, int fd, const char* path, int flags,
                                             mode_t mode) {
    POINTED_OR(errno, to, AT_FDCWD, path);
    return CALL_REAL(ENOSYS, posix_spawn_file_actions_addopen, actions, fd, to, flags, mode);
}

VISIBLE int posix_spawn_file_actions_addchdir_np(posix_spawn_file_actions_t* actions, const char* path) {
    POINTED_OR(errno, to, AT_FDCWD, path);
    return CALL_REAL(ENOSYS, posix_spawn_file_actions_addchdir_np, actions, to);
}

// The C library tells who loads a library by the address its dlopen returns to: every dlopen
// that names nothing of the clone's is handed on as a jump, so that the caller stays the
// program's (its own search path, its namespace).
__attribute__((noinline)) static void* openPointed(const char* path, int flags) {
    POINTED_OR(NULL, to, AT_FDCWD, path);
    return CALL_REAL(NULL, dlopen, to, flags);
}

VISIBLE void* dlopen(const char* path, int flags) {
    if (path && strchr(path, '/') && mayNameAnOwnEntry(path)) return openPointed(path, flags);
    return REAL(dlopen)(path, flags);
}

__attribute__((noinline)) static void* openPointedIn(Lmid_t space, const char* path, int flags) {
    POINTED_OR(NULL, to, AT_FDCWD, path);
    return CALL_REAL(NULL, dlmopen, space, to, flags);
}

VISIBLE void* dlmopen(Lmid_t space, const char* path, int flags) {
    if (path && strchr(path, '/') && mayNameAnOwnEntry(path)) return openPointedIn(space, path, flags);
    return REAL(dlmopen)(space, path, flags);
}
