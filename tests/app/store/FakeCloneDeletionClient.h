#pragma once

// A daemon client for the store's deletion tests: it records the requests it gets and answers
// inspection, termination, execution and removal as the test sets them; every answer can be
// held back until the test opens a gate. Other requests fail.
#include <coroutine>
#include <functional>
#include <string>
#include <vector>

#include "tests/app/helperclient/HelperClientDouble.h"

namespace velmar::app::testing {

// Holds the coroutines that wait on it until it is opened.
class Gate {
public:
    // A gate starts open; once closed, later waiters wait for open().
    void close() { opened_ = false; }
    void open() {
        opened_ = true;
        for (auto waiter : std::exchange(waiters_, {})) waiter.resume();
    }
    // To be awaited; it refers to the gate, which the coroutine machinery would otherwise copy.
    auto passage() {
        struct Awaiter {
            Gate& gate;
            bool await_ready() const noexcept { return gate.opened_; }
            void await_suspend(std::coroutine_handle<> waiter) { gate.waiters_.push_back(waiter); }
            void await_resume() const noexcept {}
        };
        return Awaiter{*this};
    }

private:
    bool opened_ = true;
    std::vector<std::coroutine_handle<>> waiters_;
};

class FakeCloneDeletionClient final : public HelperClientDouble {
public:
    template <HelperOperation operation>
    using Answer = std::function<HelperResult<protocol::ResponseOf<operation>>(const HelperRequest<operation>&)>;

    Answer<HelperOperation::inspectCloneDeletion> inspectAnswer;
    Answer<HelperOperation::executeCloneDeletion> executeAnswer;
    Answer<HelperOperation::deleteClone> deleteAnswer = [](const auto&) {
        return HelperResult<protocol::DeleteCloneResponse>(protocol::DeleteCloneResponse{true, {}});
    };
    Answer<HelperOperation::terminateClone> terminateAnswer = [](const auto&) {
        return HelperResult<protocol::TerminateCloneResponse>(protocol::TerminateCloneResponse{});
    };
    // Runs when a request arrives, before its answer is made.
    std::function<void(const std::string& call)> onRequest;
    Gate gate;  // every answer waits for it
    std::vector<std::string> calls;  // "inspect ID", "execute PLAN", "delete ID MODE", "terminate ID"

    FakeCloneDeletionClient() {
        script<HelperOperation::inspectCloneDeletion>([this](auto request, auto) {
            return respond<HelperOperation::inspectCloneDeletion>("inspect " + request.cloneID.text(), inspectAnswer,
                                                                 request);
        });
        script<HelperOperation::executeCloneDeletion>([this](auto request, auto) {
            return respond<HelperOperation::executeCloneDeletion>("execute " + request.planID.text(), executeAnswer,
                                                                 request);
        });
        script<HelperOperation::deleteClone>([this](auto request, auto) {
            auto call = "delete " + request.cloneID.text() + " " + std::string(protocol::wireName(request.mode));
            return respond<HelperOperation::deleteClone>(call, deleteAnswer, request);
        });
        script<HelperOperation::terminateClone>([this](auto request, auto) {
            return respond<HelperOperation::terminateClone>("terminate " + request.cloneID.text(), terminateAnswer,
                                                           request);
        });
    }

private:
    template <HelperOperation operation>
    QCoro::Task<HelperResult<protocol::ResponseOf<operation>>> respond(std::string call, const Answer<operation>& scripted,
                                                                      HelperRequest<operation> request) {
        calls.push_back(call);
        if (onRequest) onRequest(call);
        co_await gate.passage();
        if (!scripted) co_return refused();
        co_return scripted(request);
    }
};

}  // namespace velmar::app::testing
