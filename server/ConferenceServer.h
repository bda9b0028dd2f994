#pragma once

#include "ServerIdentity.h"

#include <QHostAddress>
#include <QSslServer>

// Accepts TLS connections from clients on one address.
class TConferenceServer : public QObject
{
public:
    explicit TConferenceServer(const TServerIdentity& Identity);

    bool Listen(const QHostAddress& Address, quint16 Port, QString* Error);
    // "ADDRESS:PORT" of the listening socket, IPv6 addresses in brackets.
    QString Endpoint() const;

private:
    void TakeConnections();

    QSslServer FServer;
};
