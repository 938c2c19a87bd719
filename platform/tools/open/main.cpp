// open: "-n -a BUNDLE --args …" starts a new instance of the bundle's main executable
// ("CFBundleExecutable"), detached, with the arguments; a clone with its own data folders.

#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/codesign/CodeLayout.h"
#include "platform/tools/common/ToolSupport.h"
#include "platform/process/SessionEnvironment.h"
#include "platform/tools/open/CloneDataFolders.h"
#include "platform/tools/open/DetachedStart.h"

namespace {

using namespace velmar;

constexpr char usage[] = "open [-n] -a BUNDLE [--args ARGUMENT ...]";

}  // namespace

int main(int argc, char** argv) {
    std::string bundle;
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument == "-n") {
            // Every start is a new instance.
        } else if (argument == "-a" && i + 1 < argc && bundle.empty()) {
            bundle = argv[++i];
        } else if (argument == "--args") {
            arguments.assign(argv + i + 1, argv + argc);
            break;
        } else {
            tools::exitWithUsage(usage);
        }
    }
    if (bundle.empty()) tools::exitWithUsage(usage);

    std::error_code error;
    auto bundlePath = std::filesystem::absolute(bundle, error).lexically_normal();
    auto layout = codesign::readBundleLayout(bundlePath);
    if (!layout) return tools::reportFailure("open", bundle + ": " + layout.error().message);
    if (layout->mainExecutable().empty())
        return tools::reportFailure("open", bundle + ": the bundle names no executable");
    auto program = bundlePath / layout->mainExecutable();
    if (::access(program.c_str(), X_OK) != 0)
        return tools::reportFailure("open", program.string() + ": the executable cannot be run");
    // A clone keeps its settings, data and caches in folders of its own, where its deletion
    // removes them; the original's are never in its sight.
    std::optional<std::vector<std::string>> environment;
    if (tools::isCloneBundle(bundlePath, layout->bundleIdentifier().value_or(""))) {
        auto inherited = process::currentEnvironment();
        const auto folders = tools::CloneDataFolders::of(bundlePath);
        auto own = tools::userDesktopFolders(inherited).value_or(std::pair<std::filesystem::path, std::filesystem::path>());
        if (auto prepared = folders.prepare(own.first, own.second); !prepared)
            return tools::reportFailure("open", prepared.error().message);
        environment = folders.environmentFrom(inherited);
    }
    if (auto started = tools::startDetached(program, arguments, environment); !started)
        return tools::reportFailure("open", started.error().message);
    return 0;
}
