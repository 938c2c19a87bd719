// Where a path goes in a clone: a name of the home that is one of the clone's own is below the
// store. Which folder holds a name is decided by where the kernel resolves it, not by the path's
// text: ".//.vimrc", "Documents/../.vimrc", "/proc/self/cwd/.vimrc", a link to the home and a
// descriptor of the home's parent all reach the home, and so the store. The store's top stands
// for the home: ".." out of an own folder comes back to the home, as it would in a home that held
// the clone's own entries.
#include "platform/tools/ownentries/OwnEntries.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

enum Level { otherFolder, homeFolder, storeTop, unknown };

// Whether `prefix` is `folder`'s path as the map writes it (and slashes).
static bool spells(const char* prefix, const char* folder, size_t length) {
    if (strncmp(prefix, folder, length) != 0) return false;
    for (prefix += length; *prefix == '/'; ++prefix) {
    }
    return !*prefix;
}

// The level of a folder the kernel resolves from `folderFd` and `prefix` ("" for the folder
// itself); unknown, with errno set, where it cannot be told.
static enum Level levelOf(const struct OwnEntriesMap* map, int folderFd, const char* prefix) {
    if (prefix[0] == '/' && spells(prefix, map->home, map->homeLength)) return homeFolder;
    if (prefix[0] == '/' && spells(prefix, map->store, map->storeLength)) return storeTop;
    struct stat status;
    int failed;
    if (!prefix[0])
        failed = folderFd == AT_FDCWD ? REAL(fstatat)(AT_FDCWD, ".", &status, 0)
                                      : REAL(fstatat)(folderFd, "", &status, AT_EMPTY_PATH);
    else
        failed = REAL(fstatat)(folderFd, prefix, &status, 0);
    if (failed) {
        // What does not resolve to a folder fails the whole path the same way in the kernel.
        if (errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == ELOOP || errno == ENAMETOOLONG ||
            errno == EBADF)
            return otherFolder;
        return unknown;
    }
    if (!S_ISDIR(status.st_mode)) return otherFolder;
    if (status.st_dev == map->homeDevice && status.st_ino == map->homeInode) return homeFolder;
    if (map->storeInode && status.st_dev == map->storeDevice && status.st_ino == map->storeInode) return storeTop;
    return otherFolder;
}

static bool namesAnOwnNameOrParent(const struct OwnEntriesMap* map, const char* path) {
    for (const char* part = path; *part;) {
        while (*part == '/') ++part;
        const char* end = strchrnul(part, '/');
        const size_t length = (size_t)(end - part);
        if ((length == 2 && part[0] == '.' && part[1] == '.') || isOwnComponent(map, part, length)) return true;
        part = end;
    }
    return false;
}

struct Written {
    char* text;
    size_t length;
    bool fits;
};

static void put(struct Written* out, const char* text, size_t length) {
    if (out->length + length >= PATH_MAX) {
        out->fits = false;
        return;
    }
    memcpy(out->text + out->length, text, length);
    out->length += length;
    out->text[out->length] = '\0';
}

static void startAt(struct Written* out, const char* folder, size_t length) {
    out->length = 0;
    put(out, folder, length);
}

bool mayNameAnOwnEntry(const char* path) {
    const struct OwnEntriesMap* map = ownEntriesMap();
    return map->state == ownEntriesBroken || (map->state == ownEntriesActive && namesAnOwnNameOrParent(map, path));
}

const char unpointable[] = "";

const char* pointedPath(int folderFd, const char* path, char* buffer) {
    const struct OwnEntriesMap* map = ownEntriesMap();
    if (map->state == ownEntriesBroken) {
        errno = EACCES;
        return unpointable;
    }
    if (map->state != ownEntriesActive || !path || !*path || !namesAnOwnNameOrParent(map, path)) return path;
    const size_t pathLength = strlen(path);
    if (pathLength >= PATH_MAX) return path;
    const int saved = errno;
    char work[PATH_MAX];
    memcpy(work, path, pathLength + 1);

    struct Written out = {buffer, 0, true};
    buffer[0] = '\0';
    bool rewritten = false;  // `out` holds an absolute path that stands for the prefix so far
    long depth = -1;         // how far below an own entry of the store, or -1
    bool afterDotDot = false;
    for (size_t at = 0; at < pathLength;) {
        while (work[at] == '/') ++at;
        if (at >= pathLength) break;
        const size_t start = at;
        while (at < pathLength && work[at] != '/') ++at;
        const char* part = work + start;
        const size_t length = at - start;
        const bool isDot = length == 1 && part[0] == '.';
        const bool isDotDot = length == 2 && part[0] == '.' && part[1] == '.';
        if (depth >= 0) {
            if (isDot) continue;
            if (isDotDot && depth == 0) {
                startAt(&out, map->home, map->homeLength);
                depth = -1;
                afterDotDot = true;
                continue;
            }
            put(&out, "/", 1);
            put(&out, part, length);
            depth += isDotDot ? -1 : 1;
            continue;
        }
        const bool own = !isDot && !isDotDot && isOwnComponent(map, part, length);
        if (own || (afterDotDot && !isDot && !isDotDot)) {
            enum Level level;
            if (rewritten) {
                level = levelOf(map, AT_FDCWD, out.text);
            } else {
                const char kept = work[start];
                work[start] = '\0';
                level = levelOf(map, folderFd, work);
                work[start] = kept;
            }
            if (level == unknown) return unpointable;
            if (level != otherFolder && (own || level == storeTop)) {
                if (own) startAt(&out, map->store, map->storeLength);
                else startAt(&out, map->home, map->homeLength);
                put(&out, "/", 1);
                put(&out, part, length);
                rewritten = true;
                depth = own ? 0 : -1;
                afterDotDot = false;
                continue;
            }
        }
        if (!isDot) afterDotDot = isDotDot;
        if (rewritten) {
            put(&out, "/", 1);
            put(&out, part, length);
        }
    }
    // A path that ends at the store's top names the home.
    if (!rewritten && afterDotDot && levelOf(map, folderFd, work) == storeTop) {
        startAt(&out, map->home, map->homeLength);
        rewritten = true;
    }
    if (!rewritten) {
        errno = saved;
        return path;
    }
    if (path[pathLength - 1] == '/') put(&out, "/", 1);
    if (!out.fits) {
        errno = ENAMETOOLONG;
        return unpointable;
    }
    errno = saved;
    return buffer;
}

bool isHomeFolder(int fd) {
    const struct OwnEntriesMap* map = ownEntriesMap();
    if (map->state != ownEntriesActive) return false;
    struct stat status;
    const int saved = errno;
    const bool home = REAL(fstat)(fd, &status) == 0 && status.st_dev == map->homeDevice && status.st_ino == map->homeInode;
    errno = saved;
    return home;
}

bool asHomePath(char* text, size_t room) {
    const struct OwnEntriesMap* map = ownEntriesMap();
    const size_t length = map->canonicalStoreLength;
    if (map->state != ownEntriesActive || !length || strncmp(text, map->canonicalStore, length) != 0 ||
        (text[length] != '/' && text[length] != '\0'))
        return true;
    const size_t rest = strlen(text + length);
    if (map->homeLength + rest + 1 > room) return false;
    memmove(text + map->homeLength, text + length, rest + 1);
    memcpy(text, map->home, map->homeLength);
    return true;
}
