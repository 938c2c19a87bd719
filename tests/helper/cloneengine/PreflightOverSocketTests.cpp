/*
 * Sends clone preflight requests to a running daemon over its socket and compares the replies with
 * the expected answers and failures. A test first lays out bundles and request files below a
 * temporary root, then starts the daemon, then runs the probe as the test account with the request
 * files as arguments. Replies are matched to requests by position, so the order in which requests
 * are collected decides what each index means. One test covers accepted and refused sources, the
 * other a home volume that is too small.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "helper/protocol/CloneMessages.h"
#include "helper/protocol/Envelopes.h"
#include "helper/protocol/LimitedJson.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"
#include "tests/helper/cloneengine/SourceRefusals.h"
#include "tests/helper/service/DaemonFixture.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using protocol::HelperErrorCode;
using protocol::HelperFailure;
using protocol::PreflightCloneResponse;
using namespace testing;

constexpr char helperService[] = "com.ostry.velma.helper";

// The installed daemon on a temporary system root and the signed probe application, which
// sends preflight requests as the test account. Fixture bundles lie in the root's
// Applications folder, readable by everyone unless a case says otherwise.
class PreflightOverSocketTest : public ::testing::Test {
protected:
    // A missing test account is a fatal failure, and GoogleTest then skips the test body, so later
    // uses of user_ can rely on it.
    void SetUp() override {
        user_ = caller();
        ASSERT_TRUE(user_) << ::velmar::testing::missingTestUser;
        probe_ = velmar::testing::installDaemonAndKitClient(paths_, VELMAR_PROBE_EXECUTABLE);
        requests_ = paths_.resolve("/var/requests");
        fsys::create_directories(requests_);
    }

    // The bundle itself is named Sample.app each time; the folder around it keeps the fixtures of
    // one test apart.
    fsys::path fixture(const std::string& name, const BundleSpec& spec = {}) {
        return makeBundle(paths_.resolve("/Applications/Fixtures/" + name + "/Sample.app"), spec);
    }

    // A request file the probe can read.
    std::string requestFor(const fsys::path& source, const std::string& identifier = sampleIdentifier) {
        // JSON within JSON: the preflight request is encoded first and travels as the payload
        // bytes of the envelope, which is then encoded in turn.
        auto payload = *protocol::encodeLimitedJSON(protocol::PreflightCloneRequest{source.string(), identifier});
        protocol::HelperRequestEnvelope envelope{4, Uuid::random(), Uuid::random(),
                                                 protocol::HelperOperation::preflightClone, std::move(payload)};
        // A random name keeps several requests for the same bundle from overwriting each other.
        auto file = requests_ / (Uuid::random().text() + ".json");
        velmar::testing::writeTextFile(file, textOf(*protocol::encodeLimitedJSON(envelope)), 0644);
        return file.string();
    }

    // Sends the requests in one connection as the test account; one reply for each.
    std::vector<protocol::HelperResponseEnvelope> send(const std::vector<std::string>& requestFiles) {
        std::vector<std::string> arguments{paths_.socketPath(helperService).string(), "send"};
        arguments.insert(arguments.end(), requestFiles.begin(), requestFiles.end());
        auto result = velmar::testing::runProbe(probe_, user_, arguments);
        EXPECT_EQ(result.status, 0) << result.standardError;
        std::vector<protocol::HelperResponseEnvelope> responses;
        // The probe prints one response per line. A line that can't be decoded is left out, which
        // would shift the later ones, so the count is compared below and callers check it again
        // before they index.
        for (const auto& line : velmar::testing::outputLines(result)) {
            auto decoded = protocol::decodeLimitedJSON<protocol::HelperResponseEnvelope>(bytesOf(line));
            EXPECT_TRUE(decoded) << "not a response: " << line.substr(0, 200);
            if (decoded) responses.push_back(std::move(*decoded));
        }
        EXPECT_EQ(responses.size(), requestFiles.size());
        return responses;
    }

    // Has to stay above paths_, whose initializer uses it.
    velmar::testing::TemporaryRoot root_;
    SystemPaths paths_ = root_.systemPaths();
    std::optional<TestUser> user_;
    fsys::path probe_;
    fsys::path requests_;
};

PreflightCloneResponse answerOf(const protocol::HelperResponseEnvelope& response) {
    // The text after << is evaluated only when the check fails, that is, when there is a failure
    // to dereference.
    EXPECT_FALSE(response.failure) << response.failure->displayText();
    // A response without a payload becomes empty bytes, so it shows up as a failed decode and a
    // default answer instead of a dereferenced empty optional.
    auto decoded = protocol::decodeLimitedJSON<PreflightCloneResponse>(response.payload.value_or(Bytes{}));
    EXPECT_TRUE(decoded);
    return decoded ? *decoded : PreflightCloneResponse{};
}

// Requests go out as script, ELF, one for each entry of sourceRefusals(), and last the bundle
// under /System. The checks below rely on this order.
TEST_F(PreflightOverSocketTest, ScriptAndElfApplicationsPassAndEveryRefusalKeepsItsOwnFailure) {
    auto script = fixture("Script", {.displayName = "Script App", .shortVersion = "1.2"});
    auto elf = fixture("Elf", {.payload = PayloadKind::elf, .name = "Elf App"});
    std::vector<std::string> requests{requestFor(script), requestFor(elf)};
    std::vector<fsys::path> refused;
    for (const auto& refusal : sourceRefusals()) {
        auto bundle = fixture(refusal.name);
        refusal.alter(bundle, root_.path());
        // Kept at the same index as its refusal, because the expected detail is computed from the
        // bundle's path.
        refused.push_back(bundle);
        requests.push_back(requestFor(bundle, refusal.expectedIdentifier));
    }
    auto protectedBundle = makeBundle(paths_.resolve("/System/Applications/Sample.app"));
    requests.push_back(requestFor(protectedBundle));

    velmar::testing::RunningDaemon daemon(paths_);
    auto responses = send(requests);
    ASSERT_EQ(responses.size(), requests.size());

    PreflightCloneResponse expected{sampleIdentifier, "Script App", "1.2", 1, false, false};
    EXPECT_EQ(answerOf(responses[0]), expected);
    // This bundle was given a name but no display name or version: the reply shows that name, and
    // a dash in place of the version.
    expected.displayName = "Elf App";
    expected.version = "\u2014";
    EXPECT_EQ(answerOf(responses[1]), expected);

    for (std::size_t i = 0; i < sourceRefusals().size(); ++i) {
        const auto& refusal = sourceRefusals()[i];
        SCOPED_TRACE(refusal.name);
        // The two accepted bundles come first, so refusal 0 is answered by response 2.
        const auto& response = responses[i + 2];
        ASSERT_TRUE(response.failure.has_value());
        EXPECT_FALSE(response.payload.has_value());
        // Compares the whole failure, so code, message and detail must match and the last field
        // must be empty.
        EXPECT_EQ(*response.failure,
                  (HelperFailure{refusal.code, refusal.message, refusal.detail(refused[i]), std::nullopt}));
    }
    ASSERT_TRUE(responses.back().failure.has_value());
    EXPECT_EQ(*responses.back().failure, (HelperFailure{HelperErrorCode::sourceUnavailable,
                                                        "来源应用不存在或属于系统保护范围。",
                                                        protectedBundle.string(), std::nullopt}));
}

// The daemon runs in a mount namespace of its own in which the test account's home is a
// volume of 1 MiB, so its free-space check meets a real small volume.
TEST_F(PreflightOverSocketTest, NotEnoughFreeSpaceOnTheHomeVolumeIsReportedWithTheAmounts) {
    const auto installed = paths_.resolve("/Library/PrivilegedHelperTools/VelmarHelper");
    const auto real = fsys::path(installed.string() + ".real");
    // The daemon's binary moves aside and a script takes over its path, so whatever starts the
    // installed file runs the script first.
    fsys::rename(installed, real);
    // The inner shell gets the home as $0 and the moved binary as $1. The && keeps the daemon from
    // starting if the mount failed, private propagation keeps the mount out of the outer
    // namespace, and each exec replaces the process, so the daemon ends up with the pid that was
    // started.
    velmar::testing::writeTextFile(
        installed,
        "#!/bin/sh\nexec /usr/bin/unshare --mount --propagation private /bin/sh -c "
        "'mount -t tmpfs -o size=1m tmpfs \"$0\" && exec \"$1\"' '" +
            user_->home.string() + "' '" + real.string() + "'\n",
        0755);

    auto bundle = fixture("Sample");
    velmar::testing::RunningDaemon daemon(paths_);
    auto responses = send({requestFor(bundle)});
    ASSERT_EQ(responses.size(), 1u);
    ASSERT_TRUE(responses[0].failure.has_value());
    const auto& failure = *responses[0].failure;
    EXPECT_EQ(failure.code, HelperErrorCode::insufficientSpace);
    EXPECT_EQ(failure.message, "磁盘空间不足，无法安全创建分身。");
    ASSERT_TRUE(failure.detail.has_value());
    EXPECT_TRUE(failure.detail->starts_with("需要约 ")) << *failure.detail;
    // The available amount is exact: 1 MiB is 1024 * 1024 = 1048576 bytes, all of it free on the
    // new volume. The required amount between the two checked ends is left open.
    EXPECT_TRUE(failure.detail->ends_with(" 字节，可用 1048576 字节。")) << *failure.detail;
}

}  // namespace
}  // namespace velmar::helper
