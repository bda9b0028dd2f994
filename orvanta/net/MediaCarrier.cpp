/*
 * Runs a call's UDP path to the server. Start binds a socket and sends a keep-alive each
 * KeepAliveIntervalMs. Read passes members' datagrams from the server's address on, and restarts
 * FHeard on each valid server answer. OverUdp holds while an answer came within SilenceMs, and
 * Send uses UDP only then; Follow logs each switch, and Stop drops the socket, keys and answer
 * history.
 */
#include "MediaCarrier.h"

#include "platform/Logging.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

using namespace MediaTransport;

TMediaCarrier::TMediaCarrier(THandlers Handlers) : F(std::move(Handlers))
{
    connect(&FProbe, &QTimer::timeout, this, &TMediaCarrier::Probe);
}

TMediaCarrier::~TMediaCarrier() = default;

void TMediaCarrier::Start(QByteArrayView MemberSecret, quint32 Sender, const QHostAddress& Server,
                          quint16 Port)
{
    // Stopping first means a repeated Start begins with nothing heard and an empty replay window.
    Stop();
    auto socket = std::make_unique<QUdpSocket>();
    const bool v4 = Server.protocol() == QAbstractSocket::IPv4Protocol;
    // Binds any local address of the server's family on a free port; on failure nothing is kept,
    // so OverUdp stays false and Send declines every datagram.
    if (!socket->bind(v4 ? QHostAddress::AnyIPv4 : QHostAddress::AnyIPv6, 0)) {
        qCWarning(lcOrvanta) << "no UDP socket for media, the link carries it:"
                             << socket->errorString();
        return;
    }
    connect(socket.get(), &QUdpSocket::readyRead, this, &TMediaCarrier::Read);
    FSocket = std::move(socket);
    FServer = Server;
    FPort = Port;
    FOwnId = Sender;
    FKeepAlives = std::make_unique<TDatagramSender>(MemberSecret, Sender, TKeyUse::KeepAlive);
    FAnswers = std::make_unique<TMediaCrypto>(MemberSecret, ServerSender, TKeyUse::KeepAlive);
    FProbe.start(KeepAliveIntervalMs);
    // Probes at once instead of after the first interval.
    Probe();
}

void TMediaCarrier::Stop()
{
    FProbe.stop();
    FSocket.reset();
    FKeepAlives.reset();
    FAnswers.reset();
    FAnswerWindow = {};
    FHeard.invalidate();
    FOverUdp = false;
}

bool TMediaCarrier::OverUdp() const
{
    // False until the first answer, since FHeard is invalid before it.
    return FSocket && FHeard.isValid() && !FHeard.hasExpired(SilenceMs);
}

bool TMediaCarrier::Send(const QByteArray& Datagram)
{
    if (!OverUdp())
        return false;
    Write(Datagram);
    return true;
}

void TMediaCarrier::Write(const QByteArray& Datagram)
{
    // A full send buffer loses the datagram, as the network may: UDP never waits.
    if (FSocket->writeDatagram(Datagram, FServer, FPort) == Datagram.size())
        FBytesSent += Datagram.size();
}

void TMediaCarrier::Probe()
{
    Follow();
    const QByteArray keepAlive = FKeepAlives->Seal(TKind::KeepAlive, {});
    if (!keepAlive.isEmpty())
        Write(keepAlive);
}

void TMediaCarrier::Read()
{
    while (FSocket && FSocket->hasPendingDatagrams()) {
        // One byte over the limit is enough to tell an oversized datagram.
        const QNetworkDatagram datagram = FSocket->receiveDatagram(MaxDatagramBytes + 1);
        // Only the server's address may speak for the call.
        if (!datagram.isValid() || datagram.senderPort() != FPort ||
            !datagram.senderAddress().isEqual(FServer, QHostAddress::ConvertV4MappedToIPv4))
            continue;
        const QByteArray bytes = datagram.data();
        FBytesReceived += bytes.size();
        const std::optional<THeader> header = DecodeHeader(bytes);
        if (!header)
            continue;
        // Members' datagrams are passed on unopened; only the server's own ones are checked here.
        if (header->Sender != ServerSender) {
            F.Received(bytes);
            continue;
        }
        if (IsAnswer(*header, bytes)) {
            FHeard.start();
            Follow();
        }
    }
}

bool TMediaCarrier::IsAnswer(const THeader& Header, QByteArrayView Datagram)
{
    // The replay check comes before Open, and Accept runs only after Open succeeds, so a forged
    // answer can neither pass nor move the window.
    if (Header.Kind != TKind::KeepAlive || Header.Target != FOwnId ||
        FAnswerWindow.Check(Header.Sequence) != TReplayWindow::TVerdict::Fresh ||
        !FAnswers->Open(Header, Datagram))
        return false;
    FAnswerWindow.Accept(Header.Sequence);
    return true;
}

void TMediaCarrier::Follow()
{
    const bool overUdp = OverUdp();
    if (overUdp == FOverUdp)
        return;
    FOverUdp = overUdp;
    if (overUdp)
        qCInfo(lcOrvanta).noquote()
            << "media by UDP to" << QStringLiteral("%1:%2").arg(FServer.toString()).arg(FPort);
    else
        qCInfo(lcOrvanta) << "no answer by UDP for" << SilenceMs / 1000 << "s: media on the link";
}
