// A listing of the home in a clone shows what the clone reads under each name: the user's
// entries but those of the clone's own names, then the store's own entries. So `ls ~` and a
// backup of the home made in a clone hold the clone's own files under their names, once.
#include "platform/tools/ownentries/OwnEntries.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static bool isOwnEntry(const struct dirent* entry) {
    return isOwnComponent(ownEntriesMap(), entry->d_name, strlen(entry->d_name));
}

// ---- streams of the C library (opendir, readdir)

struct Listing {
    DIR* home;
    DIR* store;  // once the home's entries are through
    bool done;
    struct Listing* next;
};

static pthread_mutex_t listingsLock = PTHREAD_MUTEX_INITIALIZER;
static struct Listing* listings;
static int listingCount;

static void follow(DIR* home) {
    struct Listing* listing = calloc(1, sizeof *listing);
    if (!listing) return;
    listing->home = home;
    pthread_mutex_lock(&listingsLock);
    listing->next = listings;
    listings = listing;
    __atomic_add_fetch(&listingCount, 1, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&listingsLock);
}

// The listing of `dir` (taken out of the list where `forget`); none for a folder not the home.
static struct Listing* listingOf(DIR* dir, bool forget) {
    if (__atomic_load_n(&listingCount, __ATOMIC_ACQUIRE) == 0) return NULL;
    pthread_mutex_lock(&listingsLock);
    struct Listing** link = &listings;
    while (*link && (*link)->home != dir) link = &(*link)->next;
    struct Listing* found = *link;
    if (found && forget) {
        *link = found->next;
        __atomic_sub_fetch(&listingCount, 1, __ATOMIC_RELEASE);
    }
    pthread_mutex_unlock(&listingsLock);
    return found;
}

static DIR* followedIfHome(DIR* dir) {
    if (dir && isHomeFolder(dirfd(dir))) follow(dir);
    return dir;
}

VISIBLE DIR* opendir(const char* path) {
    POINTED_OR(NULL, to, AT_FDCWD, path);
    return followedIfHome(CALL_REAL(NULL, opendir, to));
}

VISIBLE DIR* fdopendir(int fd) { return followedIfHome(CALL_REAL(NULL, fdopendir, fd)); }

static struct dirent* nextOf(struct Listing* listing) {
    const int saved = errno;
    while (!listing->store && !listing->done) {
        errno = 0;
        struct dirent* entry = REAL(readdir)(listing->home);
        if (entry) {
            if (isOwnEntry(entry)) continue;
            errno = saved;
            return entry;
        }
        if (errno) return NULL;
        listing->store = REAL(opendir)(ownEntriesMap()->store);
        listing->done = !listing->store;
    }
    for (struct dirent* entry; !listing->done;) {
        if (!(entry = REAL(readdir)(listing->store))) break;
        if (isOwnEntry(entry)) {
            errno = saved;
            return entry;
        }
    }
    listing->done = true;
    errno = saved;
    return NULL;
}

VISIBLE struct dirent* readdir(DIR* dir) {
    struct Listing* listing = listingOf(dir, false);
    return listing ? nextOf(listing) : CALL_REAL(NULL, readdir, dir);
}

// The same layout as `struct dirent` here.
VISIBLE struct dirent64* readdir64(DIR* dir) {
    struct Listing* listing = listingOf(dir, false);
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
    struct Listing* listing = listingOf(dir, false);
    return listing ? copyNext(listing, into, result) : CALL_REAL(ENOSYS, readdir_r, dir, into, result);
}

VISIBLE int readdir64_r(DIR* dir, struct dirent64* into, struct dirent64** result) {
    struct Listing* listing = listingOf(dir, false);
    return listing ? copyNext(listing, (struct dirent*)into, (struct dirent**)result)
                   : CALL_REAL(ENOSYS, readdir64_r, dir, into, result);
}
#pragma GCC diagnostic pop

VISIBLE void rewinddir(DIR* dir) {
    struct Listing* listing = listingOf(dir, false);
    if (listing) {
        if (listing->store) REAL(closedir)(listing->store);
        listing->store = NULL;
        listing->done = false;
    }
    void (*next)(DIR*) = REAL(rewinddir);
    if (next) next(dir);
}

VISIBLE int closedir(DIR* dir) {
    struct Listing* listing = listingOf(dir, true);
    if (listing) {
        if (listing->store) REAL(closedir)(listing->store);
        free(listing);
    }
    return CALL_REAL(-1, closedir, dir);
}

// ---- the system call read by itself (getdents64)

struct RawListing {
    int fd;
    bool inStore;
    off_t homeEnd;    // where the home's entries ended, to tell a rewind or a new descriptor
    size_t served;    // of the store's own entries
};

enum { rawListingCount = 16 };
static struct RawListing rawListings[rawListingCount];
static int nextRawListing;
static pthread_mutex_t rawLock = PTHREAD_MUTEX_INITIALIZER;

static struct RawListing* rawListingOf(int fd) {
    for (int i = 0; i < rawListingCount; ++i)
        if (rawListings[i].fd == fd + 1) return &rawListings[i];
    struct RawListing* made = &rawListings[nextRawListing++ % rawListingCount];
    *made = (struct RawListing){fd + 1, false, 0, 0};
    return made;
}

// Keeps the entries of `buffer` (`size` bytes) that `keep` takes; their size.
static ssize_t keptEntries(char* buffer, ssize_t size, bool keep) {
    ssize_t kept = 0;
    for (ssize_t at = 0; at < size;) {
        struct dirent64* entry = (struct dirent64*)(buffer + at);
        const unsigned short length = entry->d_reclen;
        const bool dots = strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0;
        if ((keep ? !dots : true) && isOwnComponent(ownEntriesMap(), entry->d_name, strlen(entry->d_name)) == keep) {
            memmove(buffer + kept, entry, length);
            kept += length;
        }
        at += length;
    }
    return kept;
}

// The store's own entries after the first `skip`, as many as `room` holds.
static ssize_t storeEntries(size_t skip, char* into, size_t room, size_t* taken) {
    const int fd = REAL(openat)(AT_FDCWD, ownEntriesMap()->store, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    char chunk[4096];
    size_t used = 0, seen = 0;
    for (ssize_t got; (got = REAL(getdents64)(fd, chunk, sizeof chunk)) > 0;) {
        got = keptEntries(chunk, got, true);
        for (ssize_t at = 0; at < got;) {
            struct dirent64* entry = (struct dirent64*)(chunk + at);
            at += entry->d_reclen;
            if (seen++ < skip) continue;
            if (used + entry->d_reclen > room) goto full;
            memcpy(into + used, entry, entry->d_reclen);
            used += entry->d_reclen;
            ++*taken;
        }
    }
full:
    REAL(close)(fd);
    return (ssize_t)used;
}

VISIBLE ssize_t getdents64(int fd, void* buffer, size_t size) {
    if (!isHomeFolder(fd)) return CALL_REAL(-1, getdents64, fd, buffer, size);
    // The reads go on without the lock: a fork meanwhile finds it free.
    pthread_mutex_lock(&rawLock);
    struct RawListing listing = *rawListingOf(fd);
    pthread_mutex_unlock(&rawLock);
    if (listing.inStore && REAL(lseek)(fd, 0, SEEK_CUR) != listing.homeEnd) listing.inStore = false;
    ssize_t got = 0;
    while (!listing.inStore) {
        got = REAL(getdents64)(fd, buffer, size);
        if (got < 0) return got;
        if (got == 0) {
            listing.inStore = true;
            listing.homeEnd = REAL(lseek)(fd, 0, SEEK_CUR);
            listing.served = 0;
            break;
        }
        if ((got = keptEntries(buffer, got, false)) > 0) break;
    }
    if (listing.inStore) {
        size_t taken = 0;
        got = storeEntries(listing.served, buffer, size, &taken);
        listing.served += taken;
    }
    pthread_mutex_lock(&rawLock);
    *rawListingOf(fd) = listing;
    pthread_mutex_unlock(&rawLock);
    return got;
}

// A child forked while another thread held a lock of ours would wait for it for ever.
static void lockAll(void) {
    pthread_mutex_lock(&listingsLock);
    pthread_mutex_lock(&rawLock);
}
static void unlockAll(void) {
    pthread_mutex_unlock(&rawLock);
    pthread_mutex_unlock(&listingsLock);
}
__attribute__((constructor)) static void guardForks(void) { pthread_atfork(lockAll, unlockAll, unlockAll); }
