#pragma once

#include "wire/WireCodec.h"

#include <QObject>
#include <QSslSocket>

// One simulated client: a TLS link speaking the wire protocol itself, just
// far enough to log in, receive its address book, hear its friends'
// presence, place a call or answer every one it is offered, and learn the
// call's media key.
class TLoadClient : public QObject
{
    Q_OBJECT

public:
    TLoadClient(int Index, QString UserId, QString Password, QObject* Parent = nullptr);

    // Connects to the loopback port, trusting only the certificate whose
    // SHA-256 digest is Fingerprint ("AB:CD:..."), says hello and logs in.
    void Start(quint16 Port, const QString& Fingerprint);
    void Logout();
    void Login();
    void Call(const QString& UserId);

    int Index() const { return FIndex; }

signals:
    // Logged in and the whole address book has arrived.
    void Ready(TLoadClient* Client);
    void LoggedOut(TLoadClient* Client);
    void Failed(TLoadClient* Client, const QString& Reason);
    // A friend's presence change (a one-user list of kind 10).
    void StatusChanged(TLoadClient* Client, const QString& UserId, int Status);
    // The call is up: its key, this member's sender id and the server's UDP port.
    void MediaKeyArrived(TLoadClient* Client, const QByteArray& Key, const QByteArray& MemberSecret,
                         quint32 Sender, quint16 Port);

private:
    void Encrypted();
    void ReadFrames();
    void Handle(const Wire::TMessage& Message);
    void Send(const Wire::TMessage& Message);
    void Fail(const QString& Reason);

    const int FIndex;
    const QString FUserId;
    const QString FPassword;
    QString FFingerprint;
    QSslSocket FSocket;
    Wire::TFrameReader FReader;
    bool FFailed = false;
};
