#include "helper/cloneengine/CloneProcesses.h"

#include <signal.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <thread>

#include "helper/cloneengine/CloneEngine.h"
#include "helper/cloneengine/LaunchProtection.h"
#include "platform/process/Pidfd.h"
#include "platform/process/ProcessInfo.h"
#include "platform/system/SystemTools.h"
#include "platform/values/CanonicalJson.h"

namespace velmar::helper {

using protocol::HelperErrorCode;

namespace {

constexpr int terminationListings = 20;
constexpr auto listingInterval = std::chrono::milliseconds(100);

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

template <class T>
std::optional<T> parseDecimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string executablePrefixOf(const protocol::ClonePathLayout& layout) {
    return layout.cloneApplication().string() + "/Contents/MacOS/";
}

bool requestTermination(std::int32_t processIdentifier,
                        const std::function<bool(const process::ProcessEntry&)>& stillQualifies) {
    // The pidfd is taken before the process is checked again, so the signal reaches the
    // process that passed the check and never one that took over its pid.
    auto pidfd = process::Pidfd::open(processIdentifier);
    auto current = pidfd ? process::readProcess(processIdentifier) : std::nullopt;
    if (!pidfd || !current || pidfd->hasExited() || !stillQualifies(*current)) return false;
    return pidfd->sendSignal(SIGTERM);
}

std::vector<std::string> processListArguments() { return {"-axo", "pid=,ppid=,uid=,command="}; }

std::vector<std::string_view> splitProcessListLines(std::string_view output) {
    std::vector<std::string_view> lines;
    std::size_t start = 0, i = 0;
    auto cut = [&](std::size_t end, std::size_t next) {
        if (end > start) lines.push_back(output.substr(start, end - start));
        start = i = next;
    };
    while (i < output.size()) {
        unsigned char c = static_cast<unsigned char>(output[i]);
        if (c == '\r' && i + 1 < output.size() && output[i + 1] == '\n') {
            cut(i, i + 2);
        } else if (c == '\n' || c == '\v' || c == '\f' || c == '\r') {
            cut(i, i + 1);
        } else if (c == 0xc2 && i + 1 < output.size() && static_cast<unsigned char>(output[i + 1]) == 0x85) {
            cut(i, i + 2);  // U+0085
        } else if (c == 0xe2 && i + 2 < output.size() && static_cast<unsigned char>(output[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(output[i + 2]) == 0xa8 ||
                    static_cast<unsigned char>(output[i + 2]) == 0xa9)) {
            cut(i, i + 3);  // U+2028, U+2029
        } else {
            ++i;
        }
    }
    cut(output.size(), output.size());
    return lines;
}

std::optional<ManagedCloneProcess> parseProcessList(std::string_view line, std::string_view executablePrefix) {
    std::string_view fields[3];
    std::size_t position = 0;
    for (auto& field : fields) {
        while (position < line.size() && isSpace(line[position])) ++position;
        std::size_t start = position;
        while (position < line.size() && !isSpace(line[position])) ++position;
        if (position == start) return std::nullopt;
        field = line.substr(start, position - start);
    }
    // The white space that ended the third column goes; the rest is the command, unchanged.
    if (position >= line.size()) return std::nullopt;
    std::string_view command = line.substr(position + 1);

    auto pid = parseDecimal<std::int32_t>(fields[0]);
    auto parent = parseDecimal<std::int32_t>(fields[1]);
    auto uid = parseDecimal<std::uint32_t>(fields[2]);
    if (!pid || *pid <= 0 || !parent || *parent < 0 || !uid) return std::nullopt;
    if (!command.starts_with(executablePrefix)) return std::nullopt;
    return ManagedCloneProcess{*pid, *parent, *uid, std::string(command)};
}

EngineResult<std::vector<ManagedCloneProcess>> CloneEngine::listCloneProcesses(
    const protocol::ClonePathLayout& layout) const {
    auto result = runCommandToCompletion(commandRunner(), std::string(tool::ps), processListArguments());
    if (!result) return unexpected(unexpectedFailure(result.error()));
    if (result->terminationStatus != 0)
        return unexpected(engineFailure(HelperErrorCode::internalFailure, "无法确认分身是否仍在运行。"));
    std::string output = textOf(result->standardOutput);
    if (!json::isValidUtf8(output)) output.clear();

    const auto prefix = executablePrefixOf(layout);
    std::vector<ManagedCloneProcess> processes;
    for (auto line : splitProcessListLines(output)) {
        auto process = parseProcessList(line, prefix);
        // Only the caller's own processes count: another user's process whose arguments
        // mimic a clone's path must neither block the caller nor be signalled.
        if (process && process->userIdentifier == owner()) processes.push_back(std::move(*process));
    }
    return processes;
}

EngineResult<void> CloneEngine::terminateGatekeeperProcesses(
    const protocol::ClonePathLayout& layout, const std::optional<protocol::HelperCloneManifest>& manifest,
    std::string_view refusalMessage) const {
    auto refusal = [&] { return unexpected(engineFailure(HelperErrorCode::cloneRunning, refusalMessage)); };
    auto listed = listCloneProcesses(layout);
    if (!listed) return unexpected(listed.error());
    if (listed->empty()) return {};
    if (!manifest || !manifest->payloadExecutableName) return refusal();

    const auto base = executablePrefixOf(layout);
    const std::string launcher =
        manifest->launchGatekeeperVersion == 1 ? legacyGatekeeperExecutableName : gatekeeperExecutableName;
    const std::string ownPrograms[] = {base + *manifest->payloadExecutableName, base + launcher};
    // An orphaned helper of the clone: the caller's, adopted by process 1, and neither the
    // clone's payload nor its launcher.
    auto isOrphanedHelper = [&](std::uint32_t uid, std::int32_t parent, std::string_view command) {
        if (uid != owner() || parent != 1 || !command.starts_with(base)) return false;
        for (const auto& program : ownPrograms)
            if (command == program || command.starts_with(program + " ")) return false;
        return true;
    };
    for (const auto& process : *listed)
        if (!isOrphanedHelper(process.userIdentifier, process.parentProcessIdentifier, process.command))
            return refusal();

    std::vector<std::int32_t> identifiers;
    for (const auto& process : *listed) identifiers.push_back(process.processIdentifier);
    std::sort(identifiers.begin(), identifiers.end());
    bool everySignalDelivered = true;
    for (auto pid : identifiers) {
        everySignalDelivered &= requestTermination(pid, [&](const process::ProcessEntry& current) {
            return isOrphanedHelper(current.effectiveUid, current.parentPid, current.commandLine());
        });
    }

    if (!everySignalDelivered) {
        auto again = listCloneProcesses(layout);
        if (!again) return unexpected(again.error());
        if (again->empty()) return {};
    }
    for (int listing = 1; listing <= terminationListings; ++listing) {
        auto remaining = listCloneProcesses(layout);
        if (!remaining) return unexpected(remaining.error());
        if (remaining->empty()) return {};
        if (listing < terminationListings) std::this_thread::sleep_for(listingInterval);
    }
    return refusal();
}

}  // namespace velmar::helper
