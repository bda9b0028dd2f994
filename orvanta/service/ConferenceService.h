#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QImage>
#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <utility>

// The contract between the engine and a conference service. The engine keeps
// one connection per instance; the service answers through the client
// interface, always on the engine's thread and never from inside the call
// that caused the answer (so the engine may call the service from its
// handlers). Everything that crosses is a plain value, so the same contract
// can later be carried over a network.

// One user as lists deliver them.
struct TServiceUser
{
    QByteArray UserId;
    QString DisplayName;
    QString Conference; // conference a group conference owner runs
    int Status = 0;     // -1 unknown, 0 offline, 1 online, 2 busy, 3 and 4 multicasting, 5 conference owner
    QString DateTime;   // call history only: "MM-dd-yyyy hh:mm:ss"
};

// The logged-in account.
struct TServiceAccount
{
    QByteArray UserId;
    QString DisplayName;
    int Flags = 0;     // bits 0-3 account kind, 0x10 valid, bits 5-11 rights
    int AutoLogin = -1; // 0 off, 1 on, -1 the service does not offer it
};

// Sound crosses as 16-bit signed little-endian mono PCM at this rate, in
// chunks of whole samples; a service may refuse chunks over MaxAudioChunk.
constexpr int ServiceAudioRate = 8000;
constexpr int MaxAudioChunk = 64 * 1024;

// What the client allows the media of a call; 0 leaves a figure to the service.
struct TMediaLimits
{
    int OutKbps = 0;   // sent, kbit/s
    int InKbps = 0;    // received, kbit/s
    int FrameRate = 0; // own pictures per second
    bool operator==(const TMediaLimits&) const = default;
};

// What a connection's media really carried, counted from when it was made;
// every count only grows.
struct TMediaStats
{
    qint64 BytesSent = 0;       // media datagrams as they went on the wire, by any carrier
    qint64 BytesReceived = 0;   // and as they came from the server
    qint64 SoundFrames = 0;     // members' sound frames due to be played
    qint64 SoundFramesLost = 0; // of those, concealed or skipped
    int VideoBitRate = 0;       // own pictures are encoded at now, bit/s; 0 none
};

// How a call that was up came to an end.
enum class TCallEnd { PeerHungUp, PeerLeft, LinkLost };

// Why a connection ended, where the user must act before another can succeed.
enum class TEndReason
{
    None,                // none known, or an ordinary loss
    CertificateChanged,  // not the certificate pinned at the first connection
    CertificateNotNamed, // not the certificate the server file names
    PinNotKept,          // first connection, and the pin cannot be kept
    ProxyRefusedCredentials,
};

// What a service tells one connected client.
class IServiceClient
{
public:
    virtual ~IServiceClient() = default;

    virtual void ServiceConnected() = 0;
    virtual void ServiceDisconnected() = 0;
    // EventCode of a refusal: 33 or 65 wrong user name or password, 71 server
    // busy, 28 version no longer supported.
    virtual void LoginAccepted(const TServiceAccount& Account) = 0;
    virtual void LoginRefused(int EventCode) = 0;
    // EventCode 0 after a logout the client asked for, 69 logged in elsewhere.
    virtual void LoggedOut(int EventCode) = 0;
    virtual void PropertiesChanged() = 0;

    // Kind 1 address book, 3/4/5 missed/received/placed calls, 6 search
    // results, 8 user details ready, 10 one status change, 11 photo ready.
    virtual void ListArrived(int Kind, const QList<TServiceUser>& Users) = 0;
    // Result 0 done, 1 user not found, 2 not valid, 3 already in the book, 4 database error.
    virtual void BookResult(int RequestId, int Result) = 0;

    // An incoming call (Invitation: into a group conference), or a request
    // to join this side's conference; and its withdrawal.
    virtual void CallOffered(const QByteArray& From, const QString& DisplayName, bool Invitation) = 0;
    virtual void JoinRequested(const QByteArray& From, const QString& DisplayName) = 0;
    virtual void OfferWithdrawn() = 0;
    // A placed call failed before the other side connected: the call break
    // event code (129 to 146).
    virtual void CallFailed(int EventCode) = 0;
    virtual void CallLinkUp(const QByteArray& Peer, const QString& DisplayName, bool Owner) = 0;
    virtual void CallEstablished() = 0;
    virtual void CallEnded(TCallEnd How) = 0;

    virtual void ChatArrived(const QByteArray& From, const QString& Text, bool System) = 0;
    virtual void CommandArrived(const QByteArray& From, const QByteArray& Command) = 0;
    // A picture of the other side, or of another member of the conference
    // (From: the user whose picture it is), while a call is up.
    virtual void PeerFrame(const QByteArray& From, const QImage& Frame) = 0;
    // Sound of the other side or of another member (see ServiceAudioRate), while a call is up.
    virtual void PeerAudio(const QByteArray& From, const QByteArray& Pcm) = 0;
    // The other members of the conference the call is in, whenever someone
    // joins or leaves it; never sent in a one-to-one call.
    virtual void MembersChanged(const QByteArrayList& Members) = 0;
};

// One client's connection to a service.
class IServiceConnection
{
public:
    virtual ~IServiceConnection() = default;

    virtual void Login(const QByteArray& UserId, const QByteArray& Password, bool AutoLogin) = 0;
    virtual void Logout() = 0;
    virtual void SetAutoLogin(bool On) = 0;

    // Server properties: empty when the service has none of that name.
    virtual QByteArray Property(const QByteArray& Name) const = 0;
    virtual void SetProperty(const QByteArray& Name, const QByteArray& Value) = 0;

    // Address book requests; each answers with a list or a BookResult.
    // Operation 0 list (Text empty, Kind), 1 add by user id, 2 delete,
    // 3 search (Text: the search condition, UTF-8), 4 add by e-mail.
    // Returns the request number, or -1 when not logged in.
    virtual int AddressBook(int Operation, const QByteArray& Text, int Kind) = 0;
    virtual void RequestUserStatus(const QByteArray& UserId) = 0;
    // The twelve detail texts, and the photo with its format name.
    virtual QByteArrayList UserInfo(const QByteArray& UserId) const = 0;
    virtual std::pair<QByteArray, QByteArray> UserPhoto(const QByteArray& UserId) const = 0;

    // False when the request cannot be made now (not logged in, a call
    // already running, no offer to answer).
    virtual bool Call(int ConferenceType, const QByteArray& Name, const QByteArray& Password) = 0;
    virtual bool Accept() = 0;
    virtual bool Reject() = 0;
    virtual void HangUp() = 0;
    virtual void Invite(const QByteArray& UserId) = 0;
    virtual bool SendChat(const QString& Text) = 0;
    virtual bool SendCommand(const QByteArray& Command, const QByteArray& UserId) = 0;
    virtual void SendFrame(const QImage& Frame) = 0;
    // Own sound (see ServiceAudioRate); dropped outside a call.
    virtual void SendAudio(const QByteArray& Pcm) = 0;
    // Kept for every later call, and applied to the one running.
    virtual void SetMediaLimits(const TMediaLimits&) {}
    // The real figures of the media; none for a service that hands pictures
    // and sound over without a network.
    virtual std::optional<TMediaStats> MediaStats() const { return std::nullopt; }

    // After ServiceDisconnected: whether connecting again later may succeed
    // without the user doing anything (a lost link, a busy server), so that
    // the engine tries again by itself.
    virtual bool RetryMayHelp() const { return false; }
    // After ServiceDisconnected: why the connection ended, when only the user can mend it.
    virtual TEndReason EndReason() const { return TEndReason::None; }
};

// The bandwidth test's measurement of the way to a service: a link of its
// own that comes up, measures the round trip, and then, when asked, the rate
// towards the service and the rate from it.
class ILinkMeter
{
public:
    enum class TState
    {
        Connecting,
        Ready,
        Failed
    };
    virtual ~ILinkMeter() = default;
    virtual TState State() const = 0;
    // Each ends what the other began.
    virtual void MeasureOut() = 0;
    virtual void MeasureIn() = 0;
    // Bytes per second as measured so far; 0 before any measurement.
    virtual qint32 OutBytesPerSecond() const = 0;
    virtual qint32 InBytesPerSecond() const = 0;
    // The round trip in milliseconds, once Ready: the median and the
    // spread of the samples.
    virtual int RoundTripMs() const = 0;
    virtual int RoundTripSpreadMs() const = 0;
};

// A service the engine can connect to, by the name its server list shows.
class IConferenceService
{
public:
    virtual ~IConferenceService() = default;
    virtual QString Name() const = 0;
    // The connection comes up asynchronously (ServiceConnected) or fails
    // (ServiceDisconnected).
    virtual std::unique_ptr<IServiceConnection> Connect(IServiceClient* Client) = 0;
    // A meter of the network way to the service; nullptr for a service in
    // this process, which no network separates from the client.
    virtual std::unique_ptr<ILinkMeter> MeasureLink() { return nullptr; }
};
