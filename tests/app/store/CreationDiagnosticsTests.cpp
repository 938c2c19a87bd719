// The failure context a clone creation sends with its failed event, and the daemon's last
// progress stage recorded from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/store/CloneCreationDiagnostics.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {
namespace {

// Checks the failure context built from a creation's stage, its error and the last progress the
// daemon reported. The parameterized test sets these three by hand for each row and compares the
// resulting code, stage, stage source and last observed stage. The last test writes progress on
// one thread while the other builds contexts, because both share the progress snapshot.
protocol::HelperFailure daemonFailure(std::optional<protocol::FailureDiagnostic> diagnostic) {
    return {protocol::HelperErrorCode::signingFailed, "signing failed", std::nullopt, std::move(diagnostic)};
}

struct ContextCase {
    const char* name;
    std::string stage;
    CloneCreationError error;
    std::optional<protocol::HelperProgressStage> progress;
    std::string code;
    // None when the daemon's failure carries no diagnostic; the creation's own "helper-request" is
    // not put in its place.
    std::optional<std::string> failureStage;
    std::optional<std::string> stageSource;
    std::optional<std::string> lastObservedStage;
};

class CreationFailureContext : public ::testing::TestWithParam<ContextCase> {};

TEST_P(CreationFailureContext, DescribesTheFailureWhereTheCreationStood) {
    const auto& param = GetParam();
    auto diagnostics = CloneCreationDiagnostics::start(11);
    diagnostics->stage = param.stage;
    // Rows without progress leave the snapshot untouched, which must come out as no last observed
    // stage.
    if (param.progress) diagnostics->progress->record(*param.progress);
    auto context = diagnostics->failureContext(param.error);
    // Stops the test here, since the lines below dereference the failure.
    ASSERT_TRUE(context.failure);
    EXPECT_EQ(context.failure->code, param.code);
    EXPECT_EQ(context.failure->stage, param.failureStage);
    EXPECT_EQ(context.failure->stageSource, param.stageSource);
    EXPECT_EQ(context.lastObservedStage, param.lastObservedStage);
    EXPECT_EQ(context.attemptID, diagnostics->context.attemptID);
    EXPECT_EQ(context.requiredHelperBuild, 11);
    // The object itself is not changed.
    EXPECT_FALSE(diagnostics->context.failure);
}

// A diagnostic as the daemon would send it; its stage and source must reach the context unchanged.
protocol::FailureDiagnostic ownDiagnostic() {
    protocol::FailureDiagnostic diagnostic{"signing-failed"};
    diagnostic.stage = "signing";
    diagnostic.stageSource = "helper";
    return diagnostic;
}

// The source tells who named the stage: daemonFailureWithDiagnostic passes on "signing" from
// "helper", while savingFails takes "saving" from the creation's stage and marks it
// "app-boundary".
INSTANTIATE_TEST_SUITE_P(
    Failures, CreationFailureContext,
    ::testing::Values(
        // A daemon that is not there: nothing was ever observed.
        ContextCase{"notInstalledBeforeProgress", "helper-request", HelperClientError{HelperConnectionError::notInstalled},
                    std::nullopt, "helper-missing", "connection", "app-boundary", std::nullopt},
        // A daemon failure without its own diagnostic does not know where the daemon was.
        ContextCase{"daemonFailureWithoutDiagnostic", "helper-request", HelperClientError{daemonFailure(std::nullopt)},
                    protocol::HelperProgressStage::copying, "signing-failed", std::nullopt, std::nullopt, "copying"},
        ContextCase{"daemonFailureWithDiagnostic", "helper-request", HelperClientError{daemonFailure(ownDiagnostic())},
                    protocol::HelperProgressStage::signing, "signing-failed", "signing", "helper", "signing"},
        ContextCase{"savingFails", "saving", CloneCreationError{StorePersistenceError::saveFailed}, std::nullopt,
                    "persistence-failed", "saving", "app-boundary", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CreationProgressSnapshot, AStageRecordedOnAnotherThreadIsReadWholeOrNotAtAll) {
    auto diagnostics = CloneCreationDiagnostics::start(std::nullopt);
    std::atomic<bool> stop = false;
    std::thread progress([&] {
        // Alternates between two values, so a reader that mixed two writes or saw a half-written
        // one would produce some other stage.
        for (int index = 0; !stop; ++index)
            diagnostics->progress->record(index % 2 ? protocol::HelperProgressStage::copying
                                                    : protocol::HelperProgressStage::registering);
    });
    for (int read = 0; read < 20'000; ++read) {
        // A read may come before the writer's first record, so an empty stage is accepted as well.
        auto stage = diagnostics->failureContext(HelperClientError{HelperConnectionError::connectionInterrupted})
                         .lastObservedStage;
        ASSERT_TRUE(!stage || *stage == "copying" || *stage == "registering") << *stage;
    }
    // The writer loops until it sees this flag, so it must be set before join(), which would
    // otherwise never return.
    stop = true;
    progress.join();
}

}  // namespace
}  // namespace velmar::app
