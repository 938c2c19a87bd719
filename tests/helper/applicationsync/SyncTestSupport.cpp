/*
 * Builds a temporary system root for application sync tests, then runs the sync in this process
 * against it. Entries and programs are written below the root first, since a sync sees what is
 * there when it runs; infoOf then reads a resulting bundle back.
 */
#include "tests/helper/applicationsync/SyncTestSupport.h"

#include <gtest/gtest.h>

#include "platform/system/SystemTools.h"
#include "tests/support/CodeSigningSupport.h"

namespace velmar::testing {

std::string desktopEntry(const std::string& lines) { return "[Desktop Entry]\n" + lines; }

// paths_ is made from root_, so root_ must stay declared first in the class.
DesktopRoot::DesktopRoot() : paths_(root_.systemPaths()) { installTools(paths_); }

std::filesystem::path DesktopRoot::writeEntry(const std::string& name, const std::string& text, unsigned mode) const {
    auto file = entries() / name;
    writeTextFile(file, text, mode);
    return file;
}

std::filesystem::path DesktopRoot::recordingProgram(const std::string& relative) const {
    auto program = paths_.resolve("/" + relative);
    // Emptying the file first means a run without arguments leaves it empty, and a later run
    // replaces the earlier record.
    writeTextFile(program, "#!/bin/sh\n: > \"$0.args\"\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$0.args\"; done\n",
                  0755);
    return program;
}

helper::DesktopApplicationSync::Options DesktopRoot::syncOptions() const {
    return {paths_, helper::DesktopDataFolders::fromDataDirectories(nullptr),
            SystemTools(paths_).programFor(tool::desktopRun), SystemTools(paths_).programFor(tool::imageDecode), {}};
}

helper::ApplicationSyncReport DesktopRoot::sync() const {
    auto report = helper::DesktopApplicationSync(syncOptions()).run();
    EXPECT_TRUE(report) << report.error().message;
    // EXPECT_TRUE doesn't stop the test, so a failed sync yields an empty report instead of
    // dereferencing an error.
    return report ? *report : helper::ApplicationSyncReport{};
}

plist::Value infoOf(const std::filesystem::path& bundle) {
    auto info = plist::readFile(bundle / "Contents/Info.plist");
    EXPECT_TRUE(info) << bundle;
    return info ? *info : plist::Value();
}

}  // namespace velmar::testing
