// What the parts of libvelmar-ownentries share: the map of what to point where, the pointing of
// one path, and the C library's own functions, which the library's own code calls (a call of
// `open` in it would be its own `open` again).
#pragma once

// The library defines the C library's functions of those names itself, which the fortified
// headers would define inline: included first by each of its files.
#undef _FORTIFY_SOURCE
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdbool.h>
#include <stddef.h>
#include <sys/types.h>

#include "platform/tools/ownentries/CLibraryFunctions.h"

#define VISIBLE __attribute__((visibility("default")))

// The file beside the library that says what to point where (the session's root step binds the
// session's map over it, in the session's mount namespace; elsewhere it is empty): the user's
// home, the clone's store, then the own names, one a line.
#define OWN_ENTRIES_MAP_NAME "velmar-own-entries"

enum OwnEntriesState {
    // Nothing to point: no map (outside a clone's session), an empty one, or a set-user-ID
    // program, which runs no code of ours on the user's paths.
    ownEntriesInactive,
    ownEntriesActive,
    // A map that could not be read: every path fails rather than reach the user's file.
    ownEntriesBroken,
};

struct OwnEntriesMap {
    enum OwnEntriesState state;
    const char* home;
    size_t homeLength;
    dev_t homeDevice;
    ino_t homeInode;
    const char* store;
    size_t storeLength;
    dev_t storeDevice;
    ino_t storeInode;
    // The store as the kernel names it (a working folder in it is named so).
    const char* canonicalStore;
    size_t canonicalStoreLength;
    const char** names;
    size_t* nameLengths;
    size_t nameCount;
};

// The map, read once, before the program's own code runs.
const struct OwnEntriesMap* ownEntriesMap(void);

// Whether a component of a path (`length` bytes) is one of the clone's own names of the home.
bool isOwnComponent(const struct OwnEntriesMap* map, const char* component, size_t length);

// The path to use for `path` (relative to `folderFd`): `path` itself, or its place below the store
// (or in the home, for a path through the store's top) written into `buffer` (PATH_MAX bytes).
// `unpointable`, with errno set, where it cannot be told or does not fit: the call then fails.
const char* pointedPath(int folderFd, const char* path, char* buffer);
extern const char unpointable[];

// Whether a path could be pointed elsewhere at all (an own name or a ".." in it), told by its
// text alone.
bool mayNameAnOwnEntry(const char* path);

// Where the home's listing is a merge: the folder `fd` holds is the user's home.
bool isHomeFolder(int fd);

// `text` (a path the kernel gave) with the store's top written as the home, in place; false where
// it does not fit.
bool asHomePath(char* text, size_t room);

// The C library's functions the library calls, by their place in CLibraryFunctions.h.
enum CLibraryFunction {
#define OWN_ENTRIES_PLACE(name) cLibrary_##name,
    OWN_ENTRIES_C_LIBRARY_FUNCTIONS(OWN_ENTRIES_PLACE)
#undef OWN_ENTRIES_PLACE
    cLibraryFunctionCount
};

// The C library's function at that place: found by the library's constructor, or at the first
// call before it (another library's constructor), and only read from then on.
void* cLibraryFunction(enum CLibraryFunction function);
#define REAL(name) ((__typeof__(&name))cLibraryFunction(cLibrary_##name))

// The pointed path named `name` for `path`, or `failed` returned from the caller.
#define POINTED_OR(failed, name, folderFd, path)                              \
    char name##Buffer[PATH_MAX];                                              \
    const char* name = pointedPath(folderFd, path, name##Buffer);             \
    if (name == unpointable) return failed

// Calls the C library's function, or fails with ENOSYS where it has none.
#define CALL_REAL(failed, name, ...)                                                \
    ({                                                                             \
        __typeof__(&name) next_ = REAL(name);                                      \
        next_ ? next_(__VA_ARGS__) : (errno = ENOSYS, (__typeof__(next_(__VA_ARGS__)))(failed)); \
    })
