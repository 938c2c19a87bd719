#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "helper/cloneengine/CloneEngine.h"
#include "helper/shared/CommandRunning.h"
#include "platform/plist/PropertyList.h"
#include "tests/support/TestSupport.h"

namespace velmar::helper::testing {

using velmar::testing::TestUser;

// A tool runner that answers from a script instead of running anything, and records calls.
class ScriptedCommandRunner final : public CommandRunning {
public:
    using Responder = std::function<CommandResult(const std::string& executable,
                                                  const std::vector<std::string>& arguments)>;

    explicit ScriptedCommandRunner(Responder responder) : responder_(std::move(responder)) {}

    using CommandRunning::run;
    Expected<CommandResult, CommandFailure> run(const std::filesystem::path& executable,
                                                const std::vector<std::string>& arguments,
                                                const CancellationCheck&, const InheritedDescriptors&) const override;
    Expected<CommandResult, CommandFailure> runBounded(const std::filesystem::path& executable,
                                                       const std::vector<std::string>& arguments,
                                                       const BoundedRun& bounds) const override;

    std::vector<std::vector<std::string>> calls() const;
    // The environment each call was given: none for a call with the daemon's own.
    std::vector<std::optional<std::vector<std::string>>> environments() const;

private:
    Responder responder_;
    mutable std::mutex lock_;
    mutable std::vector<std::vector<std::string>> calls_;
    mutable std::vector<std::optional<std::vector<std::string>>> environments_;
};

CommandResult toolOutput(int status, const std::string& standardOutput, const std::string& standardError = "");

// What our codesign prints for --display --verbose=4 of a signed bundle.
struct DisplayedSignature {
    bool adHoc = true;
    std::optional<std::string> team{};
    bool runtime = false;
};
std::string codesignDisplay(const DisplayedSignature& signature);
// Whether codesign is asked for entitlements rather than for its report.
bool asksForEntitlements(const std::vector<std::string>& arguments);
// The XML entitlements that --display --entitlements - --xml prints.
std::string entitlementsXml(const plist::Dictionary& entitlements);

// Answers codesign like a freshly ad hoc signed bundle without entitlements, and lists no
// process for ps.
CommandResult cleanSignatureResponder(const std::string& executable, const std::vector<std::string>& arguments);

enum class PayloadKind { shellScript, elf };

struct BundleSpec {
    std::string bundleIdentifier = "com.example.Sample";
    std::string executableName = "Sample";
    PayloadKind payload = PayloadKind::shellScript;
    std::optional<std::string> displayName{};
    std::optional<std::string> name{};
    std::optional<std::string> shortVersion{};
    plist::Dictionary extraInfo{};
};

// Writes an application bundle: Contents/Info.plist and the executable in Contents/MacOS,
// folders 0755 and files 0644 (the executable 0755).
std::filesystem::path makeBundle(const std::filesystem::path& bundle, const BundleSpec& spec = {});

void writeInfoPlist(const std::filesystem::path& file, const plist::Dictionary& dictionary);

// An engine for `home` as the daemon builds it for a caller, with a scripted runner.
std::unique_ptr<CloneEngine> makeEngine(const std::filesystem::path& home, uid_t uid, gid_t gid,
                                        std::shared_ptr<const CommandRunning> runner,
                                        const SystemPaths& systemPaths = SystemPaths("/"),
                                        VolumeCapacitySource capacity = {});

// A home folder for a fake caller, owned by that caller, below a root-owned folder.
std::filesystem::path makeHome(const std::filesystem::path& parent, uid_t uid, gid_t gid);

// The test account, when it exists.
std::optional<TestUser> caller();

}  // namespace velmar::helper::testing
