#pragma once

#include <QUrl>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktopentry/DesktopEntryFile.h"

namespace velmar::app {

// One application's freedesktop desktop entry: the keys of its "Desktop Entry" group.
// Only a usable application entry reads: a file that breaks the format, is not of type
// Application, has no Name or Exec, is Hidden, or whose TryExec program is missing gives
// nothing.
class DesktopEntry {
public:
    static std::optional<DesktopEntry> read(const std::filesystem::path& file);

    // The value for the locale ("de_DE.UTF-8@euro"), by the format's matching order.
    std::string localizedValue(const std::string& key, const std::string& locale) const;
    std::string value(const std::string& key) const;
    std::vector<std::string> listValue(const std::string& key) const;

    // The program and its arguments that open the address: Exec split as the format
    // quotes it, %u %U %f %F replaced by the address as one argument (appended when Exec
    // names none), %% by "%", %c by the Name for the locale, %i by "--icon" and the Icon, %k
    // by the entry's file, deprecated codes dropped. None for a line with a field code the
    // format does not know. Never a shell line.
    std::optional<std::vector<std::string>> commandLine(const QUrl& address, const std::string& locale) const;

private:
    DesktopEntry(desktop::DesktopEntryFile file, std::filesystem::path location)
        : file_(std::move(file)), location_(std::move(location)) {}

    desktop::DesktopEntryFile file_;
    std::filesystem::path location_;
};

// The entries of a ";"-separated list value, empty ones left out.
std::vector<std::string> desktopEntryList(const std::string& value);

}  // namespace velmar::app
