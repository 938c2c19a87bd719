/*
 * Helpers that the tool tests share: one group starts a built tool and reads back what it wrote,
 * the other prepares input for it. Failures show in different ways: a wait that runs out gives no
 * value, while a bundle whose property list can't be written throws.
 */
#include "tests/platform/tools/ToolTestSupport.h"

#include <cstdint>
#include <sstream>
#include <thread>
#include <tuple>

#include "platform/plist/PropertyList.h"
#include "tests/support/CodeSigningSupport.h"

namespace velmar::testing {

CommandResult runTool(const std::string& name, std::vector<std::string> arguments,
                      const std::vector<std::string>& environment) {
    // `arguments` is the function's own copy, so putting the program's path in front leaves the
    // caller's list as it was.
    arguments.insert(arguments.begin(), (buildToolsFolder() / name).string());
    return runCommand(arguments, environment);
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    // A final line feed adds no empty line, but an empty line inside the text is kept: "a\n\nb\n"
    // gives "a", "" and "b".
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

std::optional<std::string> waitForFile(const std::filesystem::path& file, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        // For a missing file `file_size` returns the largest value of its type, which is above 0,
        // so `error` must be looked at too.
        if (std::filesystem::file_size(file, error) > 0 && !error) {
            // The writer may still be appending; a short pause lets it finish its few lines.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return readTextFile(file);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

std::string posixAccessList() {
    std::string value;
    auto put = [&](std::uint32_t number, int bytes) {
        // Lowest byte first, whatever the host's byte order: 4321 (0x10e1) in four bytes becomes
        // e1 10 00 00.
        for (int i = 0; i < bytes; ++i) value += static_cast<char>((number >> (8 * i)) & 0xff);
    };
    put(2, 4);  // version
    const std::uint32_t undefined = 0xffffffff;
    // Each entry takes 2 + 2 + 4 bytes, so the five after the 4-byte version make 44 bytes in all.
    for (auto [tag, permissions, id] : {std::tuple{0x01u, 6u, undefined}, std::tuple{0x02u, 4u, 4321u},
                                        std::tuple{0x04u, 4u, undefined}, std::tuple{0x10u, 4u, undefined},
                                        std::tuple{0x20u, 4u, undefined}}) {
        put(tag, 2);
        put(permissions, 2);
        put(id, 4);
    }
    return value;
}

std::filesystem::path makeScriptBundle(const std::filesystem::path& folder, const std::string& name,
                                       const std::string& scriptBody) {
    auto bundle = folder / name;
    std::filesystem::create_directories(bundle / "Contents/MacOS");
    // `CFBundleExecutable` must stay equal to the name of the script written below in
    // Contents/MacOS.
    plist::Value info(plist::Dictionary{{"CFBundleExecutable", "Script"},
                                        {"CFBundleIdentifier", "com.example.script"},
                                        {"CFBundleName", "Script Fixture"}});
    if (!plist::writeXmlFileAtomically(bundle / "Contents/Info.plist", info))
        throw std::runtime_error("cannot write Info.plist");
    writeTextFile(bundle / "Contents/MacOS/Script", "#!/bin/sh\n" + scriptBody, 0755);
    return bundle;
}

}  // namespace velmar::testing
