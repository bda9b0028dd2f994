#pragma once

#include "transport/MediaCrypto.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <set>

class TClientSession;

// What a member needs to send and open the datagrams of its call.
struct TMediaGrant
{
    QByteArray CallKey;
    quint32 Sender = 0;
    // In a conference, every member's sender id and user; empty in a one-to-one call.
    QList<std::pair<quint32, QString>> Members;
};

// The media plane of the server's calls: it gives each call a key and each
// member a sender id, and forwards the members' datagrams to each other
// after checking them, without looking into what they carry.
class TMediaRelay
{
public:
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

private:
    struct TCall;
    struct TMember
    {
        TClientSession* Session = nullptr;
        QString User;
        QString Peer;
        bool Echoed = false;
        quint32 Sender = 0;
        quint32 FormerSender = 0; // under the key before a re-key: still under way
        std::shared_ptr<TCall> Call;
        std::set<QString> Reported; // drop reasons logged already
    };
    struct TCall
    {
        explicit TCall(const QByteArray& Key) : CallKey(Key), Receiver(Key) {}
        QByteArray CallKey;
        MediaTransport::TDatagramReceiver Receiver; // the server's replay windows too
        QList<TClientSession*> Members;
        QString Conference; // case-folded; empty for a one-to-one call
    };

    void Drop(TMember& Member, const QString& Why);
    static std::optional<QByteArray> NewKey(TClientSession* Session);
    // Gives every member of a conference a new key and a new sender id, and
    // tells each but Except (whose grant it returns) its grant.
    std::optional<TMediaGrant> Rekey(const QList<TClientSession*>& Members,
                                     const QString& Conference, TClientSession* Except);
    std::shared_ptr<TCall> Conference(const QString& Conference) const;
    std::shared_ptr<TCall> CallWaitingFor(const QString& User, const QString& Peer) const;

    std::map<TClientSession*, TMember> FMembers;
    quint32 FLastSender = MediaTransport::ServerSender; // ids are never given twice
};
