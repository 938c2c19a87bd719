#pragma once

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "app/model/AtomicFileReplacer.h"
#include "app/model/PersistedState.h"
#include "platform/fs/FileOps.h"

namespace velmar::app::testing {

inline std::filesystem::path stateFixture(const std::string& name) {
    return std::filesystem::path(VELMAR_SOURCE_DIR) / "tests/fixtures/state" / name;
}

inline std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// An application bundle folder with an Info.plist made of the given XML dictionary members.
inline void writeApplicationBundle(const std::filesystem::path& bundle, const std::string& infoMembers) {
    writeBytes(bundle / "Contents" / "Info.plist",
               R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)" + infoMembers + "</dict></plist>");
}

// The names in a folder, sorted; shows stray temporary files.
inline std::vector<std::string> folderNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The system's calls, with one of them made to fail: a write once `byteBudget` bytes have
// gone out (the bytes before it are written, as a full disk would), the flush of the file,
// or the rename.
class FailingFileWriting final : public FileWriting {
public:
    std::optional<std::size_t> byteBudget;
    bool failFlush = false;
    bool failRename = false;
    std::size_t written = 0;

    Expected<std::size_t> write(int fd, const char* data, std::size_t size) override {
        if (byteBudget) {
            if (written >= *byteBudget) return unexpected(fs::systemError(ENOSPC));
            size = std::min(size, *byteBudget - written);
        }
        auto result = system_.write(fd, data, size);
        if (result) written += *result;
        return result;
    }
    Status flush(int fd) override {
        if (failFlush) return unexpected(fs::systemError(EIO));
        return system_.flush(fd);
    }
    Status rename(int folderFd, const std::string& from, const std::string& to) override {
        if (failRename) return unexpected(fs::systemError(EXDEV));
        return system_.rename(folderFd, from, to);
    }

private:
    SystemFileWriting system_;
};

// A document of the given size whose every record is filled in, for saving and loading at
// scale: workspaces of `entriesPerWorkspace` entries of every kind, clones with badges and
// pending records, and an uninstall in progress. `seed` changes every name.
PersistedStateV5 generatedState(std::size_t workspaceCount, std::size_t entriesPerWorkspace, std::size_t cloneCount,
                                int seed = 0);

}  // namespace velmar::app::testing
