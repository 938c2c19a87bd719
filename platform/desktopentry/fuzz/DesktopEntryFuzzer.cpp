// Feeds a desktop entry's bytes, as the sync reads them as root, to the reader, its lists and
// localized values, and its Exec line: splitting, the check of the field codes and the
// expansion. A line that splits gives words; an expansion never makes a word out of nothing
// but its inputs, and one instance per argument only where the line takes one.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/desktopentry/DesktopEntryFile.h"
#include "platform/desktopentry/ExecLine.h"

using namespace velmar::desktop;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto entry = DesktopEntryFile::parse(text);
    if (!entry) return 0;
    (void)isApplicationEntry(*entry);
    (void)isShownInDesktops(*entry, "GNOME:GNOME-Classic:KDE");
    (void)entry->list("Categories");
    (void)entry->localizedValues("Name");
    const auto name = entry->localizedValue("Name", "zh_CN.UTF-8@latin");
    auto words = splitExecLine(entry->value("Exec"));
    if (!words) return 0;
    if (words->empty()) std::abort();
    (void)execProgram(*words);
    (void)execFieldCodeProblem(*words);
    const ExecFieldValues values{name, entry->value("Icon"), "/usr/share/applications/x.desktop"};
    for (const auto& arguments : {std::vector<std::string>{}, std::vector<std::string>{"/a"},
                                  std::vector<std::string>{"/a", "/b"}, std::vector<std::string>{"-o", "/a", "/b"}}) {
        auto commands = expandExecCommands(*words, arguments, values);
        if (commands.empty() || (commands.size() != 1 && commands.size() != arguments.size())) std::abort();
        for (const auto& command : commands)
            if (command.size() > words->size() * 2 + arguments.size()) std::abort();
    }
    return 0;
}
