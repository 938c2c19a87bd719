#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include "helper/cloneengine/CloneEngine.h"
#include "helper/protocol/CloneManifest.h"
#include "helper/protocol/Failures.h"
#include "platform/fs/FileOps.h"
#include "platform/plist/PropertyList.h"
#include "platform/system/SystemPaths.h"
#include "platform/values/Bytes.h"
#include "platform/values/Uuid.h"
#include "tests/support/TestSupport.h"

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

// A caller's home below a temporary root, with our tools, the launcher component and a source
// application (version 1.2.9), and the caller's engine over it. The desktop registration runs
// the shell lines of `registration()` when that file exists, else succeeds.
class CloneHomeTest : public ::testing::Test {
public:
    static constexpr uid_t callerUID = 501;
    static constexpr gid_t callerGID = 20;

    void SetUp() override;

    // A clone as creation leaves it, with a file of the user's data beside it.
    void createClone();

    protocol::HelperCloneManifest manifest() const;
    void writeManifest(const protocol::HelperCloneManifest& manifest) const;
    static fs::FileIdentity identityOf(const std::filesystem::path& path);

    std::filesystem::path registration() const { return root.path() / "stand-ins/registration"; }
    std::filesystem::path clonesFolder() const { return home / "Library/Application Support/Velmar/Clones"; }
    std::filesystem::path cloneFolder() const { return clonesFolder() / ("c" + protocol::shortIDFor(cloneID)); }
    std::filesystem::path application() const { return cloneFolder() / "Clone.app"; }

    velmar::testing::TemporaryRoot root;
    SystemPaths paths = root.systemPaths();
    std::filesystem::path home;
    std::filesystem::path source;
    std::unique_ptr<CloneEngine> engine;
    Uuid cloneID = *Uuid::parse("0123ABCD-89AB-4DEF-8123-456789ABCDEF");
};

}  // namespace velmar::helper::testing
