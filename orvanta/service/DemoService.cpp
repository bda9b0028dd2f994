/*
 * Runs a demo calling service over the store. One TDemoConnection per client is registered with
 * TDemoService, which maps case-folded user ids to logged-in connections and conference owners to
 * their members. Most client requests are queued with Later, so answers arrive after the call that
 * asked for them has returned. A login reads the stored password, has it checked on a thread pool
 * through CheckPasswordLater, gets the verdict back in PasswordChecked and finishes in
 * CompleteLogin. Calls move between None, Offered, Calling and Up, and FCallSerial voids timers
 * left from an earlier phase. Accounts with no connection are played by the service according to
 * their role.
 */
#include "DemoService.h"

#include "ClientProperties.h"
#include "PasswordHash.h"
#include "platform/Logging.h"

#include <QRandomGenerator>

namespace {

// Codes handed to the client: LoginRefused gets 33 when the password check fails and 71 when too
// many checks are pending; LoggedOut gets 0 for a logout the user asked for.
constexpr int WrongCredentials = 33;
constexpr int ServerBusy = 71;
constexpr int LogoutAsked = 0;

// Why a call the peer did not take fails, as the caller's engine reports it.
constexpr int CallRefused = 133;     // the peer said no: busy
// Used whenever nobody takes a call: an offer that timed out, a played user who is offline, or
// played users not acting at all.
constexpr int PeerUnavailable = 135; // nobody took it

// A status change as the address book model reads it: the user named in the
// third text.
TServiceUser StatusChange(const TDemoDirectory& Directory, const QString& UserId)
{
    // Status -1 stands for a user whose presence the store does not report.
    const auto presence = Directory.Presence(UserId);
    // The texts are the id as UTF-8, an empty display name, the id again as the third text, the
    // status and an empty date.
    return {UserId.toUtf8(), QString(), UserId, presence ? presence->Status : -1, QString()};
}

} // namespace

// One client of the demo service.
class TDemoConnection : public QObject, public IServiceConnection
{
public:
    // None is idle, Offered means this side is being rung, Calling means this side rings someone,
    // and Up means the call is running.
    enum class TCallState
    {
        None,
        Offered,
        Calling,
        Up
    };

    // The connection registers at once so the service can count and drop it. The connected or
    // disconnected answer goes out on the next event loop pass, after Connect has handed the
    // object to the client. Usable is false when there is no client or the store could not be
    // opened.
    TDemoConnection(TDemoService* Service, IServiceClient* Client, bool Usable)
        : FService(Service), FClient(Client)
    {
        FService->Register(this);
        Later(0, [this, Usable] {
            if (Usable)
                FClient->ServiceConnected();
            else
                FClient->ServiceDisconnected();
        });
    }
    // Ends any call and tells the peer, sets the user offline and tells the watchers, then
    // unregisters. Unregistering the last connection stops the presence timer.
    ~TDemoConnection() override
    {
        EndCall(true);
        if (!FUserId.isEmpty())
            LeaveService();
        FService->Unregister(this);
    }

    QString UserId() const { return FUserId; }
    TCallState CallState() const { return FState; }
    // The owner of the conference this call joins; empty in a one-to-one call.
    QString Conference() const { return FConference; }
    QString Peer() const { return FPeer; }
    IServiceClient* Client() const { return FClient; }

    // Runs Action on the engine's thread after Ms, unless this connection is gone by then.
    void Later(int Ms, std::function<void()> Action)
    {
        // With this as the context object, Qt drops the action if the connection is destroyed
        // first. A delay of 0 runs it on the next event loop pass.
        QTimer::singleShot(Ms, this, std::move(Action));
    }

    // -- IServiceConnection
    void Login(const QByteArray& UserId, const QByteArray& Password, bool AutoLogin) override
    {
        const QString user = QString::fromUtf8(UserId);
        const QString password = QString::fromUtf8(Password);
        // The bytes are turned into strings before queuing, so the lambda owns its copies.
        Later(0, [this, user, password, AutoLogin] { DoLogin(user, password, AutoLogin); });
    }
    void Logout() override
    {
        Later(0, [this] {
            // A login still being checked is given up: the user asked to be out.
            if (FPendingLogin) {
                FPendingLogin.reset();
                FClient->LoggedOut(LogoutAsked);
                return;
            }
            // A logout with nobody logged in gets no answer.
            if (FUserId.isEmpty())
                return;
            EndCall(true);
            LeaveService();
            FClient->LoggedOut(LogoutAsked);
        });
    }
    // Kept as 0 or 1 because it is passed on as an int in LoginAccepted.
    void SetAutoLogin(bool On) override { FAutoLogin = On ? 1 : 0; }

    QByteArray Property(const QByteArray& Name) const override
    {
        const QString name = QString::fromUtf8(Name);
        // Resolve gets the stored server property, which is empty when unset, and the service's
        // PropertyBase. A nullopt result becomes empty bytes.
        return TClientProperties::Resolve(name, Directory()->ServerProperty(name),
                                          FService->PropertyBase)
            .value_or(QString())
            .toUtf8();
    }
    void SetProperty(const QByteArray& Name, const QByteArray& Value) override
    {
        // Goes through the service so that every connection hears PropertiesChanged. No login is
        // needed.
        FService->SetServerProperty(QString::fromUtf8(Name), QString::fromUtf8(Value));
    }

    // Operation 0 sends the list of Kind, 1 adds a contact by id, 2 deletes one, 3 searches and 4
    // adds by e-mail. Any other operation still uses up a request number and does nothing. Returns
    // -1 when nobody is logged in. Otherwise it returns the number that BookResult echoes; lists
    // and searches answer through ListArrived.
    int AddressBook(int Operation, const QByteArray& Text, int Kind) override
    {
        if (FUserId.isEmpty())
            return -1;
        // Numbers start at 1 and rise per connection: the first request gets 1, the second 2.
        const int request = ++FRequests;
        const QString text = QString::fromUtf8(Text);
        Later(0, [this, Operation, Text, text, Kind, request] {
            // Checked again because a logout or drop may run between the request and this queued
            // action.
            if (FUserId.isEmpty())
                return;
            switch (Operation) {
            case 0:
                SendList(Kind);
                break;
            case 1:
                FClient->BookResult(request, int(Directory()->AddContact(FUserId, text)));
                break;
            case 2:
                FClient->BookResult(request, int(Directory()->DeleteContact(FUserId, text)));
                break;
            case 3: {
                // A condition outside the grammar is refused, never run.
                const auto condition = ParseSearchCondition(Text);
                // Search results go out as list kind 6, at most 200 rows. A condition that fails
                // to parse gives an empty list.
                FClient->ListArrived(6, condition ? ToUsers(Directory()->Search(*condition, 200))
                                                  : QList<TServiceUser>());
                break;
            }
            case 4:
                FClient->BookResult(request, int(Directory()->AddContactByEmail(FUserId, text)));
                break;
            }
        });
        return request;
    }
    void RequestUserStatus(const QByteArray& UserId) override
    {
        const QString user = QString::fromUtf8(UserId);
        // Answered as list kind 10, the kind that watchers' presence changes also use.
        Later(0, [this, user] {
            if (!FUserId.isEmpty())
                FClient->ListArrived(10, {StatusChange(*Directory(), user)});
        });
    }
    // Answered at once rather than queued, and without a login check. An unknown user gives an
    // empty list.
    QByteArrayList UserInfo(const QByteArray& UserId) const override
    {
        QByteArrayList fields;
        for (const QString& field : Directory()->UserInfo(QString::fromUtf8(UserId)))
            fields << field.toUtf8();
        return fields;
    }
    std::pair<QByteArray, QByteArray> UserPhoto(const QByteArray& UserId) const override
    {
        const TDemoPhoto photo = Directory()->Photo(QString::fromUtf8(UserId));
        return {photo.Data, photo.Format};
    }

    bool Call(int ConferenceType, const QByteArray& Name, const QByteArray& Password) override;
    bool Accept() override;
    bool Reject() override;
    void HangUp() override { EndCall(true); }
    void Invite(const QByteArray&) override {}
    bool SendChat(const QString& Text) override;
    bool SendCommand(const QByteArray& Command, const QByteArray& UserId) override;
    void SendFrame(const QImage& Frame) override;
    void SendAudio(const QByteArray& Pcm) override;

    // -- From the service and other connections
    bool OfferFrom(const QString& From, TDemoConnection* Caller, bool Invitation);
    void PeerAccepted();
    void PeerDeclined(int EventCode);
    void PeerHungUp();
    void MembersChanged(const QByteArrayList& Members)
    {
        Later(0, [this, Members] {
            if (FState == TCallState::Up)
                FClient->MembersChanged(Members);
        });
    }
    void ChatFrom(const QString& From, const QString& Text)
    {
        Later(0, [this, From, Text] {
            if (FState == TCallState::Up)
                FClient->ChatArrived(From.toUtf8(), Text, false);
        });
    }
    void CommandFrom(const QString& From, const QByteArray& Command)
    {
        Later(0, [this, From, Command] {
            if (FState == TCallState::Up)
                FClient->CommandArrived(From.toUtf8(), Command);
        });
    }
    // Called when another connection logs in as the same user. The call ends, and the id is
    // cleared right away so the service map drops this connection before the new one is entered.
    // The client then hears code 69. Presence is not touched, since the new login sets it online.
    void LoggedInElsewhere()
    {
        EndCall(true);
        SetUserId({});
        Later(0, [this] { FClient->LoggedOut(69); });
    }
    // FDropped makes every later DoLogin do nothing. Clearing the pending login makes
    // PasswordChecked ignore the result of a check still running.
    void Drop()
    {
        FPendingLogin.reset();
        EndCall(true);
        if (!FUserId.isEmpty())
            LeaveService();
        FDropped = true;
        Later(0, [this] { FClient->ServiceDisconnected(); });
    }
    // Kind 1 is the address book and 3 to 5 the call history. Any other kind is answered with an
    // empty list of that kind.
    void SendList(int Kind)
    {
        if (Kind == 1)
            FClient->ListArrived(1, ToUsers(Directory()->AddressBook(FUserId)));
        else if (Kind >= 3 && Kind <= 5)
            FClient->ListArrived(Kind, ToUsers(Directory()->History(FUserId, Kind)));
        else
            FClient->ListArrived(Kind, {});
    }

    void PasswordChecked(quint64 Check, const TPasswordVerdict& Verdict);

private:
    // A login whose password is being checked.
    struct TPendingLogin
    {
        quint64 Check;
        QString UserId;
        TStoredPassword Stored;
        bool AutoLogin;
    };

    TDemoDirectory* Directory() const { return FService->Directory(); }

    void DoLogin(const QString& User, const QString& Password, bool AutoLogin);
    void CompleteLogin(const TDemoAccount& Account, bool AutoLogin);
    // The service gets the old and new id before the field changes, since UserChanged needs both
    // to move the map entry.
    void SetUserId(const QString& UserId)
    {
        FService->UserChanged(this, FUserId, UserId);
        FUserId = UserId;
    }
    // The id is cleared before presence is written, so the service map no longer names this
    // connection when watchers are told.
    void LeaveService()
    {
        const QString user = FUserId;
        SetUserId({});
        Directory()->SetPresence(user, 0, QString());
        FService->NotifyWatchers(user);
    }
    static QList<TServiceUser> ToUsers(const QList<TDirectoryUser>& Users)
    {
        QList<TServiceUser> result;
        for (const TDirectoryUser& user : Users)
            result.append({user.UserId.toUtf8(), user.DisplayName, user.Conference, user.Status,
                           user.DateTime});
        return result;
    }
    // Falls back to the id itself when the store has no such account.
    QString DisplayName(const QString& User) const
    {
        const auto account = Directory()->Account(User);
        return account ? account->DisplayName : User;
    }
    // Records nothing when nobody is logged in. The time is the current local time.
    void Record(int Kind, const QString& Peer)
    {
        if (!FUserId.isEmpty())
            Directory()->RecordCall(FUserId, Kind, Peer, QDateTime::currentDateTime());
    }
    void GoUp();
    void EndCall(bool TellPeer);
    // std::exchange clears FConference before the service call, so leaving twice does nothing.
    void LeaveConference()
    {
        if (!FConference.isEmpty())
            FService->LeaveConference(std::exchange(FConference, QString()), this);
    }
    // Who gets what this side sends: the peer of a one-to-one call, or the
    // other members of a conference. Nobody, when a played user is the only
    // other side: it sends things back, so a lone member of a conference
    // sees and hears itself as it would with the echo.
    QList<TDemoConnection*> Receivers() const
    {
        // A live peer connection receives alone. If that connection is gone, the QPointer is null
        // and the conference members are used instead; with no conference, nobody receives.
        if (FPeerConnection)
            return {FPeerConnection.data()};
        QList<TDemoConnection*> others;
        if (!FConference.isEmpty())
            for (TDemoConnection* member : FService->ConferenceMembers(FConference))
                if (member != this)
                    others << member;
        return others;
    }
    // Runs Action(receiver, sender as the receiver knows it) later for each
    // receiver while its call is up; with none, for this side itself, from the peer.
    template <class TAction> void Deliver(TAction Action)
    {
        QList<TDemoConnection*> receivers = Receivers();
        // With no receivers the item comes back to this side, named as coming from the peer, so an
        // echo looks like the peer's answer.
        const QByteArray from = (receivers.isEmpty() ? FPeer : FUserId).toUtf8();
        if (receivers.isEmpty())
            receivers << this;
        for (TDemoConnection* receiver : receivers)
            receiver->Later(0, [receiver, from, Action] {
                if (receiver->FState == TCallState::Up)
                    Action(*receiver->FClient, from);
            });
    }

    TDemoService* FService;
    IServiceClient* FClient;
    QString FUserId;
    // 0 or 1, sent to the client in LoginAccepted.
    int FAutoLogin = 0;
    int FRequests = 0;
    // Set by Drop; a dropped connection never logs in again.
    bool FDropped = false;
    std::optional<TPendingLogin> FPendingLogin;

    TCallState FState = TCallState::None;
    QString FPeer;
    QPointer<TDemoConnection> FPeerConnection; // null for a played user
    QString FConference;                       // see Conference()
    quint64 FCallSerial = 0;                   // cancels the timers of an earlier call
};

// Does nothing when the connection is dropped, already logged in, or already checking a login.
void TDemoConnection::DoLogin(const QString& User, const QString& Password, bool AutoLogin)
{
    if (FDropped || !FUserId.isEmpty() || FPendingLogin)
        return;
    // The exchange reads the refusal and resets it to 0, so only one login is refused. After
    // RefuseNextLogin(71), the next DoLogin gets 71 and the one after is checked as usual.
    if (const int refusal = std::exchange(FService->FRefuseNextLogin, 0)) {
        FClient->LoginRefused(refusal);
        return;
    }
    const auto account = Directory()->Account(User);
    // A password longer than MaxIdBytes bytes is treated like an unknown account: it still costs a
    // full check and is refused. Stored is also nullopt when the account has no password.
    const auto stored = account && Password.toUtf8().size() <= TDemoDirectory::MaxIdBytes
                            ? Directory()->StoredPassword(account->UserId)
                            : std::nullopt;
    // An unknown account is refused after as long as a wrong password, so
    // the time of the answer does not tell which accounts exist.
    const quint64 check = FService->CheckPasswordLater(this, Password, stored);
    // 0 means the service already has its maximum of pending checks.
    if (check == 0) {
        FClient->LoginRefused(ServerBusy);
        return;
    }
    // UserId is kept only when a stored password was found, since only then can the verdict
    // accept.
    FPendingLogin = TPendingLogin{check, stored ? account->UserId : QString(),
                                  stored.value_or(TStoredPassword{}), AutoLogin};
}

void TDemoConnection::PasswordChecked(quint64 Check, const TPasswordVerdict& Verdict)
{
    // Results for a check this connection no longer waits for are ignored. For example, a logout
    // during the check resets FPendingLogin, and the late result is dropped.
    if (!FPendingLogin || FPendingLogin->Check != Check)
        return;
    // The pending login is cleared before anything else, so a second result with the same id
    // cannot complete it again.
    const TPendingLogin login = *std::exchange(FPendingLogin, std::nullopt);
    // The account may have gone while its password was checked.
    const auto account = Directory()->Account(login.UserId);
    if (!Verdict.Accepted || !account) {
        FClient->LoginRefused(WrongCredentials);
        return;
    }
    // NewHash is non-empty only when the check asked for a new hash. ReplacePasswordHash keeps a
    // password changed in the meantime. A failure is only logged and the login goes on.
    if (!Verdict.NewHash.isEmpty() &&
        !Directory()->ReplacePasswordHash(login.UserId, login.Stored, Verdict.NewHash))
        qCWarning(lcOrvanta).noquote()
            << "the password of" << login.UserId << "was not hashed again";
    CompleteLogin(*account, login.AutoLogin);
}

// The other connection of this user is logged out first so the map can point here. Presence is set
// online before LoginAccepted, and watchers are told last.
void TDemoConnection::CompleteLogin(const TDemoAccount& Account, bool AutoLogin)
{
    if (TDemoConnection* elsewhere = FService->ConnectionOf(Account.UserId))
        elsewhere->LoggedInElsewhere();
    SetUserId(Account.UserId);
    FAutoLogin = AutoLogin ? 1 : 0;
    Directory()->SetPresence(FUserId, 1, QString());
    FClient->LoginAccepted({FUserId.toUtf8(), Account.DisplayName, Account.Flags, FAutoLogin});
    // The address book follows the login unasked, as it does every presence change.
    Later(0, [this] {
        if (!FUserId.isEmpty())
            SendList(1);
    });
    FClient->PropertiesChanged();
    FService->NotifyWatchers(FUserId);

    // Without played users acting, no played caller rings.
    if (!FService->PlayedUsersAct)
        return;
    // The played caller rings a little later, once per login.
    const QString me = FUserId;
    // Me is captured so that a logout, or a login as someone else, before CallerDelayMs cancels
    // the ring. The first friend in book order whose role is "caller" offers a call with no
    // connection behind it.
    Later(FService->Timings.CallerDelayMs, [this, me] {
        if (FUserId != me)
            return;
        for (const TDirectoryUser& friendUser : Directory()->AddressBook(me)) {
            const auto account = Directory()->Account(friendUser.UserId);
            if (account && account->Role == QLatin1String("caller")) {
                OfferFrom(account->UserId, nullptr, false);
                return;
            }
        }
    });
}

// Returns false only when nobody is logged in or a call is already in any state. Every other
// failure arrives later as CallFailed, AnswerMs after the call.
bool TDemoConnection::Call(int ConferenceType, const QByteArray& Name, const QByteArray&)
{
    if (FUserId.isEmpty() || FState != TCallState::None)
        return false;
    QString target = QString::fromUtf8(Name);
    // A conference is named with "@c_" in front, or asked for to join (type 12) by its name.
    constexpr int JoinConference = 12;
    const bool prefixed = target.startsWith(QLatin1String("@c_"));
    const bool conference = prefixed || ConferenceType == JoinConference;
    // "@c_alice" becomes target "alice", asked as a conference.
    if (prefixed)
        target = target.mid(3);
    FState = TCallState::Calling;
    FPeer = target;
    FPeerConnection = nullptr;
    FConference.clear();
    // Every timer of this call carries the serial. Ending the call or any later phase raises the
    // serial, so old timers then do nothing.
    const quint64 serial = ++FCallSerial;
    const auto fail = [this, serial](int EventCode) {
        Later(FService->Timings.AnswerMs, [this, serial, EventCode] {
            if (FCallSerial != serial || FState != TCallState::Calling)
                return;
            FState = TCallState::None;
            FClient->CallFailed(EventCode);
        });
    };
    // The placed call is recorded before it is known whether it connects, under the name as asked.
    Record(5, target);

    if (conference) {
        // Conferences that a friend played by the service runs are open to join.
        for (const TDirectoryUser& user : Directory()->AddressBook(FUserId)) {
            // Joinable only when the owner is in the caller's book with status 5, runs a
            // conference of exactly that name and has no connection, so a connected user is never
            // played. The owner becomes both peer and conference; no match fails with 141.
            if (FService->PlayedUsersAct && user.Status == 5 && user.Conference == target &&
                !FService->ConnectionOf(user.UserId)) {
                FPeer = user.UserId;
                FConference = user.UserId;
                Later(FService->Timings.AnswerMs, [this, serial] {
                    if (FCallSerial == serial && FState == TCallState::Calling)
                        GoUp();
                });
                return true;
            }
        }
        fail(141);
        return true;
    }

    const auto account = Directory()->Account(target);
    // An unknown account, or the caller's own account compared without case, fails with 134.
    if (!account || account->UserId.compare(FUserId, Qt::CaseInsensitive) == 0) {
        fail(134);
        return true;
    }
    FPeer = account->UserId;
    // A connected peer is offered the call at once. If it is already in a call the caller fails
    // with 133; otherwise the answer comes through PeerAccepted or PeerDeclined.
    if (TDemoConnection* other = FService->ConnectionOf(FPeer)) {
        if (!other->OfferFrom(FUserId, this, false))
            fail(133);
        else
            FPeerConnection = other;
        return true;
    }
    if (!FService->PlayedUsersAct) {
        fail(PeerUnavailable);
        return true;
    }
    // A played peer's role decides. "busy" refuses with 133. "silent" never answers, so the caller
    // stays Calling until it hangs up. "echo" always answers. Any other role answers only when its
    // status is above 0; else the call fails with 135.
    const QString role = account->Role;
    const auto presence = Directory()->Presence(FPeer);
    if (role == QLatin1String("busy")) {
        fail(133);
    } else if (role == QLatin1String("silent")) {
        // Rings until the caller gives up.
    } else if (role == QLatin1String("echo") || (presence && presence->Status > 0)) {
        Later(FService->Timings.AnswerMs, [this, serial] {
            if (FCallSerial == serial && FState == TCallState::Calling)
                GoUp();
        });
    } else {
        fail(135);
    }
    return true;
}

// Refused when nobody is logged in here or a call is in any state. A null Caller means a played
// caller. If the offer is not taken within OfferTimeoutMs, it is withdrawn, recorded as missed,
// and the caller hears 135.
bool TDemoConnection::OfferFrom(const QString& From, TDemoConnection* Caller, bool Invitation)
{
    if (FUserId.isEmpty() || FState != TCallState::None)
        return false;
    FState = TCallState::Offered;
    FPeer = From;
    FPeerConnection = Caller;
    FConference.clear();
    const quint64 serial = ++FCallSerial;
    // The name is read from the store now, not when the queued offer runs.
    const QString name = DisplayName(From);
    Later(0, [this, serial, From, name, Invitation] {
        if (FCallSerial == serial && FState == TCallState::Offered)
            FClient->CallOffered(From.toUtf8(), name, Invitation);
    });
    Later(FService->Timings.OfferTimeoutMs, [this, serial] {
        if (FCallSerial != serial || FState != TCallState::Offered)
            return;
        FState = TCallState::None;
        Record(3, FPeer);
        FClient->OfferWithdrawn();
        if (FPeerConnection)
            FPeerConnection->PeerDeclined(PeerUnavailable);
    });
    return true;
}

// Records the call as received and tells a connected caller, which goes up too, before this side
// goes up.
bool TDemoConnection::Accept()
{
    if (FState != TCallState::Offered)
        return false;
    Record(4, FPeer);
    if (FPeerConnection)
        FPeerConnection->PeerAccepted();
    GoUp();
    return true;
}

// Raising the serial voids the offer timeout. A connected caller hears 133.
bool TDemoConnection::Reject()
{
    if (FState != TCallState::Offered)
        return false;
    FState = TCallState::None;
    ++FCallSerial;
    Later(0, [this] { FClient->OfferWithdrawn(); });
    if (FPeerConnection)
        FPeerConnection->PeerDeclined(CallRefused);
    return true;
}

// Only a side still Calling goes up; a caller that hung up meanwhile is left alone.
void TDemoConnection::PeerAccepted()
{
    if (FState == TCallState::Calling)
        GoUp();
}

void TDemoConnection::PeerDeclined(int EventCode)
{
    if (FState != TCallState::Calling)
        return;
    FState = TCallState::None;
    Later(0, [this, EventCode] { FClient->CallFailed(EventCode); });
}

// A new serial voids the ringing and failure timers of the earlier phase. A conference is joined
// now, and every member is told. The client gets CallLinkUp and, 50 ms later, CallEstablished;
// neither comes if the call ended before.
void TDemoConnection::GoUp()
{
    FState = TCallState::Up;
    const quint64 serial = ++FCallSerial;
    const QByteArray peer = FPeer.toUtf8();
    const QString name = DisplayName(FPeer);
    if (!FConference.isEmpty())
        FService->JoinConference(FConference, this);
    Later(0, [this, serial, peer, name] {
        if (FCallSerial != serial || FState != TCallState::Up)
            return;
        FClient->CallLinkUp(peer, name, false);
        Later(50, [this, serial] {
            if (FCallSerial == serial && FState == TCallState::Up)
                FClient->CallEstablished();
        });
    });
}

// The other side ended the call, so the peer is not told back, which avoids a loop. A side being
// Offered records a missed call and is withdrawn, an Up side gets CallEnded, and a Calling side
// fails with 135.
void TDemoConnection::PeerHungUp()
{
    if (FState == TCallState::None)
        return;
    const TCallState state = std::exchange(FState, TCallState::None);
    ++FCallSerial;
    FPeerConnection = nullptr;
    LeaveConference();
    Later(0, [this, state] {
        if (state == TCallState::Offered) {
            Record(3, FPeer);
            FClient->OfferWithdrawn();
        } else if (state == TCallState::Up) {
            FClient->CallEnded(TCallEnd::PeerHungUp);
        } else {
            FClient->CallFailed(135);
        }
    });
}

// Calling it again on an idle connection does nothing. When TellPeer is set, an Up side gets
// LinkLost and an Offered side a withdrawal. A Calling side gets no message.
void TDemoConnection::EndCall(bool TellPeer)
{
    if (FState == TCallState::None)
        return;
    const TCallState state = std::exchange(FState, TCallState::None);
    ++FCallSerial;
    if (TellPeer && FPeerConnection)
        FPeerConnection->PeerHungUp();
    FPeerConnection = nullptr;
    LeaveConference();
    if (state == TCallState::Up && TellPeer)
        Later(0, [this] { FClient->CallEnded(TCallEnd::LinkLost); });
    else if (state == TCallState::Offered && TellPeer)
        Later(0, [this] { FClient->OfferWithdrawn(); });
}

bool TDemoConnection::SendChat(const QString& Text)
{
    if (FState != TCallState::Up)
        return false;
    // Played users say it back.
    Deliver(
        [Text](IServiceClient& To, const QByteArray& From) { To.ChatArrived(From, Text, false); });
    return true;
}

bool TDemoConnection::SendCommand(const QByteArray& Command, const QByteArray& UserId)
{
    if (FState != TCallState::Up)
        return false;
    // A one-to-one peer connection gets every command whatever UserId says. In a conference, an
    // empty UserId reaches all members. A played peer answers only "EchoOn" and "EchoOFF", matched
    // exactly, with a commit from the peer; other commands are dropped.
    const QList<TDemoConnection*> receivers = Receivers();
    if (!receivers.isEmpty()) {
        // In a conference, a command named for one member goes to that member alone.
        for (TDemoConnection* receiver : receivers)
            if (UserId.isEmpty() || FPeerConnection ||
                receiver->FUserId.compare(QString::fromUtf8(UserId), Qt::CaseInsensitive) == 0)
                receiver->CommandFrom(FUserId, Command);
    } else if (Command == "EchoOn") {
        CommandFrom(FPeer, "EchoOnCommit");
    } else if (Command == "EchoOFF") {
        CommandFrom(FPeer, "EchoOffCommit");
    }
    return true;
}

void TDemoConnection::SendFrame(const QImage& Frame)
{
    if (FState != TCallState::Up)
        return;
    Deliver([Frame](IServiceClient& To, const QByteArray& From) { To.PeerFrame(From, Frame); });
}

void TDemoConnection::SendAudio(const QByteArray& Pcm)
{
    // Only chunks that are non-empty, at most MaxAudioChunk bytes and an even number of bytes are
    // passed on.
    if (FState != TCallState::Up || Pcm.isEmpty() || Pcm.size() > MaxAudioChunk ||
        Pcm.size() % 2 != 0)
        return;
    Deliver([Pcm](IServiceClient& To, const QByteArray& From) { To.PeerAudio(From, Pcm); });
}

// ---- The service ---------------------------------------------------------------

TDemoService::TDemoService(TStoreLocation Store, QString SeedPath)
    : FStore(std::move(Store)), FSeedPath(std::move(SeedPath))
{
    // The timer is started in Connect and stopped when the last connection leaves.
    connect(&FPresenceTimer, &QTimer::timeout, this, [this] { ChangeSomePresence(); });
}

// The store is given ready, so OpenDirectory returns true at once.
TDemoService::TDemoService(std::unique_ptr<TDemoDirectory> Directory)
    : TDemoService(TStoreLocation(), QString())
{
    FDirectory = std::move(Directory);
}

TDemoService::~TDemoService()
{
    // Checks not started yet are dropped; the pool waits for the running ones.
    FCheckPool.clear();
}

// At most MaxPasswordChecks checks are pending at once; 0 is returned when that many are. Ids
// start at 1, so 0 never names a real check.
quint64 TDemoService::CheckPasswordLater(TDemoConnection* Connection, const QString& Password,
                                         const std::optional<TStoredPassword>& Stored)
{
    if (FPasswordChecks.size() >= MaxPasswordChecks)
        return 0;
    const quint64 check = ++FLastPasswordCheck;
    FPasswordChecks.insert(check, Connection);
    // Runs on a pool thread with copies of the inputs only. The store is not used there, since it
    // must stay on its own thread.
    FCheckPool.start([this, check, Password, Stored] {
        TPasswordCheck result = TPasswordCheck::Refused;
        if (Stored)
            result = CheckPasswordHash(Password, Stored->Hash, Stored->LegacySalt);
        else
            HashPassword(QString()); // as costly as checking a password
        // Accepted covers both accepting outcomes. A new hash is made on the pool thread only when
        // a rehash was asked for.
        const TPasswordVerdict verdict{
            result != TPasswordCheck::Refused,
            result == TPasswordCheck::AcceptedRehash ? HashPassword(Password) : QByteArray()};
        ReleaseThreadCryptoState();
        // The result is queued back to the service's thread. Take removes the entry, so the
        // pending count falls, and a destroyed connection yields a null pointer and is skipped.
        QMetaObject::invokeMethod(
            this,
            [this, check, verdict] {
                if (const QPointer<TDemoConnection> connection = FPasswordChecks.take(check))
                    connection->PasswordChecked(check, verdict);
            },
            Qt::QueuedConnection);
    });
    return check;
}

// Opened on the first Connect. A failure is logged, and the next Connect tries again.
bool TDemoService::OpenDirectory()
{
    if (FDirectory)
        return true;
    QString error;
    FDirectory = TDemoDirectory::Open(FStore, FSeedPath, &error);
    if (!FDirectory) {
        qCWarning(lcOrvanta).noquote() << "demo service unavailable:" << error;
        return false;
    }
    return true;
}

std::unique_ptr<IServiceConnection> TDemoService::Connect(IServiceClient* Client)
{
    // The connection is made even when unusable, so the client hears ServiceDisconnected through
    // it.
    const bool usable = Client && OpenDirectory();
    // Runs only when played users act and the interval is positive; an active timer is not
    // restarted.
    if (usable && PlayedUsersAct && Timings.PresenceMs > 0 && !FPresenceTimer.isActive())
        FPresenceTimer.start(Timings.PresenceMs);
    return std::make_unique<TDemoConnection>(this, Client, usable);
}

void TDemoService::Register(TDemoConnection* Connection)
{
    FConnections.append(Connection);
}

void TDemoService::Unregister(TDemoConnection* Connection)
{
    FConnections.removeAll(Connection);
    if (FConnections.isEmpty())
        FPresenceTimer.stop();
}

// Keys are case-folded ids. The old entry is removed only if it still points to this connection,
// since another connection may own it by now.
void TDemoService::UserChanged(TDemoConnection* Connection, const QString& From, const QString& To)
{
    if (!From.isEmpty() && FByUser.value(From.toCaseFolded()) == Connection)
        FByUser.remove(From.toCaseFolded());
    if (!To.isEmpty())
        FByUser.insert(To.toCaseFolded(), Connection);
}

TDemoConnection* TDemoService::ConnectionOf(const QString& UserId) const
{
    return FByUser.value(UserId.toCaseFolded());
}

// Empty unless the user's connection names a conference and is really among its members.
QString TDemoService::ConferenceOf(const QString& UserId) const
{
    const TDemoConnection* connection = ConnectionOf(UserId);
    if (!connection || connection->Conference().isEmpty() ||
        !ConferenceMembers(connection->Conference()).contains(connection))
        return {};
    return connection->Conference();
}

QList<TDemoConnection*> TDemoService::ConferenceMembers(const QString& Owner) const
{
    return FConferences.value(Owner.toCaseFolded());
}

// A member already present is not added twice. All members hear the new list each time.
void TDemoService::JoinConference(const QString& Owner, TDemoConnection* Member)
{
    QList<TDemoConnection*>& members = FConferences[Owner.toCaseFolded()];
    if (!members.contains(Member))
        members.append(Member);
    AnnounceMembers(Owner);
}

// Nothing happens for a member that is not there. The last member to leave erases the conference.
void TDemoService::LeaveConference(const QString& Owner, TDemoConnection* Member)
{
    const auto found = FConferences.find(Owner.toCaseFolded());
    if (found == FConferences.end() || !found->removeOne(Member))
        return;
    // The conference lives while it has members.
    if (found->isEmpty())
        FConferences.erase(found);
    else
        AnnounceMembers(Owner);
}

// Each member gets the others' ids, not its own: with A, B and C, A is sent B and C.
void TDemoService::AnnounceMembers(const QString& Owner)
{
    const QList<TDemoConnection*> members = ConferenceMembers(Owner);
    for (TDemoConnection* member : members) {
        QByteArrayList others;
        for (const TDemoConnection* other : members)
            if (other != member)
                others << other->UserId().toUtf8();
        member->MembersChanged(others);
    }
}

// Each connected watcher gets list kind 10 with the presence read now, queued. It is skipped if
// that watcher has logged out by then.
void TDemoService::NotifyWatchers(const QString& UserId)
{
    if (!FDirectory)
        return;
    const TServiceUser change = StatusChange(*FDirectory, UserId);
    for (const QString& watcher : FDirectory->Watchers(UserId))
        if (TDemoConnection* connection = ConnectionOf(watcher))
            connection->Later(0, [connection, change] {
                if (connection->UserId().isEmpty())
                    return;
                connection->Client()->ListArrived(10, {change});
            });
}

// A friend shared by several connections is listed once per connection, which raises its chance of
// being picked.
void TDemoService::ChangeSomePresence()
{
    if (!FDirectory)
        return;
    // A friend of someone connected, played by the service, goes online, busy or away.
    QStringList candidates;
    for (TDemoConnection* connection : FConnections)
        for (const TDirectoryUser& friendUser : FDirectory->AddressBook(connection->UserId())) {
            const auto account = FDirectory->Account(friendUser.UserId);
            if (account && account->Role == QLatin1String("user") &&
                !ConnectionOf(friendUser.UserId) && friendUser.Status >= 0 &&
                friendUser.Status <= 2)
                candidates << friendUser.UserId;
        }
    if (candidates.isEmpty())
        return;
    // bounded(n) gives 0 to n-1, and bounded(3) picks status 0, 1 or 2.
    const QString user = candidates.at(QRandomGenerator::global()->bounded(candidates.size()));
    SetPresence(user, QRandomGenerator::global()->bounded(3));
}

// The connected sender, if any, becomes the peer connection; otherwise the caller is played. False
// when the target is not connected or already in a call.
bool TDemoService::PlaceCallFrom(const QString& From, const QString& UserId, bool Invitation)
{
    TDemoConnection* target = ConnectionOf(UserId);
    return target && target->OfferFrom(From, ConnectionOf(From), Invitation);
}

// Every connection whose peer is UserId, compared without case, in any call state, is hung up.
void TDemoService::HangUpFrom(const QString& UserId)
{
    for (TDemoConnection* connection : FConnections)
        if (connection->CallState() != TDemoConnection::TCallState::None &&
            connection->Peer().compare(UserId, Qt::CaseInsensitive) == 0)
            connection->PeerHungUp();
}

void TDemoService::SendChatFrom(const QString& From, const QString& UserId, const QString& Text)
{
    if (TDemoConnection* target = ConnectionOf(UserId))
        target->ChatFrom(From, Text);
}

void TDemoService::SendCommandFrom(const QString& From, const QString& UserId,
                                   const QByteArray& Command)
{
    if (TDemoConnection* target = ConnectionOf(UserId))
        target->CommandFrom(From, Command);
}

// Watchers hear of it only when the store took the change.
void TDemoService::SetPresence(const QString& UserId, int Status, const QString& Conference)
{
    if (FDirectory && FDirectory->SetPresence(UserId, Status, Conference))
        NotifyWatchers(UserId);
}

// Consumed by the next DoLogin of any connection.
void TDemoService::RefuseNextLogin(int EventCode)
{
    FRefuseNextLogin = EventCode;
}

// Each Drop queues ServiceDisconnected; the connections stay registered until destroyed.
void TDemoService::DropConnections()
{
    for (TDemoConnection* connection : FConnections)
        connection->Drop();
}

// Nobody is told when the store refuses the value. Otherwise every connection, logged in or not,
// gets PropertiesChanged on the next pass.
void TDemoService::SetServerProperty(const QString& Name, const QString& Value)
{
    if (!FDirectory || !FDirectory->SetServerProperty(Name, Value))
        return;
    for (TDemoConnection* connection : FConnections)
        connection->Later(0, [connection] { connection->Client()->PropertiesChanged(); });
}
