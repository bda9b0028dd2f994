#pragma once

#include "transport/MediaCrypto.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

class TClientSession;

// What a member needs to send and open the datagrams of its call.
struct TMediaGrant
{
    QByteArray CallKey;
    // This member's alone: its keep-alives, and the server's answers, are sealed under it.
    QByteArray MemberSecret;
    quint32 Sender = 0;
    quint16 UdpPort = 0; // 0: the link carries the media
    // In a conference, every member's sender id and user; empty in a one-to-one call.
    QList<std::pair<quint32, QString>> Members;
};

// The media plane of the server's calls: it gives each call a key and each
// member a sender id, and forwards the members' datagrams to each other
// after checking them, without looking into what they carry. A member's
// datagrams come over its TLS link or by UDP; the relay sends to a member by
// UDP while that member's authentic keep-alives keep coming by UDP, else on
// its link. Only a member's own keep-alives, sealed under a secret nobody
// else holds, teach the relay that member's UDP address: every member holds
// the call key and could seal anything else under another's sender id.
class TMediaRelay
{
public:
    using TUdpSend =
        std::function<void(const QByteArray& Datagram, const QHostAddress& To, quint16 Port)>;
    // A member whose UDP address was heard from this long ago gets its media on its link.
    static constexpr qint64 UdpFreshMs = 5000;

    // Media may go by UDP: members are told Port, and Send puts datagrams on the wire.
    void UseUdp(quint16 Port, TUdpSend Send);
    // Session's call with Peer is up. It shares a call with the session
    // whose call with User is up; a peer played by the service (Echoed)
    // gets the member's own datagrams back, as the service echoes its
    // pictures. In a conference (the owner's user id, else empty) it
    // shares one with every member, and all get a new key and new sender
    // ids (MediaGranted), so that nobody reads what was sent before it
    // joined; a member alone gets its own datagrams back. nullopt when no
    // key could be made.
    std::optional<TMediaGrant> Join(TClientSession* Session, const QString& User,
                                    const QString& Peer, bool Echoed,
                                    const QString& Conference = {});
    // Session's call ended, or the session did: nothing more is forwarded to
    // or from it, and the rest of a conference gets a new key that it never holds.
    void Leave(TClientSession* Session);
    // Forwards a datagram Session's client sent to the other members (or to
    // its target alone). One that fails a check is dropped, and the log
    // says why, once for each reason and member.
    void Forward(TClientSession* Session, const QByteArray& Datagram);
    // A datagram that came by UDP from From:Port. An authentic keep-alive
    // teaches the relay its member's address and is answered, not forwarded;
    // other datagrams are taken only from the address so learnt. Anything
    // else is dropped before it costs more than a look-up, and each reason
    // is logged once.
    void ReceiveUdp(const QByteArray& Datagram, const QHostAddress& From, quint16 Port);

private:
    struct TCall;
    // What is sealed under one member's own secret, each side in a sequence of its own.
    struct TKeepAlives
    {
        explicit TKeepAlives(const QByteArray& Secret)
            : Secret(Secret), Received(Secret, MediaTransport::TKeyUse::KeepAlive),
              Answers(Secret, MediaTransport::ServerSender, MediaTransport::TKeyUse::KeepAlive)
        {
        }
        QByteArray Secret;
        MediaTransport::TDatagramReceiver Received; // the member's keep-alives
        MediaTransport::TDatagramSender Answers;    // the server's, to that member alone
    };
    struct TMember
    {
        TClientSession* Session = nullptr;
        QString User;
        QString Peer;
        bool Echoed = false;
        quint32 Sender = 0;
        quint32 FormerSender = 0; // under the key before a re-key: still under way
        std::shared_ptr<TCall> Call;
        std::optional<TKeepAlives> KeepAlives; // under the member's secret of this call key
        std::set<QString> Reported; // drop reasons logged already
        // Where the member's authentic keep-alives last came from, and when.
        QHostAddress UdpAddress;
        quint16 UdpPort = 0;
        QElapsedTimer UdpHeard;
        bool OverUdp = false; // the member's media went by UDP when last sent
    };
    struct TCall
    {
        explicit TCall(const QByteArray& Key) : CallKey(Key), Receiver(Key) {}
        QByteArray CallKey;
        MediaTransport::TDatagramReceiver Receiver; // the server's replay windows too
        QList<TClientSession*> Members;
        QString Conference; // case-folded; empty for a one-to-one call
    };

    // Whether Datagram opens through Receiver, fresh and unchanged; dropped when not.
    bool Authentic(TMember& Member, MediaTransport::TDatagramReceiver& Receiver,
                   const QByteArray& Datagram, const QString& Carrier);
    // An authentic keep-alive moves the member's address there, and is answered.
    void KeepAlive(TMember& Member, const QByteArray& Datagram, const QHostAddress& From,
                   quint16 Port);
    // Member's checked datagram to the others, or to its target.
    void Pass(TClientSession* Session, const TMember& Member, const MediaTransport::THeader& Header,
              const QByteArray& Datagram);
    static bool HeardByUdpLately(const TMember& Member);
    static bool IsLearntAddress(const TMember& Member, const QHostAddress& From, quint16 Port);
    // By UDP while the member's address is fresh, else on its link; false when dropped.
    bool SendTo(TMember& Member, const QByteArray& Datagram);
    void LearnAddress(TMember& Member, const QHostAddress& From, quint16 Port);
    void Drop(TMember& Member, const QString& Why);
    // Dropped before a member is known: logged once for each reason, for the whole server.
    void DropUdp(const QString& Why, const QHostAddress& From, quint16 Port);
    static TMember NewMember(TClientSession* Session, const QString& User, const QString& Peer);
    // Random bytes for a call key or a member secret; nullopt (logged) when there are none.
    static std::optional<QByteArray> NewSecret(TClientSession* Session, qsizetype Bytes);
    // Gives every member of a conference a new key, a new sender id and a new
    // secret, and tells each but Except (whose grant it returns) its grant.
    std::optional<TMediaGrant> Rekey(const QList<TClientSession*>& Members,
                                     const QString& Conference, TClientSession* Except);
    std::shared_ptr<TCall> Conference(const QString& Conference) const;
    std::shared_ptr<TCall> CallWaitingFor(const QString& User, const QString& Peer) const;

    std::map<TClientSession*, TMember> FMembers;
    std::map<quint32, TClientSession*> FSessionsBySender;
    quint16 FUdpPort = 0;
    TUdpSend FUdpSend;
    std::set<QString> FUdpReported;
    quint32 FLastSender = MediaTransport::ServerSender; // ids are never given twice
};
