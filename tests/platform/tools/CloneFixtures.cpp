#include "tests/platform/tools/CloneFixtures.h"

#include "platform/plist/PropertyList.h"
#include "tests/support/CodeSigningSupport.h"

namespace velmar::testing {

namespace fsys = std::filesystem;

desktop::GeneratedBundleInfo fixtureBundleInfo(std::vector<fsys::path> programs) {
    desktop::GeneratedBundleInfo info{"org.velmar.test.Fixture.desktop",
                                      "/usr/share/applications/org.velmar.test.Fixture.desktop", "00", {}, {}};
    info.programs = std::move(programs);
    return info;
}

FixtureClone makeClone(const DesktopSession& session, const std::string& shortID, const std::string& entry,
                       desktop::GeneratedBundleInfo info) {
    if (info.desktopFileId.empty()) info = fixtureBundleInfo();
    const auto folder = session.home() / "Library/Application Support/Velmar/Clones" / ("c" + shortID);
    FixtureClone clone{folder / "Clone.app", folder / "UserData"};
    fsys::create_directories(clone.bundle / "Contents/MacOS");
    plist::writeXmlFileAtomically(
        clone.bundle / "Contents/Info.plist",
        plist::Value(plist::Dictionary{{"CFBundleExecutable", "Run"},
                                       {"CFBundleIdentifier", "com.ostry.velma.clone." + shortID},
                                       {desktop::generatedBundleKey, info.toPropertyList()}}));
    fsys::copy_file(buildToolsFolder() / "desktoprun", clone.bundle / "Contents/MacOS/Run",
                    fsys::copy_options::overwrite_existing);
    writeTextFile(clone.bundle / desktop::generatedEntryFile, "[Desktop Entry]\nType=Application\nName=Fixture\n" + entry);
    chownTree(session.home() / "Library", session.user().uid, session.user().gid);
    return clone;
}

CommandResult openClone(const DesktopSession& session, const FixtureClone& clone,
                        const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    std::vector<std::string> command{(buildToolsFolder() / "open").string(), "-n", "-a", clone.bundle.string()};
    if (!arguments.empty()) {
        command.emplace_back("--args");
        command.insert(command.end(), arguments.begin(), arguments.end());
    }
    auto full = session.environment();
    full.insert(full.end(), environment.begin(), environment.end());
    return session.run(command, full);
}

}  // namespace velmar::testing
