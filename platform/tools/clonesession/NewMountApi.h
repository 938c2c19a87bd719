#pragma once

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <utility>

namespace velmar::tools::mounts {

// The mount calls of the kernel's newer interface, by number: the C library's headers for them
// clash with the kernel's.
inline constexpr unsigned openTreeClone = 1;         // OPEN_TREE_CLONE
inline constexpr unsigned atEmptyPath = 0x1000;      // AT_EMPTY_PATH
inline constexpr unsigned moveFromEmptyPath = 0x04;  // MOVE_MOUNT_F_EMPTY_PATH
inline constexpr unsigned moveToEmptyPath = 0x40;    // MOVE_MOUNT_T_EMPTY_PATH
inline constexpr std::uint64_t readOnly = 0x01;      // MOUNT_ATTR_RDONLY
inline constexpr std::uint64_t noSetUserId = 0x02;   // MOUNT_ATTR_NOSUID
inline constexpr std::uint64_t noDevices = 0x04;     // MOUNT_ATTR_NODEV
inline constexpr std::uint64_t noExecution = 0x08;   // MOUNT_ATTR_NOEXEC
inline constexpr unsigned setString = 1;             // FSCONFIG_SET_STRING
inline constexpr unsigned createCommand = 6;         // FSCONFIG_CMD_CREATE

struct Attributes {
    std::uint64_t set = 0;
    std::uint64_t clear = 0;
    std::uint64_t propagation = 0;
    std::uint64_t userNamespace = 0;
};

// A detached copy of the tree at `name` below `fd` ("" for the place `fd` holds).
inline int cloneTree(int fd, const char* name) {
    return static_cast<int>(::syscall(SYS_open_tree, fd, name, openTreeClone | O_CLOEXEC | (*name ? 0 : atEmptyPath)));
}

inline int setAttributes(int tree, std::uint64_t set) {
    Attributes attributes{set, 0, 0, 0};
    return static_cast<int>(::syscall(SYS_mount_setattr, tree, "", atEmptyPath, &attributes, sizeof attributes));
}

// Attaches a detached tree onto the very place `target` holds.
inline int moveOnto(int tree, int target) {
    return static_cast<int>(::syscall(SYS_move_mount, tree, "", target, "", moveFromEmptyPath | moveToEmptyPath));
}

// A new file system of `type`, configured with `options` (name, value pairs), mounted nowhere:
// the descriptor of its root.
inline int detachedFileSystem(const char* type, std::initializer_list<std::pair<const char*, const char*>> options,
                              std::uint64_t attributes) {
    const int context = static_cast<int>(::syscall(SYS_fsopen, type, 1 /* FSOPEN_CLOEXEC */));
    if (context < 0) return -1;
    int root = -1;
    bool configured = true;
    for (const auto& [key, value] : options)
        configured = configured && ::syscall(SYS_fsconfig, context, setString, key, value, 0) == 0;
    if (configured && ::syscall(SYS_fsconfig, context, createCommand, nullptr, nullptr, 0) == 0)
        root = static_cast<int>(::syscall(SYS_fsmount, context, 1 /* FSMOUNT_CLOEXEC */, attributes));
    const int error = errno;
    ::close(context);
    errno = error;
    return root;
}

}  // namespace velmar::tools::mounts
