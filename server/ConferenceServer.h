#pragma once

#include "ClientSession.h"
#include "LoginLimiter.h"
#include "ServerIdentity.h"

#include <QHostAddress>
#include <QSslServer>

class TDemoService;

struct TServerLimits
{
    int MaxLinks = 1000;       // clients served at once; more are refused as "server busy"
    int IdleTimeoutMs = 90000; // a link silent this long ends
};

// Accepts TLS connections from clients on one address and gives each a
// session with the service.
class TConferenceServer : public QObject
{
public:
    TConferenceServer(const TServerIdentity& Identity, TDemoService& Service, TServerLimits Limits);
    ~TConferenceServer() override;

    bool Listen(const QHostAddress& Address, quint16 Port, QString* Error);
    // "ADDRESS:PORT" of the listening socket, IPv6 addresses in brackets.
    QString Endpoint() const;

private:
    void TakeConnections();

    QSslServer FServer;
    TLoginLimiter FLimiter;
    TSessionContext FContext;
    TServerLimits FLimits;
    int FServed = 0;
    int FRefusing = 0;
};
