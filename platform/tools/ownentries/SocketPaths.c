// A Unix socket's path in an own folder is the clone's, as any other path there. A socket's path
// must be short (108 bytes), and the store lies deeper than the home: where the pointed path does
// not fit, the socket is named through a descriptor of its folder ("/proc/self/fd/N/name").
#include "platform/tools/ownentries/OwnEntries.h"

#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

struct Address {
    struct sockaddr_un pointed;
    socklen_t length;
    int folderFd;  // held while the call runs, where the path goes through it
};

// "/proc/self/fd/FD/name" into `into` (`room` bytes); false where it does not fit. Written by
// hand, as a socket may be reached from a signal handler, where the C library's formatting may
// not run.
static bool throughDescriptor(int fd, const char* name, char* into, size_t room) {
    static const char prefix[] = "/proc/self/fd/";
    char digits[12];
    size_t count = 0;
    for (unsigned value = (unsigned)fd; count == 0 || value; value /= 10) digits[count++] = (char)('0' + value % 10);
    const size_t nameLength = strlen(name);
    if (sizeof prefix - 1 + count + 1 + nameLength + 1 > room) return false;
    memcpy(into, prefix, sizeof prefix - 1);
    into += sizeof prefix - 1;
    while (count) *into++ = digits[--count];
    *into++ = '/';
    memcpy(into, name, nameLength + 1);
    return true;
}

// The address to use for `address`: itself, or its pointed form in `into`; NULL with errno set
// where it cannot be pointed.
static const struct sockaddr* pointedAddress(const struct sockaddr* address, socklen_t length, struct Address* into) {
    into->folderFd = -1;
    const size_t pathAt = offsetof(struct sockaddr_un, sun_path);
    if (!address || length <= pathAt || address->sa_family != AF_UNIX) return address;
    const struct sockaddr_un* local = (const struct sockaddr_un*)address;
    char path[sizeof local->sun_path + 1];
    const size_t size = strnlen(local->sun_path, length - pathAt < sizeof local->sun_path ? length - pathAt : sizeof local->sun_path);
    if (size == 0) return address;  // the abstract namespace: no path
    memcpy(path, local->sun_path, size);
    path[size] = '\0';
    char buffer[PATH_MAX];
    const char* to = pointedPath(AT_FDCWD, path, buffer);
    if (to == unpointable) return NULL;
    if (to == path) return address;
    into->pointed = (struct sockaddr_un){.sun_family = AF_UNIX};
    const size_t pointedLength = strlen(to);
    if (pointedLength < sizeof into->pointed.sun_path) {
        memcpy(into->pointed.sun_path, to, pointedLength + 1);
    } else {
        char* slash = strrchr(buffer, '/');
        *slash = '\0';
        into->folderFd = REAL(openat)(AT_FDCWD, buffer[0] ? buffer : "/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (into->folderFd < 0) return NULL;
        if (!throughDescriptor(into->folderFd, slash + 1, into->pointed.sun_path, sizeof into->pointed.sun_path)) {
            REAL(close)(into->folderFd);
            return errno = ENAMETOOLONG, NULL;
        }
    }
    into->length = (socklen_t)(pathAt + strlen(into->pointed.sun_path) + 1);
    return (const struct sockaddr*)&into->pointed;
}

static void release(const struct Address* address) {
    if (address->folderFd < 0) return;
    const int saved = errno;
    REAL(close)(address->folderFd);
    errno = saved;
}

typedef int (*AddressCall)(int, const struct sockaddr*, socklen_t);

static int withPointedAddress(AddressCall call, int fd, const struct sockaddr* address, socklen_t length) {
    if (!call) return errno = ENOSYS, -1;
    struct Address held;
    const struct sockaddr* to = pointedAddress(address, length, &held);
    if (!to && address) return -1;
    const int result = call(fd, to, to == address ? length : held.length);
    release(&held);
    return result;
}

VISIBLE int bind(int fd, const struct sockaddr* address, socklen_t length) {
    return withPointedAddress(REAL(bind), fd, address, length);
}

VISIBLE int connect(int fd, const struct sockaddr* address, socklen_t length) {
    return withPointedAddress(REAL(connect), fd, address, length);
}

VISIBLE ssize_t sendto(int fd, const void* data, size_t size, int flags, const struct sockaddr* address, socklen_t length) {
    struct Address held;
    const struct sockaddr* to = pointedAddress(address, length, &held);
    if (!to && address) return -1;
    const ssize_t sent = CALL_REAL(-1, sendto, fd, data, size, flags, to, to == address ? length : held.length);
    release(&held);
    return sent;
}

VISIBLE ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
    struct Address held;
    const struct sockaddr* to = pointedAddress(message->msg_name, message->msg_namelen, &held);
    if (!to && message->msg_name) return -1;
    struct msghdr pointed = *message;
    if (to != message->msg_name) {
        pointed.msg_name = (void*)to;
        pointed.msg_namelen = held.length;
    }
    const ssize_t sent = CALL_REAL(-1, sendmsg, fd, &pointed, flags);
    release(&held);
    return sent;
}
