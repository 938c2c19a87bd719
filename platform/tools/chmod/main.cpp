// chmod: "-N" (with "-R", recursively) removes access-control lists, which Debian's chmod
// cannot; every other use is Debian's chmod.

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tools/chmod/AccessListRemoval.h"
#include "platform/tools/common/ToolSupport.h"

namespace {

constexpr char systemChmod[] = "/bin/chmod";
constexpr char usage[] = "chmod [-R] -N PATH ...\n       chmod MODE-ARGUMENTS (as Debian's chmod)";

// "-N", "-RN", "-NR", "-R -N": which flags the leading options give, or none for other uses.
struct Flags {
    bool removeLists = false;
    bool recursive = false;
    int pathsStart = 1;
};

Flags readFlags(int argc, char** argv) {
    Flags flags;
    int i = 1;
    for (; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument == "--") {
            ++i;
            break;
        }
        if (argument.size() < 2 || argument[0] != '-' || argument.find_first_not_of("RN", 1) != std::string_view::npos)
            break;
        if (argument.find('R') != std::string_view::npos) flags.recursive = true;
        if (argument.find('N') != std::string_view::npos) flags.removeLists = true;
    }
    flags.pathsStart = i;
    return flags;
}

}  // namespace

int main(int argc, char** argv) {
    Flags flags = readFlags(argc, argv);
    if (!flags.removeLists) {
        ::execv(systemChmod, argv);
        return velmar::tools::reportFailure("chmod", std::string(systemChmod) + ": " + std::strerror(errno));
    }
    if (flags.pathsStart >= argc) velmar::tools::exitWithUsage(usage);
    velmar::tools::keepHeapOnHugePages();
    int status = 0;
    for (int i = flags.pathsStart; i < argc; ++i) {
        if (auto removed = velmar::tools::removeAccessLists(argv[i], flags.recursive); !removed)
            status = velmar::tools::reportFailure("chmod", removed.error().message);
    }
    return status;
}
