// open: "-n -a BUNDLE --args …" starts a new instance of the bundle's main executable
// ("CFBundleExecutable"), detached, with the arguments; a clone with its own data folders and,
// where its program would meet the original through the session bus, a bus of its own.

#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/codesign/CodeLayout.h"
#include "platform/desktopentry/CloneIsolation.h"
#include "platform/tools/common/ToolSupport.h"
#include "platform/process/SessionEnvironment.h"
#include "platform/tools/open/CloneDataFolders.h"
#include "platform/tools/open/DetachedStart.h"
#include "platform/tools/open/StartReportChain.h"

namespace {

using namespace velmar;

constexpr char usage[] = "open [-n] -a BUNDLE [--args ARGUMENT ...]";
// The keeper of a clone's own session bus, installed beside this program.
constexpr char busKeeper[] = "clonebus";

std::filesystem::path besideThisProgram(const char* name) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / name;
}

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
    bool awaitsStartReport = false;
    if (tools::isCloneBundle(bundlePath, layout->bundleIdentifier().value_or(""))) {
        auto inherited = process::currentEnvironment();
        const auto searchPath = process::variableOf(inherited, "PATH").value_or("");
        const auto isolation = desktop::cloneIsolationOf(bundlePath, desktop::TraitsDepth::imports, searchPath);
        const auto folders = tools::CloneDataFolders::of(bundlePath);
        auto own = tools::userDesktopFolders(inherited).value_or(std::pair<std::filesystem::path, std::filesystem::path>());
        if (auto prepared = folders.prepare(own.first, own.second, isolation.ownSessionBus); !prepared)
            return tools::reportFailure("open", prepared.error().message);
        environment = folders.environmentFrom(inherited);
        // The runner of a bundle made from a desktop entry reports whether its program started;
        // any other payload, or one of an earlier build, would only hold the report open.
        const bool runnerReports =
            desktop::readGeneratedBundleInfo(bundlePath).has_value() && tools::bundleReportsItsStart(bundlePath);
        awaitsStartReport = runnerReports;
        if (isolation.ownSessionBus) {
            std::vector<std::string> kept{"--desktop-config", own.first.string()};
            if (!runnerReports) kept.emplace_back("--report-ends-at-launch");
            kept.emplace_back("--");
            kept.push_back(program.string());
            kept.insert(kept.end(), arguments.begin(), arguments.end());
            arguments = std::move(kept);
            program = besideThisProgram(busKeeper);
            awaitsStartReport = true;
        }
    }
    if (auto started = tools::startDetached(program, arguments, environment, awaitsStartReport); !started)
        return tools::reportFailure("open", started.error().message);
    return 0;
}
