#pragma once

#include "ClientSession.h"
#include "LoginLimiter.h"
#include "MediaRelay.h"
#include "ServerIdentity.h"

#include <QHostAddress>
#include <QSslServer>
#include <QTimer>
#include <QUdpSocket>

class TDemoService;

struct TServerLimits
{
    int MaxLinks = 1000;       // clients served at once; more are refused as "server busy"
    int IdleTimeoutMs = 90000; // a link silent this long ends
};

// What the server is doing now, without saying who.
struct TServerStatus
{
    int Links = 0; // clients served, logged in or not
    int Users = 0; // logged in
    int Calls = 0; // calls that are up
};

// Accepts TLS connections from clients on one address and gives each a
// session with the service.
class TConferenceServer : public QObject
{
public:
    TConferenceServer(const TServerIdentity& Identity, TDemoService& Service, TServerLimits Limits);
    ~TConferenceServer() override;

    bool Listen(const QHostAddress& Address, quint16 Port, QString* Error);
    // Media by UDP on Address:Port; members are told AdvertisedPort (0: the
    // bound one), the port a forward in front of the server takes them to.
    bool ListenForMedia(const QHostAddress& Address, quint16 Port, quint16 AdvertisedPort,
                        QString* Error);
    QString MediaEndpoint() const;
    // "ADDRESS:PORT" of the listening socket, IPv6 addresses in brackets.
    QString Endpoint() const;
    quint16 Port() const { return FServer.serverPort(); }
    // Clients connecting from now on fetch the service's files from
    // http://Host:Port/ (Host empty: the address they reached).
    void ServeFilesAt(const QString& Host, quint16 Port);
    TServerStatus Status() const;

private:
    void TakeConnections();
    void ReadMedia();

    QSslServer FServer;
    QUdpSocket FMedia;
    QTimer FSilenceSweep;
    TLoginLimiter FLimiter;
    TMediaRelay FRelay;
    TSessionContext FContext;
    TServerLimits FLimits;
    int FServed = 0;
    int FRefusing = 0;
};
