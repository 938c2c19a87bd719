#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>

#include "tests/support/TestSupport.h"

// A process running as an ordinary user that keeps exchanging two entries (renameat2 with
// RENAME_EXCHANGE: a folder and a link, say) while the operation under test runs, the way a
// user's own program could. It stops when asked, and after a minute at the latest.
namespace velmar::testing {

class FolderSwapper {
public:
    FolderSwapper(const TestUser& user, const std::filesystem::path& first, const std::filesystem::path& second);
    ~FolderSwapper();
    FolderSwapper(const FolderSwapper&) = delete;
    FolderSwapper& operator=(const FolderSwapper&) = delete;

    // Stops the process; gives the number of exchanges it made.
    std::uint64_t stop();

private:
    pid_t pid_ = -1;
    int countFd_ = -1;
    std::uint64_t swaps_ = 0;
};

}  // namespace velmar::testing
