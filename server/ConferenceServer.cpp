/*
 * Accepts TLS links, makes each one a TClientSession child of this object, and keeps separate
 * counts of served links and refusing links. It relays UDP media through TMediaRelay and checks
 * every session for silence from one timer. Each session gets a copy of FContext when it is made,
 * so ServeFilesAt affects only links that arrive later. Status walks the child sessions to count
 * users and calls, and takes Links from the served counter.
 */
#include "ConferenceServer.h"

#include "Console.h"

#include "transport/Datagram.h"

#include <QNetworkDatagram>
#include <QSslConfiguration>
#include <QSslSocket>

namespace {

// A client that connects and never completes the handshake is dropped.
constexpr int HandshakeTimeoutMs = 10000;
// Room for the media that arrive while the server is busy with something
// else: the default (about 200 KiB) overflows at a few hundred calls. The
// system may give less (net.core.rmem_max).
constexpr int MediaReceiveBufferBytes = 4 * 1024 * 1024;
// Links beyond the limit wait for their refusal; past this many more they
// are closed without one.
constexpr int MaxRefusingLinks = 64;

QString PeerText(const QAbstractSocket* Socket)
{
    return EndpointText(Socket->peerAddress(), Socket->peerPort());
}

} // namespace

// FLimiter and FRelay are declared before FContext, so the references FContext holds point to
// members that are already built. The files port starts at 0 and the files host starts empty until
// ServeFilesAt sets them.
TConferenceServer::TConferenceServer(const TServerIdentity& Identity, TDemoService& Service,
                                     TServerLimits Limits)
    : FContext{Service, FLimiter, FRelay, Limits.IdleTimeoutMs, 0, QString()}, FLimits(Limits)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(Identity.Certificate);
    configuration.setPrivateKey(Identity.Key);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone); // clients log in with passwords
    FServer.setSslConfiguration(configuration);
    // QSslServer drops a socket whose handshake has not finished within this time, before any
    // session exists for it.
    FServer.setHandshakeTimeout(HandshakeTimeoutMs);

    connect(&FSilenceSweep, &QTimer::timeout, this, [this] {
        // Only direct children are swept. Every session is made with this server as its parent, so
        // all live sessions are found without keeping a separate list.
        for (TClientSession* session : findChildren<TClientSession*>(Qt::FindDirectChildrenOnly))
            session->CheckSilence();
    });
    FSilenceSweep.start(TClientSession::SilenceCheckIntervalMs(Limits.IdleTimeoutMs));

    // QSslServer reports a connection as pending only after its handshake, so every socket taken
    // here already has TLS up.
    connect(&FServer, &QTcpServer::pendingConnectionAvailable, this, [this] { TakeConnections(); });
    // These errors are only logged, and no session is made for them.
    connect(&FServer, &QSslServer::errorOccurred, this,
            [](QSslSocket* Socket, QAbstractSocket::SocketError) {
                Report(QStringLiteral("connection from %1 failed: %2")
                           .arg(PeerText(Socket), Socket->errorString()));
            });
}

// Deleting the sessions here, instead of leaving it to QObject, ends them while FLimiter and
// FRelay still exist. Their context refers to both, and QObject's own child cleanup runs only
// after those members are destroyed.
TConferenceServer::~TConferenceServer()
{
    // Sessions log their users out of the service, which outlives the server.
    qDeleteAll(findChildren<TClientSession*>(Qt::FindDirectChildrenOnly));
}

bool TConferenceServer::Listen(const QHostAddress& Address, quint16 Port, QString* Error)
{
    // Error is written only on failure, so it must point to a string whenever listening can fail.
    if (FServer.listen(Address, Port))
        return true;
    *Error = QStringLiteral("cannot listen on %1: %2")
                 .arg(EndpointText(Address, Port), FServer.errorString());
    return false;
}

bool TConferenceServer::ListenForMedia(const QHostAddress& Address, quint16 Port,
                                       quint16 AdvertisedPort, QString* Error)
{
    if (!FMedia.bind(Address, Port)) {
        *Error = QStringLiteral("cannot take media by UDP on %1: %2")
                     .arg(EndpointText(Address, Port), FMedia.errorString());
        return false;
    }
    FMedia.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption,
                           MediaReceiveBufferBytes);
    // The buffer size is read back because the system may quietly grant less than was asked. A
    // smaller buffer is reported, but media still start.
    const int buffer = FMedia.socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt();
    if (buffer < MediaReceiveBufferBytes)
        Report(QStringLiteral("media by UDP: the system gives a receive buffer of %1 KiB; raise "
                              "net.core.rmem_max to %2 KiB to lose fewer datagrams under load")
                   .arg(buffer / 1024)
                   .arg(MediaReceiveBufferBytes / 1024));
    connect(&FMedia, &QUdpSocket::readyRead, this, &TConferenceServer::ReadMedia);
    // Clients are told the advertised port if one is given, otherwise the port actually bound,
    // which differs from Port when Port is 0. The relay sends its datagrams through this same
    // socket.
    FRelay.UseUdp(AdvertisedPort ? AdvertisedPort : FMedia.localPort(),
                  [this](const QByteArray& Datagram, const QHostAddress& To, quint16 ToPort) {
                      FMedia.writeDatagram(Datagram, To, ToPort);
                  });
    return true;
}

QString TConferenceServer::MediaEndpoint() const
{
    return EndpointText(FMedia.localAddress(), FMedia.localPort());
}

void TConferenceServer::ReadMedia()
{
    // Every queued datagram is drained on each readyRead. A larger datagram comes back cut to the
    // size asked for, and an invalid one is skipped.
    while (FMedia.hasPendingDatagrams()) {
        // One byte over the limit is enough to tell an oversized datagram.
        const QNetworkDatagram datagram =
            FMedia.receiveDatagram(MediaTransport::MaxDatagramBytes + 1);
        if (datagram.isValid())
            FRelay.ReceiveUdp(datagram.data(), datagram.senderAddress(),
                              quint16(datagram.senderPort()));
    }
}

QString TConferenceServer::Endpoint() const
{
    return EndpointText(FServer.serverAddress(), FServer.serverPort());
}

TServerStatus TConferenceServer::Status() const
{
    // Links counts served links whether logged in or not. Refusing links are not included.
    TServerStatus status{FServed, 0, 0};
    QHash<QString, QString> callPeers; // user: the peer of their call
    for (const TClientSession* session :
         findChildren<TClientSession*>(Qt::FindDirectChildrenOnly)) {
        if (session->User().isEmpty())
            continue;
        ++status.Users;
        // Example for the count below: if A is in a call with B and B with A, the entries are A→B
        // and B→A. Only A→B counts, because each maps back to the other and only "A" < "B". If C
        // is in a call with a peer on no session here, C counts alone, since looking up that peer
        // gives an empty string.
        if (!session->CallPeer().isEmpty())
            callPeers.insert(session->User(), session->CallPeer());
    }
    // A call between two clients of this server is up at both ends: it counts once.
    for (auto it = callPeers.cbegin(); it != callPeers.cend(); ++it)
        if (callPeers.value(it.value()) != it.key() || it.key() < it.value())
            ++status.Calls;
    return status;
}

void TConferenceServer::ServeFilesAt(const QString& Host, quint16 Port)
{
    FContext.FilesHost = Host;
    FContext.FilesPort = Port;
}

void TConferenceServer::TakeConnections()
{
    while (FServer.hasPendingConnections()) {
        // A connection that is not a QSslSocket is skipped without a session.
        auto* socket = qobject_cast<QSslSocket*>(FServer.nextPendingConnection());
        if (!socket)
            continue;
        // With MaxLinks 1000, the 1001st concurrent link gets a refusing session that answers
        // "server busy". Once 64 refusing links are waiting, the next one is aborted.
        const bool refusing = FServed >= FLimits.MaxLinks;
        if (refusing && FRefusing >= MaxRefusingLinks) {
            Report(QStringLiteral("connection from %1 closed: far too many links")
                       .arg(PeerText(socket)));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        Report(QStringLiteral("connection from %1, TLS up").arg(PeerText(socket)));
        // count is bound to whichever counter was raised, so the destroyed handler lowers that
        // same counter, whether the session deletes itself or the server deletes it.
        int& count = refusing ? FRefusing : FServed;
        ++count;
        auto* session = new TClientSession(socket, FContext, refusing, this);
        connect(session, &QObject::destroyed, this, [&count] { --count; });
    }
}
