#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

// A chain of folders nested thousands of levels deep, as a user can make one in seconds: made
// and removed one level at a time through descriptors, so that neither grows a path, a stack
// or a count of open descriptors with the depth (std::filesystem::remove_all would).
namespace velmar::testing {

class FolderChain {
public:
    // `levels` folders, each named "d", below the existing folder `top`, given to the owner.
    FolderChain(const std::filesystem::path& top, int levels, uid_t owner = 0, gid_t group = 0);
    ~FolderChain();
    FolderChain(const FolderChain&) = delete;
    FolderChain& operator=(const FolderChain&) = delete;

    // How many levels of the chain are there now.
    int levels() const;

private:
    std::filesystem::path top_;
};

}  // namespace velmar::testing
