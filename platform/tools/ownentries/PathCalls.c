// The C library's calls that take a path and hand it to the kernel as it is: each is made on the
// pointed path. A path that cannot be pointed fails the call.
#include "platform/tools/ownentries/OwnEntries.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utime.h>

// Declares `mode` in the function it expands in and fills it from the variadic arguments only
// where the flags ask for a new file, since a caller passes none otherwise and reading it would be
// undefined. The test uses `__O_TMPFILE` and not `O_TMPFILE`, which also holds the `O_DIRECTORY`
// bit: with that, a plain `open(path, O_RDONLY | O_DIRECTORY)` would count as creating and fetch
// an argument that was never passed. It needs a variadic function whose last named parameter is
// the one given as `flags`.
#define MODE_OF(flags)                                     \
    mode_t mode = 0;                                       \
    if ((flags) & (O_CREAT | __O_TMPFILE)) {               \
        va_list arguments;                                 \
        va_start(arguments, flags);                        \
        mode = va_arg(arguments, mode_t);                  \
        va_end(arguments);                                 \
    }

// ---- opening

#define OPEN(name)                                          \
    VISIBLE int name(const char* path, int flags, ...) {    \
        MODE_OF(flags)                                      \
        POINTED_OR(-1, to, AT_FDCWD, path);                 \
        return CALL_REAL(-1, name, to, flags, mode);        \
    }
// The mode goes on in every case, as 0 where the caller gave none, because the C library reads it
// only under the same creating flags. The pointed path may lie in the wrapper's own stack buffer,
// which lasts until the wrapper returns and so outlives the real call.
OPEN(open)
OPEN(open64)

#define OPEN_AT(name)                                                  \
    VISIBLE int name(int folderFd, const char* path, int flags, ...) { \
        MODE_OF(flags)                                                 \
        POINTED_OR(-1, to, folderFd, path);                            \
        return CALL_REAL(-1, name, folderFd, to, flags, mode);         \
    }
OPEN_AT(openat)
OPEN_AT(openat64)

// The checked forms a fortified program calls.
VISIBLE int __open_2(const char* path, int flags) { return open(path, flags); }
// Goes through this library's `open64`, so the path is pointed there, once. Pointing it here as
// well would hand an already pointed path to `pointedPath` again.
VISIBLE int __open64_2(const char* path, int flags) { return open64(path, flags); }
// `folderFd` serves twice further on: to tell where a relative path lies when it is pointed, and
// as the folder of the real call, which a path returned unchanged still needs. For an absolute
// path the kernel ignores it.
VISIBLE int __openat_2(int folderFd, const char* path, int flags) { return openat(folderFd, path, flags); }
VISIBLE int __openat64_2(int folderFd, const char* path, int flags) { return openat64(folderFd, path, flags); }

// `creat` is by definition `open` with these three flags, so the C library's own `creat` is not
// needed. `O_CREAT` among them is what makes `MODE_OF` pick up the mode passed here.
VISIBLE int creat(const char* path, mode_t mode) { return open(path, O_CREAT | O_WRONLY | O_TRUNC, mode); }
VISIBLE int creat64(const char* path, mode_t mode) { return open64(path, O_CREAT | O_WRONLY | O_TRUNC, mode); }

// Calls that return a stream report failure as NULL, so both the pointing and the missing-function
// case get NULL here instead of the -1 of the descriptor calls; `errno` tells the reason in either
// case.
#define FOPEN(name)                                         \
    VISIBLE FILE* name(const char* path, const char* how) { \
        POINTED_OR(NULL, to, AT_FDCWD, path);               \
        return CALL_REAL(NULL, name, to, how);              \
    }
// The C library's `fopen` opens its file by internal calls that need not pass through the `open`
// defined above, so the stream functions have to be pointed themselves.
FOPEN(fopen)
FOPEN(fopen64)

#define FREOPEN(name)                                                     \
    VISIBLE FILE* name(const char* path, const char* how, FILE* stream) { \
        POINTED_OR(NULL, to, AT_FDCWD, path);                             \
        return CALL_REAL(NULL, name, to, how, stream);                    \
    }
FREOPEN(freopen)
FREOPEN(freopen64)

// ---- one path

#define ONE_PATH(type, name, parameters, ...)                 \
    VISIBLE type name parameters {                            \
        POINTED_OR(-1, to, AT_FDCWD, path);                   \
        return CALL_REAL(-1, name, to, ##__VA_ARGS__);        \
    }
#define ONE_PATH_AT(type, name, parameters, ...)              \
    VISIBLE type name parameters {                            \
        POINTED_OR(-1, to, folderFd, path);                   \
        return CALL_REAL(-1, name, folderFd, to, ##__VA_ARGS__); \
    }

ONE_PATH(int, stat, (const char* path, struct stat* status), status)
ONE_PATH(int, stat64, (const char* path, struct stat64* status), status)
ONE_PATH(int, lstat, (const char* path, struct stat* status), status)
ONE_PATH(int, lstat64, (const char* path, struct stat64* status), status)
ONE_PATH_AT(int, fstatat, (int folderFd, const char* path, struct stat* status, int flags), status, flags)
ONE_PATH_AT(int, fstatat64, (int folderFd, const char* path, struct stat64* status, int flags), status, flags)
ONE_PATH_AT(int, statx, (int folderFd, const char* path, int flags, unsigned int mask, struct statx* status), flags, mask,
            status)
ONE_PATH(int, statfs, (const char* path, struct statfs* status), status)
ONE_PATH(int, statfs64, (const char* path, struct statfs64* status), status)
ONE_PATH(int, statvfs, (const char* path, struct statvfs* status), status)
ONE_PATH(int, statvfs64, (const char* path, struct statvfs64* status), status)

// The forms programs built before the C library had `stat` of its own call (its version
// argument says the layout, which is `struct stat`'s here).
VISIBLE int __xstat(int version, const char* path, struct stat* status) {
    (void)version;
    // Flags of 0 follow a symbolic link at the end of the path, as `stat` does. The call is to
    // this library's `fstatat`, which points the path, so nothing is pointed here.
    return fstatat(AT_FDCWD, path, status, 0);
}
// The 64-bit forms go to `fstatat64` so that the layout written matches the caller's `struct
// stat64`; on 32-bit platforms it can differ from `struct stat`.
VISIBLE int __xstat64(int version, const char* path, struct stat64* status) {
    (void)version;
    return fstatat64(AT_FDCWD, path, status, 0);
}
VISIBLE int __lxstat(int version, const char* path, struct stat* status) {
    (void)version;
    // `AT_SYMLINK_NOFOLLOW` is the whole difference from `__xstat`: the link itself is described,
    // as `lstat` does. Without it, a program looking for links would see their targets instead.
    return fstatat(AT_FDCWD, path, status, AT_SYMLINK_NOFOLLOW);
}
VISIBLE int __lxstat64(int version, const char* path, struct stat64* status) {
    (void)version;
    return fstatat64(AT_FDCWD, path, status, AT_SYMLINK_NOFOLLOW);
}
VISIBLE int __fxstatat(int version, int folderFd, const char* path, struct stat* status, int flags) {
    (void)version;
    // The caller's flags pass through untouched, so whether a final link is followed stays the
    // caller's choice.
    return fstatat(folderFd, path, status, flags);
}
VISIBLE int __fxstatat64(int version, int folderFd, const char* path, struct stat64* status, int flags) {
    (void)version;
    return fstatat64(folderFd, path, status, flags);
}

// The macros use the parameter names `path` and, in the `_AT` form, `folderFd`, so each parameter
// list must spell them so. The trailing arguments are what follows the path in the real call:
// `access(path, how)` becomes the C library's `access(to, how)`. A failure value of -1 suits both
// the `int` and the `ssize_t` functions.
ONE_PATH(int, access, (const char* path, int how), how)
ONE_PATH(int, euidaccess, (const char* path, int how), how)
ONE_PATH(int, eaccess, (const char* path, int how), how)
ONE_PATH_AT(int, faccessat, (int folderFd, const char* path, int how, int flags), how, flags)
ONE_PATH(ssize_t, readlink, (const char* path, char* into, size_t room), into, room)
ONE_PATH_AT(ssize_t, readlinkat, (int folderFd, const char* path, char* into, size_t room), into, room)
VISIBLE ssize_t __readlink_chk(const char* path, char* into, size_t room, size_t size) {
    (void)size;
    // The path of the link is pointed by `readlink`, but the text that comes back is the link's
    // contents as stored: it is not turned into a home path, and as with any `readlink` it has no
    // terminating NUL, so the returned length counts.
    return readlink(path, into, room);
}
VISIBLE ssize_t __readlinkat_chk(int folderFd, const char* path, char* into, size_t room, size_t size) {
    (void)size;
    return readlinkat(folderFd, path, into, room);
}

// With nothing after the parameter list, `##__VA_ARGS__` also drops the comma before it, so the
// real call is `unlink(to)`. After a `chdir` to a pointed folder the working folder really lies in
// the store, and later relative paths start from there; `pointedPath` is given `AT_FDCWD` for
// them.
ONE_PATH(int, unlink, (const char* path))
ONE_PATH(int, rmdir, (const char* path))
ONE_PATH(int, remove, (const char* path))
ONE_PATH(int, mkdir, (const char* path, mode_t mode), mode)
ONE_PATH(int, chdir, (const char* path))
ONE_PATH(int, chmod, (const char* path, mode_t mode), mode)
ONE_PATH(int, lchmod, (const char* path, mode_t mode), mode)
ONE_PATH(int, chown, (const char* path, uid_t user, gid_t group), user, group)
ONE_PATH(int, lchown, (const char* path, uid_t user, gid_t group), user, group)
ONE_PATH(int, truncate, (const char* path, off_t length), length)
ONE_PATH(int, truncate64, (const char* path, off64_t length), length)
ONE_PATH(int, utime, (const char* path, const struct utimbuf* times), times)
ONE_PATH(int, utimes, (const char* path, const struct timeval times[2]), times)
ONE_PATH(int, lutimes, (const char* path, const struct timeval times[2]), times)
ONE_PATH(int, mkfifo, (const char* path, mode_t mode), mode)
ONE_PATH(int, mknod, (const char* path, mode_t mode, dev_t device), mode, device)
ONE_PATH_AT(int, unlinkat, (int folderFd, const char* path, int flags), flags)
ONE_PATH_AT(int, mkdirat, (int folderFd, const char* path, mode_t mode), mode)
ONE_PATH_AT(int, fchmodat, (int folderFd, const char* path, mode_t mode, int flags), mode, flags)
ONE_PATH_AT(int, fchownat, (int folderFd, const char* path, uid_t user, gid_t group, int flags), user, group, flags)
ONE_PATH_AT(int, utimensat, (int folderFd, const char* path, const struct timespec times[2], int flags), times, flags)
ONE_PATH_AT(int, futimesat, (int folderFd, const char* path, const struct timeval times[2]), times)
ONE_PATH_AT(int, mkfifoat, (int folderFd, const char* path, mode_t mode), mode)
ONE_PATH_AT(int, mknodat, (int folderFd, const char* path, mode_t mode, dev_t device), mode, device)
ONE_PATH_AT(int, name_to_handle_at, (int folderFd, const char* path, struct file_handle* handle, int* mount, int flags),
            handle, mount, flags)
VISIBLE int __xmknod(int version, const char* path, mode_t mode, dev_t* device) {
    (void)version;
    // This older form takes the device by address, while `mknod` takes it by value. The address is
    // read whatever the mode, so it must be valid even for a FIFO, where the device number has no
    // meaning.
    return mknod(path, mode, *device);
}
VISIBLE int __xmknodat(int version, int folderFd, const char* path, mode_t mode, dev_t* device) {
    (void)version;
    // As in `__xmknod`, the device is read through its address before the call, and `mknodat` does
    // the pointing relative to `folderFd`.
    return mknodat(folderFd, path, mode, *device);
}

// Written out because the path is not the first argument of the real call, as `ONE_PATH` would
// make it.
VISIBLE int inotify_add_watch(int fd, const char* path, uint32_t mask) {
    // `fd` is the inotify instance and not a folder, so a relative path is taken from the working
    // folder.
    POINTED_OR(-1, to, AT_FDCWD, path);
    return CALL_REAL(-1, inotify_add_watch, fd, to, mask);
}
VISIBLE int fanotify_mark(int fd, unsigned int flags, uint64_t mask, int folderFd, const char* path) {
    // Here the folder is the fourth argument; `fd` is the fanotify group and has no part in
    // finding the path.
    POINTED_OR(-1, to, folderFd, path);
    return CALL_REAL(-1, fanotify_mark, fd, flags, mask, folderFd, to);
}

// The extended attributes of a path.
ONE_PATH(ssize_t, getxattr, (const char* path, const char* name, void* value, size_t size), name, value, size)
ONE_PATH(ssize_t, lgetxattr, (const char* path, const char* name, void* value, size_t size), name, value, size)
ONE_PATH(int, setxattr, (const char* path, const char* name, const void* value, size_t size, int flags), name, value,
         size, flags)
ONE_PATH(int, lsetxattr, (const char* path, const char* name, const void* value, size_t size, int flags), name, value,
         size, flags)
ONE_PATH(ssize_t, listxattr, (const char* path, char* list, size_t size), list, size)
ONE_PATH(ssize_t, llistxattr, (const char* path, char* list, size_t size), list, size)
ONE_PATH(int, removexattr, (const char* path, const char* name), name)
ONE_PATH(int, lremovexattr, (const char* path, const char* name), name)

// ---- two paths

#define TWO_PATHS(name, parameters, fromFd, toFd, ...)      \
    VISIBLE int name parameters {                             \
        POINTED_OR(-1, source, fromFd, from);                 \
        POINTED_OR(-1, target, toFd, to);                     \
        return CALL_REAL(-1, name, __VA_ARGS__);              \
    }

TWO_PATHS(rename, (const char* from, const char* to), AT_FDCWD, AT_FDCWD, source, target)
TWO_PATHS(link, (const char* from, const char* to), AT_FDCWD, AT_FDCWD, source, target)
TWO_PATHS(renameat, (int fromFd, const char* from, int toFd, const char* to), fromFd, toFd, fromFd, source, toFd, target)
TWO_PATHS(renameat2, (int fromFd, const char* from, int toFd, const char* to, unsigned int flags), fromFd, toFd, fromFd,
          source, toFd, target, flags)
TWO_PATHS(linkat, (int fromFd, const char* from, int toFd, const char* to, int flags), fromFd, toFd, fromFd, source, toFd,
          target, flags)

// What a link says is the program's own text; only where it lies is pointed.
VISIBLE int symlink(const char* contents, const char* path) {
    // `contents` need not name anything that exists, and the kernel stores it without resolving
    // it, so it is passed on byte for byte. It also comes before the path, which keeps `ONE_PATH`
    // from fitting.
    POINTED_OR(-1, to, AT_FDCWD, path);
    return CALL_REAL(-1, symlink, contents, to);
}
VISIBLE int symlinkat(const char* contents, int folderFd, const char* path) {
    // `folderFd` says only where the new link goes; the kernel does not use it for `contents`.
    POINTED_OR(-1, to, folderFd, path);
    return CALL_REAL(-1, symlinkat, contents, folderFd, to);
}
