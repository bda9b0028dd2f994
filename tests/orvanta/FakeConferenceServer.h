/*
 * Provides a scripted TLS conference server on localhost for engine tests. Fixture reads a file
 * from the KR_TEST_DATA folder, and Identity pairs a certificate with its EC key for TFakeServer's
 * TLS setup. Each accepted link becomes the current socket: its bytes pass through a frame reader,
 * each frame is decoded as a client message and appended to Received, and a hello is answered
 * while AnswerHello is set. Tests inspect Received through Count and Last, and they push messages
 * to the current link with Send or SendRaw.
 */
#pragma once

#include "wire/WireCodec.h"

#include <QCryptographicHash>
#include <QFile>
#include <QPointer>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTest>
#include <algorithm>
#include <optional>

// A conference server for the engine's tests, as a script, with the throwaway
// identities of tests/orvanta/data (KR_TEST_DATA).

inline QByteArray Fixture(const QString& Name)
{
    QFile file(QStringLiteral(KR_TEST_DATA "/") + Name);
    // A missing or unreadable file gives an empty array rather than an error.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct TIdentity
{
    QSslCertificate Certificate;
    QSslKey Key;
    QByteArray Sha256() const
    {
        // A SHA-256 digest over the certificate's DER encoding.
        return QCryptographicHash::hash(Certificate.toDer(), QCryptographicHash::Sha256);
    }
};

inline TIdentity Identity(const QString& Name)
{
    return {QSslCertificate(Fixture(Name + QStringLiteral(".crt"))),
            QSslKey(Fixture(Name + QStringLiteral(".key")), QSsl::Ec)};
}

// A conference server as a script: it records what the client sends, answers
// the client's hello unless told not to, and sends what the test says.
class TFakeServer : public QObject
{
public:
    explicit TFakeServer(const TIdentity& Identity, quint16 Port = 0)
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(Identity.Certificate);
        configuration.setPrivateKey(Identity.Key);
        FServer.setSslConfiguration(configuration);
        connect(&FServer, &QTcpServer::pendingConnectionAvailable, this, [this] {
            // All pending connections are drained in one pass, and the last one accepted stays
            // current.
            while (auto* socket = qobject_cast<QSslSocket*>(FServer.nextPendingConnection()))
                Accept(socket);
        });
        // Port 0 lets the system pick a free port, which Port() then reports.
        FServer.listen(QHostAddress::LocalHost, Port);
    }

    quint16 Port() const { return FServer.serverPort(); }
    bool AnswerHello = true;
    QList<Wire::TMessage> Received;
    // Counts every accepted link, including links that were later replaced.
    int Connections = 0;

    void Send(const Wire::TMessage& Message) { SendRaw(*Wire::Frame(Message)); }
    void SendRaw(const QByteArray& Bytes)
    {
        // Bytes are dropped when there is no link yet, or once the socket has been deleted and the
        // QPointer has cleared.
        if (FSocket)
            FSocket->write(Bytes);
    }
    // Ends the current link and takes no new ones.
    void Stop()
    {
        FServer.close();
        if (FSocket)
            FSocket->disconnectFromHost();
    }
    template <class T> int Count() const
    {
        return int(std::count_if(Received.cbegin(), Received.cend(), [](const Wire::TMessage& M) {
            return std::holds_alternative<T>(M);
        }));
    }
    // The last message of type T, once one has arrived.
    template <class T> std::optional<T> Last() const
    {
        for (auto it = Received.crbegin(); it != Received.crend(); ++it)
            if (const T* message = std::get_if<T>(&*it))
                return *message;
        return std::nullopt;
    }

private:
    void Accept(QSslSocket* Socket)
    {
        ++Connections;
        FSocket = Socket;
        // Each link gets a fresh reader, so half a frame left from the old link is never joined to
        // the new link's bytes.
        FReader = {};
        connect(Socket, &QSslSocket::readyRead, this, [this, Socket] {
            // Data from a link that has since been replaced is ignored.
            if (Socket != FSocket)
                return;
            FReader.Feed(Socket->readAll());
            while (const std::optional<QByteArray> cbor = FReader.Next()) {
                const std::optional<Wire::TMessage> message =
                    Wire::Decode(*cbor, Wire::TSender::Client);
                // A frame that doesn't decode fails the test and stops reading the rest of this
                // batch.
                QVERIFY(message);
                Received << *message;
                if (std::holds_alternative<Wire::THello>(*message) && AnswerHello)
                    Send(Wire::THello{Wire::ProtocolVersion, QStringLiteral("fake"),
                                      QStringLiteral("0")});
            }
        });
    }

    QSslServer FServer;
    QPointer<QSslSocket> FSocket;
    Wire::TFrameReader FReader;
};
