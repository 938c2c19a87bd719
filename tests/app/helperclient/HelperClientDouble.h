#pragma once

#include <functional>
#include <map>
#include <memory>

#include <qcoro/qcorotask.h>

#include "app/helperclient/HelperClient.h"

namespace velmar::app::testing {

// A daemon client whose operations are scripted by type. A scripted operation's request is
// decoded, handed to its script with the call's options, and the script's reply is encoded
// back, so every answer passes the typed call's coding as a daemon's does. Only scripted
// operations are offered; a call of any other is refused (see `refusal`).
class HelperClientDouble : public HelperClient {
public:
    template <HelperOperation operation>
    using Script = std::function<HelperReply<operation>(HelperRequest<operation>, HelperCallOptions)>;

    // Answers `operation` through `handler` from now on; a call already running keeps its own.
    template <HelperOperation operation>
    void script(Script<operation> handler) {
        scripts_[operation] = [handler = std::move(handler)](Bytes request, HelperCallOptions options) {
            return run<operation>(handler, std::move(request), std::move(options));
        };
    }
    // Answers `operation` with `reply` every time.
    template <HelperOperation operation>
    void answer(HelperResult<protocol::ResponseOf<operation>> reply) {
        script<operation>([reply](HelperRequest<operation>, HelperCallOptions) -> HelperReply<operation> {
            co_return reply;
        });
    }
    void unscript(HelperOperation operation) { scripts_.erase(operation); }
    void unscriptAll() { scripts_.clear(); }

    // A client that answers only its status, through `status`: a daemon as the store's
    // readiness sees it when nothing but the status check is to run.
    static std::shared_ptr<HelperClientDouble> answeringStatus(std::function<HelperReply<HelperOperation::status>()> status) {
        auto client = std::make_shared<HelperClientDouble>();
        client->script<HelperOperation::status>([status = std::move(status)](auto, auto) { return status(); });
        return client;
    }

    // The daemon's protocol version as the client knows it.
    std::int64_t spokenVersion = protocol::newestProtocolVersion;

    std::int64_t protocolVersion() const override { return spokenVersion; }
    bool offers(HelperOperation operation) const override { return scripts_.contains(operation); }

    QCoro::Task<HelperResult<Bytes>> exchange(HelperCall call) override {
        auto found = scripts_.find(call.operation);
        if (found == scripts_.end()) {
            auto refusing = refusal(call.operation);
            co_return unexpected(co_await std::move(refusing));
        }
        auto running = found->second(std::move(call.request), std::move(call.options));
        co_return co_await std::move(running);
    }

protected:
    static Unexpected<HelperClientError> refused() { return unexpected(HelperClientError(Error{"not scripted"})); }
    // What a call of an unscripted operation gets; a double may record or delay it.
    virtual QCoro::Task<HelperClientError> refusal(HelperOperation) { co_return refused().error; }

private:
    template <HelperOperation operation>
    static QCoro::Task<HelperResult<Bytes>> run(Script<operation> script, Bytes request, HelperCallOptions options) {
        auto decoded = protocol::decodeLimitedJSON<HelperRequest<operation>>(request);
        if (!decoded) co_return unexpected(HelperClientError(std::move(decoded).error()));
        auto answering = script(std::move(decoded).value(), std::move(options));
        auto reply = co_await std::move(answering);
        if (!reply) co_return unexpected(std::move(reply).error());
        auto encoded = protocol::encodeLimitedJSON(*reply);
        if (!encoded) co_return unexpected(clientErrorOf(std::move(encoded).error()));
        co_return std::move(encoded).value();
    }

    std::map<HelperOperation, std::function<QCoro::Task<HelperResult<Bytes>>(Bytes, HelperCallOptions)>> scripts_;
};

}  // namespace velmar::app::testing
