#include "MediaRelay.h"

#include "ClientSession.h"
#include "wire/WireMessages.h"

#include <openssl/rand.h>

std::optional<TMediaGrant> TMediaRelay::Join(TClientSession* Session, const QString& User,
                                             const QString& Peer, bool Echoed,
                                             const QString& Conference)
{
    Leave(Session);
    if (FLastSender == quint32(Wire::MaxInt)) {
        Session->Log(QStringLiteral("no media: the sender ids are used up"));
        return std::nullopt;
    }
    if (!Conference.isEmpty()) {
        const QString name = Conference.toCaseFolded();
        const std::shared_ptr<TCall> existing = this->Conference(name);
        QList<TClientSession*> members = existing ? existing->Members : QList<TClientSession*>();
        if (members.size() >= MediaTransport::MaxSenders) {
            Session->Log(QStringLiteral("no media: the conference has as many members as it may"));
            return std::nullopt;
        }
        members.append(Session);
        FMembers[Session] = TMember{Session, User, Peer};
        return Rekey(members, name, Session);
    }
    std::shared_ptr<TCall> call = Echoed ? nullptr : CallWaitingFor(User, Peer);
    if (!call) {
        const std::optional<QByteArray> key = NewKey(Session);
        if (!key)
            return std::nullopt;
        call = std::make_shared<TCall>(*key);
    }
    TMember& member = FMembers[Session];
    member = TMember{Session, User, Peer, Echoed, ++FLastSender, 0, call, {}};
    call->Members.append(Session);
    return TMediaGrant{call->CallKey, member.Sender, {}};
}

std::optional<QByteArray> TMediaRelay::NewKey(TClientSession* Session)
{
    QByteArray key(MediaTransport::CallKeyBytes, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), int(key.size())) != 1) {
        Session->Log(QStringLiteral("no media: no random call key"));
        return std::nullopt;
    }
    return key;
}

std::optional<TMediaGrant> TMediaRelay::Rekey(const QList<TClientSession*>& Members,
                                              const QString& Conference, TClientSession* Joiner)
{
    const bool idsLeft = quint32(Wire::MaxInt) - FLastSender >= quint32(Members.size());
    if (!idsLeft)
        Members.first()->Log(QStringLiteral("no media: the sender ids are used up"));
    const std::optional<QByteArray> key = idsLeft ? NewKey(Members.first()) : std::nullopt;
    if (!key) {
        // Nobody may go on with a key that a member who left still holds.
        for (TClientSession* member : Members)
            FMembers.erase(member);
        return std::nullopt;
    }
    auto call = std::make_shared<TCall>(*key);
    call->Members = Members;
    call->Conference = Conference;
    TMediaGrant grant{*key, 0, {}};
    for (TClientSession* session : Members) {
        TMember& member = FMembers[session];
        member.FormerSender = std::exchange(member.Sender, ++FLastSender);
        member.Call = call;
        member.Echoed = Members.size() == 1;
        grant.Members.append({member.Sender, member.User});
    }
    std::optional<TMediaGrant> joined;
    for (TClientSession* session : Members) {
        grant.Sender = FMembers[session].Sender;
        if (session == Joiner)
            joined = grant;
        else
            session->MediaGranted(grant);
    }
    return joined;
}

std::shared_ptr<TMediaRelay::TCall> TMediaRelay::Conference(const QString& Conference) const
{
    for (const auto& [session, member] : FMembers)
        if (member.Call && member.Call->Conference == Conference)
            return member.Call;
    return nullptr;
}

std::shared_ptr<TMediaRelay::TCall> TMediaRelay::CallWaitingFor(const QString& User,
                                                                const QString& Peer) const
{
    for (const auto& [session, member] : FMembers)
        if (!member.Echoed && member.Call && member.Call->Conference.isEmpty() &&
            member.Call->Members.size() == 1 &&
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
    const std::shared_ptr<TCall> call = found->second.Call;
    FMembers.erase(found);
    if (!call)
        return;
    call->Members.removeOne(Session);
    if (!call->Conference.isEmpty() && !call->Members.isEmpty())
        Rekey(call->Members, call->Conference, nullptr);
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
    if (header->Sender == member.FormerSender)
        return; // sealed under the key before the last re-key, still under way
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
