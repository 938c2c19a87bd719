// ditto: copies a file or a folder tree with its modes, owners, times, links and attributes.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/contenthashes/CopyHasher.h"
#include "platform/tools/common/ToolSupport.h"
#include "platform/tools/ditto/TreeCopier.h"
#include "platform/values/WholeNumber.h"

namespace {

constexpr char usage[] =
    "ditto [--rsrc] [--extattr] [--acl] [--noqtn] [--readable-by UID:GID[:GROUP,...]] [--content-hashes RECORD] "
    "SOURCE DESTINATION";
// The source holds something the user named by --readable-by could not read.
constexpr int unreadableStatus = 2;

// "UID:GID" or "UID:GID:G1,G2,...".
std::optional<velmar::fs::Reader> parseReader(std::string_view text) {
    velmar::fs::Reader reader;
    auto first = text.find(':');
    const auto user = first == std::string_view::npos ? std::nullopt : velmar::wholeNumberOf<uid_t>(text.substr(0, first));
    if (!user) return std::nullopt;
    reader.userID = *user;
    text.remove_prefix(first + 1);
    auto second = text.find(':');
    const auto group = velmar::wholeNumberOf<gid_t>(text.substr(0, second));
    if (!group) return std::nullopt;
    reader.groupID = *group;
    if (second == std::string_view::npos) return reader;
    for (text.remove_prefix(second + 1); !text.empty();) {
        auto comma = text.find(',');
        const auto group = velmar::wholeNumberOf<gid_t>(text.substr(0, comma));
        if (!group) return std::nullopt;
        reader.groups.push_back(*group);
        text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
    }
    return reader;
}

// A copy hashed as it lands is read through a mapping of it; should something else cut the
// file shorter meanwhile, the read faults. That ends the copy as a failure, as a short read
// would.
void failOnShortenedCopy() {
    struct sigaction action {};
    action.sa_handler = [](int) {
        constexpr char message[] = "ditto: a copied file was cut short while it was read back\n";
        (void)!::write(STDERR_FILENO, message, sizeof message - 1);
        ::_exit(1);
    };
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    velmar::tools::keepHeapOnHugePages();
    velmar::fs::TreeCopyOptions options;
    options.threads = std::thread::hardware_concurrency();
    std::optional<std::string> recordPath;
    velmar::contenthashes::CopyHasher hasher;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument == "--rsrc" || argument == "--extattr" || argument == "--acl") {
            // Attributes and access-control lists are always copied.
        } else if (argument == "--noqtn") {
            options.dropQuarantine = true;
        } else if (argument == "--readable-by") {
            if (++i >= argc) velmar::tools::exitWithUsage(usage);
            options.readableBy = parseReader(argv[i]);
            if (!options.readableBy) velmar::tools::exitWithUsage(usage);
        } else if (argument == "--content-hashes") {
            // Hashes every copied file from the copy's buffer into a record for signing.
            if (++i >= argc) velmar::tools::exitWithUsage(usage);
            recordPath = argv[i];
            options.observer = &hasher;
            failOnShortenedCopy();
        } else if (argument.starts_with("-") && argument.size() > 1) {
            velmar::tools::exitWithUsage(usage);
        } else {
            paths.emplace_back(argument);
        }
    }
    if (paths.size() != 2) velmar::tools::exitWithUsage(usage);
    if (auto copied = velmar::tools::copyTree(paths[0], paths[1], options); !copied) {
        const int status = velmar::tools::reportFailure("ditto", copied.error().message);
        return options.readableBy && copied.error().systemCode == EACCES ? unreadableStatus : status;
    }
    if (recordPath) {
        if (auto written = velmar::contenthashes::writeRecord(hasher.take(), *recordPath); !written)
            return velmar::tools::reportFailure("ditto", written.error().message);
    }
    return 0;
}
