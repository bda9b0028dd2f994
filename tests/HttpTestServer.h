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
// paths get 404, and the requests for each path are counted.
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
    void Serve(const QByteArray& Path, const QByteArray& Body)
    {
        Handle(Path, [Body](QTcpSocket* Socket) { Socket->write(Response("200 OK", Body)); });
    }
    // A path that is asked for and never answered.
    void Hold(const QByteArray& Path)
    {
        Handle(Path, [](QTcpSocket*) {});
    }
    int Requests(const QByteArray& Path) const { return FRequests.value(Path); }

    static QByteArray Response(const QByteArray& Status, const QByteArray& Body)
    {
        return "HTTP/1.1 " + Status + "\r\nContent-Length: " + QByteArray::number(Body.size()) +
               "\r\nConnection: close\r\n\r\n" + Body;
    }

private:
    void Answer(QTcpSocket* Socket)
    {
        const QByteArray path = Socket->readAll().split(' ').value(1);
        ++FRequests[path];
        if (const auto handler = FHandlers.constFind(path); handler != FHandlers.cend())
            (*handler)(Socket);
        else
            Socket->write(Response("404 Not Found", {}));
    }

    QTcpServer FServer;
    QHash<QByteArray, THandler> FHandlers;
    QHash<QByteArray, int> FRequests;
};
