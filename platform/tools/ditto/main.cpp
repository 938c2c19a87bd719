// ditto: copies a file or a folder tree with its modes, owners, times, links and attributes.

#include <string>
#include <string_view>
#include <vector>

#include "platform/tools/common/ToolSupport.h"
#include "platform/tools/ditto/TreeCopier.h"

namespace {
constexpr char usage[] = "ditto [--rsrc] [--extattr] [--acl] [--noqtn] SOURCE DESTINATION";
}

int main(int argc, char** argv) {
    velmar::tools::TreeCopyOptions options;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument == "--rsrc" || argument == "--extattr" || argument == "--acl") {
            // Attributes and access-control lists are always copied.
        } else if (argument == "--noqtn") {
            options.dropQuarantine = true;
        } else if (argument.starts_with("-") && argument.size() > 1) {
            velmar::tools::exitWithUsage(usage);
        } else {
            paths.emplace_back(argument);
        }
    }
    if (paths.size() != 2) velmar::tools::exitWithUsage(usage);
    if (auto copied = velmar::tools::copyTree(paths[0], paths[1], options); !copied)
        return velmar::tools::reportFailure("ditto", copied.error().message);
    return 0;
}
