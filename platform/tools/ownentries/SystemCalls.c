// The C library's `syscall`, by which a program makes a system call itself (Emacs renames with
// renameat2 so): each system call that takes a path is made on the pointed path, a listing of
// the home is the clone's, and every other call goes through as it is.
#include "platform/tools/ownentries/OwnEntries.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

// Where a system call's paths are among its arguments: the path's, and the folder descriptor's it
// is relative to (-1: the working folder).
struct PathArgument {
    signed char path;
    signed char folder;
};

struct PathCall {
    long number;
    struct PathArgument paths[2];
};

#define ONE(call, path) {SYS_##call, {{path, -1}, {-1, -1}}}
#define ONE_AT(call, folder, path) {SYS_##call, {{path, folder}, {-1, -1}}}
#define TWO(call, first, second) {SYS_##call, {{first, -1}, {second, -1}}}
#define TWO_AT(call, folder1, path1, folder2, path2) {SYS_##call, {{path1, folder1}, {path2, folder2}}}

static const struct PathCall pathCalls[] = {
    ONE(open, 0), ONE(creat, 0), ONE(stat, 0), ONE(lstat, 0), ONE(access, 0), ONE(readlink, 0), ONE(unlink, 0),
    ONE(rmdir, 0), ONE(mkdir, 0), ONE(chdir, 0), ONE(chmod, 0), ONE(chown, 0), ONE(lchown, 0), ONE(truncate, 0),
    ONE(utime, 0), ONE(utimes, 0), ONE(mknod, 0), ONE(statfs, 0), ONE(execve, 0), ONE(getxattr, 0),
    ONE(lgetxattr, 0), ONE(setxattr, 0), ONE(lsetxattr, 0), ONE(listxattr, 0), ONE(llistxattr, 0),
    ONE(removexattr, 0), ONE(lremovexattr, 0), ONE(inotify_add_watch, 1), ONE(symlink, 1),
    TWO(rename, 0, 1), TWO(link, 0, 1),
    ONE_AT(openat, 0, 1), ONE_AT(mkdirat, 0, 1), ONE_AT(mknodat, 0, 1), ONE_AT(fchownat, 0, 1),
    ONE_AT(futimesat, 0, 1), ONE_AT(newfstatat, 0, 1), ONE_AT(unlinkat, 0, 1), ONE_AT(readlinkat, 0, 1),
    ONE_AT(fchmodat, 0, 1), ONE_AT(faccessat, 0, 1), ONE_AT(utimensat, 0, 1), ONE_AT(name_to_handle_at, 0, 1),
    ONE_AT(execveat, 0, 1), ONE_AT(statx, 0, 1), ONE_AT(openat2, 0, 1), ONE_AT(faccessat2, 0, 1),
    ONE_AT(open_tree, 0, 1), ONE_AT(symlinkat, 1, 2), ONE_AT(fanotify_mark, 3, 4),
    TWO_AT(renameat, 0, 1, 2, 3), TWO_AT(renameat2, 0, 1, 2, 3), TWO_AT(linkat, 0, 1, 2, 3),
};

static const struct PathCall* pathCallOf(long number) {
    for (size_t i = 0; i < sizeof pathCalls / sizeof pathCalls[0]; ++i)
        if (pathCalls[i].number == number) return &pathCalls[i];
    return NULL;
}

VISIBLE long syscall(long number, ...) {
    long argument[6];
    va_list list;
    va_start(list, number);
    for (int i = 0; i < 6; ++i) argument[i] = va_arg(list, long);
    va_end(list);
    long (*next)(long, ...) = REAL(syscall);
    if (!next) return errno = ENOSYS, -1;
    if (ownEntriesMap()->state == ownEntriesInactive)
        return next(number, argument[0], argument[1], argument[2], argument[3], argument[4], argument[5]);
    if (number == SYS_getdents64) return getdents64((int)argument[0], (void*)argument[1], (size_t)argument[2]);
    if (number == SYS_getcwd) {
        char* folder = getcwd((char*)argument[0], (size_t)argument[1]);
        return folder ? (long)strlen(folder) + 1 : -1;
    }
    const struct PathCall* call = pathCallOf(number);
    char buffers[2][PATH_MAX];
    for (int i = 0; call && i < 2 && call->paths[i].path >= 0; ++i) {
        const struct PathArgument at = call->paths[i];
        const char* path = (const char*)argument[at.path];
        const char* to = pointedPath(at.folder >= 0 ? (int)argument[at.folder] : AT_FDCWD, path, buffers[i]);
        if (to == unpointable) return -1;
        argument[at.path] = (long)to;
    }
    return next(number, argument[0], argument[1], argument[2], argument[3], argument[4], argument[5]);
}
