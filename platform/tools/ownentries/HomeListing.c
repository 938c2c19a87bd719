// A listing of the home in a clone shows what the clone reads under each name: the user's
// entries but those of the clone's own names, then the store's own entries. So `ls ~` and a
// backup of the home made in a clone hold the clone's own files under their names, once.
#include "platform/tools/ownentries/OwnEntries.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

// A listing may be read in a signal handler or in a forked child: after its opening, nothing on
// its way takes a lock or allocates, and what is kept of it is found without a lock.

static bool isOwnName(const char* name) { return isOwnComponent(ownEntriesMap(), name, strlen(name)); }

// ---- the store's own entries, read by the system call into a buffer of the reader's

struct StoreEntries {
    int fd;  // the store, opened at the first read
    bool ended;
    long got, at;  // the bytes in `chunk`, and where the next entry begins
    _Alignas(struct dirent64) char chunk[4096];
};

static void startStore(struct StoreEntries* entries) {
    entries->fd = -1;
    entries->ended = false;
    entries->got = entries->at = 0;
}

static void stopStore(struct StoreEntries* entries) {
    if (entries->fd >= 0) REAL(close)(entries->fd);
    startStore(entries);
}

// The store's next own entry; NULL at its end, or where it cannot be read (a store not made yet).
static struct dirent64* nextStoreEntry(struct StoreEntries* entries) {
    if (entries->fd < 0 && !entries->ended) {
        entries->fd = REAL(openat)(AT_FDCWD, ownEntriesMap()->store, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        entries->ended = entries->fd < 0;
    }
    while (!entries->ended) {
        if (entries->at < entries->got) {
            struct dirent64* entry = (struct dirent64*)(entries->chunk + entries->at);
            entries->at += entry->d_reclen;
            if (isOwnName(entry->d_name)) return entry;
            continue;
        }
        entries->got = REAL(getdents64)(entries->fd, entries->chunk, sizeof entries->chunk);
        entries->at = 0;
        entries->ended = entries->got <= 0;
    }
    return NULL;
}

// ---- what is kept of the home's listings, by descriptor

// The stream a descriptor of the home belongs to, and how far a listing by the system call has
// come: 0 while the home's own entries are read, then 1 + the store's entries served, where the
// home's entries ended at `homeEnd`.
struct Kept {
    struct Listing* stream;
    size_t storeServed;
    off_t homeEnd;
};

// Blocks of descriptors, made as the first of each is listed and never given back. A descriptor
// beyond them (a program that raised its limit past a million) has its listing of the home fail.
enum { keptPerBlock = 1024, keptBlockCount = 1024 };
static struct Kept* keptBlocks[keptBlockCount];

static struct Kept* keptOf(int fd, bool make) {
    if (fd < 0 || fd >= keptPerBlock * keptBlockCount) return NULL;
    struct Kept** place = &keptBlocks[fd / keptPerBlock];
    struct Kept* block = __atomic_load_n(place, __ATOMIC_ACQUIRE);
    if (!block && make) {
        const size_t size = keptPerBlock * sizeof *block;
        struct Kept* made = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (made == MAP_FAILED) return NULL;
        if (__atomic_compare_exchange_n(place, &block, made, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) block = made;
        else munmap(made, size);
    }
    return block ? &block[fd % keptPerBlock] : NULL;
}

// ---- streams of the C library (opendir, readdir)

struct Listing {
    DIR* home;
    bool homeDone;  // the home's entries are through: the store's own follow
    struct StoreEntries store;
};

// The listing of `dir`; none for a folder not the home.
static struct Listing* listingOf(DIR* dir) {
    struct Kept* kept = keptOf(dirfd(dir), false);
    struct Listing* listing = kept ? __atomic_load_n(&kept->stream, __ATOMIC_ACQUIRE) : NULL;
    return listing && listing->home == dir ? listing : NULL;
}

// A stream of the home is followed from its opening (which allocates, as the C library's does);
// one that cannot be followed is not opened.
static DIR* followedIfHome(DIR* dir) {
    if (!dir || !isHomeFolder(dirfd(dir))) return dir;
    struct Kept* kept = keptOf(dirfd(dir), true);
    struct Listing* listing = kept ? malloc(sizeof *listing) : NULL;
    if (!listing) {
        const int failed = kept ? ENOMEM : EMFILE;
        REAL(closedir)(dir);
        errno = failed;
        return NULL;
    }
    listing->home = dir;
    listing->homeDone = false;
    startStore(&listing->store);
    __atomic_store_n(&kept->stream, listing, __ATOMIC_RELEASE);
    return dir;
}

VISIBLE DIR* opendir(const char* path) {
    POINTED_OR(NULL, to, AT_FDCWD, path);
    return followedIfHome(CALL_REAL(NULL, opendir, to));
}

VISIBLE DIR* fdopendir(int fd) { return followedIfHome(CALL_REAL(NULL, fdopendir, fd)); }

static struct dirent* nextOf(struct Listing* listing) {
    const int saved = errno;
    while (!listing->homeDone) {
        errno = 0;
        struct dirent* entry = REAL(readdir)(listing->home);
        if (entry && isOwnName(entry->d_name)) continue;
        if (entry) {
            errno = saved;
            return entry;
        }
        if (errno) return NULL;
        listing->homeDone = true;
    }
    // The same layout as `struct dirent` here.
    struct dirent* entry = (struct dirent*)nextStoreEntry(&listing->store);
    errno = saved;
    return entry;
}
VISIBLE struct dirent* readdir(DIR* dir) {
    struct Listing* listing = listingOf(dir);
    return listing ? nextOf(listing) : CALL_REAL(NULL, readdir, dir);
}

// The same layout as `struct dirent` here.
VISIBLE struct dirent64* readdir64(DIR* dir) {
    struct Listing* listing = listingOf(dir);
    return listing ? (struct dirent64*)nextOf(listing) : CALL_REAL(NULL, readdir64, dir);
}

static int copyNext(struct Listing* listing, struct dirent* into, struct dirent** result) {
    errno = 0;
    struct dirent* entry = nextOf(listing);
    *result = NULL;
    if (!entry) return errno;
    memcpy(into, entry, offsetof(struct dirent, d_name) + strlen(entry->d_name) + 1);
    *result = into;
    return 0;
}

// Deprecated, and still called by programs built long ago.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
VISIBLE int readdir_r(DIR* dir, struct dirent* into, struct dirent** result) {
    struct Listing* listing = listingOf(dir);
    return listing ? copyNext(listing, into, result) : CALL_REAL(ENOSYS, readdir_r, dir, into, result);
}

VISIBLE int readdir64_r(DIR* dir, struct dirent64* into, struct dirent64** result) {
    struct Listing* listing = listingOf(dir);
    return listing ? copyNext(listing, (struct dirent*)into, (struct dirent**)result)
                   : CALL_REAL(ENOSYS, readdir64_r, dir, into, result);
}
#pragma GCC diagnostic pop

VISIBLE void rewinddir(DIR* dir) {
    struct Listing* listing = listingOf(dir);
    if (listing) {
        stopStore(&listing->store);
        listing->homeDone = false;
    }
    void (*next)(DIR*) = REAL(rewinddir);
    if (next) next(dir);
}

VISIBLE int closedir(DIR* dir) {
    struct Listing* listing = listingOf(dir);
    if (listing) {
        __atomic_store_n(&keptOf(dirfd(dir), false)->stream, NULL, __ATOMIC_RELEASE);
        stopStore(&listing->store);
        free(listing);
    }
    return CALL_REAL(-1, closedir, dir);
}

// ---- the system call read by itself (getdents64)

// The home's entries of `buffer` (`size` bytes) but its own names; their size.
static ssize_t usersEntries(char* buffer, ssize_t size) {
    ssize_t kept = 0;
    for (ssize_t at = 0; at < size;) {
        struct dirent64* entry = (struct dirent64*)(buffer + at);
        const unsigned short length = entry->d_reclen;
        if (!isOwnName(entry->d_name)) {
            memmove(buffer + kept, entry, length);
            kept += length;
        }
        at += length;
    }
    return kept;
}

// The store's own entries after the first `skip`, as many as `room` holds; -1 (EINVAL) where the
// next one does not fit, as the kernel answers.
static ssize_t storeEntries(size_t skip, char* into, size_t room, size_t* taken) {
    struct StoreEntries entries;
    startStore(&entries);
    size_t used = 0, seen = 0;
    bool tooSmall = false;
    for (struct dirent64* entry; (entry = nextStoreEntry(&entries));) {
        if (seen++ < skip) continue;
        if (used + entry->d_reclen > room) {
            tooSmall = used == 0;
            break;
        }
        memcpy(into + used, entry, entry->d_reclen);
        used += entry->d_reclen;
        ++*taken;
    }
    stopStore(&entries);
    if (tooSmall) return errno = EINVAL, -1;
    return (ssize_t)used;
}

VISIBLE ssize_t getdents64(int fd, void* buffer, size_t size) {
    if (!isHomeFolder(fd)) return CALL_REAL(-1, getdents64, fd, buffer, size);
    struct Kept* kept = keptOf(fd, true);
    if (!kept) return errno = EMFILE, -1;
    // Another listing that had this descriptor's number, or a rewind, starts again at the home.
    size_t served = __atomic_load_n(&kept->storeServed, __ATOMIC_RELAXED);
    if (served && REAL(lseek)(fd, 0, SEEK_CUR) != __atomic_load_n(&kept->homeEnd, __ATOMIC_RELAXED)) served = 0;
    ssize_t got = 0;
    while (!served) {
        got = REAL(getdents64)(fd, buffer, size);
        if (got < 0) return got;
        if (got == 0) {
            __atomic_store_n(&kept->homeEnd, REAL(lseek)(fd, 0, SEEK_CUR), __ATOMIC_RELAXED);
            served = 1;
        } else if ((got = usersEntries(buffer, got)) > 0) {
            break;
        }
    }
    if (served) {
        size_t taken = 0;
        got = storeEntries(served - 1, buffer, size, &taken);
        served += taken;
    }
    __atomic_store_n(&kept->storeServed, served, __ATOMIC_RELAXED);
    return got;
}
