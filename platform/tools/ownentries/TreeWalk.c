// ftw and nftw, walked by the library's pointed calls (the C library's own walk reads folders and
// looks at names by calls of its own): a walk through the home meets the clone's own entries
// under their names, and a walk of an own folder walks the clone's. What each call is told,
// in what order, follows the C library's walk.
#include "platform/tools/ownentries/OwnEntries.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

typedef int (*NewVisit)(const char*, const struct stat*, int, struct FTW*);
typedef int (*OldVisit)(const char*, const struct stat*, int);

struct Folder {
    dev_t device;
    ino_t inode;
};

struct Walk {
    int flags;
    NewVisit visit;
    OldVisit oldVisit;  // ftw's, told only FTW_F, FTW_D, FTW_DNR and FTW_NS
    dev_t device;
    char path[PATH_MAX];
    struct Folder* seen;  // the folders walked, where links are followed
    size_t seenCount;
};

static int tell(struct Walk* walk, const struct stat* status, int kind, size_t base, int level) {
    if (walk->visit) {
        struct FTW where = {(int)base, level};
        return walk->visit(walk->path, status, kind, &where);
    }
    static const int old[] = {[FTW_F] = FTW_F, [FTW_D] = FTW_D, [FTW_DNR] = FTW_DNR, [FTW_NS] = FTW_NS,
                              [FTW_SL] = FTW_F, [FTW_DP] = FTW_D, [FTW_SLN] = FTW_NS};
    return walk->oldVisit(walk->path, status, old[kind]);
}

static bool actions(const struct Walk* walk) { return walk->flags & FTW_ACTIONRETVAL; }

// Whether a folder was walked already; noted as walked where not.
static bool walkedBefore(struct Walk* walk, const struct stat* status) {
    for (size_t i = 0; i < walk->seenCount; ++i)
        if (walk->seen[i].device == status->st_dev && walk->seen[i].inode == status->st_ino) return true;
    if ((walk->seenCount & (walk->seenCount - 1)) == 0) {
        struct Folder* more = realloc(walk->seen, (walk->seenCount ? walk->seenCount * 2 : 8) * sizeof *more);
        if (!more) return false;
        walk->seen = more;
    }
    walk->seen[walk->seenCount++] = (struct Folder){status->st_dev, status->st_ino};
    return false;
}

static int walkEntry(struct Walk* walk, size_t length, size_t base, int level);

// The entry's path as this process reaches it: from the working folder it began in, or, walking
// from inside each folder, by its name.
static const char* reached(const struct Walk* walk, size_t base, int level) {
    return (walk->flags & FTW_CHDIR) && level > 0 ? walk->path + base : walk->path;
}

// The names of a folder but "." and "..", read whole before any is walked.
static char** namesIn(DIR* folder, size_t* count) {
    char** names = NULL;
    size_t room = 0;
    *count = 0;
    for (struct dirent* entry; (entry = readdir(folder));) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        if (*count == room) {
            room = room ? room * 2 : 16;
            char** more = realloc(names, room * sizeof *names);
            if (!more) break;
            names = more;
        }
        if (!(names[*count] = strdup(entry->d_name))) break;
        ++*count;
    }
    return names;
}

static int walkFolder(struct Walk* walk, const struct stat* status, size_t length, size_t base, int level) {
    DIR* folder = opendir(reached(walk, base, level));
    if (!folder) return errno == EACCES ? tell(walk, status, FTW_DNR, base, level) : -1;
    int result = 0;
    if (!(walk->flags & FTW_DEPTH)) {
        result = tell(walk, status, FTW_D, base, level);
        if (result != 0) {
            closedir(folder);
            return actions(walk) && result == FTW_SKIP_SUBTREE ? 0 : result;
        }
    }
    size_t count = 0;
    char** names = namesIn(folder, &count);
    closedir(folder);
    // Walked from inside the folder, its parent the working folder meanwhile.
    int parent = -1;
    if (walk->flags & FTW_CHDIR) {
        parent = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parent < 0 || chdir(reached(walk, base, level)) != 0) result = -1;
    }
    for (size_t i = 0; i < count && result == 0; ++i) {
        const size_t size = strlen(names[i]);
        if (length + 1 + size >= sizeof walk->path) {
            errno = ENAMETOOLONG;
            result = -1;
            break;
        }
        walk->path[length] = '/';
        memcpy(walk->path + length + 1, names[i], size + 1);
        result = walkEntry(walk, length + 1 + size, length + 1, level + 1);
        if (actions(walk) && result == FTW_SKIP_SIBLINGS) {
            result = 0;
            break;
        }
    }
    for (size_t i = 0; i < count; ++i) free(names[i]);
    free(names);
    walk->path[length] = '\0';
    if (parent >= 0) {
        if (fchdir(parent) != 0 && result == 0) result = -1;
        close(parent);
    }
    if (result == 0 && (walk->flags & FTW_DEPTH)) result = tell(walk, status, FTW_DP, base, level);
    return result;
}

static int walkEntry(struct Walk* walk, size_t length, size_t base, int level) {
    struct stat status;
    const bool physical = walk->flags & FTW_PHYS;
    const char* path = reached(walk, base, level);
    int kind;
    if ((physical ? lstat(path, &status) : stat(path, &status)) != 0) {
        if (errno != EACCES && errno != ENOENT) return -1;
        kind = !physical && lstat(path, &status) == 0 && S_ISLNK(status.st_mode) ? FTW_SLN : FTW_NS;
    } else {
        kind = S_ISDIR(status.st_mode) ? FTW_D : S_ISLNK(status.st_mode) ? FTW_SL : FTW_F;
    }
    if ((walk->flags & FTW_MOUNT) && kind != FTW_NS && status.st_dev != walk->device) return 0;
    if (kind != FTW_D) return tell(walk, &status, kind, base, level);
    if (!physical && walkedBefore(walk, &status)) return 0;
    return walkFolder(walk, &status, length, base, level);
}

static int walkTree(const char* path, NewVisit visit, OldVisit oldVisit, int flags) {
    struct Walk walk = {.flags = flags, .visit = visit, .oldVisit = oldVisit};
    size_t length = strlen(path);
    if (length == 0) return errno = ENOENT, -1;
    if (length >= sizeof walk.path) return errno = ENAMETOOLONG, -1;
    memcpy(walk.path, path, length + 1);
    while (length > 1 && walk.path[length - 1] == '/') walk.path[--length] = '\0';
    size_t base = length;
    while (base > 0 && walk.path[base - 1] != '/') --base;
    int start = -1;
    if (flags & FTW_CHDIR) start = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat status;
    int result;
    if (((flags & FTW_PHYS) ? lstat(walk.path, &status) : stat(walk.path, &status)) != 0) {
        result = !(flags & FTW_PHYS) && errno == ENOENT && lstat(walk.path, &status) == 0 && S_ISLNK(status.st_mode)
                     ? tell(&walk, &status, FTW_SLN, base, 0)
                     : -1;
    } else {
        walk.device = status.st_dev;
        result = walkEntry(&walk, length, base, 0);
    }
    if (actions(&walk) && (result == FTW_SKIP_SUBTREE || result == FTW_SKIP_SIBLINGS)) result = 0;
    if (start >= 0) {
        const int saved = errno;
        if (fchdir(start) != 0 && result == 0) result = -1;
        close(start);
        errno = saved;
    }
    free(walk.seen);
    return result;
}

static bool isActive(void) { return ownEntriesMap()->state != ownEntriesInactive; }

VISIBLE int nftw(const char* path, NewVisit visit, int open, int flags) {
    if (!isActive()) return CALL_REAL(-1, nftw, path, visit, open, flags);
    return walkTree(path, visit, NULL, flags);
}

VISIBLE int ftw(const char* path, OldVisit visit, int open) {
    if (!isActive()) return CALL_REAL(-1, ftw, path, visit, open);
    return walkTree(path, NULL, visit, 0);
}

// The same layout as `struct stat` here.
VISIBLE int nftw64(const char* path, int (*visit)(const char*, const struct stat64*, int, struct FTW*), int open,
                   int flags) {
    return nftw(path, (NewVisit)visit, open, flags);
}
VISIBLE int ftw64(const char* path, int (*visit)(const char*, const struct stat64*, int), int open) {
    return ftw(path, (OldVisit)visit, open);
}
