// libvelmar-ownentries: loaded into every program of a clone's session (the loader's preload
// list), it points the program at the clone's own entries of the home. The program keeps
// "$HOME/.viminfo", "$HOME/.vim/…" and the like where it always does; each call of the C
// library that names such a path (open, stat, rename, unlink, mkdir, opendir …) is made on the
// same path below the clone's store instead. So the clone's program writes them the way it
// always does, a new file renamed over the old one included, and whatever the user does with
// their own entries meanwhile (a rename, a deletion, the original's own save by rename) never
// reaches the clone's, nor makes the clone write into the user's home.
//
// What to point where, `open` writes into a file of the clone's runtime folder that the variable
// VELMAR_OWN_ENTRIES names (platform/tools/clonesession/OwnEntriesPointing.h): the user's home,
// the clone's store, then the entries' names, one a line. A name stands for itself (without
// regard to case) and for the names made of it and a "." or "~" (".viminfo.tmp", the temporary
// file of a save). Without the variable, or with a file that does not read, every call goes
// through unchanged.
//
// Written in C: it lives in every program of a clone, and brings nothing of its own into them.
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>
#include <utime.h>

#define VISIBLE __attribute__((visibility("default")))

enum { largestNameCount = 64, largestNames = 4096 };

static struct {
    bool active;
    char home[PATH_MAX];
    size_t homeLength;
    // The home as the kernel names it, where links lead to it.
    char canonicalHome[PATH_MAX];
    size_t canonicalLength;
    char store[PATH_MAX];
    size_t storeLength;
    char names[largestNames];
    const char* name[largestNameCount];
    size_t nameLength[largestNameCount];
    size_t nameCount;
} own;

// ---- what to point where

static bool copyLine(const char** text, char* into, size_t room, size_t* length) {
    const char* end = strchr(*text, '\n');
    size_t size = end ? (size_t)(end - *text) : strlen(*text);
    if (size == 0 || size >= room) return false;
    memcpy(into, *text, size);
    into[size] = '\0';
    *length = size;
    *text += size + (end ? 1 : 0);
    return true;
}

static void readOwnEntries(void) {
    const char* file = getenv("VELMAR_OWN_ENTRIES");
    if (!file || file[0] != '/') return;
    static char contents[2 * PATH_MAX + largestNames];
    int fd = open(file, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    size_t length = 0;
    for (ssize_t got; length < sizeof contents - 1; length += (size_t)got) {
        got = read(fd, contents + length, sizeof contents - 1 - length);
        if (got < 0 && errno == EINTR) {
            got = 0;
            continue;
        }
        if (got <= 0) break;
    }
    close(fd);
    contents[length] = '\0';
    const char* text = contents;
    if (!copyLine(&text, own.home, sizeof own.home, &own.homeLength) || own.home[0] != '/' || own.homeLength < 2)
        return;
    if (!copyLine(&text, own.store, sizeof own.store, &own.storeLength) || own.store[0] != '/') return;
    while (own.home[own.homeLength - 1] == '/' && own.homeLength > 1) own.home[--own.homeLength] = '\0';
    size_t used = 0;
    while (*text && own.nameCount < largestNameCount) {
        size_t size = 0;
        if (!copyLine(&text, own.names + used, sizeof own.names - used, &size)) break;
        char* name = own.names + used;
        if (name[0] != '.' || strchr(name, '/') || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        own.name[own.nameCount] = name;
        own.nameLength[own.nameCount] = size;
        ++own.nameCount;
        used += size + 1;
    }
    if (own.nameCount == 0) return;
    char canonical[PATH_MAX];
    if (realpath(own.home, canonical) && strlen(canonical) < sizeof own.canonicalHome) {
        strcpy(own.canonicalHome, canonical);
        own.canonicalLength = strlen(canonical);
    }
    own.active = true;
}

__attribute__((constructor)) static void start(void) { readOwnEntries(); }

static bool isSameIgnoringCase(const char* a, const char* b, size_t length) { return strncasecmp(a, b, length) == 0; }

// Whether a name of the home (`length` bytes at `component`) is one of the clone's own.
static bool isOwnName(const char* component, size_t length) {
    for (size_t i = 0; i < own.nameCount; ++i) {
        const size_t size = own.nameLength[i];
        if (length < size || !isSameIgnoringCase(component, own.name[i], size)) continue;
        if (length == size || component[size] == '.' || component[size] == '~') return true;
    }
    return false;
}

// What follows `folder` and a "/" at the start of `path`; none where `path` does not lie in it.
static const char* below(const char* path, const char* folder, size_t length) {
    if (length == 0 || strncmp(path, folder, length) != 0 || path[length] != '/') return NULL;
    return path + length + 1;
}

static bool isHome(const char* folder) {
    return strcmp(folder, own.home) == 0 || (own.canonicalLength && strcmp(folder, own.canonicalHome) == 0);
}

// The folder a relative path starts from: the working folder, or the one `folderFd` holds.
static bool folderOf(int folderFd, char* into, size_t room) {
    if (folderFd == AT_FDCWD) return getcwd(into, room) != NULL;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", folderFd);
    ssize_t length = readlink(link, into, room - 1);
    if (length <= 0) return false;
    into[length] = '\0';
    return true;
}

// `rest` (below the home) with "." and ".." taken out, written below the store into `into`;
// false where it does not stay in an own entry.
static bool intoStore(const char* rest, char* into) {
    size_t at = own.storeLength;
    memcpy(into, own.store, at);
    size_t ownEnd = 0;  // where the own entry's name ends in `into`
    for (const char* part = rest; *part;) {
        while (*part == '/') ++part;
        if (!*part) break;
        const char* end = strchrnul(part, '/');
        const size_t length = (size_t)(end - part);
        if (length == 1 && part[0] == '.') {
            part = end;
            continue;
        }
        if (length == 2 && part[0] == '.' && part[1] == '.') {
            while (at > own.storeLength && into[at - 1] != '/') --at;
            if (at > own.storeLength) --at;
            if (at < ownEnd) return false;
            part = end;
            continue;
        }
        if (ownEnd == 0 && !isOwnName(part, length)) return false;
        if (at + 1 + length + 1 > PATH_MAX) return false;
        into[at++] = '/';
        memcpy(into + at, part, length);
        at += length;
        if (ownEnd == 0) ownEnd = at;
        part = end;
    }
    if (ownEnd == 0) return false;
    // A path that ends in "/" names a folder only.
    if (rest[strlen(rest) - 1] == '/' && at + 2 <= PATH_MAX) into[at++] = '/';
    into[at] = '\0';
    return true;
}

// The path to use for `path` (relative to `folderFd`): the same one, or its place below the
// store written into `buffer`.
static const char* pointed(int folderFd, const char* path, char* buffer) {
    if (!own.active || !path || !*path) return path;
    const char* rest = NULL;
    if (path[0] == '/') {
        rest = below(path, own.home, own.homeLength);
        if (!rest) rest = below(path, own.canonicalHome, own.canonicalLength);
        if (!rest) return path;
    } else {
        // Only a path that begins with an own name is worth asking where it starts from.
        const char* first = path;
        while (first[0] == '.' && first[1] == '/') first += 2;
        if (!isOwnName(first, (size_t)(strchrnul(first, '/') - first))) return path;
        char folder[PATH_MAX];
        if (!folderOf(folderFd, folder, sizeof folder) || !isHome(folder)) return path;
        rest = path;
    }
    return intoStore(rest, buffer) ? buffer : path;
}

#define POINTED(name, folderFd, path) \
    char name##Buffer[PATH_MAX];      \
    const char* name = pointed(folderFd, path, name##Buffer)

// The C library's own function of that name, found once.
#define NEXT(type, name)                                              \
    static __typeof__(type) next_ = NULL;                             \
    if (!next_) next_ = (__typeof__(type))dlsym(RTLD_NEXT, name);     \
    if (!next_) errno = ENOSYS;

#define MODE_OF(flags)                                     \
    mode_t mode = 0;                                       \
    if ((flags) & (O_CREAT | __O_TMPFILE)) {               \
        va_list arguments;                                 \
        va_start(arguments, flags);                        \
        mode = va_arg(arguments, mode_t);                  \
        va_end(arguments);                                 \
    }

// ---- opening

typedef int (*OpenFunction)(const char*, int, ...);
typedef int (*OpenAtFunction)(int, const char*, int, ...);

#define OPEN(name)                                               \
    VISIBLE int name(const char* path, int flags, ...) {         \
        MODE_OF(flags)                                           \
        POINTED(to, AT_FDCWD, path);                             \
        NEXT(OpenFunction, #name)                                \
        return next_ ? next_(to, flags, mode) : -1;              \
    }
OPEN(open)
OPEN(open64)

#define OPEN_AT(name)                                                        \
    VISIBLE int name(int folderFd, const char* path, int flags, ...) {       \
        MODE_OF(flags)                                                       \
        POINTED(to, folderFd, path);                                         \
        NEXT(OpenAtFunction, #name)                                          \
        return next_ ? next_(folderFd, to, flags, mode) : -1;                \
    }
OPEN_AT(openat)
OPEN_AT(openat64)

// The checked forms a fortified program calls.
VISIBLE int __open_2(const char* path, int flags) { return open(path, flags); }
VISIBLE int __open64_2(const char* path, int flags) { return open64(path, flags); }
VISIBLE int __openat_2(int folderFd, const char* path, int flags) { return openat(folderFd, path, flags); }
VISIBLE int __openat64_2(int folderFd, const char* path, int flags) { return openat64(folderFd, path, flags); }

VISIBLE int creat(const char* path, mode_t mode) { return open(path, O_CREAT | O_WRONLY | O_TRUNC, mode); }
VISIBLE int creat64(const char* path, mode_t mode) { return open64(path, O_CREAT | O_WRONLY | O_TRUNC, mode); }

#define FOPEN(name)                                              \
    VISIBLE FILE* name(const char* path, const char* how) {      \
        POINTED(to, AT_FDCWD, path);                             \
        NEXT(FILE * (*)(const char*, const char*), #name)        \
        return next_ ? next_(to, how) : NULL;                    \
    }
FOPEN(fopen)
FOPEN(fopen64)

#define FREOPEN(name)                                                       \
    VISIBLE FILE* name(const char* path, const char* how, FILE* stream) {   \
        POINTED(to, AT_FDCWD, path);                                        \
        NEXT(FILE * (*)(const char*, const char*, FILE*), #name)            \
        return next_ ? next_(to, how, stream) : NULL;                       \
    }
FREOPEN(freopen)
FREOPEN(freopen64)

VISIBLE DIR* opendir(const char* path) {
    POINTED(to, AT_FDCWD, path);
    NEXT(DIR * (*)(const char*), "opendir")
    return next_ ? next_(to) : NULL;
}

typedef int (*DirentFilter)(const struct dirent*);
typedef int (*DirentCompare)(const struct dirent**, const struct dirent**);
VISIBLE int scandir(const char* path, struct dirent*** list, DirentFilter filter, DirentCompare compare) {
    POINTED(to, AT_FDCWD, path);
    NEXT(int (*)(const char*, struct dirent***, DirentFilter, DirentCompare), "scandir")
    return next_ ? next_(to, list, filter, compare) : -1;
}

typedef int (*TreeVisit)(const char*, const struct stat*, int, struct FTW*);
VISIBLE int nftw(const char* path, TreeVisit visit, int open, int flags) {
    POINTED(to, AT_FDCWD, path);
    NEXT(int (*)(const char*, TreeVisit, int, int), "nftw")
    return next_ ? next_(to, visit, open, flags) : -1;
}

// ---- looking

#define STAT(name, structure)                                         \
    VISIBLE int name(const char* path, struct structure* status) {    \
        POINTED(to, AT_FDCWD, path);                                  \
        NEXT(int (*)(const char*, struct structure*), #name)          \
        return next_ ? next_(to, status) : -1;                        \
    }
STAT(stat, stat)
STAT(stat64, stat64)
STAT(lstat, stat)
STAT(lstat64, stat64)

#define STAT_AT(name, structure)                                                           \
    VISIBLE int name(int folderFd, const char* path, struct structure* status, int flags) { \
        POINTED(to, folderFd, path);                                                       \
        NEXT(int (*)(int, const char*, struct structure*, int), #name)                      \
        return next_ ? next_(folderFd, to, status, flags) : -1;                            \
    }
STAT_AT(fstatat, stat)
STAT_AT(fstatat64, stat64)

VISIBLE int statx(int folderFd, const char* path, int flags, unsigned int mask, struct statx* status) {
    POINTED(to, folderFd, path);
    NEXT(int (*)(int, const char*, int, unsigned int, struct statx*), "statx")
    return next_ ? next_(folderFd, to, flags, mask, status) : -1;
}

// The forms programs built before the C library had `stat` of its own call (its version
// argument says the layout, which is `struct stat`'s here).
VISIBLE int __xstat(int version, const char* path, struct stat* status) {
    (void)version;
    return fstatat(AT_FDCWD, path, status, 0);
}
VISIBLE int __xstat64(int version, const char* path, struct stat64* status) {
    (void)version;
    return fstatat64(AT_FDCWD, path, status, 0);
}
VISIBLE int __lxstat(int version, const char* path, struct stat* status) {
    (void)version;
    return fstatat(AT_FDCWD, path, status, AT_SYMLINK_NOFOLLOW);
}
VISIBLE int __lxstat64(int version, const char* path, struct stat64* status) {
    (void)version;
    return fstatat64(AT_FDCWD, path, status, AT_SYMLINK_NOFOLLOW);
}
VISIBLE int __fxstatat(int version, int folderFd, const char* path, struct stat* status, int flags) {
    (void)version;
    return fstatat(folderFd, path, status, flags);
}
VISIBLE int __fxstatat64(int version, int folderFd, const char* path, struct stat64* status, int flags) {
    (void)version;
    return fstatat64(folderFd, path, status, flags);
}

#define ONE_PATH(name, type, ...)                                 \
    POINTED(to, AT_FDCWD, path);                                  \
    NEXT(type, #name)                                             \
    return next_ ? next_(to, ##__VA_ARGS__) : -1;

VISIBLE int access(const char* path, int how) { ONE_PATH(access, int (*)(const char*, int), how) }
VISIBLE int euidaccess(const char* path, int how) { ONE_PATH(euidaccess, int (*)(const char*, int), how) }
VISIBLE int eaccess(const char* path, int how) { ONE_PATH(eaccess, int (*)(const char*, int), how) }
VISIBLE int faccessat(int folderFd, const char* path, int how, int flags) {
    POINTED(to, folderFd, path);
    NEXT(int (*)(int, const char*, int, int), "faccessat")
    return next_ ? next_(folderFd, to, how, flags) : -1;
}

VISIBLE ssize_t readlink(const char* path, char* into, size_t room) {
    ONE_PATH(readlink, ssize_t(*)(const char*, char*, size_t), into, room)
}
VISIBLE ssize_t readlinkat(int folderFd, const char* path, char* into, size_t room) {
    POINTED(to, folderFd, path);
    NEXT(ssize_t(*)(int, const char*, char*, size_t), "readlinkat")
    return next_ ? next_(folderFd, to, into, room) : -1;
}

VISIBLE int inotify_add_watch(int fd, const char* path, uint32_t mask) {
    POINTED(to, AT_FDCWD, path);
    NEXT(int (*)(int, const char*, uint32_t), "inotify_add_watch")
    return next_ ? next_(fd, to, mask) : -1;
}

// ---- changing

VISIBLE int unlink(const char* path) { ONE_PATH(unlink, int (*)(const char*)) }
VISIBLE int rmdir(const char* path) { ONE_PATH(rmdir, int (*)(const char*)) }
VISIBLE int remove(const char* path) { ONE_PATH(remove, int (*)(const char*)) }
VISIBLE int mkdir(const char* path, mode_t mode) { ONE_PATH(mkdir, int (*)(const char*, mode_t), mode) }
VISIBLE int chdir(const char* path) { ONE_PATH(chdir, int (*)(const char*)) }
VISIBLE int chmod(const char* path, mode_t mode) { ONE_PATH(chmod, int (*)(const char*, mode_t), mode) }
VISIBLE int chown(const char* path, uid_t user, gid_t group) {
    ONE_PATH(chown, int (*)(const char*, uid_t, gid_t), user, group)
}
VISIBLE int lchown(const char* path, uid_t user, gid_t group) {
    ONE_PATH(lchown, int (*)(const char*, uid_t, gid_t), user, group)
}
VISIBLE int truncate(const char* path, off_t length) { ONE_PATH(truncate, int (*)(const char*, off_t), length) }
VISIBLE int truncate64(const char* path, off64_t length) {
    ONE_PATH(truncate64, int (*)(const char*, off64_t), length)
}
VISIBLE int utime(const char* path, const struct utimbuf* times) {
    ONE_PATH(utime, int (*)(const char*, const struct utimbuf*), times)
}
VISIBLE int utimes(const char* path, const struct timeval times[2]) {
    ONE_PATH(utimes, int (*)(const char*, const struct timeval*), times)
}
VISIBLE int lutimes(const char* path, const struct timeval times[2]) {
    ONE_PATH(lutimes, int (*)(const char*, const struct timeval*), times)
}

VISIBLE int unlinkat(int folderFd, const char* path, int flags) {
    POINTED(to, folderFd, path);
    NEXT(int (*)(int, const char*, int), "unlinkat")
    return next_ ? next_(folderFd, to, flags) : -1;
}
VISIBLE int mkdirat(int folderFd, const char* path, mode_t mode) {
    POINTED(to, folderFd, path);
    NEXT(int (*)(int, const char*, mode_t), "mkdirat")
    return next_ ? next_(folderFd, to, mode) : -1;
}
VISIBLE int fchmodat(int folderFd, const char* path, mode_t mode, int flags) {
    POINTED(to, folderFd, path);
    NEXT(int (*)(int, const char*, mode_t, int), "fchmodat")
    return next_ ? next_(folderFd, to, mode, flags) : -1;
}
VISIBLE int fchownat(int folderFd, const char* path, uid_t user, gid_t group, int flags) {
    POINTED(to, folderFd, path);
    NEXT(int (*)(int, const char*, uid_t, gid_t, int), "fchownat")
    return next_ ? next_(folderFd, to, user, group, flags) : -1;
}
VISIBLE int utimensat(int folderFd, const char* path, const struct timespec times[2], int flags) {
    POINTED(to, folderFd, path);
    NEXT(int (*)(int, const char*, const struct timespec*, int), "utimensat")
    return next_ ? next_(folderFd, to, times, flags) : -1;
}
VISIBLE int futimesat(int folderFd, const char* path, const struct timeval times[2]) {
    POINTED(to, folderFd, path);
    NEXT(int (*)(int, const char*, const struct timeval*), "futimesat")
    return next_ ? next_(folderFd, to, times) : -1;
}

// ---- two names

VISIBLE int rename(const char* from, const char* to) {
    POINTED(source, AT_FDCWD, from);
    POINTED(target, AT_FDCWD, to);
    NEXT(int (*)(const char*, const char*), "rename")
    return next_ ? next_(source, target) : -1;
}
VISIBLE int renameat(int fromFd, const char* from, int toFd, const char* to) {
    POINTED(source, fromFd, from);
    POINTED(target, toFd, to);
    NEXT(int (*)(int, const char*, int, const char*), "renameat")
    return next_ ? next_(fromFd, source, toFd, target) : -1;
}
VISIBLE int renameat2(int fromFd, const char* from, int toFd, const char* to, unsigned int flags) {
    POINTED(source, fromFd, from);
    POINTED(target, toFd, to);
    NEXT(int (*)(int, const char*, int, const char*, unsigned int), "renameat2")
    return next_ ? next_(fromFd, source, toFd, target, flags) : -1;
}
VISIBLE int link(const char* from, const char* to) {
    POINTED(source, AT_FDCWD, from);
    POINTED(target, AT_FDCWD, to);
    NEXT(int (*)(const char*, const char*), "link")
    return next_ ? next_(source, target) : -1;
}
VISIBLE int linkat(int fromFd, const char* from, int toFd, const char* to, int flags) {
    POINTED(source, fromFd, from);
    POINTED(target, toFd, to);
    NEXT(int (*)(int, const char*, int, const char*, int), "linkat")
    return next_ ? next_(fromFd, source, toFd, target, flags) : -1;
}
// What a link says is the program's own text; only where it lies is pointed.
VISIBLE int symlink(const char* contents, const char* path) {
    POINTED(to, AT_FDCWD, path);
    NEXT(int (*)(const char*, const char*), "symlink")
    return next_ ? next_(contents, to) : -1;
}
VISIBLE int symlinkat(const char* contents, int folderFd, const char* path) {
    POINTED(to, folderFd, path);
    NEXT(int (*)(const char*, int, const char*), "symlinkat")
    return next_ ? next_(contents, folderFd, to) : -1;
}
