// The table of the C library's functions the library calls (CLibraryFunctions.h), filled before
// any of the program's code runs, so that a wrapper reached in a signal handler or a forked child
// only reads it.
#include "platform/tools/ownentries/OwnEntries.h"

static const char* const names[cLibraryFunctionCount] = {
#define OWN_ENTRIES_NAME(name) #name,
    OWN_ENTRIES_C_LIBRARY_FUNCTIONS(OWN_ENTRIES_NAME)
#undef OWN_ENTRIES_NAME
};

static void* functions[cLibraryFunctionCount];
static bool found;
// Set in the thread that fills the table: what the loader calls meanwhile (a program's allocator
// opening a file) finds its one function by itself.
static __thread bool findingHere __attribute__((tls_model("initial-exec")));

// Threads that meet an empty table at once each fill it, with the same functions: none waits for
// another.
static void findAll(void) {
    const int saved = errno;
    findingHere = true;
    for (int i = 0; i < cLibraryFunctionCount; ++i)
        __atomic_store_n(&functions[i], dlsym(RTLD_NEXT, names[i]), __ATOMIC_RELAXED);
    findingHere = false;
    __atomic_store_n(&found, true, __ATOMIC_RELEASE);
    errno = saved;
}

void* cLibraryFunction(enum CLibraryFunction function) {
    if (__builtin_expect(!__atomic_load_n(&found, __ATOMIC_ACQUIRE), 0)) {
        if (findingHere) {
            const int saved = errno;
            void* one = dlsym(RTLD_NEXT, names[function]);
            errno = saved;
            return one;
        }
        findAll();
    }
    return __atomic_load_n(&functions[function], __ATOMIC_RELAXED);
}

__attribute__((constructor)) static void findBeforeTheProgram(void) {
    if (!__atomic_load_n(&found, __ATOMIC_ACQUIRE)) findAll();
}
