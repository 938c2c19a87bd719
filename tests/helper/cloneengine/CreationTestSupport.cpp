/*
 * Builds the surroundings in which clone tests run and reads back what they leave. SetUp fills a
 * test root with tools, the launcher component, a caller's home and a sample bundle, and only then
 * makes the engine, which works on those paths in the test's own process. createClone sends one
 * creation through that engine, after which a test can read the manifest, change it and write it
 * back. The free functions put files into special states, or check a failure's diagnostic.
 */
#include "tests/helper/cloneengine/CreationTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <stdexcept>

#include "helper/shared/ProcessCommandRunner.h"
#include "helper/protocol/InstallationLayout.h"
#include "helper/protocol/LimitedJson.h"
#include "platform/fs/FileOps.h"
#include "platform/system/SystemTools.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"
#include "tests/platform/image/TestImages.h"
#include "tests/support/CodeSigningSupport.h"
#include "tests/support/TestSupport.h"

namespace velmar::helper::testing {

void markAsFinderAlias(const std::filesystem::path& file) {
    Bytes info(32, 0);
    info[8] = 0x80;  // the alias bit of the flags word
    if (!fs::setAttribute(file, "com.apple.FinderInfo", info))
        throw std::runtime_error("cannot mark " + file.string() + " as an alias");
}

void setImmutable(const std::filesystem::path& path, bool immutable) {
    // O_NONBLOCK keeps the open from hanging on a named pipe. Reading is enough, as the flags are
    // changed through ioctl.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path.string());
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    // Only the one bit changes; the other flags go back as they were read. If reading failed, the
    // write below is skipped.
    flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    if (!done) throw std::runtime_error("cannot change the immutable flag of " + path.string());
}

// A missing, unreadable or differently typed file gives an empty dictionary, so a test fails at
// its comparison of a key and not in here.
plist::Dictionary readDictionary(const std::filesystem::path& file) {
    auto value = plist::readFile(file);
    if (!value || !value->isDictionary()) return {};
    return *value->as<plist::Dictionary>();
}

Bytes pngImage(int width, int height) { return velmar::testing::writePng(velmar::testing::gradientImage(width, height)); }

void expectDiagnostic(const protocol::HelperFailure& failure, const std::string& code, const std::string& stage,
                      const std::string& rollback) {
    ASSERT_TRUE(failure.diagnostic) << failure.displayText();
    EXPECT_EQ(failure.diagnostic->code, code);
    EXPECT_EQ(failure.diagnostic->stage, stage);
    EXPECT_EQ(failure.diagnostic->stageSource, "helper");
    EXPECT_EQ(failure.diagnostic->rollback, rollback);
}

void writeLauncherResources(const std::filesystem::path& bundle) {
    std::filesystem::create_directories(bundle / "Contents");
    if (!plist::writeXmlFileAtomically(
            bundle / "Contents/Info.plist",
            plist::Value(plist::Dictionary{{"CFBundleIdentifier", "com.ostry.velma.gatekeeper-resources"}})))
        throw std::runtime_error("cannot write the launcher resources");
    for (const char* language : {"en", "zh-Hans"})
        velmar::testing::writeTextFile(bundle / "Contents/Resources" / (std::string(language) + ".lproj") /
                                           "Localizable.strings",
                                       "\"title\" = \"Velmar\";\n");
}

// The launcher is a script that merely succeeds, enough for a creation that copies it but does not
// depend on what it does.
void installLauncherComponent(const SystemPaths& paths) {
    const auto installed = protocol::InstalledHelperPaths::resolvedBy(paths);
    velmar::testing::writeTextFile(installed.gatekeeperExecutable, "#!/bin/sh\nexit 0\n", 0700);
    writeLauncherResources(installed.gatekeeperResourceBundle);
    // Climbs from the executable's folder to just below the root. It ends only because the
    // executable lies under that root.
    for (auto folder = installed.gatekeeperExecutable.parent_path(); folder != paths.root();
         folder = folder.parent_path())
        std::filesystem::permissions(folder, std::filesystem::perms(0755));
}

void CloneHomeTest::SetUp() {
    velmar::testing::installTools(paths);
    installLauncherComponent(paths);
    home = makeHome(root.path(), callerUID, callerGID);
    source = makeBundle(root.path() / "Applications/Sample.app",
                        {.payload = PayloadKind::elf, .shortVersion = std::string("1.2.9")});
    const auto lines = registration().string();
    auto script = root.path() / "stand-ins/launchctl";
    velmar::testing::writeTextFile(
        script, "#!/bin/sh\nif [ -f '" + lines + "' ]; then . '" + lines + "'; fi\nexit 0\n", 0755);
    SystemTools tools(paths, {{std::string(tool::launchctl), script}});
    engine = std::make_unique<CloneEngine>(CloneEngineConfiguration::forCaller(
        home, callerUID, callerGID, nullptr, std::make_shared<ProcessCommandRunner>(tools), paths));
}

void CloneHomeTest::createClone() {
    protocol::CreateCloneRequest request{cloneID, protocol::shortIDFor(cloneID), source.string(), "com.example.Sample",
                                         "工作分身", std::nullopt};
    auto created = engine->createClone(request, Uuid::random(), std::nullopt, {}, [] { return false; });
    ASSERT_TRUE(created);
    // Data beside the bundle, there for tests to see whether a later operation leaves it alone.
    velmar::testing::writeTextFile(cloneFolder() / "UserData/notes.txt", "the user's notes");
}

protocol::HelperCloneManifest CloneHomeTest::manifest() const {
    return *protocol::decodeLimitedJSON<protocol::HelperCloneManifest>(*fs::readFile(cloneFolder() / ".velmar-clone.json"));
}

// Replaces the file in one step and does not check the content, so a test can store a manifest
// that disagrees with the clone.
void CloneHomeTest::writeManifest(const protocol::HelperCloneManifest& manifest) const {
    ASSERT_TRUE(fs::writeFileAtomically(cloneFolder() / ".velmar-clone.json", *protocol::encodeLimitedJSON(manifest)));
}

fs::FileIdentity CloneHomeTest::identityOf(const std::filesystem::path& path) {
    return fs::identityOf(*fs::statPath(path));
}

}  // namespace velmar::helper::testing
