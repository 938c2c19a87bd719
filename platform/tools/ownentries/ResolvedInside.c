// The C library's calls that resolve paths inside themselves, by calls of their own that the
// library never sees (realpath, mkstemp, glob, scandir, nftw, getcwd): each is made here on the
// library's pointed calls, so that what they find and make is where the clone's program would
// find and make it.
#include "platform/tools/ownentries/OwnEntries.h"
#include "platform/tools/ownentries/OwnNameRule.h"

#include <dirent.h>
#include <fcntl.h>
#include <fts.h>
#include <glob.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// True for a broken map as well as an active one, so a broken map does not fall through to the C
// library: the calls below go on to the pointed ones, and pointedPath answers those with EACCES.
static bool isActive(void) { return ownEntriesMap()->state != ownEntriesInactive; }

// ---- the working folder, named as the home's where it lies in the store

static char* homeNamed(char* folder, size_t room) {
    // A home name longer than the store's may not fit in the same buffer. That fails with ERANGE,
    // getcwd's own error for a buffer that is too small, so callers that retry with more room
    // still work. A NULL from the real call passes through with its errno.
    if (folder && !asHomePath(folder, room)) {
        errno = ERANGE;
        return NULL;
    }
    return folder;
}

VISIBLE char* getcwd(char* into, size_t room) {
    char* (*next)(char*, size_t) = REAL(getcwd);
    if (!next) return errno = ENOSYS, NULL;
    if (!isActive()) return next(into, room);
    if (into) return homeNamed(next(into, room), room);
    // The C library's own allocation: the home's name may be longer than the store's.
    char folder[PATH_MAX];
    // Worked out in a full PATH_MAX buffer first, so that the swap to the home's name happens
    // before the size of the allocation is chosen.
    if (!next(folder, sizeof folder) || !homeNamed(folder, sizeof folder)) return NULL;
    const size_t length = strlen(folder) + 1;
    // A `room` of 0 gives an exact fit: "/home/u" takes 8 bytes with its NUL. The caller frees the
    // result.
    char* made = malloc(room > length ? room : length);
    return made ? memcpy(made, folder, length) : NULL;
}

VISIBLE char* __getcwd_chk(char* into, size_t room, size_t size) {
    (void)size;
    return getcwd(into, room);
}

VISIBLE char* get_current_dir_name(void) { return getcwd(NULL, 0); }

// The caller passes no size, so its buffer must hold PATH_MAX bytes.
VISIBLE char* getwd(char* into) { return getcwd(into, PATH_MAX); }

// ---- realpath

// `path` with every link resolved and "." and ".." taken out, by the pointed calls, into
// `resolved` (PATH_MAX bytes).
static char* resolve(const char* path, char* resolved) {
    // `rest` holds what is still to be walked and `resolved` what is already settled. Each part
    // moves from one to the other, and a link puts its target back at the front of `rest`.
    char rest[PATH_MAX], link[PATH_MAX];
    if (strlen(path) >= sizeof rest) return errno = ENAMETOOLONG, NULL;
    strcpy(rest, path);
    size_t length = 0;
    if (path[0] == '/') {
        strcpy(resolved, "/");
        length = 1;
    } else {
        // A relative path starts from this library's getcwd, so from the home's name where the
        // working folder lies in the store; each lstat below points that name to the store again.
        if (!getcwd(resolved, PATH_MAX)) return NULL;
        length = strlen(resolved);
    }
    int links = 0;
    for (char* part = rest; *part;) {
        while (*part == '/') ++part;
        if (!*part) break;
        char* end = strchrnul(part, '/');
        const size_t size = (size_t)(end - part);
        if (size == 1 && part[0] == '.') {
            part = end;
            continue;
        }
        // Taking the last part off by text is right here because `resolved` holds no links any
        // more: "/a/b" becomes "/a", "/a" becomes "/", and "/" stays.
        if (size == 2 && part[0] == '.' && part[1] == '.') {
            while (length > 1 && resolved[length - 1] != '/') --length;
            if (length > 1) --length;
            resolved[length] = '\0';
            part = end;
            continue;
        }
        // Counts a slash, the part and the NUL before anything is written. The slash is counted
        // even after the root, which already ends in one.
        if (length + 1 + size + 1 > PATH_MAX) return errno = ENAMETOOLONG, NULL;
        if (resolved[length - 1] != '/') resolved[length++] = '/';
        memcpy(resolved + length, part, size);
        // Where this part begins, kept so that a link can be taken off again.
        const size_t before = length;
        length += size;
        resolved[length] = '\0';
        struct stat status;
        // Every part is looked at, the last one too, so a path whose final name does not exist
        // fails with ENOENT.
        if (lstat(resolved, &status) != 0) return NULL;
        if (S_ISLNK(status.st_mode)) {
            // Counted over the whole path, not for each part, so links that lead to each other end
            // with ELOOP at the 41st.
            if (++links > 40) return errno = ELOOP, NULL;
            const ssize_t linkLength = readlink(resolved, link, sizeof link - 1);
            if (linkLength < 0) return NULL;
            // readlink writes no NUL, which is why it was given one byte less than the buffer.
            link[linkLength] = '\0';
            const size_t after = strlen(end);
            if ((size_t)linkLength + after + 1 > sizeof rest) return errno = ENAMETOOLONG, NULL;
            // The remainder moves before the target is copied in, as both lie in `rest` and the
            // target could overwrite it. With "l/x" and a link l to "d/e", `rest` becomes "d/e/x"
            // and the walk starts again at its front.
            memmove(rest + linkLength, end, after + 1);
            memcpy(rest, link, (size_t)linkLength);
            part = rest;
            if (link[0] == '/') {
                // An absolute target starts over from the root.
                length = 1;
            } else {
                // A relative target is resolved from the link's folder. For "/a/l", `before` is 3,
                // so the length becomes 2 and "/a" is left; for "/l" the root is kept.
                length = before > 1 ? before - 1 : 1;
            }
            resolved[length] = '\0';
            continue;
        }
        // `*end` is a slash here, so a trailing one counts too: "file/" fails with ENOTDIR, as
        // does "file/..".
        if (*end && !S_ISDIR(status.st_mode)) return errno = ENOTDIR, NULL;
        part = end;
    }
    return resolved;
}

VISIBLE char* realpath(const char* path, char* resolved) {
    if (!isActive()) return CALL_REAL(NULL, realpath, path, resolved);
    if (!path) return errno = EINVAL, NULL;
    if (!*path) return errno = ENOENT, NULL;
    // Resolved into a buffer of its own, so the caller's is written only on success and the change
    // to the home's name has PATH_MAX bytes to grow into.
    char found[PATH_MAX];
    if (!resolve(path, found)) return NULL;
    if (!asHomePath(found, sizeof found)) return errno = ENAMETOOLONG, NULL;
    if (resolved) return strcpy(resolved, found);
    return strdup(found);
}

VISIBLE char* canonicalize_file_name(const char* path) { return realpath(path, NULL); }

VISIBLE char* __realpath_chk(const char* path, char* resolved, size_t size) {
    // Asks for PATH_MAX bytes however short the result would be, since realpath is not told the
    // buffer's size.
    if (resolved && size < PATH_MAX) abort();
    return realpath(path, resolved);
}

// ---- temporary files: the name's random letters, then the pointed open or mkdir

static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

enum Temporary { temporaryFile, temporaryFolder, temporaryName };

// Fills in the six X's and tries the name until one is free. Gives the descriptor for a file, 0
// for a folder or a bare name, and -1 with errno set on failure.
static int makeTemporary(char* template, int suffixLength, int flags, enum Temporary kind) {
    const size_t length = strlen(template);
    // The order matters: a negative suffix is refused before the cast, and a short template before
    // the subtraction. "a.XXXXXX.txt" with suffix 4 has 12 bytes, at least the 10 needed, and its
    // X's start at 2.
    if (suffixLength < 0 || length < 6 + (size_t)suffixLength ||
        memcmp(template + length - 6 - suffixLength, "XXXXXX", 6) != 0)
        return errno = EINVAL, -1;
    char* random = template + length - 6 - suffixLength;
    for (int attempt = 0; attempt < 10000; ++attempt) {
        unsigned char bytes[6];
        // Without blocking, getrandom can fail while the kernel's pool is not ready. The mix then
        // stands in, with the attempt's number in it to vary the tries.
        if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != sizeof bytes) {
            const unsigned long mixed = (unsigned long)clock() ^ ((unsigned long)getpid() << 16) ^ (unsigned long)attempt * 2654435761u;
            memcpy(bytes, &mixed, sizeof bytes);
        }
        // There are 62 letters, the NUL left out by the -1, so byte 61 gives '9', 62 gives 'a'
        // again and 255 gives 'h'.
        for (int i = 0; i < 6; ++i) random[i] = letters[bytes[i] % (sizeof letters - 1)];
        // Only letters the name rule takes for a temporary file's, so that a temporary file of an
        // own name is the clone's at every later call too.
        if (!velmarIsTemporarySuffix(random)) continue;
        int made;
        if (kind == temporaryFile) {
            // The caller's access mode is replaced by read and write. O_EXCL makes a taken name
            // fail with EEXIST, which leads to the next attempt.
            made = open(template, (flags & ~O_ACCMODE) | O_RDWR | O_CREAT | O_EXCL, 0600);
        } else if (kind == temporaryFolder) {
            made = mkdir(template, 0700);
        } else {
            struct stat status;
            // Nothing is created for a bare name. lstat makes a dangling link count as taken; only
            // ENOENT means free, and other errors end the search with lstat's errno.
            made = lstat(template, &status) == 0 ? -1 : (errno == ENOENT ? 0 : -2);
            if (made == -1) errno = EEXIST;
            if (made == -2) return -1;
        }
        if (made >= 0 || errno != EEXIST) return made;
    }
    return errno = EEXIST, -1;
}

// The parameter list must call its first argument `template`, as the body uses that name; the
// trailing arguments are what the real call gets.
#define MAKE_TEMPORARY(name, parameters, suffix, flags, ...)             \
    VISIBLE int name parameters {                                        \
        if (!isActive()) return CALL_REAL(-1, name, __VA_ARGS__);        \
        return makeTemporary(template, suffix, flags, temporaryFile);     \
    }
MAKE_TEMPORARY(mkstemp, (char* template), 0, 0, template)
MAKE_TEMPORARY(mkstemp64, (char* template), 0, 0, template)
MAKE_TEMPORARY(mkostemp, (char* template, int flags), 0, flags, template, flags)
MAKE_TEMPORARY(mkostemp64, (char* template, int flags), 0, flags, template, flags)
MAKE_TEMPORARY(mkstemps, (char* template, int suffix), suffix, 0, template, suffix)
MAKE_TEMPORARY(mkstemps64, (char* template, int suffix), suffix, 0, template, suffix)
MAKE_TEMPORARY(mkostemps, (char* template, int suffix, int flags), suffix, flags, template, suffix, flags)
MAKE_TEMPORARY(mkostemps64, (char* template, int suffix, int flags), suffix, flags, template, suffix, flags)

VISIBLE char* mkdtemp(char* template) {
    if (!isActive()) return CALL_REAL(NULL, mkdtemp, template);
    return makeTemporary(template, 0, 0, temporaryFolder) == 0 ? template : NULL;
}

VISIBLE char* mktemp(char* template) {
    if (!isActive()) return CALL_REAL(NULL, mktemp, template);
    // mktemp reports failure by an empty string, not by NULL.
    if (makeTemporary(template, 0, 0, temporaryName) != 0) template[0] = '\0';
    return template;
}

// ---- glob: its folders read and its names looked at by the pointed calls

static void* openFolder(const char* path) { return opendir(path); }
static void* readFolder(void* folder) { return readdir(folder); }
static void closeFolder(void* folder) { closedir(folder); }
static int statPath(const char* path, struct stat* status) { return stat(path, status); }
static int lstatPath(const char* path, struct stat* status) { return lstat(path, status); }

typedef int (*GlobErrors)(const char*, int);

// The C library's glob uses these functions only when GLOB_ALTDIRFUNC is set, so the two go
// together.
static void pointGlob(glob_t* found) {
    found->gl_opendir = openFolder;
    found->gl_readdir = (struct dirent * (*)(void*)) readFolder;
    found->gl_closedir = closeFolder;
    found->gl_stat = statPath;
    found->gl_lstat = lstatPath;
}

VISIBLE int glob(const char* pattern, int flags, GlobErrors errors, glob_t* found) {
    // A caller that brings its own folder functions keeps them, as pointGlob would overwrite them.
    if (!isActive() || (flags & GLOB_ALTDIRFUNC)) return CALL_REAL(GLOB_ABORTED, glob, pattern, flags, errors, found);
    pointGlob(found);
    return CALL_REAL(GLOB_ABORTED, glob, pattern, flags | GLOB_ALTDIRFUNC, errors, found);
}

// The same layout as glob_t here.
VISIBLE int glob64(const char* pattern, int flags, GlobErrors errors, glob64_t* found) {
    return glob(pattern, flags, errors, (glob_t*)found);
}

// ---- scandir: the folder read by the pointed calls

typedef int (*Filter)(const struct dirent*);
typedef int (*Order)(const struct dirent**, const struct dirent**);

// Takes over `folder` and closes it on success and on failure. NULL is accepted, so callers can
// pass on a failed open with its errno.
static int scanFolder(DIR* folder, struct dirent*** list, Filter filter, Order order) {
    if (!folder) return -1;
    struct dirent** entries = NULL;
    size_t count = 0, room = 0;
    const int saved = errno;
    // readdir returns NULL both at the end and on an error; only errno tells them apart. It is
    // cleared before every read, also after the filter, which may have set it.
    errno = 0;
    for (struct dirent* entry; (entry = readdir(folder));) {
        if (filter && !filter(entry)) {
            errno = 0;
            continue;
        }
        if (count == room) {
            room = room ? room * 2 : 16;
            struct dirent** more = realloc(entries, room * sizeof *entries);
            // `entries` still holds the old block here, and errno is ENOMEM, so the cleanup below
            // frees what was gathered and reports the failure.
            if (!more) break;
            entries = more;
        }
        // Copies only as far as the name's NUL, not the whole of d_name.
        const size_t size = offsetof(struct dirent, d_name) + strlen(entry->d_name) + 1;
        if (!(entries[count] = malloc(size))) break;
        memcpy(entries[count++], entry, size);
        errno = 0;
    }
    // Kept before closedir and free, which may change errno.
    const int failed = errno;
    closedir(folder);
    if (failed) {
        while (count) free(entries[--count]);
        free(entries);
        return errno = failed, -1;
    }
    if (order && count) qsort(entries, count, sizeof *entries, (int (*)(const void*, const void*))order);
    *list = entries;
    errno = saved;
    return (int)count;
}

VISIBLE int scandir(const char* path, struct dirent*** list, Filter filter, Order order) {
    if (!isActive()) return CALL_REAL(-1, scandir, path, list, filter, order);
    return scanFolder(opendir(path), list, filter, order);
}

VISIBLE int scandirat(int folderFd, const char* path, struct dirent*** list, Filter filter, Order order) {
    if (!isActive()) return CALL_REAL(-1, scandirat, folderFd, path, list, filter, order);
    const int fd = openat(folderFd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    DIR* folder = fdopendir(fd);
    // fdopendir owns the descriptor only when it succeeds; otherwise it is still ours to close.
    if (!folder) close(fd);
    return scanFolder(folder, list, filter, order);
}

// The same layout as `struct dirent` here.
VISIBLE int scandir64(const char* path, struct dirent64*** list, int (*filter)(const struct dirent64*),
                      int (*order)(const struct dirent64**, const struct dirent64**)) {
    return scandir(path, (struct dirent***)list, (Filter)filter, (Order)order);
}
VISIBLE int scandirat64(int folderFd, const char* path, struct dirent64*** list, int (*filter)(const struct dirent64*),
                        int (*order)(const struct dirent64**, const struct dirent64**)) {
    return scandirat(folderFd, path, (struct dirent***)list, (Filter)filter, (Order)order);
}

// ---- fts: its paths pointed where it starts

static FTS* openTree(FTS* (*next)(char* const*, int, int (*)(const FTSENT**, const FTSENT**)), char* const* paths,
                     int options, int (*order)(const FTSENT**, const FTSENT**)) {
    if (!next) return errno = ENOSYS, NULL;
    if (!isActive() || !paths) return next(paths, options, order);
    size_t count = 0;
    while (paths[count]) ++count;
    // The zeroed extra slot ends the list for fts_open, and zeroed slots let the cleanup free
    // every one even when pointing stopped halfway.
    char** pointed = calloc(count + 1, sizeof *pointed);
    if (!pointed) return NULL;
    FTS* tree = NULL;
    for (size_t i = 0; i < count; ++i) {
        char buffer[PATH_MAX];
        const char* to = pointedPath(AT_FDCWD, paths[i], buffer);
        // `buffer` is used again for each path, so the result has to be copied. One path that
        // cannot be pointed fails the whole call.
        if (to == unpointable || !(pointed[i] = strdup(to))) goto done;
    }
    tree = next(pointed, options, order);
done:
    // Freed even when the tree opened, as fts_open copies the start paths into its own entries.
    for (size_t i = 0; i < count; ++i) free(pointed[i]);
    free(pointed);
    return tree;
}

VISIBLE FTS* fts_open(char* const* paths, int options, int (*order)(const FTSENT**, const FTSENT**)) {
    return openTree(REAL(fts_open), paths, options, order);
}

// The same layout as FTS here.
VISIBLE FTS64* fts64_open(char* const* paths, int options, int (*order)(const FTSENT64**, const FTSENT64**)) {
    return (FTS64*)openTree((FTS * (*)(char* const*, int, int (*)(const FTSENT**, const FTSENT**))) REAL(fts64_open),
                            paths, options, (int (*)(const FTSENT**, const FTSENT**))order);
}
