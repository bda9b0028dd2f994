// The engine component: servers, login, calls, receivers, chat and echo.
#include "KrClient.h"

#include "platform/Logging.h"

#include <QFileInfo>
#include <utility>
#include <vector>

namespace {

// KrGetMyName packs the account into one word: the low four bits give the kind, 0x10 marks it
// valid, and higher bits grant rights. For example, 0x31 is a valid kind 1 (communicator) account
// with bit 0x20 set.
constexpr int AccountKindMask = 0xF;
constexpr int AccountValid = 0x10;
constexpr int CommunicatorAccount = 1;
constexpr int AdvisorAccount = 2;

// The rights each account flag grants, by account kind.
const std::vector<std::pair<int, TAccountRights>> CommunicatorRights = {
    {0x20, arMultiConference}, {0x40, arSelectMulti}, {0x80, arCreateMulti},
    {0x100, arSearchHistory},  {0x200, arModifyAB}};
// The same bits grant different rights for an advisor account. LoadAccountInfo picks this table or
// CommunicatorRights by the account kind, so 0x20 means arCreateFree here but arMultiConference
// for a communicator.
const std::vector<std::pair<int, TAccountRights>> AdvisorRights = {
    {0x20, arCreateFree},  {0x40, arCreateVIP},  {0x80, arCreatePrivate}, {0x100, arConnectFree},
    {0x200, arConnectVIP}, {0x400, arConnectSP}, {0x800, arKick}};

// Builds the engine path of the peer's receiver, for example "bob" becomes "Receivers\bob>".
// Callers append "\ResetWindow" or "\Format". The trailing '>' matches the name DisconnectReceiver
// sends.
QString PeerReceiver(const QString& PeerName)
{
    return QStringLiteral("Receivers\\") + PeerName + QLatin1Char('>');
}

} // namespace

// First registers one server with the engine. A server file is used when it is named and exists;
// otherwise an address and port are used, but only if name, address and port are all non-empty.
// Without either, nothing is registered and the engine's list is only read back.
void TKrCore::LoadServers(const QString& ServerName, const QString& ServerAddress,
                          const QString& ServerPort, const QString& ServerFile)
{
    if (!FInitialized)
        return;
    if (!ServerFile.isEmpty() && !ServerName.isEmpty() && QFileInfo::exists(ServerFile))
        KrSetServer(FInstance, ToEngineText(ServerName).constData(),
                    ToEngineText(ServerFile).constData(), nullptr);
    else if (!ServerName.isEmpty() && !ServerAddress.isEmpty() && !ServerPort.isEmpty())
        KrSetServer(FInstance, ToEngineText(ServerName).constData(),
                    ToEngineText(ServerAddress).constData(), ToEngineText(ServerPort).constData());

    // The engine writes each name into a fixed slot of KR_SERVER_ENTRY_SIZE bytes in one flat
    // block. Zero filling lets slots the engine leaves alone read as empty text.
    constexpr qsizetype blockSize = KR_SERVER_ENTRIES * KR_SERVER_ENTRY_SIZE;
    QByteArray names(blockSize, '\0');
    QByteArray addresses(blockSize, '\0');
    // Clamping the engine's answer to the slot count keeps entry() inside the block, even when the
    // engine answers a negative or oversized count.
    const int count = qBound(0, int(KrGetServers(FInstance, KR_SERVER_ENTRIES, names.data(),
                                                 addresses.data())),
                             KR_SERVER_ENTRIES);
    const auto entry = [&names](int Index) {
        return EngineText(names.constData() + Index * KR_SERVER_ENTRY_SIZE, KR_SERVER_ENTRY_SIZE);
    };
    FServerList.clear();
    // The last entry is the current server's name, not a choice. A count under 2 therefore leaves
    // the list empty and FCurrentServer as it was. With a count of 3, entries 0 and 1 are listed
    // and entry 2 is looked up among them.
    if (count < 2)
        return;
    for (int i = 0; i < count - 1; ++i)
        FServerList << entry(i);
    // When the current name is not among the listed ones, FCurrentServer keeps its earlier value.
    const int current = FServerList.indexOf(entry(count - 1));
    if (current >= 0)
        FCurrentServer = current;
}

// The engine is told the server by its name, not its index. Indexes outside the list are ignored.
void TKrCore::SetCurrentServer(int Index)
{
    if (!FInitialized || Index < 0 || Index >= FServerList.size())
        return;
    KrSetCurrentServer(FInstance, ToEngineText(FServerList.at(Index)).constData());
    FCurrentServer = Index;
}

QString TKrCore::GetDefaultServerName()
{
    if (!FInitialized)
        return {};
    TTextBuffer name(KR_DEFAULT_SERVER_SIZE);
    KrGetDefaultServer(FInstance, name.Data());
    return name.Text();
}

void TKrCore::SelectDefaultServer()
{
    if (DefaultServerExist())
        SetCurrentServer(FDefaultServer);
}

void TKrCore::Login(const QString& UserName, const QString& Password, bool AutoLogin)
{
    if (!FInitialized)
        return;
    // FLoginPending becomes true only when the engine accepts the request with 0; the outcome
    // arrives later. LoadAccountInfo clears it again.
    FLoginPending = Checked(KrLoginToServer(FInstance, ToEngineText(UserName).constData(),
                                            ToEngineText(Password).constData(), AutoLogin ? 1 : 0),
                            "KrLoginToServer") == 0;
}

void TKrCore::Logout()
{
    if (FInitialized)
        KrLogoutServer(FInstance);
}

// The account is accepted only when it is valid and its kind matches Subsystem. Rights are rebuilt
// only on acceptance, so a refused account leaves the earlier rights in place. The names and
// autologin mode are stored either way. For example, asAdvisor with flags 0x812 is kind 2, valid,
// with rights {arKick}.
bool TKrCore::LoadAccountInfo()
{
    FLoginPending = false;
    TTextBuffer name(KR_NAME_BUFFER_SIZE);
    TTextBuffer displayName(KR_NAME_BUFFER_SIZE);
    TTextBuffer third(KR_NAME_BUFFER_SIZE);
    const int flags = KrGetMyName(FInstance, name.Data(), displayName.Data(), third.Data());

    bool accepted = false;
    if (flags & AccountValid) {
        const int kind = flags & AccountKindMask;
        const bool communicator = Subsystem == asCommunicator && kind == CommunicatorAccount;
        const bool advisor = Subsystem == asAdvisor && kind == AdvisorAccount;
        if (communicator || advisor) {
            FRights.clear();
            for (const auto& [bit, right] : communicator ? CommunicatorRights : AdvisorRights)
                if (flags & bit)
                    FRights.insert(right);
            accepted = true;
        }
    }
    FMyDisplayName = displayName.Text();
    FMyName = name.Text();
    // Any answer other than 0 or 1 means the engine offers no autologin. SetAutoLogin then refuses
    // every change.
    switch (KrGetAutologin(FInstance)) {
    case 0:
        FAutoLogin = amDisabled;
        break;
    case 1:
        FAutoLogin = amEnabled;
        break;
    default:
        FAutoLogin = amUnsupported;
    }
    return accepted;
}

void TKrCore::ClearAccountInfo()
{
    FAutoLogin = amUnsupported;
    FRights.clear();
    FMyName.clear();
    FMyDisplayName.clear();
}

// Changes are allowed only in status mode 2, the same mode PlaceCall requires, and only when the
// engine reported support. amUnsupported itself cannot be requested.
void TKrCore::SetAutoLogin(TAutoLoginMode Value)
{
    if (!FInitialized || FStatusMode != 2 || FAutoLogin == amUnsupported || Value == amUnsupported)
        return;
    KrSetAutologin(FInstance, Value == amEnabled ? 1 : 0);
    FAutoLogin = Value;
}

// The conference type is recorded before the checks, so even a refused call changes
// ConferenceType. Multi and hot-create conferences are addressed as "@c_" plus the name, for
// example "@c_room". The password element is added only when it is non-empty, and an accepted call
// moves to mode 3.
void TKrCore::PlaceCall(const QString& Name, const QString& Password, TConferenceType ConfType)
{
    FConferenceType = ConfType;
    const QString address =
        ConfType == ctMulti || ConfType == ctHotCreate ? QStringLiteral("@c_") + Name : Name;
    if (!FInitialized || FStatusMode != 2)
        return;
    TKrValue call = Password.isEmpty()
                        ? TKrValue::Array({TKrValue::Integer(ConfType), TKrValue::Text(address)})
                        : TKrValue::Array({TKrValue::Integer(ConfType), TKrValue::Text(address),
                                           TKrValue::Text(Password)});
    if (Checked(Process(KR_OP_RUN, QStringLiteral("Protocol\\Call"), call), "placing a call") == 0)
        ChangeMode(3);
}

// The conference type changes only after the engine accepted the connection: ctMulti or ctPrivate,
// nothing else.
void TKrCore::AcceptCall(bool Multi)
{
    if (!FInitialized ||
        Checked(KrAcceptProtocolConnect(FInstance), "KrAcceptProtocolConnect") != 0)
        return;
    FConferenceType = Multi ? ctMulti : ctPrivate;
    ChangeMode(3);
}

// Returns -1 when the engine is not bound; otherwise the engine's own result.
int TKrCore::RejectCall()
{
    return FInitialized ? Checked(KrRejectProtocolConnect(FInstance), "KrRejectProtocolConnect")
                        : -1;
}

// When the call is still in mode 3 without a successful handshake, the call break is raised here
// with reason 0 after hanging up.
void TKrCore::HangUp()
{
    if (!FInitialized)
        return;
    Checked(KrHangupProtocolConnect(FInstance, 0), "KrHangupProtocolConnect");
    if (FStatusMode == 3 && !FHandShakeSuccess)
        DoCallBreak(0);
}

void TKrCore::Invite(const QString& UserName)
{
    if (!FInitialized)
        return;
    TKrValue name = TKrValue::Text(UserName);
    Process(KR_OP_RUN, QStringLiteral("Protocol\\Invite"), name);
}

QString TKrCore::GetPeerName()
{
    return OtherNames().first;
}

QString TKrCore::GetPeerDisplayName()
{
    return OtherNames().second;
}

// Both names are empty when the engine is not bound. The engine fills a third text as well, which
// is discarded.
std::pair<QString, QString> TKrCore::OtherNames()
{
    if (!FInitialized)
        return {};
    TTextBuffer name(KR_NAME_BUFFER_SIZE);
    TTextBuffer displayName(KR_NAME_BUFFER_SIZE);
    TTextBuffer third(KR_NAME_BUFFER_SIZE);
    KrGetOtherName(FInstance, name.Data(), displayName.Data(), third.Data());
    return {name.Text(), displayName.Text()};
}

// Audio and video stay reported as on unless the engine answers with at least two elements that
// both read as booleans. The sender is connected with the message window's handle, or 0 without
// one, and a flag that is true for every conference type but ctPrivate.
void TKrCore::ConnectSender(bool& AudioOn, bool& VideoOn)
{
    AudioOn = true;
    VideoOn = true;
    if (!FInitialized)
        return;
    Checked(KrConnectSender(FInstance, FMessageObject ? FMessageObject->Handle() : 0,
                            FConferenceType != ctPrivate),
            "KrConnectSender");
    TKrValue enabled;
    if (Process(KR_OP_GET, QStringLiteral("Sender\\EnabledDevices"), enabled) != 0 ||
        enabled.Count() < 2)
        return;
    bool audioOk = false;
    bool videoOk = false;
    const bool audio = enabled.Element(0).AsBoolean(&audioOk);
    const bool video = enabled.Element(1).AsBoolean(&videoOk);
    if (audioOk && videoOk) {
        AudioOn = audio;
        VideoOn = video;
    }
}

void TKrCore::DisconnectSender()
{
    if (FInitialized)
        Checked(KrDisconnectSender(FInstance), "KrDisconnectSender");
}

// The engine answers in place of the sent array, with the render procedure and instance. The panel
// is stopped first and afterwards receives the pair even on failure, then null and 0, replacing
// its previous procedure. Returns true on failure, and also when unbound, leaving the panel
// untouched.
bool TKrCore::ConnectReceiver(IVideoPanel* Panel)
{
    if (!FInitialized)
        return true;
    if (Panel)
        Panel->StopRender();
    TKrValue connection =
        TKrValue::Array({TKrValue::Integer(Panel ? Panel->WindowHandle() : 0),
                         TKrValue::Integer(FMessageObject ? FMessageObject->Handle() : 0),
                         TKrValue::Integer(0)});
    KrRenderProc proc = nullptr;
    intptr_t instance = 0;
    bool failed = true;
    if (Process(KR_OP_RUN, QStringLiteral("Receivers\\ConnectReceiver"), connection) == 0 &&
        connection.Count() >= 2) {
        bool procOk = false;
        bool instanceOk = false;
        const qint64 procValue = connection.Element(0).AsInteger(&procOk);
        const qint64 instanceValue = connection.Element(1).AsInteger(&instanceOk);
        if (procOk && instanceOk) {
            proc = reinterpret_cast<KrRenderProc>(intptr_t(procValue));
            instance = intptr_t(instanceValue);
            failed = false;
        }
    }
    if (failed)
        qCWarning(lcEngine) << "the peer's video could not be connected";
    if (Panel)
        Panel->SetRenderProc(proc, instance);
    return failed;
}

// The receiver is named by FPeerName plus '>', the same form PeerReceiver builds.
void TKrCore::DisconnectReceiver()
{
    if (!FInitialized)
        return;
    TKrValue name = TKrValue::Text(FPeerName + QLatin1Char('>'));
    Process(KR_OP_RUN, QStringLiteral("Receivers\\DisconnectReceiver"), name);
}

// Moves the source panel's render procedure to Panel after stopping both, then gives the engine
// Panel's window. It goes to the sender for its own video, else to the peer's receiver. Rendering
// is not restarted here.
void TKrCore::ResetVideoWindow(IVideoPanel* Panel, IVideoPanel* SourcePanel, bool Own)
{
    if (!FInitialized || !Panel || !SourcePanel)
        return;
    SourcePanel->StopRender();
    Panel->StopRender();
    Panel->SetRenderProc(SourcePanel->RenderProc(), SourcePanel->RenderInstance());
    TKrValue window = TKrValue::Unsigned(quint64(Panel->WindowHandle()));
    Process(KR_OP_RUN,
            Own ? QStringLiteral("Sender\\ResetWindow")
                : PeerReceiver(GetPeerName()) + QStringLiteral("\\ResetWindow"),
            window);
}

void TKrCore::MultiConnect(intptr_t)
{
    // The main window has no place for further participants; whatever the
    // handler answers, no further stream is connected.
    if (OnMultiConnect)
        OnMultiConnect(this);
}

// KrGetReceiverState fills the receiver's name for the engine's Id and answers its state flags,
// which are passed on unchanged.
void TKrCore::ReceiverChanged(intptr_t Id)
{
    TTextBuffer name(KR_RECEIVER_NAME_SIZE);
    const quint32 flags = KrGetReceiverState(FInstance, Id, name.Data());
    if (OnReceiverChange)
        OnReceiverChange(this, name.Text(), flags);
}

// Only the name is used; the state word is discarded.
void TKrCore::ReceiverRemoved(intptr_t Id)
{
    TTextBuffer name(KR_RECEIVER_NAME_SIZE);
    KrGetReceiverState(FInstance, Id, name.Data());
    if (OnReceiverRemove)
        OnReceiverRemove(this, name.Text());
}

// The defaults, 320 by 240 at 8000, stand unless the status mode is 4 and the engine answers three
// integers. Those replace all three values together, or none.
void TKrCore::GetReceiverFormat(int& Width, int& Height, int& Rate)
{
    Width = 320;
    Height = 240;
    Rate = 8000;
    if (!FInitialized || FStatusMode != 4)
        return;
    TKrValue format;
    if (Process(KR_OP_GET, PeerReceiver(GetPeerName()) + QStringLiteral("\\Format"), format) != 0 ||
        format.Count() < 3)
        return;
    bool ok[3] = {};
    const qint64 width = format.Element(0).AsInteger(&ok[0]);
    const qint64 height = format.Element(1).AsInteger(&ok[1]);
    const qint64 rate = format.Element(2).AsInteger(&ok[2]);
    if (ok[0] && ok[1] && ok[2]) {
        Width = int(width);
        Height = int(height);
        Rate = int(rate);
    }
}

// True only when the engine is bound and KrSendMessage returned 0.
bool TKrCore::SendChatMessage(const QString& Text)
{
    return FInitialized && Checked(KrSendMessage(FInstance, ToEngineText(Text).constData(), 0),
                                   "KrSendMessage") == 0;
}

void TKrCore::SendCommand(const QString& Command, const QString& UserName)
{
    if (FInitialized)
        Checked(KrSendCommand(FInstance, ToEngineText(Command).constData(),
                              ToEngineText(UserName).constData()),
                "KrSendCommand");
}

// Modes outside 0 to 3 are ignored without a warning.
void TKrCore::SetEchoMode(int Mode)
{
    if (FInitialized && Mode >= 0 && Mode <= 3)
        KrSetEchoMode(FInstance, Mode);
}

// Works only in mode 4. FEchoState becomes 2 before the command goes out, even if the engine then
// rejects it; the command is addressed to the peer's user name.
void TKrCore::RequestEcho(bool Off)
{
    if (!FInitialized || FStatusMode != 4)
        return;
    FEchoState = 2;
    SendCommand(Off ? QStringLiteral("EchoOFF") : QStringLiteral("EchoOn"), GetPeerName());
}
