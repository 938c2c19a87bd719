/*
 * Checks which parts of a clone bundle are signed, in what order, and how the bundle is then
 * handed to its owner. The folders are real, so the search for nested code walks an actual tree,
 * while scripted runners answer the tools and record their arguments for the assertions. The
 * answers for a tree change once a path is signed, so the verification that follows sees the
 * effect of the signing before it. A test lays out its folders, creates an engine around its
 * runner and only then signs. Further runners cancel a chosen signing or let the ownership change
 * fail.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "helper/cloneengine/CloneOwnership.h"
#include "helper/cloneengine/CloneSigning.h"
#include "platform/system/SystemTools.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using protocol::HelperErrorCode;
using protocol::HelperFailure;
using namespace testing;

const std::string codesign(tool::codesign);

// Compares whole arguments, so an option joined to its value with an equals sign would not be
// found.
bool contains(const std::vector<std::string>& arguments, const char* argument) {
    return std::find(arguments.begin(), arguments.end(), argument) != arguments.end();
}

// The inherit key is present either way. With false it lets a test tell a key that is set to true
// from one that merely exists.
plist::Dictionary sandboxEntitlements(bool inherit) {
    return {{"com.apple.security.app-sandbox", true}, {"com.apple.security.inherit", inherit}};
}

// Answers codesign for a bundle whose nested code carries the given entitlements until it is
// signed ad hoc; paths without an entry cannot be read.
class EntitledTree {
public:
    // Keyed by the full path exactly as it is passed to the tool, which is why folderAt() returns
    // strings.
    std::map<std::string, plist::Dictionary> entitlements;
    // A query for one of these paths exits with status 1. A path that is merely missing from the
    // map above gets a successful, empty answer, which stands for code without entitlements.
    std::set<std::string> unreadable;
    // When set, signing reports success but leaves the map alone, so a later query still finds the
    // old entitlements.
    bool signingKeepsEntitlements = false;

    // The path is taken from the last argument. Signing is tested first, so a signing call that
    // also passed --entitlements would still count as signing and not as a query.
    CommandResult operator()(const std::string&, const std::vector<std::string>& arguments) {
        const auto& path = arguments.back();
        if (contains(arguments, "--sign")) {
            if (!signingKeepsEntitlements) entitlements.erase(path);
            return toolOutput(0, "");
        }
        if (contains(arguments, "--entitlements")) {
            if (unreadable.contains(path)) return toolOutput(1, "", "code object is not signed at all");
            auto found = entitlements.find(path);
            return toolOutput(0, found == entitlements.end() ? "" : entitlementsXml(found->second));
        }
        return toolOutput(0, "", codesignDisplay({}));
    }
};

class CloneSigningTest : public ::testing::Test {
protected:
    // The runner's function holds the same tree as the test, so signing through the engine changes
    // what later queries return. The engine is created last because it takes the runner.
    void useTree(std::shared_ptr<EntitledTree> tree) {
        tree_ = tree;
        runner = std::make_shared<ScriptedCommandRunner>(
            [tree](const std::string& executable, const std::vector<std::string>& arguments) {
                return (*tree)(executable, arguments);
            });
        engine = makeEngine(folder.path(), 501, 20, runner);
    }

    // Creates the folder with any missing parents. It stays empty, which is enough here for a
    // nested bundle to be recognised by its place and extension.
    std::string folderAt(const std::string& relative) {
        fsys::create_directories(bundle / relative);
        return (bundle / relative).string();
    }

    // Keeps the order of the calls, so comparing with a list checks the signing order as well as
    // the choice of paths.
    std::vector<std::string> signedPaths() const {
        std::vector<std::string> paths;
        for (const auto& call : runner->calls())
            if (contains(call, "--sign")) paths.push_back(call.back());
        return paths;
    }

    velmar::testing::TemporaryFolder folder;
    // Initialised from the folder above, so it must stay declared after it.
    fsys::path bundle = makeBundle(folder.path() / "Copy.app", {.payload = PayloadKind::elf});
    std::shared_ptr<EntitledTree> tree_;
    std::shared_ptr<ScriptedCommandRunner> runner;
    std::unique_ptr<CloneEngine> engine;
};

TEST_F(CloneSigningTest, SandboxInheritingHelpersAndTheirEnclosingAppsAreSignedBeforeTheBundle) {
    auto tree = std::make_shared<EntitledTree>();
    // The agent has no entitlements of its own. It is signed again only because new signatures
    // inside it would invalidate the one that encloses them.
    const auto agent = folderAt("Contents/Library/LoginItems/Agent.app");
    const auto worker = folderAt("Contents/Library/LoginItems/Agent.app/Contents/XPCServices/Worker.xpc");
    const auto second = folderAt("Contents/Library/LoginItems/Agent.app/Contents/XPCServices/Second.xpc");
    tree->entitlements[worker] = sandboxEntitlements(true);
    tree->entitlements[second] = sandboxEntitlements(true);
    // This extension and the next are sandboxed but do not inherit, one with the key set to false
    // and one without the key. Neither may appear among the signed paths.
    tree->entitlements[folderAt("Contents/PlugIns/Share.appex")] = sandboxEntitlements(false);
    tree->entitlements[folderAt("Contents/PlugIns/Plain.appex")] = {{"com.apple.security.app-sandbox", true}};
    // Code whose entitlements cannot be read does not stop the signing and is not signed itself.
    tree->unreadable.insert(folderAt("Contents/XPCServices/Unsigned.xpc"));
    // Following this link would reach the worker a second time. The expected list holds it once,
    // under its real path.
    fsys::create_directory_symlink(worker, bundle / "Contents/Linked.xpc");
    useTree(tree);

    ASSERT_TRUE(signClone(*engine, bundle, "com.example.Sample", [] { return false; }));
    // Inner code comes first: both services, then the agent around them, then the bundle. The
    // services lie equally deep and come in path order, Second before Worker, although the worker
    // was created first.
    EXPECT_EQ(signedPaths(), (std::vector<std::string>{second, worker, agent, bundle.string()}));
}

TEST_F(CloneSigningTest, AHelperThatKeepsAnEntitlementFailsAtVerifying) {
    auto tree = std::make_shared<EntitledTree>();
    const auto worker = folderAt("Contents/XPCServices/Worker.xpc");
    tree->entitlements[worker] = sandboxEntitlements(true);
    // Every signing exits with 0, so only reading the entitlements again can reveal the failure.
    // That is why the stage below is "verifying".
    tree->signingKeepsEntitlements = true;
    useTree(tree);

    auto signedClone = signClone(*engine, bundle, "com.example.Sample", [] { return false; });
    ASSERT_FALSE(signedClone);
    const auto& error = std::get<HelperFailure>(signedClone.error());
    EXPECT_EQ(error.code, HelperErrorCode::verificationFailed);
    EXPECT_EQ(error.message, "嵌套 Helper 的沙盒继承权限未能移除。");
    EXPECT_EQ(error.detail, worker);
    ASSERT_TRUE(error.diagnostic);
    EXPECT_EQ(error.diagnostic->stage, "verifying");
    EXPECT_EQ(error.diagnostic->stageSource, "helper");
}

TEST_F(CloneSigningTest, AHelperInsideAFrameworkRefusesTheBundle) {
    auto tree = std::make_shared<EntitledTree>();
    tree->entitlements[folderAt("Contents/Frameworks/Engine.framework/Helpers/Renderer.app")] =
        sandboxEntitlements(true);
    useTree(tree);

    // Calls the search directly: the refusal is its own result and needs no signing run. The
    // detail names the framework that contains the helper, not the helper.
    auto helpers = findSandboxInheritingHelpers(*engine, bundle);
    ASSERT_FALSE(helpers);
    EXPECT_EQ(helpers.error(),
              (HelperFailure{HelperErrorCode::unsupportedStructure, "继承沙盒的 Helper 位于无法保持原签名的代码容器中。",
                             (bundle / "Contents/Frameworks/Engine.framework").string(), std::nullopt}));
}

TEST_F(CloneSigningTest, TheWholeTreeIsSignedInnermostFirstThenEveryItemIsVerified) {
    auto tree = std::make_shared<EntitledTree>();
    const auto extension = folderAt("Contents/PlugIns/Share.appex");
    const auto framework = folderAt("Contents/PlugIns/Share.appex/Contents/Frameworks/Kit.framework");
    const auto library = framework + "/Kit";
    // A real ELF file, so the library is found as code by its content; its name has no extension
    // to go by.
    fsys::copy_file(VELMAR_TEST_ELF_PAYLOAD, library);
    // A second way to the framework through a link. It must not lead to a second signing.
    fsys::create_directory_symlink(framework, bundle / "Contents/Frameworks");
    useTree(tree);

    // With this source identifier the whole tree is signed, although none of its items has
    // entitlements. The tests above use another identifier and get only the inheriting helpers,
    // the apps around them and the bundle.
    ASSERT_TRUE(signClone(*engine, bundle, "com.tencent.xinWeChat", [] { return false; }));
    // Below the bundle the library is 7 path components deep and the framework 6. The main program
    // and the extension are both 3 deep and follow in path order, MacOS before PlugIns. The bundle
    // comes last.
    EXPECT_EQ(signedPaths(), (std::vector<std::string>{library, framework, (bundle / "Contents/MacOS/Sample").string(),
                                                       extension, bundle.string()}));
    std::set<std::string> verified;
    // Entitlement queries are left out, so only displays of a signature count. A set is used
    // because neither their order nor a repeated display matters here.
    for (const auto& call : runner->calls())
        if (contains(call, "--display") && !contains(call, "--entitlements")) verified.insert(call.back());
    EXPECT_EQ(verified, (std::set<std::string>{library, framework, (bundle / "Contents/MacOS/Sample").string(),
                                               extension, bundle.string()}));
}

// Stops the n-th signing run as a cancelled operation would, and says so from then on.
class CancellingRunner final : public CommandRunning {
public:
    // Signings are counted from 1, so 0 matches none of them and lets all of them succeed.
    explicit CancellingRunner(int cancelledSigning) : cancelledSigning_(cancelledSigning) {}

    Expected<CommandResult, CommandFailure> run(const fsys::path&, const std::vector<std::string>& arguments,
                                                const CancellationCheck&, const InheritedDescriptors&) const override {
        if (contains(arguments, "--sign")) {
            if (++signings_ == cancelledSigning_) {
                // Set before the failure is returned, so a cancellation check made afterwards
                // already answers yes.
                cancelled = true;
                return unexpected(CommandFailure(CommandRunnerError::cancelled()));
            }
            return toolOutput(0, "");
        }
        if (contains(arguments, "--entitlements")) return toolOutput(0, "");
        return toolOutput(0, "", codesignDisplay({}));
    }

    int signings() const { return signings_; }
    // Mutable, like the counter below, because run() is const and still has to record what
    // happened.
    mutable std::atomic<bool> cancelled = false;

private:
    int cancelledSigning_;
    mutable std::atomic<int> signings_ = 0;
};

struct CancellationCase {
    const char* name;
    int cancelledSigning;  // 0: cancelled once every signing ran
    // Includes the cancelled run: cancelling the second gives 2.
    int signingsRun;
    // Empty when the failure is expected to carry no stage.
    std::optional<std::string> diagnosticStage;
};

class TreeSigningCancellationTest : public CloneSigningTest, public ::testing::WithParamInterface<CancellationCase> {};

TEST_P(TreeSigningCancellationTest, CancellationStopsTheSigning) {
    // Three extensions, the main program and the bundle itself make five signings.
    for (const char* nested : {"Contents/PlugIns/A.appex", "Contents/PlugIns/B.appex", "Contents/PlugIns/C.appex"})
        folderAt(nested);
    auto cancelling = std::make_shared<CancellingRunner>(GetParam().cancelledSigning);
    engine = makeEngine(folder.path(), 501, 20, cancelling);
    std::atomic<int> asked = 0;
    // With no run cancelled, the check says yes once all five signings have been asked about.
    auto isCancelled = [&] {
        // The first five questions get no and the sixth gets yes. With one question for each
        // signing, the sixth falls after the last signing and before verification.
        if (GetParam().cancelledSigning == 0) return ++asked > 5;
        return cancelling->cancelled.load();
    };

    auto signedTree = signTreeByProfile(*engine, bundle, isCancelled);
    ASSERT_FALSE(signedTree);
    const auto& error = std::get<HelperFailure>(signedTree.error());
    EXPECT_EQ(error.code, HelperErrorCode::cancelled);
    EXPECT_EQ(error.message, "操作已取消。");
    EXPECT_EQ(cancelling->signings(), GetParam().signingsRun);
    // A failure without a diagnostic and a diagnostic without a stage both compare as empty.
    EXPECT_EQ(error.diagnostic ? error.diagnostic->stage : std::nullopt, GetParam().diagnosticStage);
}

// The last argument turns each case's name into part of the test's name, so the names must be
// unique and made of characters GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(Cases, TreeSigningCancellationTest,
                         ::testing::Values(CancellationCase{"DuringTheSecondOfFiveRuns", 2, 2, std::nullopt},
                                           CancellationCase{"BeforeVerification", 0, 5, "verifying"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Ownership ------------------------------------------------------------------------------

TEST(CloneOwnershipTest, AccessListsGoFirstThenTheTreeGoesToTheOwner) {
    velmar::testing::TemporaryFolder folder;
    auto runner = std::make_shared<ScriptedCommandRunner>(cleanSignatureResponder);
    auto engine = makeEngine(folder.path(), 501, 20, runner);
    ASSERT_TRUE(normalizeCloneOwnership(*engine, "/staging/c1", [] { return false; }));
    // The path need not exist, since the runner only records the calls. The -h makes chown change
    // links themselves and not the files they point to.
    EXPECT_EQ(runner->calls(), (std::vector<std::vector<std::string>>{
                                   {std::string(tool::chmod), "-RN", "/staging/c1"},
                                   {std::string(tool::chown), "-R", "-h", "501:20", "/staging/c1"}}));

    auto configuration = CloneEngineConfiguration::forCaller(folder.path(), 501, 20, nullptr, runner, SystemPaths("/"));
    // Without a group there is no complete owner to pass to chown, so only the access lists are
    // removed and the step still succeeds.
    configuration.ownerGID.reset();
    CloneEngine withoutOwner(std::move(configuration));
    std::vector<std::string> ran;
    // This variant takes a function that runs the tools in place of a cancellation check, so the
    // test notes the executables itself.
    ASSERT_TRUE(normalizeRecoveredOwnership(withoutOwner, "/staging/c1",
                                            [&](std::string_view executable, const std::vector<std::string>&) {
                                                ran.emplace_back(executable);
                                                return Expected<CommandResult, Error>(toolOutput(0, ""));
                                            }));
    EXPECT_EQ(ran, std::vector<std::string>{std::string(tool::chmod)});
}

TEST(CloneOwnershipTest, AFailedOwnershipChangeNamesNoCommand) {
    velmar::testing::TemporaryFolder folder;
    auto runner = std::make_shared<ScriptedCommandRunner>([](const std::string& executable, const std::vector<std::string>&) {
        // Only chown fails, so the access list step has succeeded before the error arises.
        return executable == tool::chown ? toolOutput(1, "", "chown: invalid user") : toolOutput(0, "");
    });
    auto engine = makeEngine(folder.path(), 501, 20, runner);

    auto owned = normalizeCloneOwnership(*engine, "/staging/c1", [] { return false; });
    ASSERT_FALSE(owned);
    const auto& error = std::get<HelperFailure>(owned.error());
    EXPECT_EQ(error.code, HelperErrorCode::internalFailure);
    EXPECT_EQ(error.message, "规范化分身所有权失败。");
    EXPECT_EQ(error.detail, "chown: invalid user");
    ASSERT_TRUE(error.diagnostic);
    EXPECT_EQ(error.diagnostic->code, "internal-failure");
    EXPECT_EQ(error.diagnostic->exitCode, 1);
    // The exit status and the tool's own message are passed on, but the command that was run is
    // left out.
    EXPECT_FALSE(error.diagnostic->command);
}

}  // namespace
}  // namespace velmar::helper
