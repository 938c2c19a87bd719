// A request torn down while its connection is open (the transport going away with the
// application): the closing stream reports nothing to the half-destroyed exchange.
#include <gtest/gtest.h>

#include <QLocalServer>
#include <QLocalSocket>

#include "app/helperclient/HelperExchange.h"
#include "app/helperclient/LocalHelperSocket.h"
#include "tests/app/helperclient/HelperClientTestSupport.h"
#include "tests/support/TestSupport.h"

namespace velmar::app::testing {
namespace {

using namespace std::chrono_literals;

// A connected stream that, like a real one, reports its end as it is destroyed.
class EndReportingSocket final : public HelperSocket {
public:
    ~EndReportingSocket() override { emit lost(HelperConnectionError::connectionInterrupted); }
    void connectToDaemon() override { emit connected(); }
    bool write(const QByteArray&) override { return true; }
    QByteArray readAvailable() override { return {}; }
    void close() override {}
};

TEST(SocketTeardown, AnExchangeDestroyedMidRequestDoesNotEnd) {
    auto exchange = std::make_unique<HelperExchange>(std::make_unique<EndReportingSocket>(), bytesOf("{}"),
                                                     HelperProgressHandler{}, 10s);
    int ends = 0;
    QObject::connect(exchange.get(), &HelperExchange::finished, [&] { ++ends; });
    exchange->start();
    ASSERT_FALSE(exchange->isFinished());
    exchange.reset();
    EXPECT_EQ(ends, 0);
}

TEST(SocketTeardown, ALocalSocketDestroyedWhileConnectedReportsNoEnd) {
    velmar::testing::TemporaryFolder folder;
    const QString path = QString::fromStdString((folder.path() / "service").string());
    QLocalServer server;
    ASSERT_TRUE(server.listen(path)) << server.errorString().toStdString();
    std::unique_ptr<QLocalSocket> accepted;
    QObject::connect(&server, &QLocalServer::newConnection, [&] { accepted.reset(server.nextPendingConnection()); });

    auto socket = std::make_unique<LocalHelperSocket>(path);
    bool connected = false;
    int ends = 0;
    QObject::connect(socket.get(), &HelperSocket::connected, [&] { connected = true; });
    QObject::connect(socket.get(), &HelperSocket::lost, [&] { ++ends; });
    socket->connectToDaemon();
    ASSERT_TRUE(eventually([&] { return connected && accepted; }));
    socket.reset();
    EXPECT_EQ(ends, 0);
}

}  // namespace
}  // namespace velmar::app::testing
