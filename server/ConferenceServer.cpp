#include "ConferenceServer.h"

#include "Console.h"

#include <QSslConfiguration>
#include <QSslSocket>

namespace {

// A client that connects and never completes the handshake is dropped.
constexpr int HandshakeTimeoutMs = 10000;

QString EndpointText(const QHostAddress& Address, quint16 Port)
{
    const QString host = Address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(Address.toString())
                             : Address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(Port);
}

QString PeerText(const QAbstractSocket* Socket)
{
    return EndpointText(Socket->peerAddress(), Socket->peerPort());
}

} // namespace

TConferenceServer::TConferenceServer(const TServerIdentity& Identity)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(Identity.Certificate);
    configuration.setPrivateKey(Identity.Key);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone); // clients log in with passwords
    FServer.setSslConfiguration(configuration);
    FServer.setHandshakeTimeout(HandshakeTimeoutMs);

    connect(&FServer, &QTcpServer::pendingConnectionAvailable, this, [this] { TakeConnections(); });
    connect(&FServer, &QSslServer::errorOccurred, this,
            [](QSslSocket* Socket, QAbstractSocket::SocketError) {
                Report(QStringLiteral("connection from %1 failed: %2")
                           .arg(PeerText(Socket), Socket->errorString()));
            });
}

bool TConferenceServer::Listen(const QHostAddress& Address, quint16 Port, QString* Error)
{
    if (FServer.listen(Address, Port))
        return true;
    *Error = QStringLiteral("cannot listen on %1: %2")
                 .arg(EndpointText(Address, Port), FServer.errorString());
    return false;
}

QString TConferenceServer::Endpoint() const
{
    return EndpointText(FServer.serverAddress(), FServer.serverPort());
}

void TConferenceServer::TakeConnections()
{
    while (FServer.hasPendingConnections()) {
        auto* socket = qobject_cast<QSslSocket*>(FServer.nextPendingConnection());
        if (!socket)
            continue;
        Report(QStringLiteral("connection from %1, TLS up").arg(PeerText(socket)));
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        // The conference protocol takes the connection over here. Until it
        // does, the connection is closed once TLS is up.
        socket->disconnectFromHost();
    }
}
