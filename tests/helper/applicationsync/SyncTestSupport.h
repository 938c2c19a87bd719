#pragma once

#include <filesystem>
#include <string>

#include "helper/applicationsync/DesktopApplicationSync.h"
#include "platform/plist/PropertyList.h"
#include "tests/support/TestSupport.h"

namespace velmar::testing {

// A desktop entry's text: the main group with these lines after "[Desktop Entry]".
std::string desktopEntry(const std::string& lines);

// A system root with our tools installed and the places of desktop entries below it.
class DesktopRoot {
public:
    DesktopRoot();

    const SystemPaths& paths() const { return paths_; }
    std::filesystem::path applications() const { return paths_.resolve("/Applications"); }
    std::filesystem::path entries() const { return paths_.resolve("/usr/share/applications"); }
    // Writes an entry of the system's (owned by root) in /usr/share/applications.
    std::filesystem::path writeEntry(const std::string& name, const std::string& text, unsigned mode = 0644) const;
    // A program below the root that records its arguments, one a line, in "<program>.args".
    std::filesystem::path recordingProgram(const std::string& relative) const;

    helper::DesktopApplicationSync::Options syncOptions() const;
    helper::ApplicationSyncReport sync() const;

private:
    TemporaryRoot root_;
    SystemPaths paths_;
};

plist::Value infoOf(const std::filesystem::path& bundle);

}  // namespace velmar::testing
