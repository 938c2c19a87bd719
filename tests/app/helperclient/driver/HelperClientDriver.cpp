// Drives the application's helper client against the daemon of the system root named by
// VELMAR_SYSTEM_ROOT, for the tests that need a signed client running as an ordinary user:
//
//   driver status          the status, with the protocol version negotiated
//   driver create FILE     the clone creation whose request message is in FILE
//
// Prints "sent OPERATION VERSION REQUEST-ID OPERATION-ID" for every envelope sent, then
// "progress JSON" for every update, and at the end "reply JSON" with the reply message or
// "error TEXT", and "negotiated VERSION".

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <QCoreApplication>
#include <qcoro/qcorotask.h>

#include "app/helperclient/DefaultHelperClient.h"
#include "app/helperclient/SocketHelperTransport.h"
#include "platform/ipc/ApplicationGroup.h"

namespace {

using namespace velmar;
using namespace velmar::app;

void printLine(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Passes every envelope on, after printing it.
class PrintingTransport final : public HelperTransport {
public:
    explicit PrintingTransport(HelperTransport& inner) : inner_(inner) {}

    QCoro::Task<HelperResult<protocol::HelperResponseEnvelope>> send(protocol::HelperRequestEnvelope envelope,
                                                                     HelperProgressHandler progress,
                                                                     CancellationToken cancellation,
                                                                     std::chrono::milliseconds waitAfterDeadline) override {
        printLine("sent " + std::string(protocol::wireName(envelope.operation)) + " " +
                  std::to_string(envelope.protocolVersion) + " " + envelope.requestID.text() + " " +
                  envelope.operationID.text());
        auto sending =
            inner_.send(std::move(envelope), std::move(progress), std::move(cancellation), waitAfterDeadline);
        co_return co_await std::move(sending);
    }

private:
    HelperTransport& inner_;
};

template <class Message>
void printOutcome(const HelperResult<Message>& result) {
    if (result) {
        printLine("reply " + textOf(*protocol::encodeLimitedJSON(*result)));
    } else {
        printLine("error " + describe(result.error()));
    }
}

QCoro::Task<int> drive(DefaultHelperClient& client, std::string command, std::string file) {
    if (command == "status") {
        auto status = client.call<HelperOperation::status>({});
        printOutcome(co_await std::move(status));
    } else if (command == "create") {
        std::ifstream input(file, std::ios::binary);
        auto request = protocol::decodeLimitedJSON<protocol::CreateCloneRequest>(
            Bytes(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()));
        if (!request) co_return 2;
        auto created = client.call<HelperOperation::createClone>(*request, {.progress = [](const protocol::HelperProgressUpdate& update) {
            printLine("progress " + textOf(*protocol::encodeLimitedJSON(update)));
        }});
        printOutcome(co_await std::move(created));
    } else {
        co_return 2;
    }
    printLine("negotiated " + std::to_string(client.negotiatedProtocolVersion()));
    co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // As the application starts: its group only on its connections to the daemon.
    velmar::ipc::setAsideStartGroup({SystemPaths::fromEnvironment().socketPath(helperServiceName)});
    QCoreApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: driver status | create FILE\n");
        return 2;
    }
    auto transport = SocketHelperTransport::forSystem(SystemPaths::fromEnvironment());
    PrintingTransport printing(*transport);
    DefaultHelperClient client(printing);
    return QCoro::waitFor(drive(client, argv[1], argc > 2 ? argv[2] : ""));
}
