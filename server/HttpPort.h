#pragma once

#include <QAbstractHttpServer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QString>

#include <optional>

class TConferenceServer;
class THttpListener;

// What the server file served on the HTTP port says about the conference server.
struct TServerFileFacts
{
    QString Name;
    QString Host; // empty: the host the request was sent to
    quint16 Port = 0;
    QByteArray CertificateSha256; // 64 hex digits
};

// The server's HTTP port: the operator's files from one folder, the server
// file at ServerFilePath, and a public status page; given an offer folder,
// its files under OfferPath instead of the operator's. Every request is read
// as hostile: nothing outside the folders is ever opened.
class THttpPort : public QAbstractHttpServer
{
public:
    static const QString ServerFilePath;
    static const QString OfferPath; // "/offer/"

    THttpPort(QString Root, QString OfferRoot, TServerFileFacts Facts,
              const TConferenceServer& Server, QObject* Parent = nullptr);

    bool Listen(const QHostAddress& Address, quint16 Port, QString* Error);
    // "ADDRESS:PORT" of the listening socket.
    QString Endpoint() const;
    quint16 Port() const;

    // What kind of request was turned away; each is logged once.
    enum class TRefusal
    {
        Method,
        Path,
        Host,
        Connections,
    };
    void Refused(TRefusal Kind, const QHostAddress& Peer);

protected:
    bool handleRequest(const QHttpServerRequest& Request, QTcpSocket* Socket) override;
    void missingHandler(const QHttpServerRequest& Request, QTcpSocket* Socket) override;

private:
    static QString RefusalText(TRefusal Kind);
    // Path: the request's, below Root.
    void ServeFile(const QString& Root, const QString& Path, bool Head,
                   QHttpServerResponder& Responder, const QHostAddress& Peer);
    void ServeServerFile(const QHttpServerRequest& Request, bool Head,
                         QHttpServerResponder& Responder);
    QByteArray StatusJson() const;
    QByteArray StatusPage() const;

    QString FRoot;
    QString FOfferRoot; // empty: no offer
    TServerFileFacts FFacts;
    const TConferenceServer& FServer;
    THttpListener* FListener;
    QElapsedTimer FUptime;
    quint32 FLoggedRefusals = 0; // a bit for each kind already logged
};

// A host as a server file may name it, from an option or a Host header
// ("host" or "host:port", an IPv6 address in brackets): a DNS name or an IP
// address in ASCII; nullopt for anything else.
std::optional<QString> ServerFileHost(const QString& Text, bool MayHavePort);
