/*
 * Runs the installed daemon for real and checks it from outside: through the replies a probe
 * program prints, the files under the temporary root, and the daemon's process. The cases cover
 * who is served, how bad or oversized requests are answered, what clients leave behind, and how
 * the daemon removes itself or stops. Most build on DaemonTest, which has a daemon running before
 * the body starts; the removal cases replace it with one that asks a scripted polkit. The last
 * case starts its own process, because it needs a daemon that fails to start.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <thread>

#include "helper/protocol/CancellationMessages.h"
#include "helper/protocol/CloneIdentity.h"
#include "helper/protocol/CloneMessages.h"
#include "helper/protocol/Envelopes.h"
#include "helper/protocol/InstallationLayout.h"
#include "helper/protocol/LimitedJson.h"
#include "helper/protocol/StatusMessages.h"
#include "platform/ipc/Listener.h"
#include "tests/helper/service/DaemonTest.h"

namespace velmar::testing {
namespace {

TEST_F(DaemonTest, SignedUserGetsStatusAtEveryProtocolVersion) {
    // The probe prints one line per version asked for, in the same order, so index i links a reply
    // to its version below.
    auto lines = probeAsUser({"status", "2", "3", "4"});
    ASSERT_EQ(lines.size(), 3u);
    const std::int64_t versions[] = {2, 3, 4};
    // The literal counts back up the list comparisons further down: those lists come from shared
    // protocol functions, so an accidental change there could alter both sides alike, but not
    // these numbers. Version 3, for example, must offer 18 operations and 52 capabilities.
    const std::size_t operationCounts[] = {14, 18, 19}, capabilityCounts[] = {43, 52, 54};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(versions[i]);
        auto response = responseOn(lines[i]);
        ASSERT_FALSE(response.failure) << response.failure->displayText();
        EXPECT_EQ(response.protocolVersion, versions[i]);
        auto status = decodeLimitedJSON<HelperStatusResponse>(response.payload.value_or(Bytes{}));
        ASSERT_TRUE(status);
        EXPECT_EQ(status->version, "1.0.0");
        EXPECT_EQ(status->buildNumber, 11);
        EXPECT_EQ(status->protocolVersion, versions[i]);
        EXPECT_EQ(status->state, HelperServiceState::ready);
        // A missing list counts as empty, so it fails the comparison with a size of 0 instead of
        // being read through an empty optional.
        EXPECT_EQ(status->supportedOperations.value_or(std::vector<HelperOperation>{}).size(), operationCounts[i]);
        EXPECT_EQ(status->capabilities.value_or(std::vector<HelperCapability>{}).size(), capabilityCounts[i]);
        EXPECT_EQ(status->supportedOperations, operationsAcceptedAt(versions[i]));
        EXPECT_EQ(status->capabilities, capabilitiesAdvertisedAt(versions[i]));
    }
}

// One kind of caller and whether the daemon should serve it. The signature, the account and the
// set-group-ID installation vary separately, so that each refused case differs from a served one
// in a single respect.
struct CallerCase {
    const char* name;
    std::optional<std::string> identifier;  // none: unsigned
    bool asRoot;
    bool served;
    bool setGroupID = true;  // installed as the application is
};

class DaemonCallerTest : public DaemonTest, public ::testing::WithParamInterface<CallerCase> {};

TEST_P(DaemonCallerTest, OnlySignedApplicationsOfOrdinaryUsersAreServed) {
    // This goes beside the fixture's own client under another name, and after the daemon has
    // started, so the daemon has to judge the program when it connects.
    auto program = installProbeApp(paths, "Caller", {GetParam().identifier, GetParam().setGroupID});
    // No user means that runProbe runs the program as root.
    auto lines = probeAs(GetParam().asRoot ? std::nullopt : user, program, {"status", "4"});
    ASSERT_EQ(lines.size(), 1u);
    if (GetParam().served) {
        EXPECT_FALSE(responseOn(lines[0]).failure);
    } else {
        // A refused caller gets no failure envelope, only a closed connection. The probe reports
        // that as a normal result, and probeAs still expects it to exit with 0.
        EXPECT_EQ(lines[0], "closed");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Callers, DaemonCallerTest,
    ::testing::Values(CallerCase{"Application", "com.ostry.velma", false, true},
                      CallerCase{"Kit", "com.ostry.velmakit", false, true},
                      CallerCase{"OtherIdentifier", "com.ostry.velmakit.other", false, false},
                      CallerCase{"Unsigned", std::nullopt, false, false},
                      // Signed, but not the installed program: a copy, say.
                      CallerCase{"ApplicationNotSetGroupID", "com.ostry.velma", false, false, false},
                      CallerCase{"Root", "com.ostry.velmakit", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The program is the signed kit client that is served when the test account runs it; here only the
// missing user, which means root, speaks against it.
TEST_F(DaemonTest, RootIsRefusedOnTheLauncherServiceToo) {
    auto lines = probeAs(std::nullopt, probe, {"send", requestFile("redeem", bytesOf(R"({"protocolVersion":1,"token":"x"})")).string()},
                         gatekeeperService);
    EXPECT_EQ(lines, std::vector<std::string>{"closed"});
}

// Checks the one fixed refusal for requests that could not be read. No version can be taken from
// such a request, so the reply carries 4. An ASSERT in here leaves this function only, and the
// calling test goes on.
void expectUnreadableRequestRefusal(const HelperResponseEnvelope& response) {
    EXPECT_EQ(response.protocolVersion, 4);
    EXPECT_FALSE(response.payload);
    ASSERT_TRUE(response.failure);
    EXPECT_EQ(*response.failure,
              (HelperFailure{HelperErrorCode::invalidRequest, "Helper 请求数据无效或过大。", std::nullopt, std::nullopt}));
}

TEST_F(DaemonTest, UnreadableAndOversizedRequestsGetTheRefusal) {
    auto unreadable = probeAsUser({"send", requestFile("garbage", bytesOf("{\"operation\":")).string(),
                                   requestFile("empty", Bytes{}).string()});
    ASSERT_EQ(unreadable.size(), 2u);
    expectUnreadableRequestRefusal(responseOn(unreadable[0]));
    expectUnreadableRequestRefusal(responseOn(unreadable[1]));
    // Neither request holds an ID that could be sent back, so the replies must carry different
    // ones rather than a shared constant.
    EXPECT_NE(responseOn(unreadable[0]).requestID, responseOn(unreadable[1]).requestID);

    // One byte above the limit. The probe makes up the content itself from the size, so no file is
    // needed.
    auto oversized = probeAsUser({"fill", std::to_string(maximumMessageByteCount + 1)});
    ASSERT_EQ(oversized.size(), 1u);
    expectUnreadableRequestRefusal(responseOn(oversized[0]));

    // A request of exactly the limit is read: a status request padded with white space.
    auto status = std::move(encodeLimitedJSON(request(HelperOperation::status, {}))).value();
    // The spaces go before the last byte, the closing brace, where JSON allows them. An envelope
    // of 300 bytes, say, gets the limit minus 300 spaces and ends up exactly at the limit.
    status.insert(status.end() - 1, maximumMessageByteCount - status.size(), ' ');
    ASSERT_EQ(status.size(), maximumMessageByteCount);
    auto atLimit = probeAsUser({"send", requestFile("at-limit", status).string()});
    ASSERT_EQ(atLimit.size(), 1u);
    EXPECT_FALSE(responseOn(atLimit[0]).failure);
}

TEST_F(DaemonTest, OperationsFailByTheirGatesAndEngines) {
    // Restoring is refused at version 3 whatever the payload holds, so an empty object will do:
    // the reply must name the protocol, not the payload.
    auto restoreAt3 = requestFile("restore", request(HelperOperation::restoreClone, bytesOf("{}"), 3));
    // An edit of a clone the caller does not have reaches the engine and fails through the
    // handler's error path.
    Uuid cloneID = Uuid::random();
    // The short ID and the identifier are both derived from cloneID, so the request agrees with
    // itself and the missing clone is what is left to fail.
    auto edit = requestFile("edit", request(HelperOperation::editClone,
                                           std::move(encodeLimitedJSON(EditCloneRequest{
                                               cloneID, shortIDFor(cloneID),
                                               "com.ostry.velma.clone." + shortIDFor(cloneID), "X",
                                               std::nullopt})).value()));
    Uuid operationID = Uuid::random();
    // The operation to cancel is named twice, in the payload and as the envelope's own operation
    // ID, and both must be the same value.
    auto cancel = requestFile("cancel", request(HelperOperation::cancelOperation,
                                               std::move(encodeLimitedJSON(CancelOperationRequest{operationID})).value(),
                                               2, operationID));
    auto lines = probeAsUser({"send", restoreAt3.string(), edit.string(), cancel.string()});
    ASSERT_EQ(lines.size(), 3u);

    auto refused = responseOn(lines[0]);
    EXPECT_EQ(refused.protocolVersion, 3);
    ASSERT_TRUE(refused.failure);
    EXPECT_EQ(refused.failure->code, HelperErrorCode::protocolIncompatible);
    EXPECT_EQ(refused.failure->message, "当前协议版本不支持分身恢复。");

    auto edited = responseOn(lines[1]);
    ASSERT_TRUE(edited.failure);
    EXPECT_EQ(edited.failure->code, HelperErrorCode::sourceUnavailable) << edited.failure->displayText();
    EXPECT_EQ(edited.failure->message, "找不到分身应用。");

    // Nothing was ever started under this ID, yet cancelling it succeeds: a cancellation that
    // finds no operation is no error. The reply keeps the request's version, 2.
    auto cancelled = responseOn(lines[2]);
    EXPECT_FALSE(cancelled.failure);
    EXPECT_EQ(cancelled.protocolVersion, 2);
}

TEST_F(DaemonTest, ACallerThatLeavesMidCallCostsOnlyItsReply) {
    // Padded to the largest size the daemon reads, so that the abandoned call is as costly as a
    // status request can be.
    auto status = std::move(encodeLimitedJSON(request(HelperOperation::status, {}))).value();
    status.insert(status.end() - 1, maximumMessageByteCount - status.size(), ' ');
    auto large = requestFile("large", status);
    // Here the probe reports only that it has sent the request, not a reply. Three rounds give
    // anything left over from one abandoned call the chance to disturb the next, before an
    // ordinary client checks the daemon.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(probeAsUser({"hold", large.string()}), std::vector<std::string>{"sent"});
    auto lines = probeAsUser({"status", "4"});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_FALSE(responseOn(lines[0]).failure);
}

TEST_F(DaemonTest, ManyClientsAreAllAnsweredAndLeaveNothingBehind) {
    // One served connection first, so that what stays for the daemon's life exists already.
    ASSERT_EQ(probeAsUser({"status", "4"}).size(), 1u);
    // The daemon closes that connection a moment after the client leaves; under load the moment
    // is long, so the counts are taken once they have held still for a while.
    auto descriptors = daemon->openDescriptorCount();
    auto threads = daemon->threadCount();
    // Ends once both counts have stood still for 300 ms, or after 10 seconds in any case. A change
    // restarts the wait: if a thread ends 280 ms in, the loop runs until about 580 ms.
    for (auto heldSince = std::chrono::steady_clock::now(), giveUp = heldSince + std::chrono::seconds(10);
         std::chrono::steady_clock::now() - heldSince < std::chrono::milliseconds(300) &&
         std::chrono::steady_clock::now() < giveUp;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto nowDescriptors = daemon->openDescriptorCount();
        const auto nowThreads = daemon->threadCount();
        // Compare before the old counts are overwritten below, or no change would ever be seen.
        if (nowDescriptors != descriptors || nowThreads != threads) heldSince = std::chrono::steady_clock::now();
        descriptors = nowDescriptors;
        threads = nowThreads;
    }

    // The listener keeps a few idle serving threads for the next connections, no more.
    const auto keptThreads = threads + ipc::Listener::maximumIdleThreads;
    // The second run is held to the same baseline as the first, so a leak that adds up from run to
    // run shows even if one run alone stays within the allowance.
    for (int run = 0; run < 2; ++run) {
        auto lines = probeAsUser({"stress", "32", "200"});
        // 32 times 200 requests make 6400, so a single lost reply changes the line.
        EXPECT_EQ(lines, std::vector<std::string>{"answered 6400"});
        // Polled, because the daemon may still be closing connections when the probe has already
        // exited. Descriptors must return to the baseline, while threads may exceed it by the idle
        // ones the listener keeps.
        EXPECT_TRUE(eventually([&] {
            return daemon->openDescriptorCount() <= descriptors && daemon->threadCount() <= keptThreads;
        })) << "descriptors " << descriptors << " -> " << daemon->openDescriptorCount() << ", threads " << threads
            << " -> " << daemon->threadCount();
    }
}

// Every file the install step of the daemon's component puts in place, relative to the root.
std::vector<fs::path> filesOfTheInstallComponent() {
    // A second, untouched root gives the list. The test's own root also holds what the daemon and
    // the test have put there, which the install step did not.
    TemporaryRoot reference;
    installHelperComponents(reference.path());
    std::vector<fs::path> files;
    // is_directory follows links, so without the second condition a link to a folder would be
    // taken for a folder and left out.
    for (const auto& entry : fs::recursive_directory_iterator(reference.path()))
        if (!entry.is_directory() || entry.is_symlink()) files.push_back(fs::relative(entry.path(), reference.path()));
    return files;
}

// polkit's check as a stand-in that records what it was asked and answers with `status`; the
// daemon is started again to read it.
fs::path standInPolkit(const SystemPaths& paths, std::unique_ptr<RunningDaemon>& daemon, int status) {
    const auto standIn = paths.resolve("/stand-ins/pkcheck");
    // Writes each argument on a line of its own to a file beside the script, which lets the tests
    // match neighbouring arguments as text. The exit status is the answer: 0 confirms, 1 does not.
    writeTextFile(standIn, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.asked\"\nexit " + std::to_string(status) + "\n", 0755);
    writeTextFile(paths.toolOverridesFile(), "{\"/usr/bin/pkcheck\":\"" + standIn.string() + "\"}", 0644);
    // The old daemon has to be gone before the new one starts on the same root. Assigning directly
    // would construct the new one first and have both running at once.
    daemon.reset();
    daemon = std::make_unique<RunningDaemon>(paths);
    return standIn.string() + ".asked";
}

TEST_F(DaemonTest, SelfRemovalRemovesTheInstallationAndEndsTheDaemon) {
    auto installed = InstalledHelperPaths::resolvedBy(paths);
    // The unit as `systemctl enable` leaves it.
    const auto unit = paths.resolve("/lib/systemd/system/com.ostry.velma.helper.service");
    const auto enabled = paths.resolve("/etc/systemd/system/multi-user.target.wants/com.ostry.velma.helper.service");
    fs::create_directories(enabled.parent_path());
    // The install step does not make this link, so componentFiles lacks it and the removal check
    // below names it separately.
    fs::create_symlink(unit, enabled);
    const auto componentFiles = filesOfTheInstallComponent();
    ASSERT_FALSE(componentFiles.empty());

    // Removal ends the daemon for every user: an administrator asks for it, and polkit confirms
    // that the very process that asked is theirs.
    const fs::path asked = standInPolkit(paths, daemon, 0);
    auto administrator = secondTestUser();
    ASSERT_TRUE(administrator);
    auto lines = probeAs(administrator, probe,
                         {"send", requestFile("uninstall", request(HelperOperation::uninstallHelper, {})).string()});
    ASSERT_EQ(lines.size(), 1u);
    auto response = responseOn(lines[0]);
    ASSERT_FALSE(response.failure) << response.failure->displayText();
    const auto question = readTextFile(asked);
    EXPECT_NE(question.find("--action-id\ncom.ostry.velma.administer\n--process\n"), std::string::npos) << question;
    // The process argument must end in a comma and the asking user's ID, directly followed by the
    // flag that allows a password prompt.
    EXPECT_NE(question.find("," + std::to_string(administrator->uid) + "\n--allow-user-interaction\n"), std::string::npos)
        << question;
    auto removed = decodeLimitedJSON<UninstallHelperResponse>(response.payload.value_or(Bytes{}));
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, (UninstallHelperResponse{true, true}));
    // symlink_status looks at the link itself. Plain exists would follow the enabled link to the
    // unit, find that gone, and pass although the link was still there.
    for (const auto& path : {installed.helperExecutable, installed.launchDaemon, installed.gatekeeperExecutable,
                             installed.gatekeeperResourceBundle, unit, enabled})
        EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    for (const auto& file : componentFiles) EXPECT_FALSE(fs::exists(fs::symlink_status(root.path() / file))) << file;
    EXPECT_FALSE(fs::exists(paths.toolsFolder()));

    // The daemon then unloads its job: it ends, as a stopped job does.
    EXPECT_EQ(daemon->waitForExit(std::chrono::seconds(10)), 0);
    // Unlike after an ordinary stop, the socket folder goes too, since no later start will need
    // it.
    EXPECT_FALSE(fs::exists(paths.socketPath(helperService)));
    EXPECT_FALSE(fs::exists(paths.socketFolder()));
}

// An administrator's process that polkit does not confirm (no password given, no agent, no
// polkit) gets what any process of the user gets.
TEST_F(DaemonTest, SelfRemovalAskedByAnAdministratorPolkitDoesNotConfirmIsRefusedAndChangesNothing) {
    const auto componentFiles = filesOfTheInstallComponent();
    const fs::path asked = standInPolkit(paths, daemon, 1);
    auto lines = probeAs(secondTestUser(), probe,
                         {"send", requestFile("uninstall", request(HelperOperation::uninstallHelper, {})).string()});
    ASSERT_EQ(lines.size(), 1u);
    auto response = responseOn(lines[0]);
    ASSERT_TRUE(response.failure);
    EXPECT_EQ(response.failure->message, "只有管理员可以移除 Helper。");
    // Shows that the refusal came after polkit's answer; the message alone is the same for a user
    // who is no administrator.
    EXPECT_TRUE(fs::exists(asked));
    for (const auto& file : componentFiles) EXPECT_TRUE(fs::exists(fs::symlink_status(root.path() / file))) << file;
    EXPECT_TRUE(daemon->isListening());
}

// polkit would say yes, but the user is no administrator: it is not even asked.
TEST_F(DaemonTest, SelfRemovalAskedByAUserWhoIsNoAdministratorIsRefusedAndChangesNothing) {
    const auto componentFiles = filesOfTheInstallComponent();
    ASSERT_FALSE(componentFiles.empty());
    const fs::path asked = standInPolkit(paths, daemon, 0);

    auto lines = probeAsUser({"send", requestFile("uninstall", request(HelperOperation::uninstallHelper, {})).string()});
    ASSERT_EQ(lines.size(), 1u);
    auto response = responseOn(lines[0]);
    ASSERT_TRUE(response.failure);
    EXPECT_EQ(response.failure->code, HelperErrorCode::uninstallFailed);
    EXPECT_EQ(response.failure->message, "只有管理员可以移除 Helper。");
    EXPECT_FALSE(fs::exists(asked));
    for (const auto& file : componentFiles) EXPECT_TRUE(fs::exists(fs::symlink_status(root.path() / file))) << file;

    // The daemon stays and answers another client.
    EXPECT_FALSE(daemon->waitForExit(std::chrono::seconds(1)));
    auto other = probeAs(secondTestUser(), probe, {"status", "4"});
    ASSERT_EQ(other.size(), 1u);
    EXPECT_FALSE(responseOn(other[0]).failure);
}

TEST_F(DaemonTest, StopsOnSigtermAndRemovesItsSocketsAndPidFile) {
    // Checked while the daemon runs, so that the file's absence after the stop proves a removal
    // and not that it was never written.
    EXPECT_TRUE(fs::exists(paths.jobPidFile("com.ostry.velma.helper")));
    EXPECT_EQ(daemon->stop(SIGTERM), 0);
    for (const char* service : {helperService, gatekeeperService})
        EXPECT_FALSE(fs::exists(fs::symlink_status(paths.socketPath(service))));
    EXPECT_FALSE(fs::exists(paths.jobPidFile("com.ostry.velma.helper")));
    // Still installed, its socket folder stays for the next start.
    EXPECT_TRUE(fs::exists(paths.socketFolder()));
}

// A plain TEST, because the fixture would already have started a daemon as root on its own root.
TEST(DaemonStart, RefusesToRunWithoutRoot) {
    auto user = testUser();
    ASSERT_TRUE(user) << ::velmar::testing::missingTestUser;
    TemporaryRoot root;
    installHelperComponents(root.path());
    auto daemon = root.systemPaths().resolve("/Library/PrivilegedHelperTools/VelmarHelper");
    // runuser drops to the test account, and env then hands the daemon its system root, so that it
    // cannot touch the real one.
    auto result = runCommand({"/usr/sbin/runuser", "-u", user->name, "--", "/usr/bin/env",
                              "VELMAR_SYSTEM_ROOT=" + root.path().string(), daemon.string()});
    EXPECT_EQ(result.status, 1);
    // Without a socket folder, the daemon must have given up before it set up its services.
    EXPECT_FALSE(fs::exists(root.systemPaths().socketFolder()));
}

}  // namespace
}  // namespace velmar::testing
