#pragma once

#include "service/ConferenceService.h"
#include "wire/WireCodec.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QUrl>

#include <memory>
#include <optional>

class QSslSocket;
class TDemoService;
class TLoginLimiter;
class TMediaRelay;
struct TMediaGrant;

// What every session of a server shares.
struct TSessionContext
{
    TDemoService& Service;
    TLoginLimiter& Limiter;
    TMediaRelay& Relay;
    int IdleTimeoutMs; // a link silent this long ends; a third of it brings a ping
    // The HTTP port clients fetch the service's files from, which relative
    // "_url" properties are resolved against; 0: none, and those are left out.
    quint16 FilesPort = 0;
    // Its host in the addresses; empty: the local address each client reached.
    QString FilesHost;
};

// One client's link: reads the protocol from its TLS socket, drives the
// client's connection to the service, and writes the service's events back.
// It ends the link, and deletes itself, on anything it cannot trust; other
// links never notice.
class TClientSession : public QObject, public IServiceClient
{
public:
    // A refusing session answers the client's hello with "server busy".
    TClientSession(QSslSocket* Socket, TSessionContext Context, bool Refusing, QObject* Parent);
    ~TClientSession() override;

    // How often the server calls CheckSilence for links of this idle time.
    static int SilenceCheckIntervalMs(int IdleTimeoutMs);
    // Pings a link silent for a while and ends one silent too long. The
    // server calls it for every link in one sweep rather than each link
    // keeping timers that every message would restart.
    void CheckSilence();

    // The account logged in on this link; empty before the login and after a logout.
    QString User() const { return FUser; }
    // Whom the user is in a call with; empty when no call is up.
    QString CallPeer() const { return FCallUp ? FCallPeer : QString(); }
    // A datagram of the call's media for the client; false when it was
    // dropped because the link is behind.
    bool Relay(const QByteArray& Datagram);
    // Tells the client its call's key and sender id, and in a conference who is who.
    void MediaGranted(const TMediaGrant& Grant);
    void Log(const QString& Event) const;

    // -- IServiceClient
    void ServiceConnected() override {}
    void ServiceDisconnected() override;
    void LoginAccepted(const TServiceAccount& Account) override;
    void LoginRefused(int EventCode) override;
    void LoggedOut(int EventCode) override;
    void PropertiesChanged() override;
    void ListArrived(int Kind, const QList<TServiceUser>& Users) override;
    void BookResult(int RequestId, int Result) override;
    void CallOffered(const QByteArray& From, const QString& DisplayName, bool Invitation) override;
    void JoinRequested(const QByteArray& From, const QString& DisplayName) override;
    void OfferWithdrawn() override;
    void CallFailed(int EventCode) override;
    void CallLinkUp(const QByteArray& Peer, const QString& DisplayName, bool Owner) override;
    void CallEstablished() override;
    void CallEnded(TCallEnd How) override;
    void ChatArrived(const QByteArray& From, const QString& Text, bool System) override;
    void CommandArrived(const QByteArray& From, const QByteArray& Command) override;
    // Media crosses the server as datagrams (TMediaRelay), never as pictures and sound.
    void PeerFrame(const QByteArray&, const QImage&) override {}
    void PeerAudio(const QByteArray&, const QByteArray&) override {}
    // The relay tells a conference's members who is who, with their keys.
    void MembersChanged(const QByteArrayList&) override {}

private:
    void ReadFrames();
    void Handle(const Wire::TMessage& Message);
    // Every received message counts as a sign of life.
    void Heard();

    void On(const Wire::THello& Hello);
    void On(const Wire::TPing&);
    void On(const Wire::TPong&) {}
    void On(const Wire::TMediaDatagram& Media);
    void On(const Wire::TFillerUp& Filler);
    void On(const Wire::TFillerAsk& Ask);
    void On(const Wire::TLogin& Login);
    // The pending login has its answer.
    void LoginAnswered(bool Failed);
    void On(const Wire::TLogout&);
    void On(const Wire::TSetAutoLogin& Request);
    void On(const Wire::TSetProperty& Request);
    void On(const Wire::TAddressBook& Request);
    void On(const Wire::TStatusRequest& Request);
    void On(const Wire::TDetailsRequest& Request);
    void On(const Wire::TPhotoRequest& Request);
    void On(const Wire::TCall& Request);
    void On(const Wire::TAccept&);
    void On(const Wire::TReject&);
    void On(const Wire::THangUp&);
    void On(const Wire::TInvite& Request);
    void On(const Wire::TChat& Request);
    void On(const Wire::TCommand& Request);
    // The decoder gives no message of the server's own.
    template <class TServerMessage> void On(const TServerMessage&) {}

    // "http://host:port/" of the service's files for this client; empty without an HTTP port.
    QUrl FilesBase() const;
    void Send(const Wire::TMessage& Message);
    qint64 PendingWriteBytes() const;
    // Sends the filler the client asked for, as fast as the link takes it.
    void SendFiller();
    // Flush: send what is queued first (a refusal), else drop the link at once.
    void End(const QString& Reason, bool Flush = false);

    QSslSocket* FSocket;
    TSessionContext FContext;
    const QHostAddress FPeerAddress;
    const QString FPeer; // "address:port", for the log
    bool FRefusing;
    Wire::TFrameReader FReader;
    std::unique_ptr<IServiceConnection> FConnection; // from the hello on
    QElapsedTimer FSinceHeard; // from the last message after the hello; before it, from TLS up
    int FPingsUnanswered = 0;  // sent since the last message
    bool FEnded = false;

    QString FUser;                        // logged in as; empty before the login and after a logout
    std::optional<QString> FLoginPending; // the account of a login the service has not answered
    QString FCallPeer;                    // for the log
    bool FCallUp = false;                 // from the call's link up to its end
    QHash<int, int> FBookRequests;        // the service's request number: the client's
    // The bandwidth test's filler on this link, in bytes.
    qint64 FFillerReceived = 0;
    qint64 FFillerSent = 0;
    qint64 FFillerDue = 0;
};
