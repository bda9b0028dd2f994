#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <functional>

// An HTTP server on the loopback address for tests: each path is served as
// its handler says (a plain body, or anything written to the socket), other
// paths get 404, and the requests are kept.
class THttpTestServer : public QObject
{
public:
    using THandler = std::function<void(QTcpSocket* Socket)>;

    THttpTestServer()
    {
        FServer.listen(QHostAddress::LocalHost);
        connect(&FServer, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = FServer.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { Answer(socket); });
        });
    }

    QUrl Url(const QByteArray& Path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(FServer.serverPort()) +
                    QString::fromLatin1(Path));
    }

    void Handle(const QByteArray& Path, THandler Handler) { FHandlers.insert(Path, Handler); }
    void Serve(const QByteArray& Path, const QByteArray& Body, const QByteArray& ContentType = {})
    {
        Handle(Path, [Body, ContentType](QTcpSocket* Socket) {
            Socket->write(Response("200 OK", Body, ContentType));
        });
    }
    // A path that is asked for and never answered.
    void Hold(const QByteArray& Path)
    {
        Handle(Path, [](QTcpSocket*) {});
    }
    int Requests(const QByteArray& Path) const { return FRequests.value(Path); }
    // Every request line, in order ("GET /page HTTP/1.1").
    QByteArrayList RequestLines() const { return FRequestLines; }

    static QByteArray Response(const QByteArray& Status, const QByteArray& Body,
                               const QByteArray& ContentType = {})
    {
        const QByteArray type =
            ContentType.isEmpty() ? QByteArray() : "Content-Type: " + ContentType + "\r\n";
        return "HTTP/1.1 " + Status + "\r\n" + type +
               "Content-Length: " + QByteArray::number(Body.size()) +
               "\r\nConnection: close\r\n\r\n" + Body;
    }

private:
    // Answered once the request's head has come whole.
    void Answer(QTcpSocket* Socket)
    {
        QByteArray& head = FPending[Socket];
        head += Socket->readAll();
        if (!head.contains("\r\n\r\n"))
            return;
        const QByteArray line = head.left(head.indexOf("\r\n"));
        FPending.remove(Socket);
        FRequestLines << line;
        const QByteArray path = line.split(' ').value(1);
        ++FRequests[path];
        if (const auto handler = FHandlers.constFind(path); handler != FHandlers.cend())
            (*handler)(Socket);
        else
            Socket->write(Response("404 Not Found", {}));
    }

    QTcpServer FServer;
    QHash<QByteArray, THandler> FHandlers;
    QHash<QByteArray, int> FRequests;
    QByteArrayList FRequestLines;
    QHash<QTcpSocket*, QByteArray> FPending;
};
