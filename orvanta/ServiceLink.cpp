/*
 * Links the engine to a conference service. It keeps the server list and the current server, and
 * it connects through an optional gate and then the factory's service; the service reports back
 * through the IServiceClient callbacks. Each callback updates FStatus and the stored account,
 * lists, chats and commands, then posts a status word to the client window. The client then reads
 * that data by kind or by handle. A lost link is retried on a single-shot timer with doubling
 * delays, and it can replay an automatic login once the link is back.
 */
#include "ServiceLink.h"

#include <QFileInfo>
#include <algorithm>

namespace {

// Chats or commands the client has not fetched are dropped beyond this many.
constexpr size_t MaxWaiting = 256;

// The event code that announces a user list of a kind.
int ListEventCode(int Kind)
{
    // Kind 0 gives 1536 and kind 2 gives 1568.
    return 1536 + 16 * Kind;
}

// The event code that carries an address book result.
int BookEventCode(int Result)
{
    // The results do not map in order: result 1 gives 1539 and result 2 gives 1537; any unlisted
    // result gives 1540.
    switch (Result) {
    case 0:
        return 1536;
    case 2:
        return 1537;
    case 3:
        return 1538;
    case 1:
        return 1539;
    default:
        return 1540;
    }
}

// The parameter of event 31 that tells the client why a connection ended.
intptr_t OfflineReason(TEndReason Reason)
{
    // TEndReason::None falls through to the no-reason value, like any value not listed.
    switch (Reason) {
    case TEndReason::CertificateChanged:
        return KR_OFFLINE_CERTIFICATE_CHANGED;
    case TEndReason::CertificateNotNamed:
        return KR_OFFLINE_CERTIFICATE_NOT_NAMED;
    case TEndReason::PinNotKept:
        return KR_OFFLINE_PIN_NOT_KEPT;
    case TEndReason::ProxyRefusedCredentials:
        return KR_OFFLINE_PROXY_CREDENTIALS;
    case TEndReason::None:
        break;
    }
    return KR_OFFLINE_NO_REASON;
}

// Handles only grow, so the map's first entry is the oldest; with handles 1 to 257 waiting, handle
// 1 is dropped.
template <typename TMap> void KeepBounded(TMap& Waiting)
{
    while (Waiting.size() > MaxWaiting)
        Waiting.erase(Waiting.begin());
}

} // namespace

// The demo entry has an empty address and port, and it starts as the current server; the retry
// timer fires Connect once per start.
TServiceLink::TServiceLink(TPoster Poster, TServiceFactory Factory)
    : FPoster(std::move(Poster)), FFactory(std::move(Factory)), FCurrent(DemoServer)
{
    FServers.push_back({DemoServer, {}, {}});
    FRetryTimer.setSingleShot(true);
    FRetryTimer.callOnTimeout([this] { Connect(); });
}

void TServiceLink::SetRetryDelays(std::chrono::milliseconds First, std::chrono::milliseconds Max)
{
    // The current delay is reset as well, so the new first delay applies to the next retry.
    FFirstRetryDelay = FRetryDelay = First;
    FMaxRetryDelay = Max;
}

void TServiceLink::RetryLater()
{
    // With the defaults, the waits run 1000, 2000, 4000 and so on to 32000 ms, then stay at 60000.
    FRetryTimer.start(FRetryDelay);
    FRetryDelay = std::min(FRetryDelay * 2, FMaxRetryDelay);
}

TServiceLink::~TServiceLink()
{
    FConnection.reset(); // before the service it belongs to
}

void TServiceLink::PostStatus(int EventCode, intptr_t Param)
{
    // The event code is masked and combined with the current status bits into the message's
    // WParam; nothing is posted without a poster.
    if (FPoster)
        FPoster(KR_WM_STATUS, intptr_t(FStatus | quint32(EventCode & KR_STATUS_EVENT_MASK)), Param);
}

const TServiceLink::TServerEntry* TServiceLink::Entry(const QString& Name) const
{
    for (const TServerEntry& entry : FServers)
        if (entry.Name.compare(Name, Qt::CaseInsensitive) == 0)
            return &entry;
    return nullptr;
}

void TServiceLink::SetServer(const QString& Name, const QByteArray& AddressOrFile,
                             const QByteArray& Port)
{
    // Empty names are ignored.
    if (Name.isEmpty())
        return;
    auto entry = std::find_if(FServers.begin(), FServers.end(), [&Name](const TServerEntry& Entry) {
        return Entry.Name.compare(Name, Qt::CaseInsensitive) == 0;
    });
    if (entry == FServers.end())
        entry = FServers.insert(FServers.end(), {Name, AddressOrFile, Port});
    else
        *entry = {entry->Name, AddressOrFile, Port};
    // A server named before anyone logs in (on the command line, by a link)
    // is the one to use; a logged-in session keeps its server.
    if (!LoggedIn() && entry->Name != FCurrent)
        SetCurrentServer(entry->Name);
}

QStringList TServiceLink::Servers() const
{
    QStringList names;
    for (const TServerEntry& entry : FServers)
        names << entry.Name;
    return names;
}

bool TServiceLink::SetCurrentServer(const QString& Name)
{
    const TServerEntry* entry = Entry(Name);
    if (!entry)
        return false;
    // Moving to another server drops the old connection first; for the same server, Connect does
    // nothing while connected or connecting.
    if (entry->Name != FCurrent) {
        Disconnect();
        FCurrent = entry->Name;
    }
    Connect();
    return true;
}

void TServiceLink::Connect()
{
    // FConnecting stays set from here until the service reports back or the link is dropped, so
    // repeated calls do not stack connections.
    if (FConnection || FConnecting)
        return;
    FConnecting = true;
    // Once the link is destroyed, FAlive goes with it and a late Proceed returns at once. A
    // Proceed after Disconnect also returns, because FConnecting was cleared.
    const std::weak_ptr<bool> alive = FAlive;
    const auto proceed = [this, alive](bool Open) {
        if (alive.expired() || !FConnecting || FConnection)
            return;
        if (Open) {
            ConnectNow();
        } else {
            FConnecting = false;
            PostStatus(31);
        }
    };
    // Without a gate, or when the gate answers false, the connection starts at once; otherwise it
    // waits for Proceed.
    if (!FGate || !FGate(proceed))
        ConnectNow();
}

void TServiceLink::Reconnect()
{
    if (LoggedIn())
        return;
    Disconnect();
    Connect();
}

std::shared_ptr<IConferenceService> TServiceLink::CurrentService() const
{
    if (FService)
        return FService;
    // Without a connection, each call asks the factory for a fresh service and does not store it.
    const TServerEntry* entry = Entry(FCurrent);
    return entry && FFactory ? FFactory(entry->Name, entry->Address, entry->Port) : nullptr;
}

void TServiceLink::ConnectNow()
{
    const TServerEntry* entry = Entry(FCurrent);
    // FService is held for as long as FConnection, which it creates.
    FService = entry && FFactory ? FFactory(entry->Name, entry->Address, entry->Port) : nullptr;
    if (!FService) {
        FConnecting = false;
        PostStatus(31); // no connection: offline
        return;
    }
    FConnection = FService->Connect(this);
    // The new connection gets the current media limits straight away.
    MediaLimitsChanged();
}

void TServiceLink::MediaLimitsChanged()
{
    if (FConnection && FMediaLimits)
        FConnection->SetMediaLimits(FMediaLimits());
}

void TServiceLink::Disconnect()
{
    // An explicit disconnect cancels any pending retry, restarts the backoff and drops the login
    // to resume.
    FRetryTimer.stop();
    FRetryDelay = FFirstRetryDelay;
    FResumeLogin.reset();
    const bool wasConnected = FStatus & KR_STATUS_CONNECTED;
    ForgetConnection();
    // Status 0 is posted only when the client had been told of a connection, so it sees the
    // cleared bits.
    if (wasConnected)
        PostStatus(0);
}

void TServiceLink::ForgetConnection()
{
    FConnection.reset();
    FService.reset();
    FConnecting = false;
    // The status is cleared without a post; each caller posts what fits.
    FStatus = 0;
    FAccount = {};
    ForgetMembers();
}

int32_t TServiceLink::Login(const QByteArray& UserId, const QByteArray& Password, bool AutoLogin)
{
    if (!FConnection || !(FStatus & KR_STATUS_CONNECTED) || LoggedIn())
        return -1;
    // Kept so ServiceDisconnected can queue it for replay after an automatic login.
    FLastLogin = {UserId, Password, AutoLogin};
    FConnection->Login(UserId, Password, AutoLogin);
    return 0;
}

int32_t TServiceLink::Logout()
{
    if (!FConnection || !LoggedIn())
        return -1;
    FConnection->Logout();
    return 0;
}

int32_t TServiceLink::SetAutoLogin(bool On)
{
    // Refused when the account's AutoLogin value is negative.
    if (!FConnection || !LoggedIn() || FAccount.AutoLogin < 0)
        return -1;
    FConnection->SetAutoLogin(On);
    FAccount.AutoLogin = On ? 1 : 0;
    return 0;
}

QByteArray TServiceLink::Property(const QByteArray& Name) const
{
    return FConnection ? FConnection->Property(Name) : QByteArray();
}

void TServiceLink::SetProperty(const QByteArray& Name, const QByteArray& Value)
{
    if (FConnection)
        FConnection->SetProperty(Name, Value);
}

int32_t TServiceLink::AddressBook(int32_t Operation, const QByteArray& Text, int32_t Kind)
{
    if (!FConnection || !LoggedIn())
        return -1;
    return FConnection->AddressBook(Operation, Text, Kind);
}

void TServiceLink::RequestUserStatus(const QByteArray& UserId)
{
    if (FConnection && LoggedIn())
        FConnection->RequestUserStatus(UserId);
}

QByteArrayList TServiceLink::UserInfo(const QByteArray& UserId) const
{
    return FConnection && LoggedIn() ? FConnection->UserInfo(UserId) : QByteArrayList();
}

std::pair<QByteArray, QByteArray> TServiceLink::UserPhoto(const QByteArray& UserId) const
{
    return FConnection && LoggedIn() ? FConnection->UserPhoto(UserId)
                                     : std::pair<QByteArray, QByteArray>();
}

const intptr_t* TServiceLink::UserList(int Kind)
{
    // operator[] creates the slot set the first time a kind is asked for.
    TUserSlots& list = FListSlots[Kind];
    list.Texts.clear();
    list.Slots.clear();
    const auto text = [&list](const QByteArray& Bytes) {
        // A deque keeps earlier elements in place as it grows, so pointers already in Slots stay
        // valid.
        list.Texts.push_back(Bytes);
        return reinterpret_cast<intptr_t>(list.Texts.back().constData());
    };
    const auto found = FLists.find(Kind);
    if (found != FLists.end())
        for (const TServiceUser& user : found->second) {
            if (user.UserId.isEmpty())
                continue; // an empty id would end the list early
            list.Slots.push_back(text(user.UserId));
            list.Slots.push_back(text(user.DisplayName.toUtf8()));
            list.Slots.push_back(text(user.Conference.toUtf8()));
            // The status goes in as a number, not as a pointer.
            list.Slots.push_back(intptr_t(user.Status));
            list.Slots.push_back(text(user.DateTime.toUtf8()));
        }
    // Each user fills five slots and five zeros end the list; two users give 15 slots.
    list.Slots.insert(list.Slots.end(), 5, 0);
    return list.Slots.data();
}

bool TServiceLink::TakeChat(intptr_t Handle, QByteArray& From, QByteArray& Text, bool& System)
{
    const auto found = FChats.find(Handle);
    if (found == FChats.end())
        return false;
    From = found->second.From;
    Text = found->second.Text;
    System = found->second.System;
    // Taking removes the entry, so a second take with the same handle returns false.
    FChats.erase(found);
    return true;
}

bool TServiceLink::TakeCommand(intptr_t Handle, QByteArray& From, QByteArray& Command)
{
    const auto found = FCommands.find(Handle);
    if (found == FCommands.end())
        return false;
    From = found->second.From;
    Command = found->second.Text;
    FCommands.erase(found);
    return true;
}

void TServiceLink::ServiceConnected()
{
    FConnecting = false;
    // A successful connection restarts the backoff.
    FRetryDelay = FFirstRetryDelay;
    FStatus |= KR_STATUS_CONNECTED;
    PostStatus(0);
    // Replays the credentials saved when a session with automatic login was lost, and records them
    // again as the last login.
    if (FResumeLogin && FConnection) {
        FLastLogin = *FResumeLogin;
        FConnection->Login(FLastLogin.UserId, FLastLogin.Password, FLastLogin.AutoLogin);
    }
    FResumeLogin.reset();
}

void TServiceLink::ServiceDisconnected()
{
    // Both are read before ForgetConnection destroys the connection.
    const bool retry = FConnection && FConnection->RetryMayHelp();
    const TEndReason reason = FConnection ? FConnection->EndReason() : TEndReason::None;
    if (LoggedIn() && FAccount.AutoLogin == 1)
        FResumeLogin = FLastLogin;
    // A login is resumed only when a retry will follow.
    if (!retry)
        FResumeLogin.reset();
    ForgetConnection(); // the connection that called ends here
    // The reason goes to the client as the offline event's parameter.
    PostStatus(31, OfflineReason(reason));
    if (retry)
        RetryLater();
}

void TServiceLink::LoginAccepted(const TServiceAccount& Account)
{
    FAccount = Account;
    FStatus |= KR_STATUS_LOGGED_IN;
    PostStatus(0);
}

void TServiceLink::LoginRefused(int EventCode)
{
    // A refused login is not replayed after a reconnect.
    FLastLogin = {};
    PostStatus(EventCode);
}

void TServiceLink::LoggedOut(int EventCode)
{
    // Only the connected bit survives; logged-in and call bits are cleared.
    FStatus &= KR_STATUS_CONNECTED;
    ForgetMembers();
    FAccount = {};
    FLastLogin = {};
    FLists.clear();
    PostStatus(EventCode);
}

void TServiceLink::PropertiesChanged()
{
    PostStatus(1280);
}

void TServiceLink::ListArrived(int Kind, const QList<TServiceUser>& Users)
{
    // Replaces the kind's list; UserList builds the client's slots from it on demand.
    FLists[Kind] = Users;
    PostStatus(ListEventCode(Kind));
}

void TServiceLink::BookResult(int RequestId, int Result)
{
    PostStatus(BookEventCode(Result), RequestId);
}

void TServiceLink::CallOffered(const QByteArray& From, const QString& DisplayName, bool Invitation)
{
    FPeerId = From;
    FPeerDisplayName = DisplayName;
    FStatus |= KR_STATUS_INCOMING_CALL;
    PostStatus(Invitation ? 144 : 0);
}

void TServiceLink::JoinRequested(const QByteArray& From, const QString& DisplayName)
{
    FPeerId = From;
    FPeerDisplayName = DisplayName;
    FStatus |= KR_STATUS_JOIN_REQUEST;
    PostStatus(0);
}

void TServiceLink::OfferWithdrawn()
{
    FStatus &= ~quint32(KR_STATUS_INCOMING_CALL | KR_STATUS_JOIN_REQUEST);
    PostStatus(0);
}

void TServiceLink::CallFailed(int EventCode)
{
    PostStatus(EventCode);
}

void TServiceLink::CallLinkUp(const QByteArray& Peer, const QString& DisplayName, bool Owner)
{
    FPeerId = Peer;
    FPeerDisplayName = DisplayName;
    // Any offer or join request is settled once the link is up.
    FStatus &= ~quint32(KR_STATUS_INCOMING_CALL | KR_STATUS_JOIN_REQUEST);
    FStatus |= KR_STATUS_LINK_UP;
    MediaLimitsChanged(); // the frame rate is the engine's to change between calls
    ForgetMembers();      // of a call before this one
    PostStatus(Owner ? 160 : 0);
}

void TServiceLink::CallEstablished()
{
    if (FPoster)
        FPoster(KR_WM_CALL, KR_CALL_ESTABLISHED, 0);
}

void TServiceLink::CallEnded(TCallEnd How)
{
    // Only these two endings notify the client as call events; every ending clears the link bit.
    if (FPoster && How == TCallEnd::PeerHungUp)
        FPoster(KR_WM_CALL, KR_CALL_PEER_HUNG_UP, 0);
    else if (FPoster && How == TCallEnd::PeerLeft)
        FPoster(KR_WM_CALL, KR_CALL_PEER_LEFT, 0);
    FStatus &= ~quint32(KR_STATUS_LINK_UP);
    ForgetMembers();
    PostStatus(0);
}

void TServiceLink::ChatArrived(const QByteArray& From, const QString& Text, bool System)
{
    // Chats and commands share one counter, so a handle never names both.
    const intptr_t handle = FNextHandle++;
    FChats[handle] = {From, Text.toUtf8(), System};
    KeepBounded(FChats);
    if (FPoster)
        FPoster(KR_WM_STATUS, intptr_t(FStatus | KR_STATUS_CHAT_WAITING), handle);
}

void TServiceLink::CommandArrived(const QByteArray& From, const QByteArray& Command)
{
    const intptr_t handle = FNextHandle++;
    FCommands[handle] = {From, Command, false};
    KeepBounded(FCommands);
    if (FPoster)
        FPoster(KR_WM_STATUS, intptr_t(FStatus | KR_STATUS_COMMAND_WAITING), handle);
}

void TServiceLink::PeerFrame(const QByteArray& From, const QImage& Frame)
{
    // Pictures of a call that has ended may still be under way.
    if (FPeerFrameSink && CallUp())
        FPeerFrameSink(From, Frame);
}

void TServiceLink::PeerAudio(const QByteArray& From, const QByteArray& Pcm)
{
    if (FPeerAudioSink && CallUp())
        FPeerAudioSink(From, Pcm);
}

void TServiceLink::MembersChanged(const QByteArrayList& Members)
{
    // Member lists arriving outside a call are dropped.
    if (!CallUp())
        return;
    FHasMembers = true;
    if (FMembersSink)
        FMembersSink(Members);
}

void TServiceLink::ForgetMembers()
{
    // The sink hears the empty list once, and only after members were reported.
    if (!std::exchange(FHasMembers, false))
        return;
    if (FMembersSink)
        FMembersSink({});
}
