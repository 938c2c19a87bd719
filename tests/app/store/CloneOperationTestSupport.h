#pragma once

// A scripted daemon client and a store holding one clone, for the store's edits,
// restorations and content upgrades.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <qcoro/qcorotimer.h>

#include "tests/app/helperclient/HelperClientDouble.h"
#include "tests/app/store/StoreTestSupport.h"

namespace velmar::app::testing {

using protocol::HelperErrorCode;
using protocol::HelperFailure;

inline HelperClientError daemonFailure(HelperErrorCode code) { return HelperFailure{code, "refused", {}, {}}; }

// Answers each request from its script and records what it was asked. The operation
// requests (edit, restoration, upgrade) first send `progress` through their handler, run
// `whileRunning` while they wait (the store's other work may run then), and then answer.
class ScriptedHelperClient final : public HelperClientDouble {
public:
    HelperResult<protocol::HelperStatusResponse> statusReply = capableHelperStatus(7);
    // Taken one by one; when none is left the request fails.
    std::deque<HelperResult<protocol::InventoryResponse>> inventoryReplies;
    HelperResult<protocol::TerminateCloneResponse> terminateReply = protocol::TerminateCloneResponse{};
    std::function<HelperResult<protocol::EditCloneResponse>(const protocol::EditCloneRequest&, Uuid)> onEdit;
    std::function<HelperResult<protocol::RestoreCloneResponse>(const protocol::RestoreCloneRequest&, Uuid)> onRestore;
    std::function<HelperResult<protocol::UpgradeCloneContentResponse>(const protocol::UpgradeCloneContentRequest&, Uuid)>
        onUpgrade;
    // Updates sent before the answer; an update with a nil operation identifier is sent
    // with the request's own.
    std::vector<protocol::HelperProgressUpdate> progress;
    std::function<void(const Uuid& operationID)> whileRunning;

    std::vector<std::string> calls;
    std::vector<Uuid> operationIDs;  // of the operation requests, in order

    // Scripts the operations above. A store started before sees only what was scripted then.
    void answerOperations() {
        script<HelperOperation::status>([this](auto, auto) -> HelperReply<HelperOperation::status> {
            calls.push_back("status");
            // A copy: returning the member itself would move it away after the first call.
            auto reply = statusReply;
            co_return reply;
        });
        script<HelperOperation::inventory>([this](auto, auto) -> HelperReply<HelperOperation::inventory> {
            calls.push_back("inventory");
            if (inventoryReplies.empty())
                co_return unexpected(HelperClientError(HelperConnectionError::connectionInvalidated));
            auto reply = inventoryReplies.front();
            inventoryReplies.pop_front();
            co_return reply;
        });
        script<HelperOperation::terminateClone>([this](auto, auto) -> HelperReply<HelperOperation::terminateClone> {
            calls.push_back("terminateClone");
            auto reply = terminateReply;
            co_return reply;
        });
        script<HelperOperation::editClone>([this](auto request, HelperCallOptions options) {
            return runOperation<HelperOperation::editClone>("editClone", std::move(request), std::move(options), onEdit);
        });
        script<HelperOperation::restoreClone>([this](auto request, HelperCallOptions options) {
            return runOperation<HelperOperation::restoreClone>("restoreClone", std::move(request), std::move(options),
                                                            onRestore);
        });
        script<HelperOperation::upgradeCloneContent>([this](auto request, HelperCallOptions options) {
            return runOperation<HelperOperation::upgradeCloneContent>("upgradeCloneContent", std::move(request),
                                                                   std::move(options), onUpgrade);
        });
    }

private:
    static Unexpected<HelperClientError> invalidated() {
        return unexpected(HelperClientError(HelperConnectionError::connectionInvalidated));
    }

    // An operation request: progress, the wait, then the answer.
    template <HelperOperation operation, class Answer>
    HelperReply<operation> runOperation(std::string name, HelperRequest<operation> request, HelperCallOptions options,
                                     const Answer& answer) {
        co_await running(std::move(name), *options.operationID, options.progress);
        if (!answer) co_return invalidated();
        co_return answer(request, *options.operationID);
    }

    QCoro::Task<> running(std::string name, Uuid operationID, HelperProgressHandler handler) {
        calls.push_back(std::move(name));
        operationIDs.push_back(operationID);
        for (auto update : progress) {
            if (update.operationID == Uuid{}) update.operationID = operationID;
            handler(update);
        }
        // The queued publications run here, as they would while a real request waits.
        auto pause = QCoro::sleepFor(std::chrono::milliseconds(1));
        co_await std::move(pause);
        if (whileRunning) whileRunning(operationID);
    }
};

// The task's result, running the main thread's events meanwhile for 30 seconds at most.
template <class T>
T finished(QCoro::Task<T> task) {
    std::optional<T> result;
    auto awaiting = [](QCoro::Task<T> inner, std::optional<T>& into) -> QCoro::Task<> { into = co_await std::move(inner); };
    auto running = awaiting(std::move(task), result);
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !result && std::chrono::steady_clock::now() < deadline;)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!result) throw std::runtime_error("the operation did not end");
    return std::move(*result);
}

// Runs what is queued on the main thread (late progress publications, say).
inline void drainEvents() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// A store over a state file holding one ready clone of "Sample" 1.2.10 (the clone at
// 1.2.9), an entry for the clone and one for the application, and a daemon client scripted
// by the test.
class CloneOperationFixture : public ::testing::Test, public StoreFixture {
protected:
    static constexpr std::int64_t build = 7;

    PersistedApplicationRecord sample = applicationRecord("Sample", "com.example.sample");
    PersistedCloneRecord clone = [this] {
        auto record = cloneRecord(sample, "Work");
        record.bundleIdentifier = "com.ostry.velma.clone." + record.shortID;
        record.sourceApplicationName = "Sample";
        record.version = "1.2.9";
        record.applicationPath = "/home/someone/Library/Application Support/Velmar/Clones/c" + record.shortID +
                                 "/Clone.app";
        return record;
    }();
    PersistedWorkspaceEntryRecord cloneEntry{Uuid::random(), {PersistedWorkspaceEntryPayload::Clone{clone.id}}, {}, {}, {}};
    PersistedWorkspaceEntryRecord applicationEntry = applicationEntryRecord(sample.id);
    std::shared_ptr<ScriptedHelperClient> client = std::make_shared<ScriptedHelperClient>();
    std::filesystem::path icons = std::filesystem::path(folder.path().toStdString()) / "CloneIcons";
    std::unique_ptr<VelmarStore> store;

    void SetUp() override {
        sample.version = "1.2.10";
        moreServices = [this](StoreServices& services) {
            services.requiredHelperBuild = build;
            services.helperClient = client;
            services.cloneIconsFolder = icons;
        };
    }

    // Writes the state with the clone as `shape` leaves it and starts the store on it.
    void start(const std::function<void(PersistedCloneRecord&)>& shape = {}) {
        if (shape) shape(clone);
        PersistedStateV5 state;
        state.applications = {sample};
        state.clones = {clone};
        state.workspaces = {{Uuid::random(), "Main", WorkspaceAccent::indigo, {applicationEntry, cloneEntry}}};
        writeState(state);
        // The store starts on the daemon's status alone; then the scripted daemon answers.
        client->unscriptAll();
        client->answer<HelperOperation::status>(capableHelperStatus(build));
        store = makeStore();
        client->answerOperations();
        store->setAppLanguage(AppLanguage::english);
        ASSERT_TRUE(store->helper().helperStatus().isInstalled());
    }

    const CloneProfile& published() const {
        return *std::ranges::find(store->clones().clones(), clone.id, &CloneProfile::id);
    }
    PersistedCloneRecord saved() const {
        auto state = savedState();
        return *std::ranges::find(state.clones, clone.id, &PersistedCloneRecord::id);
    }
    std::string text(TextKey key, const TextArguments& arguments = {}) const {
        return shippedLocalization().text(key, AppLanguage::english, arguments);
    }

    // The daemon's record of the clone as the inventory lists it.
    protocol::HelperCloneManifest manifest() const {
        protocol::HelperCloneManifest listed;
        listed.cloneID = clone.id;
        listed.shortID = clone.shortID;
        listed.sourceBundleIdentifier = sample.bundleIdentifier;
        listed.cloneBundleIdentifier = clone.bundleIdentifier;
        listed.displayName = clone.name;
        listed.applicationPath = *clone.applicationPath;
        listed.launchGatekeeperVersion = 9;
        listed.sourceVersion = clone.version;
        return listed;
    }
    static protocol::InventoryResponse listing(std::vector<protocol::HelperCloneManifest> clones,
                                               std::vector<Uuid> incomplete = {}) {
        return {std::move(clones), std::move(incomplete)};
    }
};

inline std::optional<HelperErrorCode> failureCode(const CloneOperationError& error) {
    const auto* failure = helperFailureOf(error);
    return failure ? std::optional(failure->code) : std::nullopt;
}

}  // namespace velmar::app::testing
