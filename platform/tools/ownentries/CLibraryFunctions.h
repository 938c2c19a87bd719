// The C library's own functions that libvelmar-ownentries calls, by REAL(name): each is found
// once, before any of the program's code runs. A wrapper's first call may come in a signal handler
// or in the child of a threaded program's fork, where finding a function (the loader's lock, its
// allocations) could hang the program; from then on a wrapper only reads the table.
//
// REAL(name) compiles only for a name listed here, so no wrapper can reach the C library without
// its entry.
#pragma once

#define OWN_ENTRIES_C_LIBRARY_FUNCTIONS(X)                                                                             \
    /* opening */                                                                                                      \
    X(open) X(open64) X(openat) X(openat64) X(fopen) X(fopen64) X(freopen) X(freopen64) X(read) X(close) X(lseek)      \
    /* one path */                                                                                                     \
    X(stat) X(stat64) X(lstat) X(lstat64) X(fstat) X(fstatat) X(fstatat64) X(statx) X(statfs) X(statfs64) X(statvfs)  \
    X(statvfs64) X(access) X(euidaccess) X(eaccess) X(faccessat) X(readlink) X(readlinkat) X(unlink) X(unlinkat)       \
    X(rmdir) X(remove) X(mkdir) X(mkdirat) X(chdir) X(chmod) X(lchmod) X(fchmodat) X(chown) X(lchown) X(fchownat)      \
    X(truncate) X(truncate64) X(utime) X(utimes) X(lutimes) X(utimensat) X(futimesat) X(mkfifo) X(mkfifoat) X(mknod)   \
    X(mknodat) X(name_to_handle_at) X(inotify_add_watch) X(fanotify_mark) X(getxattr) X(lgetxattr) X(setxattr)         \
    X(lsetxattr) X(listxattr) X(llistxattr) X(removexattr) X(lremovexattr)                                             \
    /* two paths, links */                                                                                             \
    X(rename) X(renameat) X(renameat2) X(link) X(linkat) X(symlink) X(symlinkat)                                       \
    /* folders and their listings */                                                                                   \
    X(opendir) X(fdopendir) X(readdir) X(readdir64) X(readdir_r) X(readdir64_r) X(rewinddir) X(closedir)               \
    X(getdents64) X(scandir) X(scandirat) X(glob) X(nftw) X(ftw) X(fts_open) X(fts64_open)                             \
    /* resolved inside the C library */                                                                                \
    X(getcwd) X(realpath) X(mkstemp) X(mkstemp64) X(mkostemp) X(mkostemp64) X(mkstemps) X(mkstemps64) X(mkostemps)     \
    X(mkostemps64) X(mkdtemp) X(mktemp)                                                                                \
    /* starting programs, loading code */                                                                              \
    X(execve) X(execveat) X(execvpe) X(posix_spawn) X(posix_spawnp) X(posix_spawn_file_actions_addopen)                \
    X(posix_spawn_file_actions_addchdir_np) X(dlopen) X(dlmopen)                                                       \
    /* sockets, system calls */                                                                                        \
    X(bind) X(connect) X(sendto) X(sendmsg) X(syscall)
