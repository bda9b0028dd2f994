// The engine component: creation, initialisation and release, the status
// modes, and the handling of the engine's messages.
#include "KrClient.h"

#include "platform/Logging.h"
#include "platform/Resources.h"
#include "startup/KrStrings.h"

#include <QFileInfo>
#include <QHash>
#include <QMutexLocker>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Offsets of the client's words in the engine's flags block.
enum TFlagsOffset
{
    // These are byte offsets, each the start of a 4-byte little-endian word.
    foQualityScale = 8,
    foDisableDirect = 12,
    // The five words fill bytes 20 to 39, ending where foSaturation starts.
    foInts = 20, // five integers
    foSaturation = 40,
    foPlayVolume = 44,
    foRecVolume = 48,
    foVideoChannel = 52,
    foVideoStandard = 56,
    foDisableScreenSaver = 60,
    foFrameRate = 76,
    foJitter = 80,
};

// The client's share of the engine's history block; the entries after it are the engine's.
constexpr int HistoryKept = 9;
// The block stores the rate itself, while FFPS holds its index in this table.
constexpr std::array<int, 5> FrameRates = {5, 10, 15, 20, 30};

qint32 Word(const QByteArray& Block, int Offset)
{
    // Offset plus four must lie within Block; the read works whatever the alignment.
    return qFromLittleEndian<qint32>(Block.constData() + Offset);
}

void SetWord(QByteArray& Block, int Offset, qint32 Value)
{
    qToLittleEndian<qint32>(Value, Block.data() + Offset);
}

bool IsVideoStandard(quint32 Code)
{
    for (const TVideoCode& row : VideoCodes)
        if (row.Code == Code)
            return true;
    return false;
}

// Transition codes by (mode before, mode after); 0 for any other change.
int TransitionCode(int From, int To)
{
    // The key is From*10+To, which stays unique for modes 0 to 9. For example, 2→3 is key 23,
    // giving 5, while 3→2 is not listed and gives 0.
    static const QHash<int, int> codes = {{0 * 10 + 1, 1}, {1 * 10 + 0, 2}, {1 * 10 + 2, 3},
                                          {2 * 10 + 1, 4}, {2 * 10 + 3, 5}, {3 * 10 + 4, 7},
                                          {4 * 10 + 5, 8}, {5 * 10 + 2, 9}};
    return codes.value(From * 10 + To, 0);
}

// Event codes that end a call that is being placed, with their reasons.
TCallBreakReason CallBreakReason(int EventCode)
{
    static const QHash<int, int> reasons = {
        {129, 3}, {131, 11}, {132, 2}, {133, 6},  {134, 4}, {135, 9},  {136, 8},  {137, 14},
        {138, 5}, {139, 16}, {140, 7}, {141, 15}, {142, 3}, {143, 12}, {145, 13}, {146, 10}};
    // Codes that are not listed give -1, which DispatchEventCode treats as "not a call break".
    return reasons.value(EventCode, -1);
}

// The user list announced by an event code, or 0.
int ListKind(int EventCode)
{
    static const QHash<int, int> kinds = {{1552, 1}, {1568, 2}, {1584, 3}, {1600, 4}, {1616, 5},
                                          {1632, 6}, {1648, 7}, {1680, 9}, {1696, 10}};
    return kinds.value(EventCode, 0);
}

// The reason event 31 carries; one this client does not know is no reason.
TOfflineReason OfflineReasonOf(LPARAM Param)
{
    switch (Param) {
    case KR_OFFLINE_CERTIFICATE_CHANGED:
        return orCertificateChanged;
    case KR_OFFLINE_CERTIFICATE_NOT_NAMED:
        return orCertificateNotNamed;
    case KR_OFFLINE_PIN_NOT_KEPT:
        return orPinNotKept;
    case KR_OFFLINE_PROXY_CREDENTIALS:
        return orProxyRefusedCredentials;
    default:
        return orNone;
    }
}

} // namespace

TKrCore::TKrCore(QObject* Owner) : QObject(Owner)
{
    ClearAccountInfo();
}

TKrCore::~TKrCore() = default;

int TKrCore::Process(int Operation, const QString& Path, TKrValue& Value)
{
    // The path goes to the engine as engine text. Value.Data() is the buffer the operation reads
    // from or writes into.
    const int result =
        KrProcess(FInstance, Operation, ToEngineText(Path).constData(), Value.Data());
    // Many properties are optional, so a refusal here is news only when asked for.
    if (result != 0)
        qCDebug(lcEngine) << "property" << Path << "operation" << Operation << "answered" << result;
    return result;
}

QString TKrCore::KnownServersFile()
{
    TKrValue file;
    // The result is empty when the engine refuses the property.
    return Process(KR_OP_GET, QStringLiteral("Protocol\\KnownServers"), file) == 0 ? file.AsText()
                                                                                   : QString();
}

int TKrCore::Checked(int Result, const char* Call)
{
    if (Result != 0)
        qCWarning(lcEngine, "%s failed (%d)", Call, Result);
    return Result;
}

void TKrCore::Warn(TWarningNotify Warning)
{
    if (OnWarning)
        OnWarning(this, Warning);
}

void TKrCore::Initialize(const QString& ServerName, const QString& ServerAddress,
                         const QString& ServerPort, const QString& ServerFile)
{
    // The flag is set before the version check, so Release goes through its steps even when the
    // version was refused.
    FInitialized = true;
    Version = ProgramFileVersion().ToString();
    const bool accepted =
        KrInterfaceGetVersion(ToEngineText(AppName).constData(),
                              ToEngineText(Version).constData()) == KR_INTERFACE_VERSION;
    if (!accepted) {
        qCWarning(lcEngine) << "the engine does not support interface version"
                            << KR_INTERFACE_VERSION;
        Warn(0);
    } else {
        // The engine posts its messages to the message object's handle, or gets 0 when there is
        // none.
        FInstance = KrInitialize(nullptr, FMessageObject ? FMessageObject->Handle() : 0,
                                 ToEngineText(RegString).constData());
        if (!FInstance)
            qCWarning(lcEngine) << "the engine could not be initialised";
        FDirectX = false;
        TKrValue capability;
        // DirectX stays off unless the engine answers the capability query.
        if (Process(KR_OP_GET, QStringLiteral("Sender\\Render\\GetCapability"), capability) == 0)
            FDirectX = capability.AsBoolean();
        LoadServers(ServerName, ServerAddress, ServerPort, ServerFile);

        TTextBuffer skin(KR_PATH_BUFFER_SIZE);
        KrGetSkinName(FInstance, skin.Data());
        SkinName =
            !skin.Text().isEmpty() && QFileInfo::exists(skin.Text()) ? skin.Text() : QString();

        ReadFlags();
        ReadHistory();
        UpdateDeviceLists();
        FMicMemory = 0;
        FTestPlayback = false;
    }
    // The conference type and, further down, the echo state are set whether or not the version was
    // accepted.
    FConferenceType = ctPrivate;
    if (accepted) {
        FDefaultServer = -1;
        const QString defaultName = GetDefaultServerName();
        // The server is matched by name without regard to case; FDefaultServer stays -1 when no
        // server matches.
        for (int i = 0; i < FServerList.size(); ++i)
            if (FServerList.at(i).compare(defaultName, Qt::CaseInsensitive) == 0) {
                FDefaultServer = i;
                break;
            }
        quint16 port = 0;
        ManualPort(port, 1);
        FDefaultPort = port;
    }
    FEchoState = 1;
    if (accepted) {
        SetOutBandwidth(60);
        SetInBandwidth(60);
        // The core is passed as the callback context, so TrackCallback can find it again.
        KrSetTrackCallBack(FInstance, &TKrCore::TrackCallback, this);
    }
}

void TKrCore::ReadFlags()
{
    // The block is zeroed before the engine fills it, so FlagsStored is false when the engine
    // wrote nothing.
    FFlagsBlock = QByteArray(KR_FLAGS_BLOCK_SIZE, '\0');
    KrGetFlags(FInstance, reinterpret_cast<uint8_t*>(FFlagsBlock.data()));
    const QByteArray& block = FFlagsBlock;
    SetQualityScale(Word(block, foQualityScale) != 0);
    SetDisableDirect(Word(block, foDisableDirect) != 0);
    DisableScreenSaver = Word(block, foDisableScreenSaver) != 0;
    aFlags = {Word(block, foInts), Word(block, foInts + 4), Word(block, foInts + 8),
              Word(block, foInts + 12), Word(block, foInts + 16)};
    // A stored rate of 20 gives index 3. A rate missing from the table, such as 25, falls back to
    // fp15.
    const auto rate = std::find(FrameRates.begin(), FrameRates.end(), Word(block, foFrameRate));
    if (rate != FrameRates.end())
        FFPS = TFPSMode(rate - FrameRates.begin());
    else
        SetFPS(fp15);
    FJitter = Word(block, foJitter) != 0;
    SetSaturation(Word(block, foSaturation));
    FPlayVolumeEngine = Word(block, foPlayVolume);
    FRecVolumeEngine = Word(block, foRecVolume);
    FCurrentVideoChannel = Word(block, foVideoChannel);
    const quint32 standard = quint32(Word(block, foVideoStandard));
    // The standard is accepted only when exactly one bit is set and the code is listed in
    // VideoCodes; otherwise it is 0.
    FVideoStandard = qPopulationCount(standard) == 1 && IsVideoStandard(standard) ? standard : 0;
}

bool TKrCore::FlagsStored() const
{
    return std::any_of(FFlagsBlock.begin(), FFlagsBlock.end(), [](char Byte) { return Byte != 0; });
}

void TKrCore::WriteFlags()
{
    // The words the engine keeps for itself go back as it gave them.
    QByteArray& block = FFlagsBlock;
    // If ReadFlags never ran, the block is empty and a zero block is used, so the engine's own
    // words go back as zero.
    if (block.size() != KR_FLAGS_BLOCK_SIZE)
        block = QByteArray(KR_FLAGS_BLOCK_SIZE, '\0');
    SetWord(block, foQualityScale, FQualityScale);
    SetWord(block, foDisableDirect, FDisableDirect);
    SetWord(block, foDisableScreenSaver, DisableScreenSaver);
    const std::array<int, 5> ints = {aFlags.int1, aFlags.int2, aFlags.int3, aFlags.int4,
                                     aFlags.int5};
    for (int i = 0; i < 5; ++i)
        SetWord(block, foInts + 4 * i, ints[i]);
    SetWord(block, foSaturation, FSaturation);
    SetWord(block, foPlayVolume, FPlayVolumeEngine);
    SetWord(block, foRecVolume, FRecVolumeEngine);
    SetWord(block, foVideoChannel, FCurrentVideoChannel);
    SetWord(block, foVideoStandard, qint32(FVideoStandard));
    // The rate, not the index, goes back into the block: FFPS is an index into FrameRates.
    SetWord(block, foFrameRate, FrameRates[FFPS]);
    SetWord(block, foJitter, FJitter);
    KrSetFlags(FInstance, reinterpret_cast<const uint8_t*>(block.constData()));
}

void TKrCore::ReadHistory()
{
    FHistoryBlock = QByteArray(KR_HISTORY_ENTRIES * KR_HISTORY_ENTRY_SIZE, '\0');
    KrGetHistory(FInstance, FHistoryBlock.data());
    History.clear();
    // Only the first HistoryKept entries are read. Empty ones are skipped, so History can be
    // shorter and its positions are packed together.
    for (int i = 0; i < HistoryKept; ++i) {
        const QString entry = EngineText(FHistoryBlock.constData() + i * KR_HISTORY_ENTRY_SIZE,
                                         KR_HISTORY_ENTRY_SIZE);
        if (!entry.isEmpty())
            History << entry;
    }
}

void TKrCore::WriteHistory()
{
    // Entries past the ninth go back as the engine gave them.
    QByteArray& block = FHistoryBlock;
    if (block.size() != KR_HISTORY_ENTRIES * KR_HISTORY_ENTRY_SIZE)
        block = QByteArray(KR_HISTORY_ENTRIES * KR_HISTORY_ENTRY_SIZE, '\0');
    for (int i = 0; i < HistoryKept; ++i) {
        char* entry = block.data() + i * KR_HISTORY_ENTRY_SIZE;
        // Each slot is cleared first, so a shorter text leaves no tail of the old entry. At most
        // one byte less than the slot is copied, so the last byte always stays 0, and a text that
        // fills the slot is cut by one byte.
        std::memset(entry, 0, KR_HISTORY_ENTRY_SIZE);
        // value() gives an empty text past the end of History, so unused slots are written as
        // cleared.
        const QByteArray text = ToEngineText(History.value(i));
        std::memcpy(entry, text.constData(),
                    size_t(qMin<qsizetype>(text.size(), KR_HISTORY_ENTRY_SIZE - 1)));
    }
    KrSetHistory(FInstance, block.constData());
}

void TKrCore::Release()
{
    // A second call does nothing.
    if (!FInitialized)
        return;
    FInitialized = false;
    // History, flags, devices and skin are all written back before KrRelease. A failure is logged
    // instead of propagated.
    try {
        WriteHistory();
        WriteFlags();
        ApplyDevices();
        KrSetSkinName(FInstance, ToEngineText(SkinName).constData());
        KrRelease(FInstance);
    } catch (...) {
        qCWarning(lcEngine) << "releasing the engine failed; settings may not be saved";
    }
}

void TKrCore::ChangeMode(int NewMode)
{
    // While closing, or when the mode is unchanged, no handler is called.
    if (FClosing || NewMode == FStatusMode)
        return;
    // A call break from mode 3 to mode 2 must go through DoCallBreak. That path sets the mode
    // itself and raises OnCallBreak instead of OnModeChange.
    if (FStatusMode == 3 && NewMode == 2)
        throw EKrError("Not valid call break !!!");
    const TKrTransition code = TransitionCode(FStatusMode, NewMode);
    // The mode is set before the handler runs, so the handler sees the new mode.
    FStatusMode = NewMode;
    if (OnModeChange)
        OnModeChange(this, code);
}

void TKrCore::DoCallBreak(TCallBreakReason Reason)
{
    // A break is reported only while the mode is 3; at any other time this does nothing.
    if (FStatusMode != 3)
        return;
    FStatusMode = 2;
    if (OnCallBreak)
        OnCallBreak(this, Reason);
}

void TKrCore::HandleEngineMessage(TMessage& Msg)
{
    // While closing, the remembered status is cleared, so no edges carry over.
    if (FClosing) {
        FLastStatus = 0;
        return;
    }
    quint32 status = quint32(Msg.WParam);
    LPARAM param = Msg.LParam;
    // The event code sits in the masked bits of the same status word that carries the state bits.
    const int eventCode = int(status & KR_STATUS_EVENT_MASK);

    // A handler that pumps messages (a modal dialog) may handle newer status
    // words before this one is done. Those are then the state: this older word
    // takes no further edges and is not remembered, or a bit that came and
    // went meanwhile would look set and its next rise would go unnoticed.
    const quint64 serial = ++FStatusSerial;
    const auto current = [&] { return serial == FStatusSerial; };
    const auto rises = [&](quint32 Bit) {
        return current() && (status & Bit) && !(FLastStatus & Bit);
    };
    const auto falls = [&](quint32 Bit) {
        return current() && !(status & Bit) && (FLastStatus & Bit);
    };
    // Remembered before the event is raised: a message handled inside the
    // handler (a modal dialog pumps messages) must not see the edge again.
    const auto remember = [&](quint32 Bit) { FLastStatus = (FLastStatus & ~Bit) | (status & Bit); };
    // Not remembered at all: the bit rises again with the next message.
    const auto drop = [&](quint32 Bit) { status &= ~Bit; };

    // Rises are handled from connection upward and falls from the link downward, so the mode
    // climbs and steps down through each state in turn.
    if (rises(KR_STATUS_CONNECTED)) {
        remember(KR_STATUS_CONNECTED);
        FOfflineReason = orNone;
        ChangeMode(1);
    }
    if (rises(KR_STATUS_LOGGED_IN)) {
        // A login counts only when the account info loads. Otherwise the core logs out and issues
        // warning 11, and the bit is dropped, so it rises again on the next message if it is still
        // set.
        if (LoadAccountInfo()) {
            remember(KR_STATUS_LOGGED_IN);
            if (FStatusMode == 1)
                ChangeMode(2);
        } else {
            KrLogoutServer(FInstance);
            drop(KR_STATUS_LOGGED_IN);
            Warn(11);
        }
    }
    if (rises(KR_STATUS_JOIN_REQUEST)) {
        // A join request is offered only in mode 4 and only when a handler exists; otherwise it is
        // rejected and forgotten.
        if (FStatusMode == 4 && OnIncommingQuery) {
            remember(KR_STATUS_JOIN_REQUEST);
            OnIncommingQuery(this, true, 2);
        } else {
            drop(KR_STATUS_JOIN_REQUEST);
            KrRejectProtocolConnect(FInstance);
        }
    }
    if (rises(KR_STATUS_INCOMING_CALL)) {
        if (FStatusMode == 2 && OnIncommingQuery) {
            remember(KR_STATUS_INCOMING_CALL);
            // Event code 144 marks the incoming query as kind 1; any other code marks it as kind
            // 0.
            OnIncommingQuery(this, true, eventCode == 144 ? 1 : 0);
        } else {
            drop(KR_STATUS_INCOMING_CALL);
            KrRejectProtocolConnect(FInstance);
        }
    }
    if (rises(KR_STATUS_LINK_UP)) {
        // The link counts only in mode 3. Event code 160 makes this side the owner, and the peer's
        // name is read once the link is accepted.
        FIsOwner = false;
        if (FStatusMode == 3) {
            remember(KR_STATUS_LINK_UP);
            FHandShakeSuccess = true;
            FIsOwner = eventCode == 160;
            FPeerName = GetPeerName();
        } else {
            drop(KR_STATUS_LINK_UP);
        }
    }
    if (falls(KR_STATUS_LINK_UP)) {
        remember(KR_STATUS_LINK_UP);
        FEchoState = 1;
        SetEchoMode(0);
        FIsOwner = false;
        FHandShakeSuccess = false;
        // In mode 3, a lost link breaks the call with reason 0. Mode 4 passes through 5 on its way
        // to 2, so the handlers see both steps.
        switch (FStatusMode) {
        case 3:
            DoCallBreak(0);
            break;
        case 4:
            ChangeMode(5);
            ChangeMode(2);
            break;
        case 5:
            ChangeMode(2);
            break;
        }
    }
    if (falls(KR_STATUS_JOIN_REQUEST)) {
        remember(KR_STATUS_JOIN_REQUEST);
        if (OnIncommingQuery)
            OnIncommingQuery(this, false, 2);
    }
    if (falls(KR_STATUS_INCOMING_CALL)) {
        remember(KR_STATUS_INCOMING_CALL);
        if (OnIncommingQuery)
            OnIncommingQuery(this, false, 0);
    }
    if (falls(KR_STATUS_LOGGED_IN)) {
        remember(KR_STATUS_LOGGED_IN);
        // A call still being placed breaks with reason 1 before the mode drops to 1.
        if (FStatusMode == 3)
            DoCallBreak(1);
        ClearAccountInfo();
        ChangeMode(1);
    }
    if (falls(KR_STATUS_CONNECTED)) {
        remember(KR_STATUS_CONNECTED);
        FLoginPending = false;
        ChangeMode(0);
    }

    // The chat message is read whenever a handler is set, but passed on only in mode 4. Param is
    // then zeroed, so the event dispatch below receives 0 instead.
    if (status & KR_STATUS_CHAT_WAITING) {
        if (OnMessage) {
            TTextBuffer user(KR_MESSAGE_BUFFER_SIZE);
            TTextBuffer text(KR_MESSAGE_BUFFER_SIZE);
            const int32_t result = KrGetChatMessage(FInstance, param, user.Data(), text.Data());
            if (FStatusMode == 4)
                OnMessage(this, result == 1, text.Text(), user.Text());
        }
        param = 0;
    }
    if (status & KR_STATUS_COMMAND_WAITING) {
        if (OnCommand) {
            TTextBuffer user(KR_MESSAGE_BUFFER_SIZE);
            TTextBuffer command(KR_MESSAGE_BUFFER_SIZE);
            KrGetCommandMessage(FInstance, param, user.Data(), command.Data());
            if (FStatusMode == 4) {
                const QString text = command.Text();
                // Echo requests are answered here with a commit. The commits set FEchoState and
                // issue warning 12, and every other command goes to OnCommand.
                if (text == QLatin1String("EchoOn")) {
                    SetEchoMode(3);
                    SendCommand(QStringLiteral("EchoOnCommit"), user.Text());
                } else if (text == QLatin1String("EchoOFF")) {
                    SetEchoMode(0);
                    SendCommand(QStringLiteral("EchoOffCommit"), user.Text());
                } else if (text == QLatin1String("EchoOnCommit")) {
                    FEchoState = 0;
                    Warn(12);
                } else if (text == QLatin1String("EchoOffCommit")) {
                    FEchoState = 1;
                    Warn(12);
                } else {
                    OnCommand(this, text, user.Text());
                }
            }
        }
        param = 0;
    }

    // The low 16 bits are not kept. For example, a status of 0x00030091 is remembered as
    // 0x00030000.
    if (current())
        FLastStatus = status & ~quint32(0xFFFF);
    // The event code is dispatched even when a newer status word has already become the state.
    DispatchEventCode(eventCode, param);
}

void TKrCore::DispatchEventCode(int EventCode, LPARAM Param)
{
    switch (EventCode) {
    case 17:
        Warn(6);
        return;
    case 28:
        Warn(8);
        return;
    case 31:
        FOfflineReason = OfflineReasonOf(Param);
        Warn(9);
        return;
    case 33:
        FLoginPending = false;
        Warn(2);
        return;
    case 34:
        FLoginPending = false;
        Warn(3);
        return;
    case 65:
        FLoginPending = false;
        Warn(4);
        return;
    case 69:
        Warn(5);
        return;
    case 71:
        FLoginPending = false;
        Warn(10);
        return;
    case 256:
        MultiConnect(Param);
        return;
    case 272:
        ReceiverChanged(Param);
        return;
    case 288:
        ReceiverRemoved(Param);
        return;
    case 1280:
        Warn(7);
        return;
    case 1536:
    case 1537:
    case 1538:
    case 1539:
    case 1540:
        if (OnBookResult) {
            // The five codes map in order to the results 0, 2, 3, 1 and 4; for example, 1538 gives
            // 3.
            static constexpr int results[] = {0, 2, 3, 1, 4};
            OnBookResult(this, results[EventCode - 1536], int(Param));
        }
        return;
    case 1664: {
        QMutexLocker locker(&FLock);
        // Only the first string of the list reaches the handler.
        ReadUserList(8);
        if (!FUserList.isEmpty() && OnUserDetail)
            OnUserDetail(this, FUserList.first());
        return;
    }
    case 1712: {
        QMutexLocker locker(&FLock);
        ReadUserList(11);
        if (!FUserList.isEmpty() && OnUserPicture)
            OnUserPicture(this, FUserList.first());
        return;
    }
    }
    // The checks run in order: call breaks, then list arrivals, then any other code whose low four
    // bits are not all zero, which gives warning 1. For example, 19 is not listed and 19 & 15 is
    // 3, so it gives warning 1.
    if (const TCallBreakReason reason = CallBreakReason(EventCode); reason >= 0) {
        DoCallBreak(reason);
    } else if (const int kind = ListKind(EventCode)) {
        QMutexLocker locker(&FLock);
        ReadUserList(kind);
        if (OnListArrival)
            OnListArrival(this, kind, FUserList);
    } else if (EventCode & 15) {
        Warn(1);
    }
}

void TKrCore::HandleCallMessage(TMessage& Msg)
{
    if (FClosing)
        return;
    switch (Msg.WParam) {
    case KR_CALL_PEER_LEFT:
        // A peer leaving matters only in mode 4, where the core hangs up and enters mode 5.
        if (FStatusMode == 4) {
            KrHangupProtocolConnect(FInstance, 0);
            ChangeMode(5);
        }
        break;
    case KR_CALL_PEER_HUNG_UP:
        KrHangupProtocolConnect(FInstance, 0);
        DoCallBreak(1);
        break;
    case KR_CALL_ESTABLISHED:
        // In mode 2 the new connection is hung up; in any other mode the core enters mode 4.
        if (FStatusMode == 2)
            KrHangupProtocolConnect(FInstance, 0);
        else
            ChangeMode(4);
        break;
    }
}

void TKrCore::ReadUserList(int Kind)
{
    if (FClosing)
        return;
    QMutexLocker locker(&FLock);
    const intptr_t* entries = nullptr;
    KrGetLoggedUsersList(FInstance, &entries, Kind);
    FUserList.clear();
    // The engine is asked every time, but in modes 0 and 1, or when it returns no entries, the
    // list stays empty.
    if (FStatusMode <= 1 || !entries)
        return;
    const auto text = [](intptr_t Slot) { return EngineText(reinterpret_cast<const char*>(Slot)); };
    // Each entry has five slots, and a zero first slot ends the array. Slot 3 is a number and the
    // others point to texts, so FUserList is flat with five strings per user: two users give ten
    // strings.
    for (const intptr_t* user = entries; user[0] != 0; user += 5) {
        FUserList << text(user[0]) << text(user[1]) << text(user[2])
                  << QString::number(qint64(user[3])) << text(user[4]);
    }
}

int32_t TKrCore::TrackCallback(void* Context, int32_t Track, int32_t Size, const void* Buffer,
                               const char* ID)
{
    auto* core = static_cast<TKrCore*>(Context);
    if (core && core->OnNotifyTrack)
        core->OnNotifyTrack(core, Track, Size, Buffer, ID);
    // The callback always answers 0, whether or not a handler is set.
    return 0;
}
