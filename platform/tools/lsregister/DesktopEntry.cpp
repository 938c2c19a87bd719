#include "platform/tools/lsregister/DesktopEntry.h"

#include "platform/codesign/Sha256.h"

namespace velmar::tools {

std::string escapeDesktopString(const std::string& value) {
    std::string escaped;
    for (char c : value) {
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\r':
                escaped += "\\r";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

std::string quoteExecArgument(const std::string& argument) {
    // Inside quotes, '"', '`', '$' and '\' take a backslash; a '%' would be a field code.
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    return quoted + "\"";
}

std::string DesktopEntry::text() const {
    std::string exec;
    if (systemRoot != "/") exec = "env " + quoteExecArgument("VELMAR_SYSTEM_ROOT=" + systemRoot.string()) + " ";
    exec += quoteExecArgument(openProgram.string()) + " -n -a " + quoteExecArgument(bundle.string());
    std::string entry = "[Desktop Entry]\n";
    entry += "Type=Application\n";
    entry += "Name=" + escapeDesktopString(name) + "\n";
    entry += "Exec=" + escapeDesktopString(exec) + "\n";
    entry += "Terminal=false\n";
    entry += "X-Velmar-Bundle=" + escapeDesktopString(bundle.string()) + "\n";
    if (!bundleIdentifier.empty())
        entry += "X-Velmar-Bundle-Identifier=" + escapeDesktopString(bundleIdentifier) + "\n";
    return entry;
}

std::filesystem::path desktopEntryFile(const std::filesystem::path& applicationsFolder,
                                       const std::filesystem::path& bundle) {
    auto digest = codesign::hexOf(codesign::sha256(bytesOf(bundle.string())));
    return applicationsFolder / ("velmar-" + digest.substr(0, 16) + ".desktop");
}

}  // namespace velmar::tools
