#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "app/helperclient/HelperClient.h"

namespace velmar::app {

inline constexpr char responseMismatchMessage[] = "Helper 返回了不匹配的请求标识。";
inline constexpr char responseMissingMessage[] = "Helper 未返回结果。";
inline constexpr char protocolVersionMismatchMessage[] = "Helper 协议版本不兼容。";
inline constexpr char noProtocolVersionMessage[] = "没有可用的 Helper 协议版本。";

// The helper client of the application: every call becomes one request envelope, goes
// through the transport, and only a reply that answers exactly that envelope is accepted.
// The status call also settles the protocol version: it asks at the newest version and steps
// down while the daemon refuses it as incompatible. Lives on the main thread; several calls
// may wait at once.
class DefaultHelperClient final : public HelperClient {
public:
    using OperationIDProvider = std::function<Uuid()>;

    // The transport must outlive the client.
    explicit DefaultHelperClient(HelperTransport& transport, OperationIDProvider operationIDProvider = &Uuid::random);

    // The version of every request: the newest until a status request succeeds at a version,
    // then that version.
    std::int64_t negotiatedProtocolVersion() const { return negotiatedProtocolVersion_; }
    std::int64_t protocolVersion() const override { return negotiatedProtocolVersion_; }

    QCoro::Task<HelperResult<Bytes>> exchange(HelperCall call) override;

    // The reply's payload when the reply answers the request: same version, same request
    // identifier, no failure, a payload; otherwise the failure of the first check that fails.
    static HelperResult<Bytes> validateResponse(const protocol::HelperResponseEnvelope& reply,
                                                const protocol::HelperRequestEnvelope& request);

private:
    // The status at the newest version the daemon accepts, which later requests then use.
    QCoro::Task<HelperResult<Bytes>> negotiateStatus(HelperCall call);
    // Envelope, transport and reply checks around an encoded request message.
    QCoro::Task<HelperResult<Bytes>> send(HelperCall call, std::int64_t protocolVersion);

    HelperTransport& transport_;
    OperationIDProvider operationIDProvider_;
    std::int64_t negotiatedProtocolVersion_ = protocol::newestProtocolVersion;
};

}  // namespace velmar::app
