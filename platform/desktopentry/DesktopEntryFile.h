#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/values/Expected.h"

namespace velmar::desktop {

// The "Desktop Entry" group of a freedesktop desktop entry: its keys with their raw values
// ("Name", "Name[zh_CN]", …). Other groups (actions) are read past and kept out. A file
// that breaks the format (a key before any group, a line that is neither group, key nor
// comment, a key given twice in the group, no main group, the main group not first) does
// not read.
class DesktopEntryFile {
public:
    static Expected<DesktopEntryFile> parse(std::string_view text);

    // The value with the string escapes (\s \n \t \r \\) undone; empty when absent.
    std::string value(std::string_view key) const;
    bool has(std::string_view key) const;
    // "true" (or the old "1"), else false.
    bool boolean(std::string_view key) const;
    // A ";"-separated list, "\;" kept as ";", empty items left out.
    std::vector<std::string> list(std::string_view key) const;

    // The value for a locale ("de_DE.UTF-8@euro") by the format's matching order:
    // lang_COUNTRY@MODIFIER, lang_COUNTRY, lang@MODIFIER, lang, then the plain key.
    std::string localizedValue(std::string_view key, std::string_view locale) const;
    // Every "key[locale]" the group holds: locale -> value (escapes undone), empty ones out.
    std::map<std::string, std::string> localizedValues(std::string_view key) const;

private:
    std::map<std::string, std::string, std::less<>> values_;
};

// The items of a ";"-separated list ("\;" kept as ";"), trimmed, empty ones left out.
std::vector<std::string> splitDesktopList(std::string_view value);

// The string escapes of a value undone.
std::string unescapeDesktopValue(std::string_view raw);

// What the launcher of an application entry runs: "Type=Application", not "Hidden", with a
// "Name" and an "Exec" whose words split. "NoDisplay" is for the caller to weigh.
bool isApplicationEntry(const DesktopEntryFile& entry);

// Whether a desktop shows the entry by its OnlyShowIn and NotShowIn: `currentDesktops` is an
// XDG_CURRENT_DESKTOP value, names parted by ":", weighed in order; the first named in either
// list decides, and with none named an entry with OnlyShowIn is not shown.
bool isShownInDesktops(const DesktopEntryFile& entry, std::string_view currentDesktops);

}  // namespace velmar::desktop
