// Which names of the home are a clone's own, given the names its program keeps there: one
// rule for the library in the clone's programs (C) and for the tools that decide what a clone
// holds (C++). A name is the clone's when it is an own name exactly, as spelled (case counts),
// or a name a save, a backup or a lock makes of one:
//   name~  name.~N~           backups (Vim, Emacs, most editors)
//   name.tmp  nam?.tmp        a save's temporary file (Vim's viminfo changes the last letter
//                             where "name.tmp" is taken)
//   name.lock                 a lock (git)
//   name.swp … name.swa       Vim's swap files
//   .#name  #name#            Emacs's lock and auto-save
//   name.XXXXXX               a temporary file of mkstemp (six letters and digits mixed as random
//                             ones are: not all digits, not all of one case, not a capitalised
//                             word, so that a user's ".vimrc.201905" or ".vimrc.Backup" stays theirs)
// Any other name that merely begins with an own name or differs from one in case
// (".vimrc.local", ".bashrc.d", ".VIM", ".thunderbird.old") is the user's.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

static inline bool velmarIsLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

static inline bool velmarIsTemporarySuffix(const char* suffix) {
    bool digit = false, lower = false, upper = false, restLower = true;
    for (int i = 0; i < 6; ++i) {
        const char c = suffix[i];
        if (!velmarIsLetterOrDigit(c)) return false;
        digit |= c >= '0' && c <= '9';
        lower |= c >= 'a' && c <= 'z';
        upper |= c >= 'A' && c <= 'Z';
        if (i > 0 && !(c >= 'a' && c <= 'z')) restLower = false;
    }
    const bool capitalisedWord = suffix[0] >= 'A' && suffix[0] <= 'Z' && restLower;
    return (int)digit + (int)lower + (int)upper >= 2 && !capitalisedWord;
}

static inline bool velmarIsNumberedBackup(const char* suffix, size_t length) {
    // ".~N~"
    if (length < 4 || suffix[0] != '.' || suffix[1] != '~' || suffix[length - 1] != '~') return false;
    for (size_t i = 2; i + 1 < length; ++i)
        if (suffix[i] < '0' || suffix[i] > '9') return false;
    return true;
}

// Whether `name` (`length` bytes, one component of a path) is `own` (`ownLength` bytes) or a name
// a save, a backup or a lock makes of it.
static inline bool velmarIsOwnEntryForm(const char* name, size_t length, const char* own, size_t ownLength) {
    if (ownLength == 0) return false;
    if (length == ownLength) return memcmp(name, own, length) == 0;
    // ".#name" and "#name#"
    if (length == ownLength + 2 && name[0] == '.' && name[1] == '#' && memcmp(name + 2, own, ownLength) == 0) return true;
    if (length == ownLength + 2 && name[0] == '#' && name[length - 1] == '#' && memcmp(name + 1, own, ownLength) == 0)
        return true;
    // Vim's viminfo temporary file where "name.tmp" is taken: the last letter changed.
    if (length == ownLength + 4 && ownLength >= 2 && memcmp(name, own, ownLength - 1) == 0 &&
        name[ownLength - 1] >= 'a' && name[ownLength - 1] <= 'z' && memcmp(name + ownLength, ".tmp", 4) == 0)
        return true;
    if (length < ownLength || memcmp(name, own, ownLength) != 0) return false;
    const char* suffix = name + ownLength;
    const size_t suffixLength = length - ownLength;
    if (suffixLength == 1) return suffix[0] == '~';
    if (suffixLength == 4 && memcmp(suffix, ".sw", 3) == 0) return suffix[3] >= 'a' && suffix[3] <= 'p';
    if (suffixLength == 4 && memcmp(suffix, ".tmp", 4) == 0) return true;
    if (suffixLength == 5 && memcmp(suffix, ".lock", 5) == 0) return true;
    if (suffixLength == 7 && suffix[0] == '.' && velmarIsTemporarySuffix(suffix + 1)) return true;
    return velmarIsNumberedBackup(suffix, suffixLength);
}

#ifdef __cplusplus
}
#endif
