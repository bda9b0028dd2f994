/*
 * Tests the Wire codec. Encode turns a TMessage variant into a CBOR map keyed by short names, with
 * the type under "t". Frame checks a message against the limits and prefixes a big-endian length
 * header. TFrameReader is fed raw bytes and hands back whole CBOR payloads from Next. Decode
 * checks a payload against the side that sent it and reports errors as "type.key: reason". The
 * With and Without helpers change one key of a valid encoding, so each refusal case differs from
 * an accepted message in one field only.
 */
#include "WireCodec.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QSet>
#include <QTest>
#include <QtEndian>

using namespace Wire;

// Needed so QTest::addColumn and QFETCH can carry these types in the data rows.
Q_DECLARE_METATYPE(Wire::TMessage)
Q_DECLARE_METATYPE(Wire::TSender)

namespace {

TServiceUser SomeUser(int Index)
{
    // The status Index % 7 - 1 runs from -1 through 5, e.g. 0 gives -1 and 6 gives 5; this is the
    // range decoderRefuses accepts.
    return {"user" + QByteArray::number(Index) + "@demo", QStringLiteral("Zoë %1").arg(Index),
            QStringLiteral("design-review"), Index % 7 - 1, QStringLiteral("03-14-2024 09:26:53")};
}

// One message of every type, with fields that differ from their defaults.
QList<TMessage> EveryMessage()
{
    // Even entries are empty and odd ones filled, so a round trip covers both.
    QByteArrayList details;
    for (int i = 0; i < UserInfoCount; ++i)
        details << (i % 2 ? QByteArray("Grüße ") + QByteArray::number(i) : QByteArray());
    // One entry for each alternative of TMessage; roundTrip_data checks that the count of distinct
    // type names matches the variant's size.
    return {
        THello{2, QStringLiteral("Tavrilo"), QStringLiteral("4.4.0.17")},
        TPing{},
        TPong{},
        TLogin{"alice@demo.pellory", "pässword", true},
        TLogout{},
        TSetAutoLogin{true},
        TSetProperty{"skin_url", "http://example.invalid/skin"},
        TAddressBook{7, 3, "p.email LIKE N'bob%'", 0},
        TStatusRequest{"bob@demo.pellory"},
        TDetailsRequest{"carol@demo.pellory"},
        TPhotoRequest{"dave@demo.pellory"},
        TCall{11, "@c_design-review", "secret"},
        TAccept{},
        TReject{},
        THangUp{},
        TInvite{"erin@demo.pellory"},
        TChat{QStringLiteral("hello <b>there</b> ✓")},
        TCommand{QByteArray("Plugin\0cmd", 10), "bob@demo.pellory"},
        TRefuse{ServerBusy},
        TLoginAccepted{{"alice@demo.pellory", QStringLiteral("Alice"), 0x35, 1}},
        TLoginRefused{WrongPassword},
        TLoggedOut{LoggedInElsewhere},
        TProperties{{{"help_url", "https://help.invalid"}, {"motd", "Grüß Gott"}}},
        TUserList{4, {SomeUser(1), SomeUser(2)}, true},
        TBookAnswer{7, 3},
        TUserDetails{"carol@demo.pellory", details},
        TUserPhoto{"dave@demo.pellory", QByteArray("\x89PNG\r\n", 6), "PNG"},
        TCallOffered{"carol@demo.pellory", QStringLiteral("Carol"), true},
        TJoinRequested{"bob@demo.pellory", QStringLiteral("Bob")},
        TOfferWithdrawn{},
        TCallFailed{MaxCallBreak},
        TCallLinkUp{"echo@demo.pellory", QStringLiteral("Echo"), true},
        TCallEstablished{},
        TCallEnded{TCallEnd::LinkLost},
        TChatArrived{"echo@demo.pellory", QStringLiteral("hi"), true},
        TCommandArrived{"echo@demo.pellory", "EchoOnCommit"},
        TFillerUp{QByteArray(3, '\0')},
        TFillerAsk{MaxFillerPerLink},
        TFillerCount{12345},
        TFillerDown{QByteArray(5, '\0')},
        TMediaDatagram{QByteArray("\x01\x05sealed", 8)},
        TMediaKey{QByteArray(MediaTransport::CallKeyBytes, 'k'), 42, 7420,
                  QByteArray(MediaTransport::MemberSecretBytes, 's')},
        TMediaMembers{{{42, "alice@demo.pellory"}, {MaxInt, "bob@demo.pellory"}}},
    };
}

TSender SenderOf(const TMessage& Message)
{
    // Each message type carries a From saying which side sends it; Decode needs it to accept the
    // message.
    return std::visit([](const auto& M) { return M.From; }, Message);
}

// The message's map with one key set to Value, or without the key.
QByteArray With(const TMessage& Message, const char* Key, const QCborValue& Value)
{
    // The encoding is read back into a map, the key is added or its value replaced, and the map is
    // encoded again.
    QCborMap map = QCborValue::fromCbor(Encode(Message)).toMap();
    map.insert(QLatin1StringView(Key), Value);
    return QCborValue(map).toCbor();
}
QByteArray Without(const TMessage& Message, const char* Key)
{
    QCborMap map = QCborValue::fromCbor(Encode(Message)).toMap();
    map.remove(QLatin1StringView(Key));
    return QCborValue(map).toCbor();
}

// Users with indexes 0 to Count - 1, each built by SomeUser, so their statuses stay in range.
QList<TServiceUser> Users(int Count)
{
    QList<TServiceUser> users;
    for (int i = 0; i < Count; ++i)
        users << SomeUser(i);
    return users;
}

// Count copies of the same text, used to build detail arrays of a chosen length.
QCborArray Texts(int Count, const QString& Text)
{
    QCborArray texts;
    for (int i = 0; i < Count; ++i)
        texts.append(Text);
    return texts;
}

// Keys p0, p1 and so on are all different, so the map really has Count entries.
QCborMap Properties(int Count)
{
    QCborMap values;
    for (int i = 0; i < Count; ++i)
        values.insert(QStringLiteral("p%1").arg(i), QStringLiteral("v"));
    return values;
}

} // namespace

class TestWire : public QObject
{
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void framesSurviveAnyChunking_data();
    void framesSurviveAnyChunking();
    void oversizedFrameEndsTheLink();
    void decoderRefuses_data();
    void decoderRefuses();
    void senderNeverFramesWhatThePeerRefuses();
    void longListsTravelInParts();
};

void TestWire::roundTrip_data()
{
    QTest::addColumn<TMessage>("message");
    QSet<QLatin1StringView> types;
    for (const TMessage& message : EveryMessage()) {
        // A set, so two types sharing a name would lower the count and fail the check below.
        types.insert(TypeName(message));
        QTest::newRow(TypeName(message).data()) << message;
    }
    QCOMPARE(types.size(), qsizetype(std::variant_size_v<TMessage>));
}

void TestWire::roundTrip()
{
    QFETCH(TMessage, message);
    QString error;
    // Frame returns nullopt with a reason in error when a message breaks a limit; every message
    // here should pass.
    const std::optional<QByteArray> frame = Frame(message, &error);
    QVERIFY2(frame, qPrintable(error));
    TFrameReader reader;
    reader.Feed(*frame);
    const std::optional<QByteArray> cbor = reader.Next();
    QVERIFY(cbor);
    // The frame's payload is exactly the encoding, with nothing added beyond the header.
    QCOMPARE(*cbor, Encode(message));
    const std::optional<TMessage> decoded = Decode(*cbor, SenderOf(message), &error);
    QVERIFY2(decoded, qPrintable(error));
    QVERIFY(*decoded == message);
}

void TestWire::framesSurviveAnyChunking_data()
{
    QTest::addColumn<int>("chunk");
    QTest::newRow("byte by byte") << 1;
    QTest::newRow("odd chunks") << 7;
    QTest::newRow("across headers") << 4099;
    // mid clamps at the end, so this feeds the whole stream at once.
    QTest::newRow("all in one") << (1 << 30);
}

void TestWire::framesSurviveAnyChunking()
{
    QFETCH(int, chunk);
    // The 70000-byte photo spans many chunks of every size used here, so its header and body are
    // split in different places.
    const QList<TMessage> messages = {
        TPing{}, TUserPhoto{"dave@demo.pellory", QByteArray(70000, 'j'), "PNG"}, TChat{"x"},
        TPong{}};
    QByteArray stream;
    for (const TMessage& message : messages)
        stream += *Frame(message);

    TFrameReader reader;
    QList<QByteArray> taken;
    for (qsizetype at = 0; at < stream.size(); at += chunk) {
        reader.Feed(stream.mid(at, chunk));
        // One Feed can complete more than one frame, so Next is drained until it has nothing left.
        while (const std::optional<QByteArray> cbor = reader.Next())
            taken << *cbor;
    }
    QVERIFY(!reader.Failed());
    QCOMPARE(taken.size(), messages.size());
    for (qsizetype i = 0; i < messages.size(); ++i)
        QCOMPARE(taken.at(i), Encode(messages.at(i)));
}

void TestWire::oversizedFrameEndsTheLink()
{
    QByteArray header(FrameHeaderBytes, Qt::Uninitialized);
    TFrameReader atLimit;
    // The length in the header is big-endian.
    qToBigEndian(quint32(MaxFrameBytes), header.data());
    atLimit.Feed(header);
    QVERIFY(!atLimit.Next());
    // A length of exactly MaxFrameBytes is allowed; the reader waits for the body.
    QVERIFY(!atLimit.Failed()); // waits for the rest

    TFrameReader overLimit;
    qToBigEndian(quint32(MaxFrameBytes + 1), header.data());
    overLimit.Feed(header + QByteArray(16, 'x'));
    QVERIFY(!overLimit.Next());
    // One byte over the limit marks the reader failed without reading the body.
    QVERIFY(overLimit.Failed());
    // Nothing after it is read as a frame.
    overLimit.Feed(*Frame(TPing{}));
    // Once failed, the reader ignores everything fed to it, even a valid frame.
    QVERIFY(!overLimit.Next());
}

void TestWire::decoderRefuses_data()
{
    QTest::addColumn<QByteArray>("cbor");
    QTest::addColumn<TSender>("sender");
    QTest::addColumn<QString>("reason"); // empty: accepted

    // Both helpers add a row with the given encoding, the side it claims to come from, and the
    // expected start of the error text.
    const auto fromClient = [](const char* Name, const QByteArray& Cbor, const char* Reason) {
        QTest::newRow(Name) << Cbor << TSender::Client << QString::fromLatin1(Reason);
    };
    const auto fromServer = [](const char* Name, const QByteArray& Cbor, const char* Reason) {
        QTest::newRow(Name) << Cbor << TSender::Server << QString::fromLatin1(Reason);
    };
    const TLogin login{"alice", "pw", false};
    // An ASCII text, so its character count equals its byte count.
    const QString idAtLimit(MaxIdBytes, u'a');
    // Bounds count UTF-8 bytes, not characters.
    const QString chatAtLimit(MaxMessageBytes / 2, u'é');

    fromClient("id at its limit", With(login, "u", idAtLimit), "");
    fromClient("id over its limit", With(login, "u", idAtLimit + u'a'), "login.u: too long");
    fromClient("chat at its limit", With(TChat{}, "x", chatAtLimit), "");
    fromClient("chat over its limit", With(TChat{}, "x", chatAtLimit + u'a'), "chat.x: too long");
    fromClient("book text at its limit", With(TAddressBook{}, "x", QString(MaxBookTextBytes, u'a')),
               "");
    fromClient("book text over its limit",
               With(TAddressBook{}, "x", QString(MaxBookTextBytes + 1, u'a')), "book.x: too long");
    fromClient("property value at its limit",
               With(TSetProperty{"k", {}}, "v", QString(MaxTextBytes, u'a')), "");
    fromClient("property value over its limit",
               With(TSetProperty{"k", {}}, "v", QString(MaxTextBytes + 1, u'a')),
               "set_prop.v: too long");
    fromServer("picture at its limit", With(TUserPhoto{}, "d", QByteArray(MaxPictureBytes, 'p')),
               "");
    fromServer("picture over its limit",
               With(TUserPhoto{}, "d", QByteArray(MaxPictureBytes + 1, 'p')), "photo.d: too long");
    fromClient("a retired message type", With(TPing{}, "t", QStringLiteral("frame")),
               "unknown type");
    fromClient("filler over its limit", With(TFillerUp{}, "d", QByteArray(MaxFillerBytes + 1, 0)),
               "bwt_up.d: too long");
    fromClient("asking for no filler", With(TFillerAsk{}, "n", 0), "bwt_ask.n: out of range");
    fromClient("asking for more filler than a link carries",
               With(TFillerAsk{}, "n", MaxFillerPerLink + 1), "bwt_ask.n: out of range");
    fromClient("conference type at its limit", With(TCall{}, "ct", MaxConferenceType), "");
    fromClient("conference type over its limit", With(TCall{}, "ct", MaxConferenceType + 1),
               "call.ct: out of range");
    fromClient("book operation out of range", With(TAddressBook{}, "op", -1),
               "book.op: out of range");
    // Request ids must be positive and fit in 32 bits: both 0 and 2^32 are refused.
    fromClient("request id zero", With(TAddressBook{}, "r", 0), "book.r: out of range");
    fromClient("integer beyond 32 bits", With(TAddressBook{}, "r", qint64(1) << 32),
               "book.r: out of range");
    fromClient("version zero", With(THello{}, "v", 0), "hello.v: out of range");
    fromClient("datagram at its limit",
               With(TMediaDatagram{}, "d", QByteArray(MediaTransport::MaxDatagramBytes, 'd')), "");
    fromClient("datagram over its limit",
               With(TMediaDatagram{}, "d", QByteArray(MediaTransport::MaxDatagramBytes + 1, 'd')),
               "media.d: too long");

    // The list that the status, date and shape cases below alter.
    TUserList list{1, Users(1), false};
    fromServer("users at their limit", Encode(TUserList{1, Users(MaxListUsers), false}), "");
    fromServer("users over their limit", Encode(TUserList{1, Users(MaxListUsers + 1), false}),
               "list.us: too many users");
    // The first user's map is taken out of an encoded list so its fields can be changed one at a
    // time.
    QCborMap user = QCborValue::fromCbor(Encode(list)).toMap().value("us").toArray().at(0).toMap();
    // Statuses from -1 through 5 pass, while -2 and 6 fail; the error names the list key and then
    // the user's key.
    for (const auto& [name, status, reason] :
         {std::tuple{"status -1", -1, ""}, std::tuple{"status 5", 5, ""},
          std::tuple{"status -2", -2, "list.us: s: out of range"},
          std::tuple{"status 6", 6, "list.us: s: out of range"}}) {
        user.insert(QLatin1StringView("s"), status);
        fromServer(name, With(list, "us", QCborArray{user}), reason);
    }
    // The status is reset to a valid value, so only the date is wrong in this case.
    user.insert(QLatin1StringView("s"), 1);
    user.insert(QLatin1StringView("dt"), QString(MaxDateTimeBytes + 1, u'1'));
    fromServer("date over its limit", With(list, "us", QCborArray{user}), "list.us: dt: too long");
    fromServer("user not a map", With(list, "us", QCborArray{1}), "list.us: a user is not a map");
    fromServer("list kind of details", With(list, "k", 8), "list.k: out of range");
    // A details array must be empty or hold exactly UserInfoCount texts; eleven is refused.
    fromServer("details: none", With(TUserDetails{}, "f", QCborArray()), "");
    fromServer("details: eleven", With(TUserDetails{}, "f", Texts(UserInfoCount - 1, "d")),
               "details.f: not none or twelve texts");
    fromServer("detail at its limit",
               With(TUserDetails{}, "f", Texts(UserInfoCount, QString(MaxTextBytes, u'd'))), "");
    fromServer("detail over its limit",
               With(TUserDetails{}, "f", Texts(UserInfoCount, QString(MaxTextBytes + 1, u'd'))),
               "details.f: a detail too long");
    fromServer("properties at their limit", With(TProperties{}, "p", Properties(MaxProperties)),
               "");
    fromServer("properties over their limit",
               With(TProperties{}, "p", Properties(MaxProperties + 1)),
               "props.p: too many properties");
    fromServer("property of no name", With(TProperties{}, "p", QCborMap{{QString(), "v"}}),
               "props.p: a property out of bounds");
    fromServer("login refusal that is a book result", With(TLoginRefused{}, "c", 1536),
               "login_refused.c: out of range");
    fromServer("call break below its range", With(TCallFailed{}, "c", MinCallBreak - 1),
               "call_failed.c: out of range");
    fromServer("call break above its range", With(TCallFailed{}, "c", MaxCallBreak + 1),
               "call_failed.c: out of range");
    // A key with sender id 1 and port 0 that passes; the cases below change one field of it.
    const TMediaKey key{QByteArray(MediaTransport::CallKeyBytes, 'k'), 1, 0,
                        QByteArray(MediaTransport::MemberSecretBytes, 's')};
    fromServer("call key a byte short",
               With(key, "k", QByteArray(MediaTransport::CallKeyBytes - 1, 'k')),
               "media_key.k: too short");
    fromServer("call key a byte long",
               With(key, "k", QByteArray(MediaTransport::CallKeyBytes + 1, 'k')),
               "media_key.k: too long");
    fromServer("member secret a byte short",
               With(key, "s", QByteArray(MediaTransport::MemberSecretBytes - 1, 's')),
               "media_key.s: too short");
    fromServer("sender id zero, the server's own", With(key, "id", 0),
               "media_key.id: out of range");
    fromServer("highest port", With(key, "port", MaxPort), "");
    fromServer("port out of range", With(key, "port", MaxPort + 1), "media_key.port: out of range");
    // The same valid key is refused when it claims to come from a client.
    fromClient("call key from a client", Encode(key), "media_key: not from this side");
    // Members get sender ids 1 to Count, since id 0 is refused, as the case below shows.
    const auto members = [](int Count) {
        TMediaMembers message;
        for (int i = 1; i <= Count; ++i)
            message.Members.append({i, "user" + QByteArray::number(i)});
        return message;
    };
    fromServer("members at their limit", Encode(members(MaxMediaMembers)), "");
    fromServer("members over their limit", Encode(members(MaxMediaMembers + 1)),
               "media_members.ms: too many members");
    fromServer("member of sender id zero",
               With(TMediaMembers{}, "ms", QCborArray{QCborMap{{"id", 0}, {"u", "bob"}}}),
               "media_members.ms: id: out of range");
    fromServer("member not a map", With(TMediaMembers{}, "ms", QCborArray{7}),
               "media_members.ms: a member is not a map");
    fromServer("call end out of range", With(TCallEnded{}, "how", 3),
               "call_ended.how: out of range");

    // Types are strict: bytes for a text, an integer for a flag, or 1.0 for an integer are
    // refused.
    fromClient("id as bytes", With(login, "u", QByteArray("alice")), "login.u: not a text");
    fromClient("flag as integer", With(login, "al", 1), "login.al: not true or false");
    fromClient("integer as float", With(TAddressBook{}, "r", 1.0), "book.r: not an integer");
    fromServer("picture as text", With(TUserPhoto{}, "d", QStringLiteral("png")),
               "photo.d: not bytes");
    fromClient("missing field", Without(login, "pw"), "login.pw: missing");
    // A key the decoder does not know is ignored.
    fromClient("extra key", With(login, "zz", 1), "");
    fromClient("unknown type", With(login, "t", QStringLiteral("login2")), "unknown type");
    fromClient("no type", Without(login, "t"), "no type");
    // A type that is not a text is reported in the same way as a missing one.
    fromClient("type not a text", With(login, "t", 3), "no type");
    // Each type is accepted from one side only; the error names the type.
    fromServer("client's message from the server", Encode(login), "login: not from this side");
    fromClient("server's message from a client", Encode(TLoggedOut{}),
               "logged_out: not from this side");
    fromClient("not a map", QCborValue(QCborArray{"login"}).toCbor(), "not a map");
    fromClient("empty frame", QByteArray(), "bad CBOR");
    fromClient("truncated CBOR", Encode(login).chopped(1), "bad CBOR");
    fromClient("trailing garbage", Encode(login) + '\0', "bytes after the message");
    fromClient("text of bad UTF-8", QByteArray::fromHex("a261746470696e67617562c328"), "bad CBOR");
    // The encoded ping is a one-entry map holding only "t"; mid(1) drops its header byte, so the
    // entry appears twice in a map that claims two entries.
    QByteArray twice = Encode(TPing{});
    twice[0] = char(0xa2); // a map of two entries: "t" twice
    fromClient("key twice", twice + twice.mid(1), "a key twice");
}

void TestWire::decoderRefuses()
{
    QFETCH(QByteArray, cbor);
    QFETCH(TSender, sender);
    QFETCH(QString, reason);
    QString error;
    const std::optional<TMessage> message = Decode(cbor, sender, &error);
    // An empty reason means the frame must decode; otherwise it must fail, with an error that
    // begins with the reason.
    if (reason.isEmpty()) {
        QVERIFY2(message, qPrintable(error));
    } else {
        QVERIFY(!message);
        QVERIFY2(error.startsWith(reason), qPrintable(error));
    }
}

void TestWire::senderNeverFramesWhatThePeerRefuses()
{
    QString error;
    // Frame runs the same checks as Decode and gives the same error text, so nothing gets sent
    // that the peer would refuse.
    QVERIFY(!Frame(TChat{QString(MaxMessageBytes + 1, u'x')}, &error));
    QCOMPARE(error, QStringLiteral("chat.x: too long"));
    QVERIFY(!Frame(TUserList{2, {}, false}, &error)); // no such list kind
    // A default TMediaKey has no key bytes, so it fails the key length check.
    QVERIFY(!Frame(TMediaKey{}, &error)); // no key yet
}

void TestWire::longListsTravelInParts()
{
    const QList<TServiceUser> users = Users(2 * MaxListUsers + 1);
    // 2 * MaxListUsers + 1 users split into MaxListUsers, MaxListUsers and 1.
    const QList<TUserList> parts = SplitUserList(1, users);
    QCOMPARE(parts.size(), 3);
    QList<TServiceUser> joined;
    for (const TUserList& part : parts) {
        QVERIFY(Frame(part));
        QCOMPARE(part.Kind, 1);
        // More is set on every part except the last, which tells the receiver where the list ends.
        QCOMPARE(part.More, &part != &parts.last());
        joined += part.Users;
    }
    QVERIFY(joined == users);

    // An empty list still gives one part with More false, so the receiver still learns the list is
    // empty.
    const QList<TUserList> empty = SplitUserList(6, {});
    QCOMPARE(empty.size(), 1);
    QVERIFY(empty.first().Users.isEmpty() && !empty.first().More);
}

// Only QCoreApplication is needed; no widgets are built.
QTEST_GUILESS_MAIN(TestWire)
#include "tst_wire.moc"
