#include "MediaRelay.h"

#include "ClientSession.h"
#include "wire/WireMessages.h"

#include <openssl/rand.h>

std::optional<TMediaGrant> TMediaRelay::Join(TClientSession* Session, const QString& User,
                                             const QString& Peer, bool Echoed)
{
    Leave(Session);
    if (FLastSender == quint32(Wire::MaxInt)) {
        Session->Log(QStringLiteral("no media: the sender ids are used up"));
        return std::nullopt;
    }
    std::shared_ptr<TCall> call = Echoed ? nullptr : CallWaitingFor(User, Peer);
    if (!call) {
        QByteArray key(MediaTransport::CallKeyBytes, Qt::Uninitialized);
        if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), int(key.size())) != 1) {
            Session->Log(QStringLiteral("no media: no random call key"));
            return std::nullopt;
        }
        call = std::make_shared<TCall>(key);
    }
    TMember& member = FMembers[Session];
    member = TMember{Session, User, Peer, Echoed, ++FLastSender, call, {}};
    call->Members.append(Session);
    return TMediaGrant{call->CallKey, member.Sender};
}

std::shared_ptr<TMediaRelay::TCall> TMediaRelay::CallWaitingFor(const QString& User,
                                                                const QString& Peer) const
{
    for (const auto& [session, member] : FMembers)
        if (!member.Echoed && member.Call->Members.size() == 1 &&
            member.User.compare(Peer, Qt::CaseInsensitive) == 0 &&
            member.Peer.compare(User, Qt::CaseInsensitive) == 0)
            return member.Call;
    return nullptr;
}

void TMediaRelay::Leave(TClientSession* Session)
{
    const auto found = FMembers.find(Session);
    if (found == FMembers.end())
        return;
    found->second.Call->Members.removeOne(Session);
    FMembers.erase(found);
}

void TMediaRelay::Forward(TClientSession* Session, const QByteArray& Datagram)
{
    const auto found = FMembers.find(Session);
    if (found == FMembers.end())
        return; // the call may have ended while the datagram was under way
    TMember& member = found->second;
    MediaTransport::TDrop why{};
    const std::optional<MediaTransport::THeader> header =
        MediaTransport::DecodeHeader(Datagram, &why);
    if (!header)
        return Drop(member, MediaTransport::DropName(why));
    // Every member holds the call key and could seal under another's id.
    if (header->Sender != member.Sender)
        return Drop(member, QStringLiteral("another sender's id"));
    if (!member.Call->Receiver.Open(Datagram, &why))
        return Drop(member, MediaTransport::DropName(why));
    const QList<TClientSession*> members = member.Call->Members; // a send may end a link
    for (TClientSession* other : members) {
        const auto receiver = FMembers.find(other);
        if (receiver == FMembers.end())
            continue;
        const bool wanted = header->Target == MediaTransport::EveryMember
                                ? other != Session || member.Echoed
                                : header->Target == receiver->second.Sender;
        if (wanted && !other->Relay(Datagram))
            Drop(receiver->second, QStringLiteral("the link is behind with reading"));
    }
}

void TMediaRelay::Drop(TMember& Member, const QString& Why)
{
    if (Member.Reported.insert(Why).second)
        Member.Session->Log(QStringLiteral("media dropped (not logged again): ") + Why);
}
