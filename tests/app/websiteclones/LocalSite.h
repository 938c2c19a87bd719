/*
 * Speaks just enough HTTP/1.1 over a QTcpServer to feed a browser in a test. Incoming bytes gather
 * per socket until the header block is complete; the request is then recorded and answered by the
 * handler, else by the route table, else with a 404. Each connection carries one request, since
 * the answers announce that they close it. Everything runs in the event loop of the thread that
 * made the object, so a test has to wait with a spinning loop (QTest::qWaitFor, qWait), not a
 * blocking sleep, or no page is ever served.
 */
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmar::app::testing {

// A small web site on 127.0.0.1 (or another local address) for the browser engine: each path
// answers with a response the test sets, or that a handler makes; every request is recorded
// with its headers.
class LocalSite final : public QObject {
public:
    struct Response {
        int status = 200;
        QByteArray contentType = "text/html; charset=utf-8";
        QByteArray body{};
        QList<QPair<QByteArray, QByteArray>> headers{};
        // When false, no Content-Length is sent and the body ends where the connection closes.
        bool declaresLength = true;
        bool stalls = false;  // never answers
        int dripMilliseconds = 0;  // the body one byte at a time, this far apart
    };
    struct Request {
        QByteArray path;
        QByteArray query;
        QMap<QByteArray, QByteArray> headers;  // names in lower case
    };
    // Answers before the routes do; none: the routes answer.
    std::function<std::optional<Response>(const Request&)> handler;

    explicit LocalSite(const QHostAddress& address = QHostAddress::LocalHost) {
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so the queue is emptied each
            // time.
            while (auto* socket = server_.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // No port is given, so the system picks a free one; url() reads it back.
        server_.listen(address);
    }

    void route(const QByteArray& path, Response response) { routes_[path] = std::move(response); }
    void page(const QByteArray& path, const QByteArray& html) { route(path, {200, "text/html; charset=utf-8", html, {}}); }
    QUrl url(const QString& path) const {
        return QUrl(QStringLiteral("http://%1:%2%3").arg(server_.serverAddress().toString()).arg(server_.serverPort()).arg(path));
    }
    const std::vector<Request>& requests() const { return requests_; }
    // The last request of a path, if any.
    const Request* lastRequest(const QByteArray& path) const {
        // Searched from the newest. The pointer leads into the vector, so a later request can
        // invalidate it.
        for (auto it = requests_.rbegin(); it != requests_.rend(); ++it)
            if (it->path == path) return &*it;
        return nullptr;
    }

private:
    void serve(QTcpSocket* socket) {
        auto& buffer = pending_[socket];
        buffer += socket->readAll();
        auto end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        auto lines = buffer.left(end).split('\n');
        // Only after the lines are copied out: buffer refers to the entry removed here.
        pending_.remove(socket);
        Request request;
        auto target = lines.value(0).split(' ').value(1);
        // "GET /popup?3 HTTP/1.1" gives the path "/popup" and the query "3"; value() turns a
        // missing part into an empty one.
        request.path = target.split('?').value(0);
        request.query = target.split('?').value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            auto colon = lines[i].indexOf(':');
            if (colon > 0) request.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
        }
        // Recorded before an answer is chosen, so stalled and unknown paths count too.
        requests_.push_back(request);
        std::optional<Response> handled = handler ? handler(request) : std::nullopt;
        auto found = routes_.find(request.path);
        Response response = handled              ? *handled
                            : found != routes_.end() ? *found
                                                     : Response{404, "text/plain", "missing", {}};
        // The socket stays open and silent, which keeps the page loading.
        if (response.stalls) return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " X\r\nContent-Type: " +
                          response.contentType + "\r\nConnection: close\r\nCache-Control: no-store\r\n";
        if (response.declaresLength) head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
        if (response.dripMilliseconds > 0) return drip(socket, head + "\r\n", response);
        socket->write(head + "\r\n" + response.body);
        socket->disconnectFromHost();
    }

    void drip(QTcpSocket* socket, const QByteArray& head, const Response& response) {
        socket->write(head);
        // A child of the socket, so it goes when the socket does.
        auto* timer = new QTimer(socket);
        auto sent = std::make_shared<qsizetype>(0);
        connect(timer, &QTimer::timeout, socket, [socket, timer, sent, body = response.body] {
            // The close takes a tick of its own: "abc" at 10 ms is written at 10, 20 and 30 and
            // closed at 40.
            if (*sent >= body.size()) {
                timer->stop();
                socket->disconnectFromHost();
                return;
            }
            socket->write(body.mid((*sent)++, 1));
        });
        timer->start(response.dripMilliseconds);
    }

    QTcpServer server_;
    QMap<QByteArray, Response> routes_;
    QMap<QTcpSocket*, QByteArray> pending_;
    std::vector<Request> requests_;
};

}  // namespace velmar::app::testing
