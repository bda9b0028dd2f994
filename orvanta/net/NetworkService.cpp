/*
 * Opens and runs TLS links to one server for the client's session and for a bandwidth meter,
 * turning the client's calls into wire messages and the server's messages into queued client
 * events. A TNetworkConnection resolves a proxy, connects, checks the server certificate against
 * its pin and exchanges hellos; after that, frames read from the socket are decoded and dispatched
 * by type. A call's media runs only in the Up state, once the server's media key arrives, over UDP
 * when the link goes direct and over the TLS link otherwise. TNetworkLinkMeter owns a connection
 * of its own and listens to its pongs and filler to time round trips and rates. TNetworkService
 * builds both, and works out the proxy for each way of reaching the network.
 */
#include "NetworkService.h"

#include "MediaCarrier.h"
#include "NetworkMedia.h"
#include "ServerPins.h"
#include "wire/WireCodec.h"

#include "platform/Logging.h"

#include <QCache>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QHash>
#include <QNetworkProxyFactory>
#include <QPointer>
#include <QSet>
#include <QSslSocket>
#include <QTimer>

namespace {

// Sent in the hello that follows a pinned certificate check, naming this side to the server.
const QString SoftwareName = QStringLiteral("Orvanta");
const QString SoftwareVersion = QStringLiteral("1.0");

// What is kept of the server's answers for the synchronous getters.
constexpr qsizetype MaxCachedDetails = 1024;
// Cost limit of the photo cache, counted in bytes of photo data.
constexpr qsizetype MaxCachedPhotoBytes = 32 * 1024 * 1024;
// Once a user-asked set holds this many users, it is emptied before the next request.
constexpr qsizetype MaxPendingRequests = 1024;
// A list joined from its parts; more than this is not an address book but an attack.
constexpr qsizetype MaxJoinedListUsers = 100000;
// Own pictures and sound are dropped, not queued, while this much waits to be
// sent: a late picture is worth nothing. Sound is small and goes on a while
// longer, so that it does not wait for pictures.
constexpr qint64 MaxQueuedVideoBytes = 64 * 1024;
// 4 × 64 KiB, so sound may queue up to 256 KiB where pictures stop at 64 KiB.
constexpr qint64 MaxQueuedAudioBytes = 4 * MaxQueuedVideoBytes;
// The bandwidth test keeps this much filler on its way, so that it measures
// the network rather than the queue.
constexpr qint64 FillerQueueBytes = 4 * Wire::MaxFillerBytes;
// Round trips the meter times, one after the other, before it measures rates.
constexpr int RoundTripSamples = 5;

// Joins several lambdas into one callable so std::visit can pick a handler per message type.
template <class... Ts> struct TOverloaded : Ts...
{
    using Ts::operator()...;
};

// Where this side stands in a call; every state but Up stops the call's media.
enum class TCallState
{
    None,
    Offered, // an offer or a join request waits for this side
    Pending, // placed or accepted, not up yet
    Up
};

// What the bandwidth test hears of its link.
class IFillerListener
{
public:
    virtual ~IFillerListener() = default;
    virtual void Pong() = 0;
    virtual void FillerCounted(int Received) = 0;
    virtual void FillerArrived(qsizetype Bytes) = 0;
    // Filler sent earlier has left: there is room for more.
    virtual void FillerMayGo() = 0;
};

// One link to the server, owned by whoever called TNetworkService::Connect or by a link meter; it
// starts connecting in its constructor and ends at most once.
class TNetworkConnection : public QObject, public IServiceConnection
{
public:
    // The media callbacks capture this and run only once the event loop delivers data, after
    // construction has finished.
    TNetworkConnection(const TServerAddress& Address, IServiceClient* Client, TServerPins& Pins,
                       TNetworkOptions& Options, const TNetworkService::TTimings& Timings)
        : FAddress(Address), FClient(Client), FPins(Pins), FOptions(Options), FTimings(Timings),
          FPhotos(MaxCachedPhotoBytes), FCarrier({[this](const QByteArray& Datagram) {
              // Datagrams that come by UDP outside an Up call are dropped.
              if (FCall == TCallState::Up)
                  FMedia.Receive(Datagram);
          }}),
          FMedia(
              {[this](const QByteArray& Datagram) {
                   // The UDP carrier gets first try; only when it does not send does the datagram
                   // go over the TLS link, and only those bytes count as link bytes.
                   if (!FCarrier.Send(Datagram) && Send(Wire::TMediaDatagram{Datagram}))
                       FLinkBytesSent += Datagram.size();
               },
               [this](quint32 Sender, const QImage& Frame) {
                   // The sender's name is looked up now, while the members known at decode time
                   // still apply, and the event reaches the client later.
                   Later([this, from = MemberName(Sender), Frame] {
                       FClient->PeerFrame(from, Frame);
                   });
               },
               [this](quint32 Sender, const QByteArray& Pcm) {
                   Later([this, from = MemberName(Sender), Pcm] { FClient->PeerAudio(from, Pcm); });
               }})
    {
        // Both timers are restarted by every read, so they measure silence from the server: a ping
        // goes out after PingAfterMs of it, and the link ends after DeadAfterMs.
        FPingTimer.setSingleShot(true);
        FDeadTimer.setSingleShot(true);
        connect(&FPingTimer, &QTimer::timeout, this, [this] { Send(Wire::TPing{}); });
        connect(&FDeadTimer, &QTimer::timeout, this, [this] {
            qCWarning(lcOrvanta) << "no word from" << FAddress.HostPort() << "for"
                                 << FTimings.DeadAfterMs / 1000 << "s: the link is lost";
            End(true);
        });
        // Connecting starts at once; a failure here still reaches the client only through a queued
        // event, after the constructor has returned.
        Open();
    }
    ~TNetworkConnection() override { DropSocket(); }

    bool RetryMayHelp() const override { return FRetryMayHelp; }
    TEndReason EndReason() const override { return FEndReason; }

    // -- IServiceConnection
    void Login(const QByteArray& UserId, const QByteArray& Password, bool AutoLogin) override
    {
        Send(Wire::TLogin{UserId, Password, AutoLogin});
    }
    void Logout() override { Send(Wire::TLogout{}); }
    void SetAutoLogin(bool On) override { Send(Wire::TSetAutoLogin{On}); }
    QByteArray Property(const QByteArray& Name) const override { return FProperties.value(Name); }
    void SetProperty(const QByteArray& Name, const QByteArray& Value) override
    {
        Send(Wire::TSetProperty{Name, Value});
    }
    // Returns the request id that the matching BookResult carries, or -1 when not logged in or
    // nothing was sent; the id advances only after a send, and wraps from Wire::MaxInt to 1, so it
    // is never 0 or negative.
    int AddressBook(int Operation, const QByteArray& Text, int Kind) override
    {
        if (!FLoggedIn)
            return -1;
        const int request = FNextRequest;
        if (!Send(Wire::TAddressBook{request, Operation, Text, Operation == 0 ? Kind : 0}))
            return -1;
        FNextRequest = FNextRequest == Wire::MaxInt ? 1 : FNextRequest + 1;
        return request;
    }
    void RequestUserStatus(const QByteArray& UserId) override
    {
        Send(Wire::TStatusRequest{UserId});
    }
    // Answers from the cache or returns empty after asking once; the answer is announced as a
    // one-user ListArrived of DetailsReadyKind, and the caller then asks again.
    QByteArrayList UserInfo(const QByteArray& UserId) const override
    {
        const auto found = FDetails.constFind(UserId);
        if (found != FDetails.cend())
            return *found;
        Ask(FDetailsAsked, UserId, Wire::TDetailsRequest{UserId});
        return {};
    }
    // Same pattern as UserInfo, with the answer announced under PhotoReadyKind; a returned pair is
    // (data, format).
    std::pair<QByteArray, QByteArray> UserPhoto(const QByteArray& UserId) const override
    {
        if (const auto* photo = FPhotos.object(UserId))
            return *photo;
        Ask(FPhotosAsked, UserId, Wire::TPhotoRequest{UserId});
        return {};
    }
    // Only one call at a time, and only when logged in; Pending lasts until the server's link-up
    // message.
    bool Call(int ConferenceType, const QByteArray& Name, const QByteArray& Password) override
    {
        if (!FLoggedIn || FCall != TCallState::None ||
            !Send(Wire::TCall{ConferenceType, Name, Password}))
            return false;
        SetCall(TCallState::Pending);
        return true;
    }
    // Only an offer or a join request that waits for this side can be accepted or rejected.
    bool Accept() override
    {
        if (FCall != TCallState::Offered || !Send(Wire::TAccept{}))
            return false;
        SetCall(TCallState::Pending);
        return true;
    }
    bool Reject() override
    {
        if (FCall != TCallState::Offered || !Send(Wire::TReject{}))
            return false;
        SetCall(TCallState::None);
        return true;
    }
    // The server hears of it only when a call or offer exists, but the state is always reset,
    // which also stops any media.
    void HangUp() override
    {
        if (FCall != TCallState::None)
            Send(Wire::THangUp{});
        SetCall(TCallState::None);
    }
    void Invite(const QByteArray& UserId) override { Send(Wire::TInvite{UserId}); }
    bool SendChat(const QString& Text) override
    {
        return FCall == TCallState::Up && Send(Wire::TChat{Text});
    }
    bool SendCommand(const QByteArray& Command, const QByteArray& UserId) override
    {
        return FLoggedIn && Send(Wire::TCommand{Command, UserId});
    }
    // Frames that cannot go now are dropped, not kept for later.
    void SendFrame(const QImage& Frame) override
    {
        if (MediaMayGo(MaxQueuedVideoBytes))
            FMedia.SendFrame(Frame);
    }
    void SendAudio(const QByteArray& Pcm) override
    {
        if (MediaMayGo(MaxQueuedAudioBytes))
            FMedia.SendAudio(Pcm);
    }
    void SetMediaLimits(const TMediaLimits& Limits) override { FMedia.SetLimits(Limits); }
    // Always has a value here; media counts come from the media layer, byte counts from link and
    // carrier together.
    std::optional<TMediaStats> MediaStats() const override
    {
        TMediaStats stats = FMedia.Stats();
        stats.BytesSent = FLinkBytesSent + FCarrier.BytesSent();
        stats.BytesReceived = FLinkBytesReceived + FCarrier.BytesReceived();
        return stats;
    }

    // -- The bandwidth test's use of the link
    void SetFillerListener(IFillerListener* Listener) { FFillerListener = Listener; }
    void SendPing() { Send(Wire::TPing{}); }
    // False while earlier filler is still on its way.
    bool SendFiller(qsizetype Bytes)
    {
        return FSocket && PendingWriteBytes() < FillerQueueBytes &&
               Send(Wire::TFillerUp{QByteArray(Bytes, '\0')});
    }
    void AskFiller(int Bytes) { Send(Wire::TFillerAsk{Bytes}); }

private:
    // Plain bytes still buffered plus encrypted bytes not yet on the wire; callers check FSocket
    // first.
    qint64 PendingWriteBytes() const
    {
        return FSocket->bytesToWrite() + FSocket->encryptedBytesToWrite();
    }

    // Also used to reconnect after proxy credentials were given, which is why an earlier socket is
    // dropped first.
    void Open()
    {
        const std::optional<QNetworkProxy> proxy =
            TNetworkService::ProxyFor(FOptions.Way(), FAddress.Host, FAddress.Port);
        // No usable proxy is a settings matter, so no retry is suggested.
        if (!proxy) {
            qCWarning(lcOrvanta) << "the proxy in the network settings cannot reach"
                                 << FAddress.HostPort();
            End(false);
            return;
        }
        DropSocket();
        FSocket = new QSslSocket(this);
        FSocket->setProxy(*proxy);
        FSocket->setProtocol(QSsl::TlsV1_2OrLater);
        // The server's certificate is trusted through its pin alone (see OnEncrypted).
        FSocket->setPeerVerifyMode(QSslSocket::VerifyNone);
        connect(FSocket, &QSslSocket::encrypted, this, &TNetworkConnection::OnEncrypted);
        connect(FSocket, &QSslSocket::readyRead, this, &TNetworkConnection::OnReadyRead);
        connect(FSocket, &QSslSocket::errorOccurred, this, &TNetworkConnection::OnError);
        connect(FSocket, &QSslSocket::disconnected, this, [this] { End(true); });
        // Written bytes leave room in the queue, which lets the meter send more filler.
        connect(FSocket, &QSslSocket::encryptedBytesWritten, this, [this] {
            if (FFillerListener)
                FFillerListener->FillerMayGo();
        });
        // The dead timer also bounds connecting and the TLS handshake.
        FDeadTimer.start(FTimings.DeadAfterMs);
        FSocket->connectToHostEncrypted(FAddress.Host, FAddress.Port);
    }

    // Safe to call with no socket; disconnecting first keeps abort's own signals from reaching End
    // or OnError again.
    void DropSocket()
    {
        if (!FSocket)
            return;
        FSocket->disconnect(this);
        FSocket->abort();
        FSocket->deleteLater(); // it may be the sender of the signal being handled
        FSocket = nullptr;
    }

    // Ends the link: the client hears of it later, never from inside the call
    // that caused it.
    void End(bool RetryMayHelp)
    {
        if (FEnded)
            return;
        FEnded = true;
        FRetryMayHelp = RetryMayHelp;
        FPingTimer.stop();
        FDeadTimer.stop();
        DropSocket();
        SetCall(TCallState::None);
        Later([this] { FClient->ServiceDisconnected(); });
    }

    // Ends the link for a reason only the user can mend: trying again would not help.
    void EndFor(TEndReason Reason)
    {
        if (FEnded)
            return;
        FEndReason = Reason;
        End(false);
    }

    // The event is posted to this object, so Qt discards any still waiting when the connection is
    // deleted.
    void Later(std::function<void()> Event)
    {
        QMetaObject::invokeMethod(this, std::move(Event), Qt::QueuedConnection);
    }

    // Returns false before TLS is up, when the message cannot be framed, or when the socket takes
    // fewer bytes than the frame.
    bool Send(const Wire::TMessage& Message) const
    {
        if (!FSocket || !FSocket->isEncrypted())
            return false;
        QString error;
        const std::optional<QByteArray> frame = Wire::Frame(Message, &error);
        if (!frame) {
            qCWarning(lcOrvanta) << "not sending" << Wire::TypeName(Message) << "to"
                                 << FAddress.HostPort() << ":" << error;
            return false;
        }
        return FSocket->write(*frame) == frame->size();
    }

    // Asks at most once per user until the answer arrives; full sets are emptied so lost answers
    // get asked again.
    template <class TRequest>
    void Ask(QSet<QByteArray>& Asked, const QByteArray& UserId, const TRequest& Request) const
    {
        if (!FLoggedIn || Asked.contains(UserId))
            return;
        if (Asked.size() >= MaxPendingRequests)
            Asked.clear(); // answers that never came: ask again
        if (Send(Request))
            Asked.insert(UserId);
    }

    // Media of a call lives only while the call is up.
    void SetCall(TCallState State)
    {
        FCall = State;
        if (State == TCallState::Up)
            return;
        FCarrier.Stop();
        FMedia.Stop();
        FMemberNames.clear();
        FOwnSender = 0;
    }

    // The link's back-pressure holds media back only while the link carries it.
    bool MediaMayGo(qint64 MaxQueuedBytes) const
    {
        return FCall == TCallState::Up && FMedia.Started() &&
               (FCarrier.OverUdp() || (FSocket && PendingWriteBytes() < MaxQueuedBytes));
    }

    // UDP goes straight to the server; through a proxy or a tunnel only the link gets there.
    bool DirectLink() const
    {
        return FSocket && FOptions.Way().Mode != TNetworkOptions::HttpTunnelling &&
               FSocket->proxy().type() == QNetworkProxy::NoProxy;
    }

    // The first demand for credentials opens a dialog; a second demand means the proxy refused
    // what was given.
    void OnError(QAbstractSocket::SocketError Error)
    {
        // Proxies refuse credentials with another 407, or with an answer Qt
        // does not expect (a 401), which it reports as a protocol error.
        const bool wantsCredentials = Error == QAbstractSocket::ProxyAuthenticationRequiredError ||
                                      (Error == QAbstractSocket::ProxyProtocolError && FSocket &&
                                       !FSocket->proxy().user().isEmpty());
        if (wantsCredentials && !FAskedCredentials) {
            AskForCredentials();
            return;
        }
        qCWarning(lcOrvanta) << "the link to" << FAddress.HostPort()
                             << "failed:" << (FSocket ? FSocket->errorString() : QString());
        // Credentials the proxy refused again are the user's to change.
        if (wantsCredentials)
            EndFor(TEndReason::ProxyRefusedCredentials);
        else
            End(true);
    }

    // The link stays open (FEnded unset) while the user answers; Open restarts the dead timer.
    void AskForCredentials()
    {
        FAskedCredentials = true;
        DropSocket();
        FDeadTimer.stop(); // the user takes the time the dialog needs
        // The answer may come after the connection is gone; the guard turns it into a no-op then.
        const QPointer<TNetworkConnection> alive(this);
        const bool asked = FOptions.RequestCredentials([alive](bool Accepted) {
            if (!alive)
                return;
            if (Accepted)
                alive->Open();
            else
                alive->EndFor(TEndReason::ProxyRefusedCredentials);
        });
        if (!asked) {
            qCWarning(lcOrvanta) << "the proxy to" << FAddress.HostPort()
                                 << "wants credentials and none can be asked for";
            EndFor(TEndReason::ProxyRefusedCredentials);
        }
    }

    // Two checks in turn: a digest named in the server file must match exactly, then the pin store
    // must accept the digest for this host and port.
    void OnEncrypted()
    {
        const QByteArray digest = QCryptographicHash::hash(FSocket->peerCertificate().toDer(),
                                                           QCryptographicHash::Sha256);
        if (!FAddress.CertificateSha256.isEmpty() && digest != FAddress.CertificateSha256) {
            qCWarning(lcOrvanta).noquote()
                << "the certificate of" << FAddress.HostPort()
                << "is not the one its server file names; refusing the server";
            EndFor(TEndReason::CertificateNotNamed);
            return;
        }
        switch (FPins.Check(FAddress.HostPort(), digest)) {
        case TServerPins::TVerdict::Changed:
            qCWarning(lcOrvanta).noquote()
                << "the certificate of" << FAddress.HostPort() << "changed; remove it from"
                << FPins.FileName() << "to trust the new one";
            EndFor(TEndReason::CertificateChanged);
            return;
        case TServerPins::TVerdict::Unsaved:
            qCWarning(lcOrvanta).noquote()
                << "cannot keep the certificate of" << FAddress.HostPort() << "in"
                << FPins.FileName() << "; refusing a server it cannot recognise later";
            EndFor(TEndReason::PinNotKept);
            return;
        // First sight of this server: its digest is stored and the link goes on.
        case TServerPins::TVerdict::Kept:
            qCInfo(lcOrvanta).noquote() << "first connection to" << FAddress.HostPort()
                                        << "; its certificate is now pinned in" << FPins.FileName();
            break;
        case TServerPins::TVerdict::Matches:
            break;
        }
        // Only after the certificate passed does this side speak, and the ping timer starts.
        Send(Wire::THello{Wire::ProtocolVersion, SoftwareName, SoftwareVersion});
        FPingTimer.start(FTimings.PingAfterMs);
    }

    // Reads everything buffered, then handles each complete frame until none is left or a message
    // ended the link.
    void OnReadyRead()
    {
        FReader.Feed(FSocket->readAll());
        FPingTimer.start(FTimings.PingAfterMs);
        FDeadTimer.start(FTimings.DeadAfterMs);
        while (!FEnded) {
            const std::optional<QByteArray> cbor = FReader.Next();
            if (!cbor)
                break;
            QString error;
            const std::optional<Wire::TMessage> message =
                Wire::Decode(*cbor, Wire::TSender::Server, &error);
            // A frame that does not decode as a server message ends the link.
            if (!message) {
                Refuse(error);
                return;
            }
            Dispatch(*message);
        }
        // A reader that failed on framing also ends the link; End does nothing if it already
        // ended.
        if (FReader.Failed())
            Refuse(FReader.Error());
    }

    void Refuse(const QString& Reason)
    {
        qCWarning(lcOrvanta) << "ending the link to" << FAddress.HostPort() << ":" << Reason;
        End(true);
    }

    // Until the server's hello, all messages go through Handshake; after it, a hello or refusal
    // again ends the link.
    void Dispatch(const Wire::TMessage& Message)
    {
        if (!FConnected) {
            Handshake(Message);
            return;
        }
        std::visit(TOverloaded{
                       [this](const Wire::THello&) { Refuse(QStringLiteral("a second hello")); },
                       [this](const Wire::TRefuse&) { Refuse(QStringLiteral("a late refusal")); },
                       [this](const Wire::TPing&) { Send(Wire::TPong{}); },
                       [this](const Wire::TPong&) {
                           if (FFillerListener)
                               FFillerListener->Pong();
                       },
                       [this](const auto& Event) { Deliver(Event); },
                   },
                   Message);
    }

    // Before the hello only a hello, a refusal or a ping is accepted.
    void Handshake(const Wire::TMessage& Message)
    {
        if (const auto* hello = std::get_if<Wire::THello>(&Message)) {
            if (hello->Version != Wire::ProtocolVersion) {
                qCWarning(lcOrvanta)
                    << FAddress.HostPort() << "speaks protocol version" << hello->Version;
                // The refusal is queued before End's disconnect event, so the client hears it
                // first; a wrong version is not worth a retry.
                Later([this] { FClient->LoginRefused(Wire::VersionRefused); });
                End(false);
                return;
            }
            FConnected = true;
            Later([this] { FClient->ServiceConnected(); });
        } else if (const auto* refuse = std::get_if<Wire::TRefuse>(&Message)) {
            const int code = refuse->Code;
            Later([this, code] { FClient->LoginRefused(code); });
            // Only a busy server is worth trying again.
            End(code == Wire::ServerBusy);
        } else if (!std::holds_alternative<Wire::TPing>(Message)) {
            Refuse(QStringLiteral("%1 before the server's hello").arg(Wire::TypeName(Message)));
        }
    }

    // -- What the server tells, as the client's events
    // A key again in the same call is a new key: someone joined or left the conference.
    void Deliver(const Wire::TMediaKey& Message)
    {
        if (FCall != TCallState::Up)
            return;
        FOwnSender = quint32(Message.Sender);
        FMemberNames.clear();
        FMedia.Start(Message.Key, FOwnSender);
        // UDP goes to the same address as the TLS socket, at the port the key names; without a
        // port or a direct link, media uses the link alone.
        if (Message.Port != 0 && DirectLink())
            FCarrier.Start(Message.MemberSecret, FOwnSender, FSocket->peerAddress(),
                           quint16(Message.Port));
        else
            FCarrier.Stop(); // a new key without a port: the link alone
    }
    // The list replaces all names; the client hears of every member but this side.
    void Deliver(const Wire::TMediaMembers& Message)
    {
        if (FCall != TCallState::Up)
            return;
        FMemberNames.clear();
        QByteArrayList others;
        for (const Wire::TMediaMember& member : Message.Members) {
            FMemberNames.insert(quint32(member.Sender), member.UserId);
            if (quint32(member.Sender) != FOwnSender)
                others << member.UserId;
        }
        Later([this, others] { FClient->MembersChanged(others); });
    }
    // Whose stream a sender's is: a member of the conference, else the peer
    // (the other side of a one-to-one call, or a played one that sends our own back).
    QByteArray MemberName(quint32 Sender) const
    {
        return Sender == FOwnSender ? FPeer : FMemberNames.value(Sender, FPeer);
    }
    void Deliver(const Wire::TMediaDatagram& Message)
    {
        if (FCall != TCallState::Up)
            return;
        FLinkBytesReceived += Message.Datagram.size();
        FMedia.Receive(Message.Datagram);
    }
    // Logged in is set before the client hears, so its reaction can already make requests.
    void Deliver(const Wire::TLoginAccepted& Message)
    {
        FLoggedIn = true;
        Later([this, account = Message.Account] { FClient->LoginAccepted(account); });
    }
    void Deliver(const Wire::TLoginRefused& Message)
    {
        Later([this, code = Message.Code] { FClient->LoginRefused(code); });
    }
    // Everything cached for the account is forgotten, so getters ask again after the next login.
    void Deliver(const Wire::TLoggedOut& Message)
    {
        FLoggedIn = false;
        SetCall(TCallState::None);
        FDetails.clear();
        FPhotos.clear();
        FDetailsAsked.clear();
        FPhotosAsked.clear();
        Later([this, code = Message.Code] { FClient->LoggedOut(code); });
    }
    void Deliver(const Wire::TProperties& Message)
    {
        FProperties = Message.Values;
        Later([this] { FClient->PropertiesChanged(); });
    }
    // Parts are joined per kind until one without More arrives. With 99,990 users joined, a part
    // of 20 more ends the link.
    void Deliver(const Wire::TUserList& Message)
    {
        QList<TServiceUser>& joined = FListParts[Message.Kind];
        if (joined.size() + Message.Users.size() > MaxJoinedListUsers) {
            Refuse(QStringLiteral("a list of more than %1 users").arg(MaxJoinedListUsers));
            return;
        }
        joined += Message.Users;
        if (Message.More)
            return;
        // The joined list moves into the event and the kind's entry is removed, so the next list
        // of that kind starts empty.
        Later([this, kind = Message.Kind, users = std::move(joined)] {
            FClient->ListArrived(kind, users);
        });
        FListParts.remove(Message.Kind);
    }
    void Deliver(const Wire::TBookAnswer& Message)
    {
        Later([this, Message] { FClient->BookResult(Message.RequestId, Message.Result); });
    }
    // The detail cache is emptied wholesale when full rather than trimmed.
    void Deliver(const Wire::TUserDetails& Message)
    {
        if (FDetails.size() >= MaxCachedDetails)
            FDetails.clear();
        FDetails.insert(Message.UserId, Message.Texts);
        FDetailsAsked.remove(Message.UserId);
        ReportReady(DetailsReadyKind, Message.UserId);
    }
    void Deliver(const Wire::TUserPhoto& Message)
    {
        // QCache owns the pair; its cost is the data size, at least 1 so that empty photos count
        // too.
        FPhotos.insert(Message.UserId, new std::pair(Message.Data, Message.Format),
                       qMax<qsizetype>(1, Message.Data.size()));
        FPhotosAsked.remove(Message.UserId);
        ReportReady(PhotoReadyKind, Message.UserId);
    }
    // An offer from any state resets to Offered, stopping media of whatever was running.
    void Deliver(const Wire::TCallOffered& Message)
    {
        SetCall(TCallState::Offered);
        Later([this, Message] {
            FClient->CallOffered(Message.UserId, Message.DisplayName, Message.Invitation);
        });
    }
    void Deliver(const Wire::TJoinRequested& Message)
    {
        SetCall(TCallState::Offered);
        Later([this, Message] { FClient->JoinRequested(Message.UserId, Message.DisplayName); });
    }
    // The state changes only if an offer was waiting; the client is told in every case.
    void Deliver(const Wire::TOfferWithdrawn&)
    {
        if (FCall == TCallState::Offered)
            SetCall(TCallState::None);
        Later([this] { FClient->OfferWithdrawn(); });
    }
    void Deliver(const Wire::TCallFailed& Message)
    {
        SetCall(TCallState::None);
        Later([this, code = Message.Code] { FClient->CallFailed(code); });
    }
    // Media does not start yet; the server's media key follows.
    void Deliver(const Wire::TCallLinkUp& Message)
    {
        SetCall(TCallState::Up);
        FPeer = Message.Peer;
        Later([this, Message] {
            FClient->CallLinkUp(Message.Peer, Message.DisplayName, Message.Owner);
        });
    }
    void Deliver(const Wire::TCallEstablished&)
    {
        Later([this] { FClient->CallEstablished(); });
    }
    void Deliver(const Wire::TCallEnded& Message)
    {
        SetCall(TCallState::None);
        Later([this, how = Message.How] { FClient->CallEnded(how); });
    }
    void Deliver(const Wire::TChatArrived& Message)
    {
        Later([this, Message] {
            FClient->ChatArrived(Message.UserId, Message.Text, Message.System);
        });
    }
    void Deliver(const Wire::TCommandArrived& Message)
    {
        Later([this, Message] { FClient->CommandArrived(Message.UserId, Message.Command); });
    }
    void Deliver(const Wire::TFillerCount& Message)
    {
        if (FFillerListener)
            FFillerListener->FillerCounted(Message.Received);
    }
    void Deliver(const Wire::TFillerDown& Message)
    {
        if (FFillerListener)
            FFillerListener->FillerArrived(Message.Filler.size());
    }
    // The decoder lets no other message of the server's through.
    template <class TOther> void Deliver(const TOther&)
    {
        Refuse(QStringLiteral("%1 from the server").arg(TOther::Type));
    }

    // List kinds that say an answer for the synchronous getters has arrived.
    static constexpr int DetailsReadyKind = 8;
    static constexpr int PhotoReadyKind = 11;
    void ReportReady(int Kind, const QByteArray& UserId)
    {
        TServiceUser user;
        user.UserId = UserId;
        Later([this, Kind, user] { FClient->ListArrived(Kind, {user}); });
    }

    TServerAddress FAddress;
    IServiceClient* FClient;
    TServerPins& FPins;
    TNetworkOptions& FOptions;
    TNetworkService::TTimings FTimings;
    // Child of this object; replaced on each Open and released by DropSocket.
    QSslSocket* FSocket = nullptr;
    Wire::TFrameReader FReader;
    QTimer FPingTimer;
    QTimer FDeadTimer;
    // Switches Dispatch from Handshake to the normal handlers.
    bool FConnected = false; // the server's hello arrived
    bool FLoggedIn = false;
    bool FEnded = false;
    bool FRetryMayHelp = true;
    TEndReason FEndReason = TEndReason::None;
    bool FAskedCredentials = false;
    IFillerListener* FFillerListener = nullptr;
    TCallState FCall = TCallState::None;
    int FNextRequest = 1;
    // Replaced whole by each properties message; Property reads it.
    QMap<QByteArray, QByteArray> FProperties;
    QHash<int, QList<TServiceUser>> FListParts;
    QHash<QByteArray, QByteArrayList> FDetails;
    QCache<QByteArray, std::pair<QByteArray, QByteArray>> FPhotos;
    // Mutable because the const getters record what they asked for.
    mutable QSet<QByteArray> FDetailsAsked;
    mutable QSet<QByteArray> FPhotosAsked;
    TMediaCarrier FCarrier; // UDP, when the server offers it and the link goes direct
    TNetworkMedia FMedia;   // started by the server's key for the call
    qint64 FLinkBytesSent = 0; // media datagrams the link carried
    qint64 FLinkBytesReceived = 0;
    // Named by the latest link-up; MemberName falls back to it.
    QByteArray FPeer;       // as the call's link up named it
    quint32 FOwnSender = 0;
    QHash<quint32, QByteArray> FMemberNames; // a conference's members, by sender id
};

// The bandwidth test's meter: a link of its own to the server, by the way the
// network options give; it never logs in.
class TNetworkLinkMeter : public ILinkMeter, public IServiceClient, public IFillerListener
{
public:
    TNetworkLinkMeter(const TServerAddress& Address, TServerPins& Pins, TNetworkOptions& Options,
                      const TNetworkService::TTimings& Timings)
        : FConnection(Address, this, Pins, Options, Timings)
    {
        // The connection starts connecting in its constructor; its socket signals arrive later
        // through the event loop, after the listener is set.
        FConnection.SetFillerListener(this);
        FClock.start();
    }

    // -- ILinkMeter
    TState State() const override { return FState; }
    // Marks the start and sends the first burst; FillerMayGo sends the rest as room appears.
    void MeasureOut() override
    {
        FDirection = TDirection::Out;
        FOutStartMs = FClock.elapsed();
        FillerMayGo();
    }
    // The server is asked for MaxFillerPerLink bytes of filler.
    void MeasureIn() override
    {
        FDirection = TDirection::In;
        FInStartMs = -1;
        FConnection.AskFiller(Wire::MaxFillerPerLink);
    }
    // The rate runs from the start to the server's latest count of filler it received.
    qint32 OutBytesPerSecond() const override
    {
        return Rate(FOutCounted, FOutLastMs - FOutStartMs);
    }
    qint32 InBytesPerSecond() const override { return Rate(FInBytes, FInLastMs - FInStartMs); }
    int RoundTripMs() const override { return FRoundTripMs; }
    int RoundTripSpreadMs() const override { return FRoundTripSpreadMs; }

    // -- IFillerListener
    void Pong() override
    {
        if (FPingSentMs < 0)
            return; // the link's own keep-alive
        FRoundTrips.append(int(FClock.elapsed() - FPingSentMs));
        FPingSentMs = -1;
        if (FRoundTrips.size() < RoundTripSamples)
            return Ping();
        // With five samples 30, 32, 35, 40 and 90 ms the middle one, 35, becomes the round trip
        // and 90 − 30 = 60 the spread.
        std::ranges::sort(FRoundTrips);
        FRoundTripMs = FRoundTrips[FRoundTrips.size() / 2];
        FRoundTripSpreadMs = FRoundTrips.last() - FRoundTrips.first();
        FState = TState::Ready;
    }
    void FillerCounted(int Received) override
    {
        FOutCounted = Received;
        FOutLastMs = FClock.elapsed();
    }
    // The first filler only marks the start and its bytes are not counted, so the rate covers the
    // time between first and last arrival.
    void FillerArrived(qsizetype Bytes) override
    {
        // The rate counts from the first filler on, not from the request's trip.
        if (FInStartMs < 0) {
            FInStartMs = FClock.elapsed();
            FInLastMs = FInStartMs;
            return;
        }
        FInBytes += Bytes;
        FInLastMs = FClock.elapsed();
    }
    // Sends chunks of at most MaxFillerBytes until MaxFillerPerLink is sent or the queue is full;
    // called again on each encrypted write, and does nothing unless measuring out.
    void FillerMayGo() override
    {
        while (FDirection == TDirection::Out && FOutSent < Wire::MaxFillerPerLink) {
            const qsizetype bytes =
                qMin<qsizetype>(Wire::MaxFillerBytes, Wire::MaxFillerPerLink - FOutSent);
            if (!FConnection.SendFiller(bytes))
                return;
            FOutSent += bytes;
        }
    }

    // -- IServiceClient: only whether the link comes up and stays
    void ServiceConnected() override { Ping(); }
    // Any end of the link fails the measurement.
    void ServiceDisconnected() override { FState = TState::Failed; }
    void LoginRefused(int) override { FState = TState::Failed; } // a refused version, a full server
    void LoginAccepted(const TServiceAccount&) override {}
    void LoggedOut(int) override {}
    void PropertiesChanged() override {}
    void ListArrived(int, const QList<TServiceUser>&) override {}
    void BookResult(int, int) override {}
    void CallOffered(const QByteArray&, const QString&, bool) override {}
    void JoinRequested(const QByteArray&, const QString&) override {}
    void OfferWithdrawn() override {}
    void CallFailed(int) override {}
    void CallLinkUp(const QByteArray&, const QString&, bool) override {}
    void CallEstablished() override {}
    void CallEnded(TCallEnd) override {}
    void ChatArrived(const QByteArray&, const QString&, bool) override {}
    void CommandArrived(const QByteArray&, const QByteArray&) override {}
    void PeerFrame(const QByteArray&, const QImage&) override {}
    void PeerAudio(const QByteArray&, const QByteArray&) override {}
    void MembersChanged(const QByteArrayList&) override {}

private:
    enum class TDirection
    {
        None,
        Out,
        In
    };

    // Bytes per second, capped at the qint32 maximum; 500,000 bytes over 2,000 ms gives 250,000,
    // and no elapsed time gives 0.
    static qint32 Rate(qint64 Bytes, qint64 Ms)
    {
        return Ms > 0 ? qint32(qMin<qint64>(Bytes * 1000 / Ms, std::numeric_limits<qint32>::max()))
                      : 0;
    }
    void Ping()
    {
        FPingSentMs = FClock.elapsed();
        FConnection.SendPing();
    }

    // Declared first, so it is built before the clock; the clock starts in the constructor body.
    TNetworkConnection FConnection;
    QElapsedTimer FClock;
    TState FState = TState::Connecting;
    TDirection FDirection = TDirection::None;
    // -1 while no timed ping is waiting for its pong.
    qint64 FPingSentMs = -1;
    QList<int> FRoundTrips;
    int FRoundTripMs = 0;
    int FRoundTripSpreadMs = 0;
    qint64 FOutStartMs = 0;
    qint64 FOutLastMs = 0;
    qint64 FOutSent = 0;
    qint64 FOutCounted = 0;
    // -1 until the first incoming filler marks the start.
    qint64 FInStartMs = -1;
    qint64 FInLastMs = -1;
    qint64 FInBytes = 0;
};

} // namespace

TNetworkService::TNetworkService(TServerAddress Address, TServerPins& Pins,
                                 TNetworkOptions& Options)
    : FAddress(std::move(Address)), FPins(Pins), FOptions(Options)
{
}

// The connection starts connecting before it is returned.
std::unique_ptr<IServiceConnection> TNetworkService::Connect(IServiceClient* Client)
{
    return std::make_unique<TNetworkConnection>(FAddress, Client, FPins, FOptions, FTimings);
}

std::unique_ptr<ILinkMeter> TNetworkService::MeasureLink()
{
    return std::make_unique<TNetworkLinkMeter>(FAddress, FPins, FOptions, FTimings);
}

// Returns no value when the configured proxy cannot be used, and NoProxy when the link goes
// direct.
std::optional<QNetworkProxy> TNetworkService::ProxyFor(const TNetworkOptions::TWay& Way,
                                                       const QString& Host, quint16 Port)
{
    const TNetworkOptions::TProxy& kept = Way.Proxy;
    const auto systemProxy = [&] {
        // The system's proxy for a secure web address: one that tunnels with CONNECT.
        QUrl url;
        url.setScheme(QStringLiteral("https"));
        url.setHost(Host);
        url.setPort(Port);
        return QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url))
            .value(0, QNetworkProxy(QNetworkProxy::NoProxy));
    };
    // Builds a proxy from the stored address, port and credentials, read as Latin-1.
    const auto proxy = [&kept](QNetworkProxy::ProxyType Type) {
        return QNetworkProxy(Type, QString::fromLatin1(kept.Address), kept.Port,
                             QString::fromLatin1(kept.UserName),
                             QString::fromLatin1(kept.Password));
    };
    switch (Way.Mode) {
    case TNetworkOptions::ManualConfiguration:
        // Manual configuration without an address has no proxy to use.
        if (kept.Address.isEmpty())
            return std::nullopt;
        switch (kept.Type) {
        case TNetworkOptions::HttpProxy:
            return proxy(QNetworkProxy::HttpProxy);
        case TNetworkOptions::Socks5Proxy:
            return proxy(QNetworkProxy::Socks5Proxy);
        default:
            return std::nullopt; // SOCKS 4 has no place in Qt's proxies
        }
    case TNetworkOptions::SystemSettings:
        return systemProxy();
    case TNetworkOptions::HttpTunnelling:
        // Tunnelling uses the stored proxy as an HTTP proxy, or the system's when none is stored.
        return kept.Address.isEmpty() ? systemProxy() : proxy(QNetworkProxy::HttpProxy);
    default:
        // Any other mode connects directly.
        return QNetworkProxy(QNetworkProxy::NoProxy);
    }
}
