// Linked into the static tools that carry OpenSSL's crypto library (see
// velmar_link_static_with_crypto): the library's calls to the loader and to host-name lookups
// land here and fail. A static program could only make them work with the shared libraries of
// the glibc it was built with; these tools load no provider modules and open no connections.

#include <dlfcn.h>
#include <netdb.h>

extern "C" {

void* __wrap_dlopen(const char*, int) { return nullptr; }

int __wrap_getaddrinfo(const char*, const char*, const addrinfo*, addrinfo** result) {
    if (result) *result = nullptr;
    return EAI_FAIL;
}

hostent* __wrap_gethostbyname(const char*) {
    h_errno = NO_RECOVERY;
    return nullptr;
}

}  // extern "C"
