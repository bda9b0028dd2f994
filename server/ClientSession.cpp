/*
 * Serves one accepted TLS client link: it owns the socket, splits incoming bytes into frames
 * through FReader, decodes them and dispatches each message by type to an On overload, most of
 * which forward to the service connection FConnection. The service's answers come back through the
 * methods below the divider, and Send frames them and writes them to the socket. FConnection
 * exists only after an accepted hello. Until a login sets FUser, only the handshake, pings and
 * bandwidth-test messages are acted on. End is the one way down: it sets FEnded, which stops all
 * further reading and sending, then closes the socket and deletes the session later. CheckSilence
 * pings a quiet client and ends a silent one, and SilenceCheckIntervalMs says how often it must
 * run.
 */
#include "ClientSession.h"

#include "Console.h"
#include "LoginLimiter.h"
#include "MediaRelay.h"
#include "service/ClientProperties.h"
#include "service/DemoService.h"

#include <QSslSocket>
#include <QTimer>

#include <algorithm>

namespace {

// A link must say hello this soon after TLS is up.
constexpr int HelloTimeoutMs = 10000;
// The idle timeout is split into this many steps: with 30000 ms, pings go out at 10 s and 20 s of
// silence, and the link ends at 30 s.
constexpr int PingsPerIdleTimeout = 3;
// Silence is noticed this late at most.
constexpr int MaxSilenceCheckIntervalMs = 1000;
// A client that lets more than this pile up unread is not reading: its link ends.
constexpr qint64 MaxPendingWriteBytes = 4 * Wire::MaxFrameBytes;
// Media for a client is dropped while this much waits to be sent to it.
constexpr qint64 MaxQueuedMediaBytes = 256 * 1024;
// Bandwidth test filler is sent while less than this waits, so that it
// measures the network rather than fills the server's memory.
constexpr qint64 FillerQueueBytes = 4 * Wire::MaxFillerBytes;
// How long a refused link may take to receive its refusal.
constexpr int FlushTimeoutMs = 5000;

// Clients may set the properties of this name space alone; the others are the
// server's own (download and help addresses that every client follows).
const QByteArray ClientPropertyPrefix = "plugin:";

// The service answers list and search operations in other ways than BookResult, so their request
// ids are not remembered; a list may only ask for the kinds in ListableKinds.
constexpr int BookListOperation = 0;
constexpr int BookSearchOperation = 3;
constexpr int ListableKinds[] = {1, 3, 4, 5};

// Sent in the answer to the client's hello.
const QString ServerSoftware = QStringLiteral("pellory-server");
const QString ServerVersion = QStringLiteral(PELLORY_VERSION);

template <class T> bool Is(const Wire::TMessage& Message)
{
    return std::holds_alternative<T>(Message);
}

// The bandwidth test measures the way to a server before anyone logs in.
bool NeedsLogin(const Wire::TMessage& Message)
{
    // Hello, login, ping, pong and bandwidth filler are allowed without a login; anything else
    // waits for FUser.
    return !Is<Wire::THello>(Message) && !Is<Wire::TLogin>(Message) && !Is<Wire::TPing>(Message) &&
           !Is<Wire::TPong>(Message) && !Is<Wire::TFillerUp>(Message) &&
           !Is<Wire::TFillerAsk>(Message);
}

// Text for the log line when a call ends.
QString CallEndText(TCallEnd How)
{
    switch (How) {
    case TCallEnd::PeerHungUp:
        return QStringLiteral("the peer hung up");
    case TCallEnd::PeerLeft:
        return QStringLiteral("the peer left");
    case TCallEnd::LinkLost:
        return QStringLiteral("hung up or lost");
    }
    return {};
}

} // namespace

// The session becomes the socket's parent, so deleting the session deletes the socket too; the
// peer text is built once here because the address cannot be read after the socket goes down.
TClientSession::TClientSession(QSslSocket* Socket, TSessionContext Context, bool Refusing,
                               QObject* Parent)
    : QObject(Parent), FSocket(Socket), FContext(Context), FPeerAddress(Socket->peerAddress()),
      FPeer(EndpointText(Socket->peerAddress(), Socket->peerPort())), FRefusing(Refusing)
{
    FSocket->setParent(this);
    connect(FSocket, &QIODevice::readyRead, this, [this] { ReadFrames(); });
    // This deletes as well because End does nothing once the link has ended: after a flushing
    // refusal, this deletion comes before the flush timer does.
    connect(FSocket, &QAbstractSocket::disconnected, this, [this] {
        End(QStringLiteral("closed by the client"));
        deleteLater();
    });
    // A remote close is logged in the same words as a disconnect; other errors use the socket's
    // own text.
    connect(FSocket, &QAbstractSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError Error) {
                End(Error == QAbstractSocket::RemoteHostClosedError
                        ? QStringLiteral("closed by the client")
                        : FSocket->errorString());
            });

    // Encrypted bytes leaving make room for more filler.
    connect(FSocket, &QSslSocket::encryptedBytesWritten, this, [this] { SendFiller(); });
    // Starts the hello deadline, which counts from the link's creation.
    FSinceHeard.start();
    // Bytes may have come with the end of the TLS handshake.
    QMetaObject::invokeMethod(
        this, [this] { ReadFrames(); }, Qt::QueuedConnection);
}

// Settles a login still being checked, so the limiter hears of it, and takes the session out of
// any media call.
TClientSession::~TClientSession()
{
    LoginAnswered(false);
    FContext.Relay.Leave(this);
}

// Example: 30000 ms gives 10000, which is capped to 1000; 2 ms gives 0, which is raised to 1.
int TClientSession::SilenceCheckIntervalMs(int IdleTimeoutMs)
{
    return qBound(1, IdleTimeoutMs / PingsPerIdleTimeout, MaxSilenceCheckIntervalMs);
}

void TClientSession::Heard()
{
    // Pings do not put the hello off.
    if (FEnded || !FConnection)
        return;
    // Any message from the client answers the outstanding pings.
    FSinceHeard.restart();
    FPingsUnanswered = 0;
}

void TClientSession::CheckSilence()
{
    if (FEnded)
        return;
    // Before hello the short hello deadline applies, and after it the configured idle timeout
    // applies.
    const qint64 silentMs = FSinceHeard.elapsed();
    const int limitMs = FConnection ? FContext.IdleTimeoutMs : HelloTimeoutMs;
    if (silentMs >= limitMs)
        return End(QStringLiteral("silent for %1 s").arg(limitMs / 1000));
    // Pings are due at (n + 1) × idle / 3 of silence: with 30000 ms and one ping unanswered, the
    // next is due at 20000 ms.
    if (FConnection &&
        silentMs >= (FPingsUnanswered + 1) * qint64(FContext.IdleTimeoutMs / PingsPerIdleTimeout)) {
        ++FPingsUnanswered;
        Send(Wire::TPing{});
    }
}

void TClientSession::ReadFrames()
{
    // The loop stops once a handler has ended the link, leaving the rest of the bytes unread.
    if (FEnded)
        return;
    FReader.Feed(FSocket->readAll());
    while (!FEnded) {
        const std::optional<QByteArray> frame = FReader.Next();
        if (!frame)
            break;
        QString error;
        const std::optional<Wire::TMessage> message =
            Wire::Decode(*frame, Wire::TSender::Client, &error);
        // A message that fails to decode ends the link; the stream cannot be trusted to stay in
        // step after it.
        if (!message)
            return End(QStringLiteral("refused a message: ") + error);
        // Heard runs before Handle, but it does nothing until hello has made FConnection.
        Heard();
        Handle(*message);
    }
    // A reader failure is checked after the good frames before it have been handled.
    if (FReader.Failed())
        End(FReader.Error());
}

void TClientSession::Handle(const Wire::TMessage& Message)
{
    // A ping may come before hello, so that a client can measure the round trip.
    if (!FConnection && !Is<Wire::THello>(Message) && !Is<Wire::TPing>(Message))
        return End(QStringLiteral("the first message is not hello"));
    if (FConnection && Is<Wire::THello>(Message))
        return End(QStringLiteral("hello twice"));
    // Not a reason to end the link: a logout and a request may cross.
    if (NeedsLogin(Message) && FUser.isEmpty())
        return;
    std::visit([this](const auto& Known) { On(Known); }, Message);
}

// Both refusals pass true to End, so the refusal frame is flushed before the socket closes.
void TClientSession::On(const Wire::THello& Hello)
{
    if (Hello.Version != Wire::ProtocolVersion) {
        Send(Wire::TRefuse{Wire::VersionRefused});
        return End(QStringLiteral("refused: speaks version %1").arg(Hello.Version), true);
    }
    if (FRefusing) {
        Send(Wire::TRefuse{Wire::ServerBusy});
        return End(QStringLiteral("refused: the server is full"), true);
    }
    Send(Wire::THello{Wire::ProtocolVersion, ServerSoftware, ServerVersion});
    Log(QStringLiteral("link up, client %1 %2")
            .arg(Quoted(Hello.Software), Quoted(Hello.SoftwareVersion)));
    // Heard follows Connect, so the idle clock starts from an accepted hello.
    FConnection = FContext.Service.Connect(this);
    Heard();
}

void TClientSession::On(const Wire::TPing&)
{
    Send(Wire::TPong{});
}

void TClientSession::On(const Wire::TMediaDatagram& Media)
{
    FContext.Relay.Forward(this, Media.Datagram);
}

// Returns false when the datagram is dropped, so the relay knows it was not sent.
bool TClientSession::Relay(const QByteArray& Datagram)
{
    // Late media is worth nothing: a client behind with reading misses some
    // rather than have it pile up until its link is cut.
    if (PendingWriteBytes() > MaxQueuedMediaBytes)
        return false;
    Send(Wire::TMediaDatagram{Datagram});
    return true;
}

void TClientSession::On(const Wire::TFillerUp& Filler)
{
    // The count runs over the whole link, so many small sends cannot go past MaxFillerPerLink;
    // each answer carries the running total.
    FFillerReceived += Filler.Filler.size();
    if (FFillerReceived > Wire::MaxFillerPerLink)
        return End(QStringLiteral("sent more bandwidth test filler than a link may"));
    Send(Wire::TFillerCount{int(FFillerReceived)});
}

void TClientSession::On(const Wire::TFillerAsk& Ask)
{
    // A new ask replaces what was still due, capped at what is left of the per-link allowance:
    // after 900 of 1000 allowed, an ask for 500 gives 100.
    FFillerDue = qMin<qint64>(Ask.Bytes, Wire::MaxFillerPerLink - FFillerSent);
    SendFiller();
}

// Sends chunks of at most MaxFillerBytes while less than FillerQueueBytes waits;
// encryptedBytesWritten calls this again as the queue drains.
void TClientSession::SendFiller()
{
    while (!FEnded && FFillerDue > 0 && PendingWriteBytes() < FillerQueueBytes) {
        const qint64 bytes = qMin(FFillerDue, qint64(Wire::MaxFillerBytes));
        FFillerDue -= bytes;
        FFillerSent += bytes;
        Send(Wire::TFillerDown{QByteArray(bytes, '\0')});
    }
}

void TClientSession::On(const Wire::TLogin& Login)
{
    // A second login while one is logged in or still being checked is ignored.
    if (!FUser.isEmpty() || FLoginPending)
        return;
    const QString account = QString::fromUtf8(Login.UserId);
    if (!FContext.Limiter.Allows(FPeerAddress, account)) {
        Log(QStringLiteral("login as %1 refused: too many failed logins").arg(Quoted(account)));
        return Send(Wire::TLoginRefused{Wire::ServerBusy});
    }
    // The limiter records the attempt now and hears its outcome through LoginAnswered.
    FContext.Limiter.Started(FPeerAddress, account);
    FLoginPending = account;
    FConnection->Login(Login.UserId, Login.Password, Login.AutoLogin);
}

void TClientSession::LoginAnswered(bool Failed)
{
    // The exchange clears the pending login, so the limiter hears each attempt once, whether it is
    // answered, logged out or dropped by the destructor.
    if (const std::optional<QString> account = std::exchange(FLoginPending, std::nullopt))
        FContext.Limiter.Answered(FPeerAddress, *account, Failed);
}

// The service's LoggedOut answer clears what is still pending.
void TClientSession::On(const Wire::TLogout&)
{
    Log(QStringLiteral("logout"));
    FContext.Relay.Leave(this);
    FUser.clear();
    FBookRequests.clear();
    FConnection->Logout();
}

void TClientSession::On(const Wire::TSetAutoLogin& Request)
{
    FConnection->SetAutoLogin(Request.On);
}

void TClientSession::On(const Wire::TSetProperty& Request)
{
    const TDemoDirectory* directory = FContext.Service.Directory();
    // Names outside "plugin:" and requests with no directory are only logged, and the link stays
    // up.
    if (!directory || !Request.Name.startsWith(ClientPropertyPrefix))
        return Log(QStringLiteral("may not set the property %1")
                       .arg(Quoted(QString::fromUtf8(Request.Name))));
    const QMap<QString, QString> properties = directory->ServerProperties();
    // The count limit applies only to new names, so an existing property may still be changed when
    // the limit is reached.
    if (properties.size() >= Wire::MaxProperties &&
        !properties.contains(QString::fromUtf8(Request.Name)))
        return Log(QStringLiteral("may not add a property: there are %1").arg(properties.size()));
    FConnection->SetProperty(Request.Name, Request.Value);
}

void TClientSession::On(const Wire::TAddressBook& Request)
{
    if (Request.Operation == BookListOperation &&
        std::ranges::find(ListableKinds, Request.Kind) == std::end(ListableKinds))
        return;
    const int request = FConnection->AddressBook(Request.Operation, Request.Text, Request.Kind);
    // A positive id means the service took the request; its id is kept to map BookResult back to
    // the client's RequestId.
    if (request > 0 && Request.Operation != BookListOperation &&
        Request.Operation != BookSearchOperation)
        FBookRequests.insert(request, Request.RequestId);
}

void TClientSession::On(const Wire::TStatusRequest& Request)
{
    FConnection->RequestUserStatus(Request.UserId);
}

void TClientSession::On(const Wire::TDetailsRequest& Request)
{
    Send(Wire::TUserDetails{Request.UserId, FConnection->UserInfo(Request.UserId)});
}

void TClientSession::On(const Wire::TPhotoRequest& Request)
{
    auto [data, format] = FConnection->UserPhoto(Request.UserId);
    // A photo that is too large is replaced by an empty one, so the client still gets an answer.
    if (data.size() > Wire::MaxPictureBytes || format.size() > Wire::MaxFormatBytes) {
        Log(QStringLiteral("the photo of %1 is too large to send")
                .arg(Quoted(QString::fromUtf8(Request.UserId))));
        data.clear();
        format.clear();
    }
    Send(Wire::TUserPhoto{Request.UserId, data, format});
}

void TClientSession::On(const Wire::TCall& Request)
{
    // The peer is remembered only when the service places the call.
    if (!FConnection->Call(Request.ConferenceType, Request.Name, Request.Password))
        return;
    FCallPeer = QString::fromUtf8(Request.Name);
    Log(QStringLiteral("call placed to %1").arg(Quoted(FCallPeer)));
}

void TClientSession::On(const Wire::TAccept&)
{
    FConnection->Accept();
}

void TClientSession::On(const Wire::TReject&)
{
    FConnection->Reject();
}

void TClientSession::On(const Wire::THangUp&)
{
    FConnection->HangUp();
}

void TClientSession::On(const Wire::TInvite& Request)
{
    FConnection->Invite(Request.UserId);
}

void TClientSession::On(const Wire::TChat& Request)
{
    FConnection->SendChat(Request.Text);
}

void TClientSession::On(const Wire::TCommand& Request)
{
    FConnection->SendCommand(Request.Command, Request.UserId);
}

// ---- What the service says --------------------------------------------------------------------

void TClientSession::ServiceDisconnected()
{
    End(QStringLiteral("the service is unavailable"));
}

// The limiter is told of a success, so it does not count against the address.
void TClientSession::LoginAccepted(const TServiceAccount& Account)
{
    LoginAnswered(false);
    FUser = QString::fromUtf8(Account.UserId);
    Log(QStringLiteral("login ok"));
    Send(Wire::TLoginAccepted{Account});
}

void TClientSession::LoginRefused(int EventCode)
{
    // The account is read before LoginAnswered clears it.
    const QString account = FLoginPending.value_or(QString());
    // Only wrong credentials or a wrong password count as failures; other refusals (for example, a
    // busy server) do not.
    LoginAnswered(EventCode == Wire::WrongCredentials || EventCode == Wire::WrongPassword);
    Log(QStringLiteral("login as %1 refused (%2)").arg(Quoted(account)).arg(EventCode));
    Send(Wire::TLoginRefused{EventCode});
}

void TClientSession::LoggedOut(int EventCode)
{
    if (EventCode == Wire::LoggedInElsewhere)
        Log(QStringLiteral("logged out: logged in elsewhere"));
    LoginAnswered(false); // a logout gives up a login still being checked
    FContext.Relay.Leave(this);
    FUser.clear();
    FBookRequests.clear();
    Send(Wire::TLoggedOut{EventCode});
}

// Sent only to a logged-in client; values are resolved against this link's files address.
void TClientSession::PropertiesChanged()
{
    const TDemoDirectory* directory = FContext.Service.Directory();
    if (FUser.isEmpty() || !directory)
        return;
    const QMap<QString, QString> properties =
        TClientProperties::ResolveAll(directory->ServerProperties(), FilesBase());
    QMap<QByteArray, QByteArray> values;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        const QByteArray name = it.key().toUtf8();
        const QByteArray value = it.value().toUtf8();
        // The limit counts only entries kept, so a skipped entry does not take a place.
        if (values.size() == Wire::MaxProperties)
            break;
        if (!name.isEmpty() && name.size() <= Wire::MaxIdBytes &&
            value.size() <= Wire::MaxTextBytes)
            values.insert(name, value);
    }
    Send(Wire::TProperties{values});
}

QUrl TClientSession::FilesBase() const
{
    // Port 0 gives an empty URL, which is what ResolveAll gets when no file server is set.
    if (FContext.FilesPort == 0)
        return {};
    QString host = FContext.FilesHost;
    // With no configured host, the address this client reached is used.
    if (host.isEmpty()) {
        QHostAddress local = FSocket->localAddress();
        // A dual-stack listener sees IPv4 clients at mapped addresses, which
        // their own stack may not reach; a zone has no place in an address.
        bool isIPv4 = false;
        const quint32 ipv4 = local.toIPv4Address(&isIPv4);
        if (isIPv4)
            local = QHostAddress(ipv4);
        local.setScopeId(QString());
        host = local.toString();
    }
    QUrl base;
    base.setScheme(QStringLiteral("http"));
    base.setHost(host);
    base.setPort(FContext.FilesPort);
    base.setPath(QStringLiteral("/"));
    return base;
}

void TClientSession::ListArrived(int Kind, const QList<TServiceUser>& Users)
{
    for (const Wire::TUserList& part : Wire::SplitUserList(Kind, Users))
        Send(part);
}

void TClientSession::BookResult(int RequestId, int Result)
{
    // An unknown id gives 0 from take, so nothing is sent; take also removes the id, so each
    // answer is sent at most once.
    const int clientRequest = FBookRequests.take(RequestId);
    if (clientRequest > 0)
        Send(Wire::TBookAnswer{clientRequest, Result});
}

void TClientSession::CallOffered(const QByteArray& From, const QString& DisplayName,
                                 bool Invitation)
{
    FCallPeer = QString::fromUtf8(From);
    Log(QStringLiteral("call offered by %1").arg(Quoted(FCallPeer)));
    Send(Wire::TCallOffered{From, DisplayName, Invitation});
}

void TClientSession::JoinRequested(const QByteArray& From, const QString& DisplayName)
{
    Send(Wire::TJoinRequested{From, DisplayName});
}

void TClientSession::OfferWithdrawn()
{
    Send(Wire::TOfferWithdrawn{});
}

void TClientSession::CallFailed(int EventCode)
{
    Log(QStringLiteral("call to %1 failed (%2)").arg(Quoted(FCallPeer)).arg(EventCode));
    Send(Wire::TCallFailed{EventCode});
}

void TClientSession::CallLinkUp(const QByteArray& Peer, const QString& DisplayName, bool Owner)
{
    FCallPeer = QString::fromUtf8(Peer);
    FCallUp = true;
    Log(QStringLiteral("call with %1 up").arg(Quoted(FCallPeer)));
    Send(Wire::TCallLinkUp{Peer, DisplayName, Owner});
}

void TClientSession::CallEstablished()
{
    Send(Wire::TCallEstablished{});
    // A peer with no link of its own is played by the service, which echoes.
    const bool echoed = !FContext.Service.IsConnected(FCallPeer);
    const std::optional<TMediaGrant> grant =
        FContext.Relay.Join(this, FUser, FCallPeer, echoed, FContext.Service.ConferenceOf(FUser));
    if (grant)
        MediaGranted(*grant);
}

void TClientSession::MediaGranted(const TMediaGrant& Grant)
{
    Log(QStringLiteral("media key given, sender id %1").arg(Grant.Sender));
    // The key goes first; a member list follows only when others are already in the call.
    Send(Wire::TMediaKey{Grant.CallKey, int(Grant.Sender), Grant.UdpPort, Grant.MemberSecret});
    if (Grant.Members.isEmpty())
        return;
    Wire::TMediaMembers members;
    for (const auto& [sender, user] : Grant.Members)
        members.Members.append({int(sender), user.toUtf8()});
    Send(members);
}

void TClientSession::CallEnded(TCallEnd How)
{
    // Leaving the relay here stops media once the call is over, even if the link stays up.
    FCallUp = false;
    FContext.Relay.Leave(this);
    Log(QStringLiteral("call with %1 ended: %2").arg(Quoted(FCallPeer), CallEndText(How)));
    Send(Wire::TCallEnded{How});
}

void TClientSession::ChatArrived(const QByteArray& From, const QString& Text, bool System)
{
    Send(Wire::TChatArrived{From, Text, System});
}

void TClientSession::CommandArrived(const QByteArray& From, const QByteArray& Command)
{
    Send(Wire::TCommandArrived{From, Command});
}

// ---- The link ---------------------------------------------------------------------------------

void TClientSession::Send(const Wire::TMessage& Message)
{
    // After End nothing more is written, which also keeps a refusal as the last frame sent.
    if (FEnded)
        return;
    QString error;
    const std::optional<QByteArray> frame = Wire::Frame(Message, &error);
    // A message that cannot be framed is logged and dropped; the link stays up.
    if (!frame)
        return Log(QStringLiteral("not sent, %1: %2").arg(Wire::TypeName(Message), error));
    FSocket->write(*frame);
    if (PendingWriteBytes() <= MaxPendingWriteBytes)
        return;
    FSocket->flush(); // only what the network would not take counts against the client
    // Flushing first means only what the network would not take counts against the client.
    if (PendingWriteBytes() > MaxPendingWriteBytes)
        End(QStringLiteral("does not read what it is sent"));
}

qint64 TClientSession::PendingWriteBytes() const
{
    // Counts the plain queue and the encrypted queue, since either can build up.
    return FSocket->bytesToWrite() + FSocket->encryptedBytesToWrite();
}

void TClientSession::End(const QString& Reason, bool Flush)
{
    if (FEnded)
        return;
    // FEnded is set first, so signals raised by abort or disconnect come back into End and return
    // at once.
    FEnded = true;
    Log(QStringLiteral("link down: ") + Reason);
    // A refusal waits for disconnectFromHost to send what is queued, and the timer aborts after
    // FlushTimeoutMs; usually the disconnected handler deletes the session sooner.
    if (Flush && FSocket->state() == QAbstractSocket::ConnectedState) {
        FSocket->disconnectFromHost(); // "disconnected" follows once the refusal is out
        QTimer::singleShot(FlushTimeoutMs, this, [this] {
            FSocket->abort();
            deleteLater();
        });
        return;
    }
    FSocket->abort();
    deleteLater();
}

void TClientSession::Log(const QString& Event) const
{
    // Shows "-" in place of a user before login.
    Report(QStringLiteral("%1 %2: %3")
               .arg(FPeer, FUser.isEmpty() ? QStringLiteral("-") : Quoted(FUser), Event));
}
