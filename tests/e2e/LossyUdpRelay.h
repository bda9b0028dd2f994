#pragma once

#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QTimer>
#include <QUdpSocket>

#include <functional>
#include <map>
#include <memory>

// A UDP path on the loopback address between clients and a server's media
// port, as a NAT makes it: each client gets a socket of its own towards the
// server. It can block every datagram, or lose a share and delay the rest.
class TLossyUdpRelay
{
public:
    TLossyUdpRelay()
    {
        FFront.bind(QHostAddress::LocalHost, 0);
        Port = FFront.localPort();
        QObject::connect(&FFront, &QUdpSocket::readyRead, &FFront, [this] { FromClients(); });
    }
    TLossyUdpRelay(const TLossyUdpRelay&) = delete;
    TLossyUdpRelay& operator=(const TLossyUdpRelay&) = delete;

    quint16 Port = 0;       // where clients send
    quint16 ServerPort = 0; // where the relay sends on
    bool Blocked = false;
    int LossPercent = 0;
    int MaxDelayMs = 0;
    int Passed = 0; // datagrams let through, both ways
    // Sees each datagram let through, and whether it goes towards the server.
    std::function<void(const QByteArray& Datagram, bool ToServer)> Watch;

private:
    using TClient = std::pair<QString, quint16>;

    void FromClients()
    {
        while (FFront.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = FFront.receiveDatagram();
            const TClient client{datagram.senderAddress().toString(),
                                 quint16(datagram.senderPort())};
            std::unique_ptr<QUdpSocket>& back = FBack[client];
            if (!back) {
                back = std::make_unique<QUdpSocket>();
                back->bind(QHostAddress::LocalHost, 0);
                QUdpSocket* socket = back.get();
                QObject::connect(socket, &QUdpSocket::readyRead, socket, [this, socket, client] {
                    while (socket->hasPendingDatagrams())
                        Pass(FFront, socket->receiveDatagram().data(), QHostAddress(client.first),
                             client.second);
                });
            }
            Pass(*back, datagram.data(), QHostAddress::LocalHost, ServerPort);
        }
    }

    void Pass(QUdpSocket& Out, const QByteArray& Datagram, const QHostAddress& To, quint16 ToPort)
    {
        if (Blocked || int(FRandom.bounded(100)) < LossPercent)
            return;
        ++Passed;
        if (Watch)
            Watch(Datagram, &Out != &FFront);
        const int delay = MaxDelayMs > 0 ? int(FRandom.bounded(MaxDelayMs + 1)) : 0;
        QTimer::singleShot(
            delay, &Out, [&Out, Datagram, To, ToPort] { Out.writeDatagram(Datagram, To, ToPort); });
    }

    QUdpSocket FFront;
    std::map<TClient, std::unique_ptr<QUdpSocket>> FBack;
    QRandomGenerator FRandom{20240607}; // the same losses on every run
};
