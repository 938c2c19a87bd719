#pragma once

#include <filesystem>
#include <string>

#include "helper/protocol/Failures.h"
#include "platform/plist/PropertyList.h"
#include "platform/system/SystemPaths.h"
#include "platform/values/Bytes.h"

// Small helpers of the clone creation tests.
namespace velmar::helper::testing {

// Marks a file as a Finder alias: "com.apple.FinderInfo" with the alias flag set.
void markAsFinderAlias(const std::filesystem::path& file);

// Sets or clears the immutable flag of a file or folder: as root, the one reliable way to
// make the file system refuse a change.
void setImmutable(const std::filesystem::path& path, bool immutable);

// Keeps a path immutable for the life of the object.
class ImmutableWhileAlive {
public:
    explicit ImmutableWhileAlive(std::filesystem::path path) : path_(std::move(path)) { setImmutable(path_, true); }
    ~ImmutableWhileAlive() { setImmutable(path_, false); }
    ImmutableWhileAlive(const ImmutableWhileAlive&) = delete;
    ImmutableWhileAlive& operator=(const ImmutableWhileAlive&) = delete;

private:
    std::filesystem::path path_;
};

// The property list in a file, or an empty dictionary when it cannot be read.
plist::Dictionary readDictionary(const std::filesystem::path& file);

// A PNG of the given size, drawn with the image library's own writer.
Bytes pngImage(int width, int height);

// Expects the failure's diagnostic to name the code, the stage (from the daemon itself) and
// the outcome of the rollback.
void expectDiagnostic(const protocol::HelperFailure& failure, const std::string& code, const std::string& stage,
                      const std::string& rollback);

// A stand-in for the installed launcher component where the daemon finds it below the root:
// a small program (mode 0700) and a resource bundle with both string tables.
void installLauncherComponent(const SystemPaths& paths);

// Writes a launcher resource bundle at `bundle`.
void writeLauncherResources(const std::filesystem::path& bundle);

}  // namespace velmar::helper::testing
