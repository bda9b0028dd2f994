#pragma once

#include "transport/MediaCrypto.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

class QUdpSocket;

// Chooses how a call's datagrams reach the server: by UDP while the server
// answers this member's keep-alives there, else on the TLS link. It probes
// all through the call, so that media returns to UDP when answers come
// again; datagrams that come by UDP are taken whichever carries the sending.
// Keep-alives and their answers are sealed under this member's own secret,
// so that no other member of the call can move its address.
class TMediaCarrier : public QObject
{
public:
    struct THandlers
    {
        std::function<void(const QByteArray&)> Received; // a datagram from the server by UDP
    };
    static constexpr int KeepAliveIntervalMs = 1000;
    // With no answer from the server for this long, media goes on the link.
    static constexpr qint64 SilenceMs = 3000;

    explicit TMediaCarrier(THandlers Handlers);
    ~TMediaCarrier() override;

    // Probes Server:Port for this member, Sender, with the MemberSecret the server gave it.
    void Start(QByteArrayView MemberSecret, quint32 Sender, const QHostAddress& Server,
               quint16 Port);
    void Stop();
    bool OverUdp() const;
    // Sends by UDP when UDP carries the media now; false: the link must take it.
    bool Send(const QByteArray& Datagram);
    // UDP bytes to and from the server, keep-alives included, over every call.
    qint64 BytesSent() const { return FBytesSent; }
    qint64 BytesReceived() const { return FBytesReceived; }

private:
    void Probe();
    void Read();
    // Whether Datagram is the server's answer to this member's keep-alive.
    bool IsAnswer(const MediaTransport::THeader& Header, QByteArrayView Datagram);
    // Logs a change of carrier.
    void Follow();
    void Write(const QByteArray& Datagram);

    THandlers F;
    std::unique_ptr<QUdpSocket> FSocket; // one per call: a binding of its own
    QHostAddress FServer;
    quint16 FPort = 0;
    quint32 FOwnId = 0;
    std::unique_ptr<MediaTransport::TDatagramSender> FKeepAlives; // numbered apart from media
    std::unique_ptr<MediaTransport::TMediaCrypto> FAnswers;       // the server's, sender 0
    MediaTransport::TReplayWindow FAnswerWindow;
    QElapsedTimer FHeard; // since the last answer
    QTimer FProbe;
    bool FOverUdp = false; // as last logged
    qint64 FBytesSent = 0;
    qint64 FBytesReceived = 0;
};
