#include "platform/tools/common/ToolSupport.h"

#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace velmar::tools {

void exitWithUsage(std::string_view usage) {
    std::string text = "usage: " + std::string(usage) + "\n";
    std::fputs(text.c_str(), stderr);
    std::exit(usageStatus);
}

int reportFailure(std::string_view tool, std::string_view message) {
    std::string text = std::string(tool) + ": " + std::string(message) + "\n";
    std::fputs(text.c_str(), stderr);
    return 1;
}

void keepHeapOnHugePages() {
    constexpr std::uintptr_t hugePage = 2 << 20;
    constexpr std::size_t reserve = 32 << 20;
    ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
    ::mallopt(M_ARENA_MAX, 1);
    void* block = std::malloc(reserve);  // grows the heap; freed, it stays as the heap's top
    if (!block) return;
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const auto first = (start + hugePage - 1) & ~(hugePage - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(::sbrk(0)) & ~(hugePage - 1);
    if (first < end) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    std::free(block);
    // The heap's top now starts where the block did. The part before the first huge page is
    // taken once and kept (a block takes one word more than asked), so that the next block
    // starts on a huge page; the volatile keeps the compiler from dropping a block nobody reads.
    if (first < end && first - start >= 64) {
        static void* volatile beforeHugePages = std::malloc(first - start - sizeof(std::size_t));
        (void)beforeHugePages;
    }
}

void resetSignals() {
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaultAction, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace velmar::tools
