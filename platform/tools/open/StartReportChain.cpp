/*
 * Judges from the bytes of a bundle's programs whether they know the start report, without running
 * them. One program that does not name the variable decides against the whole bundle.
 */
#include "platform/tools/open/StartReportChain.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "platform/process/StartReport.h"

namespace velmar::tools {

namespace {

// Searches the whole file by its size, as a program's bytes contain zeros. Empty files are left
// out because `mmap` refuses a length of 0. A file that cannot be opened or mapped counts as not
// naming it.
bool namesTheReport(const std::filesystem::path& program) {
    int fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status {};
    bool names = false;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
        const auto size = static_cast<std::size_t>(status.st_size);
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped != MAP_FAILED) {
            names = std::string_view(static_cast<const char*>(mapped), size).find(process::startReportVariable) !=
                    std::string_view::npos;
            ::munmap(mapped, size);
        }
    }
    ::close(fd);
    return names;
}

}  // namespace

// Entries that are not regular files are skipped. `any` makes an empty or unreadable folder answer
// false.
bool bundleReportsItsStart(const std::filesystem::path& bundle) {
    std::error_code error;
    bool any = false;
    for (const auto& entry : std::filesystem::directory_iterator(bundle / "Contents/MacOS", error)) {
        if (!entry.is_regular_file(error)) continue;
        if (!namesTheReport(entry.path())) return false;
        any = true;
    }
    return any && !error;
}

}  // namespace velmar::tools
