// The engine component reading what the engine hands over: chat and command
// texts, user lists and user details, between random status words. Every text
// read is the engine's bytes up to their end or the buffer's, never past it,
// and never holds a NUL; a user list has five entries for each user.
#include "FuzzSupport.h"
#include "KrCoreFixture.h"

#include <QCoreApplication>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <optional>

namespace {

constexpr int MaxSteps = 64;
constexpr size_t MaxUsers = 16;
constexpr int EntriesPerUser = 5;
// Longer than every buffer the component lends the engine.
constexpr size_t MaxTextBytes = KR_MESSAGE_BUFFER_SIZE + 16;
constexpr int MaxUserInfoLength = 255;
constexpr quint32 InConference = TKrCoreFixture::Online | KR_STATUS_LINK_UP;
// The bits whose rise or fall the component acts on.
constexpr quint32 EdgeBits = KR_STATUS_CONNECTED | KR_STATUS_LOGGED_IN | KR_STATUS_INCOMING_CALL |
                             KR_STATUS_LINK_UP | KR_STATUS_JOIN_REQUEST;

// The event codes that announce a user list, and the two that announce the
// first user of one.
constexpr int UserDetailEvent = 1664;
constexpr int UserPictureEvent = 1712;
constexpr int ListEvents[] = {
    1552, 1568, 1584, 1600, 1616, 1632, 1648, 1680, 1696, UserDetailEvent, UserPictureEvent};

// What the component must read from a text the engine wrote into a buffer of
// BufferSize bytes (the engine's double cuts it and ends it with a zero).
QString Expected(const QByteArray& Written, qsizetype BufferSize)
{
    QByteArray text = Written.left(BufferSize - 1);
    if (const qsizetype zero = text.indexOf('\0'); zero >= 0)
        text.truncate(zero);
    return QString::fromUtf8(text);
}

// A text the engine hands over by its address, zero-terminated.
QString Expected(const QByteArray& Written)
{
    return Expected(Written, Written.size() + 1);
}

void RequireText(const QString& Read, const QString& Wanted)
{
    FUZZ_REQUIRE(!Read.contains(QChar(0)));
    FUZZ_REQUIRE(Read == Wanted);
}

// Bytes of any length up to MaxLength; a short input repeated reaches the
// ends of the buffers without inputs of their size.
QByteArray Bytes(FuzzedDataProvider& Input, size_t MaxLength = MaxTextBytes)
{
    QByteArray bytes = QByteArray::fromStdString(Input.ConsumeRandomLengthString(MaxLength));
    if (!bytes.isEmpty() && Input.ConsumeBool())
        bytes = bytes.repeated(Input.ConsumeIntegralInRange<qsizetype>(1, MaxLength / bytes.size()))
                    .left(qsizetype(MaxLength));
    return bytes;
}

struct TDelivered
{
    QString Text;
    QString User;
    bool System = false;
};

class TKrCoreFuzzer
{
public:
    explicit TKrCoreFuzzer(FuzzedDataProvider& Input) : FInput(Input)
    {
        FFixture.Start();
        FFixture.EnterConference();
        FFixture.Core->OnMessage = [this](TKrCore*, bool System, const QString& Text,
                                          const QString& User) {
            FUZZ_REQUIRE(!FMessage);
            FMessage = TDelivered{Text, User, System};
        };
        FFixture.Core->OnCommand = [this](TKrCore*, const QString& Text, const QString& User) {
            FUZZ_REQUIRE(!FCommand);
            FCommand = TDelivered{Text, User, false};
        };
        FFixture.Core->OnListArrival = [this](TKrCore*, int, const QStringList& List) {
            FList = List;
        };
        const auto user = [this](TKrCore*, const QString& Uid) { FUser = Uid; };
        FFixture.Core->OnUserDetail = user;
        FFixture.Core->OnUserPicture = user;
    }

    void Run()
    {
        for (int step = 0; step < MaxSteps && FInput.remaining_bytes() > 0; ++step) {
            switch (FInput.ConsumeIntegralInRange(0, 4)) {
            case 0:
                ChatMessage();
                break;
            case 1:
                CommandMessage();
                break;
            case 2:
                UserList();
                break;
            case 3:
                UserInfo();
                break;
            case 4:
                PostStatus(FInput.ConsumeIntegral<quint32>(), FInput.ConsumeIntegral<LPARAM>());
                break;
            }
            FUZZ_REQUIRE(FFixture.Core->StatusMode() >= 0 && FFixture.Core->StatusMode() <= 5);
        }
    }

private:
    // Posts a status word; what it delivers is kept until the next one.
    void PostStatus(quint32 Status, LPARAM Param = 0)
    {
        FMessage.reset();
        FCommand.reset();
        FList.reset();
        FUser.reset();
        FFixture.PostStatus(Status, Param);
        FLastStatus = Status;
    }

    // True when the last status word left the connection as a conference has it,
    // so that the next word raises no edge of its own.
    bool Settled() const { return (FLastStatus & EdgeBits) == InConference; }

    // Posts a status word with a waiting message; true when it had to be
    // delivered: the conference ran, unchanged, before and after it.
    bool PostWaiting(quint32 Bit)
    {
        const bool before = Settled() && FFixture.Core->StatusMode() == 4;
        PostStatus(InConference | Bit, FInput.ConsumeIntegral<LPARAM>());
        return before && FFixture.Core->StatusMode() == 4;
    }

    void ChatMessage()
    {
        const QByteArray user = Bytes(FInput);
        const QByteArray text = Bytes(FInput);
        const bool system = FInput.ConsumeBool();
        TOrvantaFake::SetTexts("KrGetChatMessage", {user, text});
        TOrvantaFake::SetResult("KrGetChatMessage", system ? 1 : 0);
        const bool due = PostWaiting(KR_STATUS_CHAT_WAITING);
        FUZZ_REQUIRE(FMessage || !due);
        if (!FMessage)
            return;
        RequireText(FMessage->Text, Expected(text, KR_MESSAGE_BUFFER_SIZE));
        RequireText(FMessage->User, Expected(user, KR_MESSAGE_BUFFER_SIZE));
        FUZZ_REQUIRE(FMessage->System == system);
    }

    void CommandMessage()
    {
        const QByteArray user = Bytes(FInput);
        const QByteArray command = Bytes(FInput);
        TOrvantaFake::SetTexts("KrGetCommandMessage", {user, command});
        const bool due = PostWaiting(KR_STATUS_COMMAND_WAITING);
        const QString wanted = Expected(command, KR_MESSAGE_BUFFER_SIZE);
        // The echo test's own commands are answered by the component itself.
        const bool echo =
            QStringList{"EchoOn", "EchoOFF", "EchoOnCommit", "EchoOffCommit"}.contains(wanted);
        FUZZ_REQUIRE(FCommand || !due || echo);
        if (!FCommand)
            return;
        FUZZ_REQUIRE(!echo);
        RequireText(FCommand->Text, wanted);
        RequireText(FCommand->User, Expected(user, KR_MESSAGE_BUFFER_SIZE));
    }

    void UserList()
    {
        QList<TFakeUser> users(FInput.ConsumeIntegralInRange<size_t>(0, MaxUsers));
        qsizetype listed = -1; // a null user name ends the list
        for (qsizetype i = 0; i < users.size(); ++i) {
            TFakeUser& user = users[i];
            if (FInput.ConsumeIntegralInRange(0, 15) > 0)
                user.UserName = Bytes(FInput);
            else if (listed < 0)
                listed = i;
            user.DisplayName = Bytes(FInput);
            user.Third = Bytes(FInput);
            user.Number = FInput.ConsumeIntegral<qint64>();
            user.Fifth = Bytes(FInput);
        }
        if (listed < 0)
            listed = users.size();
        TOrvantaFake::SetUsers(users);

        const int event = FInput.PickValueInArray(ListEvents);
        const bool oneUser = event == UserDetailEvent || event == UserPictureEvent;
        const bool due = Settled() && FFixture.Core->StatusMode() >= 2 && (listed > 0 || !oneUser);
        PostStatus(InConference | quint32(event));
        FUZZ_REQUIRE(FList || FUser || !due);
        if (FUser) {
            FUZZ_REQUIRE(listed > 0);
            RequireText(*FUser, Expected(users.first().UserName));
        }
        if (!FList)
            return;
        // Outside a session the component reads no list and passes on an empty one.
        FUZZ_REQUIRE(FList->size() == listed * EntriesPerUser || (!due && FList->isEmpty()));
        for (qsizetype i = 0; i < FList->size() / EntriesPerUser; ++i) {
            const TFakeUser& user = users.at(i);
            const QStringList entries = FList->mid(i * EntriesPerUser, EntriesPerUser);
            RequireText(entries.at(0), Expected(user.UserName));
            RequireText(entries.at(1), Expected(user.DisplayName));
            RequireText(entries.at(2), Expected(user.Third));
            FUZZ_REQUIRE(entries.at(3) == QString::number(user.Number));
            RequireText(entries.at(4), Expected(user.Fifth));
        }
    }

    void UserInfo()
    {
        QByteArrayList fields;
        for (int i = 0; i < KR_USER_INFO_FIELDS; ++i)
            fields << Bytes(FInput, KR_USER_INFO_FIELD_SIZE + 16);
        TOrvantaFake::SetTexts("KrReadUserInfo", fields);
        TUserInfoRecord info;
        FFixture.Core->ReadUserInfo(QStringLiteral("bob@demo"), info);
        const QString read[] = {
            info.Nick, info.Description, info.About,    info.Gender,    info.MaritalStatus,
            info.Age,  info.Occupation,  info.Location, info.Interests, info.CountryCode};
        const int index[] = {1, 3, 4, 5, 6, 7, 8, 9, 10, 11};
        for (size_t i = 0; i < std::size(index); ++i) {
            const QString whole = Expected(fields.at(index[i]), KR_USER_INFO_FIELD_SIZE);
            const QString& shown = read[i];
            FUZZ_REQUIRE(!shown.contains(QChar(0)));
            FUZZ_REQUIRE(whole.startsWith(shown));
            // Cut to the longest shown length, one less to keep a surrogate pair whole.
            FUZZ_REQUIRE(shown.size() <= MaxUserInfoLength);
            FUZZ_REQUIRE(shown.size() >= std::min<qsizetype>(whole.size(), MaxUserInfoLength) - 1);
            FUZZ_REQUIRE(shown.isEmpty() || !shown.back().isHighSurrogate());
        }
    }

    FuzzedDataProvider& FInput;
    TKrCoreFixture FFixture;
    quint32 FLastStatus = InConference;
    // At most one chat message and one command for each status word.
    std::optional<TDelivered> FMessage;
    std::optional<TDelivered> FCommand;
    std::optional<QStringList> FList;
    std::optional<QString> FUser;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    StartApplication<QCoreApplication>();
    FuzzedDataProvider input(Data, Size);
    TKrCoreFuzzer(input).Run();
    return 0;
}
