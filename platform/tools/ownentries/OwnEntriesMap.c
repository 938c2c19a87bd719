// The map of what to point where, read once from the file beside the library. In a clone's
// session its root step bound the session's own over that file (root's, read-only): a program
// cannot drop it or name another, whatever its environment.
#include "platform/tools/ownentries/OwnEntries.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/tools/ownentries/OwnNameRule.h"

// Set in the thread that reads the map: what it calls meanwhile (a program's allocator opening a
// file of the system's) goes through unchanged.
static __thread bool readingHere __attribute__((tls_model("initial-exec")));
static const struct OwnEntriesMap inactiveMap = {.state = ownEntriesInactive};
static const struct OwnEntriesMap brokenMap = {.state = ownEntriesBroken};

// Memory of the library's own, apart from the program's allocator.
static void* reserve(size_t size) {
    void* memory = mmap(NULL, size ? size : 1, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? NULL : memory;
}

// The map file's contents, NUL-terminated; NULL with *missing where there is none.
static char* readMapFile(bool* missing) {
    Dl_info self;
    if (!dladdr((void*)ownEntriesMap, &self) || !self.dli_fname || self.dli_fname[0] != '/') return NULL;
    char path[PATH_MAX];
    const char* slash = strrchr(self.dli_fname, '/');
    const size_t folder = (size_t)(slash - self.dli_fname) + 1;
    if (folder + sizeof OWN_ENTRIES_MAP_NAME > sizeof path) return NULL;
    memcpy(path, self.dli_fname, folder);
    memcpy(path + folder, OWN_ENTRIES_MAP_NAME, sizeof OWN_ENTRIES_MAP_NAME);
    const int fd = REAL(openat)(AT_FDCWD, path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *missing = errno == ENOENT;
        return NULL;
    }
    struct stat status;
    char* contents = NULL;
    if (REAL(fstat)(fd, &status) == 0 && S_ISREG(status.st_mode) && (contents = reserve((size_t)status.st_size + 1))) {
        size_t length = 0;
        while (length < (size_t)status.st_size) {
            const ssize_t got = REAL(read)(fd, contents + length, (size_t)status.st_size - length);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            length += (size_t)got;
        }
        if (length != (size_t)status.st_size) contents = NULL;
        else contents[length] = '\0';
    }
    REAL(close)(fd);
    return contents;
}

static bool identify(const char* folder, dev_t* device, ino_t* inode) {
    struct stat status;
    if (REAL(fstatat)(AT_FDCWD, folder, &status, 0) != 0 || !S_ISDIR(status.st_mode)) return false;
    *device = status.st_dev;
    *inode = status.st_ino;
    return true;
}

// Splits the lines in place; the state the map puts the library in.
static enum OwnEntriesState parse(char* contents, struct OwnEntriesMap* map) {
    size_t lines = 0;
    for (char* at = contents; *at; ++at)
        if (*at == '\n') ++lines;
    if (lines == 0 && !*contents) return ownEntriesInactive;
    if (lines < 2) return ownEntriesBroken;
    map->names = reserve(lines * sizeof *map->names);
    map->nameLengths = reserve(lines * sizeof *map->nameLengths);
    if (!map->names || !map->nameLengths) return ownEntriesBroken;
    size_t index = 0;
    for (char* line = contents; *line; ++index) {
        char* end = strchr(line, '\n');
        if (!end) return ownEntriesBroken;
        *end = '\0';
        const size_t length = (size_t)(end - line);
        if (index == 0) {
            map->home = line;
            map->homeLength = length;
        } else if (index == 1) {
            map->store = line;
            map->storeLength = length;
        } else {
            if (line[0] != '.' || strchr(line, '/') || strcmp(line, ".") == 0 || strcmp(line, "..") == 0) return ownEntriesBroken;
            map->names[map->nameCount] = line;
            map->nameLengths[map->nameCount++] = length;
        }
        line = end + 1;
    }
    if (map->homeLength < 2 || map->home[0] != '/' || map->storeLength < 2 || map->store[0] != '/') return ownEntriesBroken;
    if (map->nameCount == 0) return ownEntriesInactive;
    if (!identify(map->home, &map->homeDevice, &map->homeInode)) return ownEntriesBroken;
    // A store not there yet holds nothing: its top is told apart by the path alone.
    identify(map->store, &map->storeDevice, &map->storeInode);
    char canonical[PATH_MAX];
    if (REAL(realpath)(map->store, canonical) && (map->canonicalStore = reserve(strlen(canonical) + 1))) {
        strcpy((char*)map->canonicalStore, canonical);
        map->canonicalStoreLength = strlen(canonical);
    }
    return ownEntriesActive;
}

static const struct OwnEntriesMap* load(void) {
    // A set-user-ID program (the loader runs it in secure mode) runs no code of ours on paths.
    if (getauxval(AT_SECURE)) return &inactiveMap;
    bool missing = false;
    char* contents = readMapFile(&missing);
    if (!contents) return missing ? &inactiveMap : &brokenMap;
    struct OwnEntriesMap* map = reserve(sizeof *map);
    if (!map) return &brokenMap;
    map->state = parse(contents, map);
    return map;
}

static const struct OwnEntriesMap* published;

const struct OwnEntriesMap* ownEntriesMap(void) {
    const struct OwnEntriesMap* map = __atomic_load_n(&published, __ATOMIC_ACQUIRE);
    if (map) return map;
    if (readingHere) return &inactiveMap;
    // Threads that meet no map at once (before the constructor) each read it, and the first
    // one's stands: none waits for another, which a forked child or a handler could do for ever.
    readingHere = true;
    const int saved = errno;
    const struct OwnEntriesMap* read = load();
    errno = saved;
    readingHere = false;
    return __atomic_compare_exchange_n(&published, &map, read, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE) ? read : map;
}

// Read before the program's own code runs: a wrapper then only reads it.
__attribute__((constructor)) static void start(void) { ownEntriesMap(); }

bool isOwnComponent(const struct OwnEntriesMap* own, const char* component, size_t length) {
    // Every own name begins with "."; a name made of one with "." or "#".
    if (length == 0 || (component[0] != '.' && component[0] != '#')) return false;
    for (size_t i = 0; i < own->nameCount; ++i)
        if (velmarIsOwnEntryForm(component, length, own->names[i], own->nameLengths[i])) return true;
    return false;
}
