/*
 * Keeps the relay's two tables in step: FMembers holds each session's member state, and
 * FSessionsBySender maps every current sender id back to its session; Join, Rekey and Leave update
 * both together. Join finds or makes a one-to-one call, or re-keys a conference through Rekey, and
 * Leave re-keys what remains of a conference. Datagrams arrive through Forward from a link or
 * ReceiveUdp by UDP, are checked by header, sender id and receiver, then reach the other members
 * through Pass and SendTo, which picks UDP or the link for each recipient. Only keep-alives
 * arriving by UDP set a member's UDP address.
 */
#include "MediaRelay.h"

#include "ClientSession.h"
#include "Console.h"
#include "wire/WireMessages.h"

#include <openssl/rand.h>

std::optional<TMediaGrant> TMediaRelay::Join(TClientSession* Session, const QString& User,
                                             const QString& Peer, bool Echoed,
                                             const QString& Conference)
{
    // Leaving first means a session that joins again loses its former call, and a conference it
    // was in gets re-keyed, before it gets its new one.
    Leave(Session);
    // Sender ids only grow from FLastSender and are never reused, so once the id equal to
    // Wire::MaxInt has been given, no member can be added.
    if (FLastSender == quint32(Wire::MaxInt)) {
        Session->Log(QStringLiteral("no media: the sender ids are used up"));
        return std::nullopt;
    }
    if (!Conference.isEmpty()) {
        const QString name = Conference.toCaseFolded();
        const std::shared_ptr<TCall> existing = this->Conference(name);
        QList<TClientSession*> members = existing ? existing->Members : QList<TClientSession*>();
        // The joiner is not yet counted, so after it is appended a conference holds at most
        // MediaTransport::MaxSenders members.
        if (members.size() >= MediaTransport::MaxSenders) {
            Session->Log(QStringLiteral("no media: the conference has as many members as it may"));
            return std::nullopt;
        }
        members.append(Session);
        // The joiner gets its entry before Rekey so Rekey finds it in FMembers with the others; a
        // failed Rekey removes it again along with them.
        FMembers[Session] = NewMember(Session, User, Peer);
        return Rekey(members, name, Session);
    }
    // Pairs with a waiting call whose lone member has this Peer as its user and this User as its
    // peer: alice calling bob waits alone until bob joins with peer alice. An echoed session never
    // pairs and always gets a call of its own.
    std::shared_ptr<TCall> call = Echoed ? nullptr : CallWaitingFor(User, Peer);
    if (!call) {
        const std::optional<QByteArray> key = NewSecret(Session, MediaTransport::CallKeyBytes);
        if (!key)
            return std::nullopt;
        call = std::make_shared<TCall>(*key);
    }
    const std::optional<QByteArray> secret = NewSecret(Session, MediaTransport::MemberSecretBytes);
    if (!secret)
        return std::nullopt;
    // The reference stays valid through the lines below, since std::map does not move its elements
    // when others are inserted.
    TMember& member = FMembers[Session] = NewMember(Session, User, Peer);
    member.KeepAlives.emplace(*secret);
    member.Echoed = Echoed;
    member.Sender = ++FLastSender;
    member.Call = call;
    call->Members.append(Session);
    FSessionsBySender[member.Sender] = Session;
    return TMediaGrant{call->CallKey, *secret, member.Sender, FUdpPort, {}};
}

TMediaRelay::TMember TMediaRelay::NewMember(TClientSession* Session, const QString& User,
                                            const QString& Peer)
{
    TMember member;
    member.Session = Session;
    member.User = User;
    member.Peer = Peer;
    return member;
}

std::optional<QByteArray> TMediaRelay::NewSecret(TClientSession* Session, qsizetype Bytes)
{
    QByteArray secret(Bytes, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(secret.data()), int(secret.size())) != 1) {
        Session->Log(QStringLiteral("no media: no random key"));
        return std::nullopt;
    }
    return secret;
}

std::optional<TMediaGrant> TMediaRelay::Rekey(const QList<TClientSession*>& Members,
                                              const QString& Conference, TClientSession* Joiner)
{
    // Every member needs a fresh id, so the ids left must be at least the member count: with
    // FLastSender three below Wire::MaxInt, three members fit and four do not.
    const bool idsLeft = quint32(Wire::MaxInt) - FLastSender >= quint32(Members.size());
    if (!idsLeft)
        Members.first()->Log(QStringLiteral("no media: the sender ids are used up"));
    std::optional<QByteArray> key =
        idsLeft ? NewSecret(Members.first(), MediaTransport::CallKeyBytes) : std::nullopt;
    QList<QByteArray> secrets; // one for each member, in their order
    // A failed secret resets the key, which ends this loop and takes the failure path below.
    while (key && secrets.size() < Members.size()) {
        const std::optional<QByteArray> secret =
            NewSecret(Members.first(), MediaTransport::MemberSecretBytes);
        if (secret)
            secrets.append(*secret);
        else
            key.reset();
    }
    if (!key) {
        // Nobody may go on with a key that a member who left still holds.
        for (TClientSession* member : Members) {
            FSessionsBySender.erase(FMembers[member].Sender);
            FMembers.erase(member);
        }
        return std::nullopt;
    }
    // A fresh TCall brings a fresh receiver, so no replay state from the old key carries over.
    auto call = std::make_shared<TCall>(*key);
    call->Members = Members;
    call->Conference = Conference;
    TMediaGrant grant{*key, {}, 0, FUdpPort, {}};
    for (qsizetype i = 0; i < Members.size(); ++i) {
        TMember& member = FMembers[Members[i]];
        member.KeepAlives.emplace(secrets[i]);
        // The old id is kept as FormerSender so Forward silently ignores link datagrams still
        // under way with it, while UDP datagrams carrying it no longer resolve through
        // FSessionsBySender.
        member.FormerSender = std::exchange(member.Sender, ++FLastSender);
        FSessionsBySender.erase(member.FormerSender);
        FSessionsBySender[member.Sender] = Members[i];
        member.Call = call;
        // A member alone in the conference is echoed, so Pass sends its datagrams back to it.
        member.Echoed = Members.size() == 1;
        grant.Members.append({member.Sender, member.User});
    }
    std::optional<TMediaGrant> joined;
    // The grant's member list is shared; only Sender and MemberSecret change for each session. The
    // joiner's grant is returned for Join to hand out, and every other member is told its grant
    // through MediaGranted.
    for (TClientSession* session : Members) {
        const TMember& member = FMembers[session];
        grant.Sender = member.Sender;
        grant.MemberSecret = member.KeepAlives->Secret;
        if (session == Joiner)
            joined = grant;
        else
            session->MediaGranted(grant);
    }
    return joined;
}

std::shared_ptr<TMediaRelay::TCall> TMediaRelay::Conference(const QString& Conference) const
{
    // Members of one conference share one TCall, so the first match is the call; Join passes the
    // name already case-folded, as TCall::Conference is stored.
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
    // Copied before the erase, because the erased member may hold the last reference to the call.
    const std::shared_ptr<TCall> call = found->second.Call;
    FSessionsBySender.erase(found->second.Sender);
    FMembers.erase(found);
    if (!call)
        return;
    call->Members.removeOne(Session);
    // No joiner is passed, so every remaining member is told its new grant.
    if (!call->Conference.isEmpty() && !call->Members.isEmpty())
        Rekey(call->Members, call->Conference, nullptr);
}

void TMediaRelay::UseUdp(quint16 Port, TUdpSend Send)
{
    FUdpPort = Port;
    FUdpSend = std::move(Send);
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
    // Link datagrams are opened in the call's shared receiver; the empty carrier keeps link
    // reasons apart from the "by UDP: " ones in the once-only log.
    if (!Authentic(member, member.Call->Receiver, Datagram, QString()))
        return;
    // A keep-alive on the link passes the checks but is neither forwarded nor answered, and
    // teaches no UDP address.
    if (header->Kind != MediaTransport::TKind::KeepAlive)
        Pass(Session, member, *header, Datagram);
}

void TMediaRelay::ReceiveUdp(const QByteArray& Datagram, const QHostAddress& From, quint16 Port)
{
    using namespace MediaTransport;
    // Without UseUdp nothing can be sent or answered by UDP, so anything received that way is
    // ignored.
    if (!FUdpSend)
        return;
    TDrop why{};
    const std::optional<THeader> header = DecodeHeader(Datagram, &why);
    if (!header)
        return DropUdp(DropName(why), From, Port);
    // The sender id alone says whose datagram it claims to be; the key proves it.
    const auto session = FSessionsBySender.find(header->Sender);
    if (session == FSessionsBySender.end())
        return DropUdp(QStringLiteral("no call has its sender id"), From, Port);
    // at() relies on every session in FSessionsBySender having its entry in FMembers, which Join,
    // Rekey and Leave keep together.
    TMember& member = FMembers.at(session->second);
    // Keep-alives are handled before the address check because they are what sets that address.
    if (header->Kind == TKind::KeepAlive)
        return KeepAlive(member, Datagram, From, Port);
    // This checks only that the address was learnt at some point, not that it is still fresh.
    if (!IsLearntAddress(member, From, Port))
        return Drop(member, QStringLiteral("by UDP: not from the member's address"));
    if (Authentic(member, member.Call->Receiver, Datagram, QStringLiteral("by UDP: ")))
        Pass(session->second, member, *header, Datagram);
}

void TMediaRelay::KeepAlive(TMember& Member, const QByteArray& Datagram, const QHostAddress& From,
                            quint16 Port)
{
    using namespace MediaTransport;
    if (!Authentic(Member, Member.KeepAlives->Received, Datagram, QStringLiteral("by UDP: ")))
        return;
    LearnAddress(Member, From, Port);
    // Sealed under the member's own secret with the server's sender id; an empty result is not
    // sent.
    const QByteArray answer = Member.KeepAlives->Answers.Seal(TKind::KeepAlive, {}, Member.Sender);
    if (!answer.isEmpty())
        FUdpSend(answer, From, Port);
}

bool TMediaRelay::Authentic(TMember& Member, MediaTransport::TDatagramReceiver& Receiver,
                            const QByteArray& Datagram, const QString& Carrier)
{
    MediaTransport::TDrop why{};
    if (Receiver.Open(Datagram, &why))
        return true;
    Drop(Member, Carrier + MediaTransport::DropName(why));
    return false;
}

void TMediaRelay::Pass(TClientSession* Session, const TMember& Member,
                       const MediaTransport::THeader& Header, const QByteArray& Datagram)
{
    const QList<TClientSession*> members = Member.Call->Members; // a send may end a link
    for (TClientSession* other : members) {
        const auto receiver = FMembers.find(other);
        if (receiver == FMembers.end())
            continue;
        // For EveryMember, each member but the sender gets it, and the sender too only when
        // echoed; otherwise only the member whose current id equals the target gets it.
        const bool wanted = Header.Target == MediaTransport::EveryMember
                                ? other != Session || Member.Echoed
                                : Header.Target == receiver->second.Sender;
        if (wanted && !SendTo(receiver->second, Datagram))
            Drop(receiver->second, QStringLiteral("the link is behind with reading"));
    }
}

bool TMediaRelay::HeardByUdpLately(const TMember& Member)
{
    return Member.UdpHeard.isValid() && !Member.UdpHeard.hasExpired(UdpFreshMs);
}

bool TMediaRelay::SendTo(TMember& Member, const QByteArray& Datagram)
{
    const bool overUdp = HeardByUdpLately(Member);
    // If the last keep-alive came 6 s ago, past UdpFreshMs of 5 s, a member that was being served
    // by UDP is logged once and moved to its link; its next keep-alive moves it back through
    // LearnAddress.
    if (Member.OverUdp && !overUdp)
        Member.Session->Log(QStringLiteral("media on the link: nothing came by UDP for %1 s")
                                .arg(UdpFreshMs / 1000));
    Member.OverUdp = overUdp;
    if (!overUdp)
        return Member.Session->Relay(Datagram);
    // FUdpSend is set whenever this runs: a fresh UDP address is learnt only through ReceiveUdp,
    // which returns early without it.
    FUdpSend(Datagram, Member.UdpAddress, Member.UdpPort);
    return true;
}

bool TMediaRelay::IsLearntAddress(const TMember& Member, const QHostAddress& From, quint16 Port)
{
    return Member.UdpHeard.isValid() && Member.UdpAddress == From && Member.UdpPort == Port;
}

void TMediaRelay::LearnAddress(TMember& Member, const QHostAddress& From, quint16 Port)
{
    // The timer restarts on every keep-alive, but the address is replaced and logged only when it
    // differs or had gone stale, so a member returning from the same address after silence is
    // logged again.
    const bool known = HeardByUdpLately(Member) && IsLearntAddress(Member, From, Port);
    Member.UdpHeard.start();
    if (known)
        return;
    Member.UdpAddress = From;
    Member.UdpPort = Port;
    Member.OverUdp = true;
    Member.Session->Log(QStringLiteral("media by UDP from %1").arg(EndpointText(From, Port)));
}

void TMediaRelay::Drop(TMember& Member, const QString& Why)
{
    // insert tells whether the reason is new for this member, and only a new reason is logged.
    if (Member.Reported.insert(Why).second)
        Member.Session->Log(QStringLiteral("media dropped (not logged again): ") + Why);
}

void TMediaRelay::DropUdp(const QString& Why, const QHostAddress& From, quint16 Port)
{
    // One set serves the whole server, so the log names only the first source of each reason.
    if (FUdpReported.insert(Why).second)
        Report(QStringLiteral("UDP media dropped (not logged again): %1, first from %2")
                   .arg(Why, EndpointText(From, Port)));
}
