/*
 * Runs the engine against a TFakeServer on the loopback address. entryReachesTheServer gives the
 * engine a server entry in one of several ways, switches to it and watches status messages for
 * connected or shown-as-offline; whether the fake server received a Hello confirms the outcome.
 * callFiguresComeFromTheWire logs in, places a call, feeds sealed audio datagrams with planned
 * losses, and checks the audio quality and traffic figures against the datagrams that crossed
 * rather than the media they carry. One platform root serves the whole run, so files and
 * process-wide options carry from test to test.
 */
#include "FakeConferenceServer.h"
#include "TestSupport.h"
#include "orvanta.h"
#include "platform/Messages.h"
#include "transport/MediaCrypto.h"
#include "transport/MediaPayloads.h"

#include <QTest>

namespace {

// How a row gives the engine its server; each value has one case in entryReachesTheServer.
enum class TEntry
{
    Address,
    ServerFile,
    ServerFilePinningAnother,
    DamagedServerFile,
    WrongPortButManualPort,
};

} // namespace

// Registration lets TEntry serve as a QTest data column.
Q_DECLARE_METATYPE(TEntry)

// Which service the engine's server list reaches for an entry.
class TestEngineNetwork : public QObject
{
    Q_OBJECT
private slots:
    // One platform root for the whole run: the engine's files are the process's.
    void initTestCase() { FRoot = std::make_unique<TTestPlatformRoot>(); }
    void cleanupTestCase() { FRoot.reset(); }
    void entryReachesTheServer_data();
    void entryReachesTheServer();
    void callFiguresComeFromTheWire();

private:
    std::unique_ptr<TTestPlatformRoot> FRoot;
};

void TestEngineNetwork::entryReachesTheServer_data()
{
    QTest::addColumn<TEntry>("entry");
    QTest::addColumn<bool>("connects");
    QTest::newRow("address and port") << TEntry::Address << true;
    QTest::newRow("server file") << TEntry::ServerFile << true;
    QTest::newRow("server file pinning another certificate")
        << TEntry::ServerFilePinningAnother << false;
    QTest::newRow("damaged server file") << TEntry::DamagedServerFile << false;
    QTest::newRow("manual port") << TEntry::WrongPortButManualPort << true;
}

void TestEngineNetwork::entryReachesTheServer()
{
    QFETCH(TEntry, entry);
    QFETCH(bool, connects);

    TFakeServer server(Identity(QStringLiteral("server-a")));
    const QByteArray port = QByteArray::number(server.Port());
    const QString file = FRoot->Path() + QStringLiteral("/office.json");
    // Truncating lets every row reuse one file; a failed QVERIFY returns only from this lambda,
    // not from the test.
    const auto writeFile = [&file](const QByteArray& Text) {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(Text);
    };
    // The fake server's certificate is that of server-a; only the ServerFile row pins its hash, so
    // the pinning row names another certificate and must be refused.
    const QByteArray pin = Identity(entry == TEntry::ServerFile ? QStringLiteral("server-a")
                                                                : QStringLiteral("server-b"))
                               .Sha256()
                               .toHex();

    QList<quintptr> statuses;
    // Collects every status value in arrival order.
    TMessageTarget window([&statuses](TMessage& Message) {
        if (Message.Msg == KR_WM_STATUS)
            statuses << quintptr(Message.WParam);
    });
    const KrInstance engine = KrInitialize(nullptr, window.Handle(), "Orvanta\\Tavrilo");
    QVERIFY(engine);
    QTRY_VERIFY(!statuses.isEmpty()); // the demo service is up first
    // Cleared so only statuses after switching to the entry count.
    statuses.clear();

    // Holds the fake server's real port; only the manual-port row uses it, with the entry's port
    // set to 1, so connecting shows the manual port wins over the entry's.
    uint16_t manualPort = server.Port();
    switch (entry) {
    case TEntry::Address:
        QCOMPARE(KrSetServer(engine, "Office", "127.0.0.1", port.constData()), 0);
        break;
    case TEntry::ServerFile:
    case TEntry::ServerFilePinningAnother:
        writeFile(R"({"name":"Office","host":"127.0.0.1","port":)" + port + R"(,"sha256":")" + pin +
                  "\"}");
        QCOMPARE(KrSetServer(engine, "Office", file.toUtf8().constData(), nullptr), 0);
        // The pinning row expects a warning; it is registered before KrSetCurrentServer so the
        // warning does not fail the test.
        if (connects)
            break;
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("is not the one its server file names"));
        break;
    case TEntry::DamagedServerFile:
        // A host with a path makes the file unusable, yet KrSetServer still returns 0; the failure
        // shows only as a warning and the offline status.
        writeFile(R"({"name":"Office","host":"127.0.0.1/x","port":)" + port + "}");
        QCOMPARE(KrSetServer(engine, "Office", file.toUtf8().constData(), nullptr), 0);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("server file .* is not usable"));
        break;
    case TEntry::WrongPortButManualPort:
        QCOMPARE(KrSetManualPort(&manualPort, 2), 0);
        QCOMPARE(KrSetServer(engine, "Office", "127.0.0.1", "1"), 0);
        break;
    }
    QCOMPARE(KrSetCurrentServer(engine, "Office"), 0);
    // The demo service is left first (a plain 0), then the entry's server answers.
    const auto seen = [&statuses](quintptr Status) { return statuses.contains(Status); };
    const quintptr expected = connects ? KR_STATUS_CONNECTED : 31; // 31: shown as offline
    QTRY_VERIFY(seen(expected));
    // The fake server has a Hello only when the engine actually connected.
    QCOMPARE(server.Last<Wire::THello>().has_value(), connects);

    KrRelease(engine);
    // The manual port belongs to the process, so it returns to its default (3) before the next row
    // or test.
    QCOMPARE(KrSetManualPort(&manualPort, 3), 0);
}

namespace {

struct TValue
{
    TValue() { KrVariantInit(&V); }
    ~TValue() { KrVariantClear(&V); }
    KrVariant V;
};

// Sums the sizes of media datagrams only; other wire message kinds are skipped.
qint64 DatagramBytes(const QList<Wire::TMessage>& Messages)
{
    qint64 bytes = 0;
    for (const Wire::TMessage& message : Messages)
        if (const auto* media = std::get_if<Wire::TMediaDatagram>(&message))
            bytes += media->Datagram.size();
    return bytes;
}

} // namespace

// In a call through a server, the traffic and the sound's quality the client
// reads are those of the datagrams, not of the pictures and sound they carry.
void TestEngineNetwork::callFiguresComeFromTheWire()
{
    using namespace MediaTransport;
    TFakeServer server(Identity(QStringLiteral("server-a")));
    quint32 status = 0;
    TMessageTarget window([&status](TMessage& Message) {
        if (Message.Msg == KR_WM_STATUS)
            status = quint32(Message.WParam);
    });
    const KrInstance engine = KrInitialize(nullptr, window.Handle(), "Orvanta\\Tavrilo");
    QVERIFY(engine);
    const QByteArray port = QByteArray::number(server.Port());
    QCOMPARE(KrSetServer(engine, "Office", "127.0.0.1", port.constData()), 0);
    QCOMPARE(KrSetCurrentServer(engine, "Office"), 0);
    QTRY_VERIFY(server.Last<Wire::THello>());
    QTRY_VERIFY(status & KR_STATUS_CONNECTED);
    QCOMPARE(KrLoginToServer(engine, "alice", "secret", 0), 0);
    QTRY_VERIFY(server.Last<Wire::TLogin>());
    server.Send(Wire::TLoginAccepted{{"alice", QStringLiteral("Alice"), 0x11, -1}});
    QTRY_VERIFY(status & KR_STATUS_LOGGED_IN);

    TValue call;
    // The call takes a two-element array: an integer left at its initial value and the callee's
    // name.
    KrVariantSetArray(&call.V, 2);
    call.V.Value.Array[0].Type = KrVtInteger;
    KrVariantSetString(&call.V.Value.Array[1], "bob");
    QCOMPARE(KrProcess(engine, KR_OP_RUN, "Protocol\\Call", &call.V), 0);
    QTRY_VERIFY(server.Last<Wire::TCall>());
    // The same key seeds the TDatagramSender below, so the client can open the datagrams the
    // server forwards.
    const QByteArray key(CallKeyBytes, 'k');
    server.Send(Wire::TCallLinkUp{"bob", QStringLiteral("Bob"), true});
    server.Send(Wire::TMediaKey{key, 7, 0, QByteArray(CallKeyBytes, 's')});
    QTRY_VERIFY(status & KR_STATUS_LINK_UP);
    QCOMPARE(KrConnectSender(engine, window.Handle(), 0), 0);
    TMessageTarget panel([](TMessage&) {});
    TValue connect;
    // ConnectReceiver takes three integers, the first being the panel's handle.
    KrVariantSetArray(&connect.V, 3);
    for (int i = 0; i < 3; ++i)
        connect.V.Value.Array[i].Type = KrVtInteger;
    connect.V.Value.Array[0].Value.Integer = panel.Handle();
    QCOMPARE(KrProcess(engine, KR_OP_RUN, "Receivers\\ConnectReceiver", &connect.V), 0);
    // A failed read gives -1, which fails both quality checks below.
    const auto audioQuality = [engine] {
        TValue quality;
        const int32_t result =
            KrProcess(engine, KR_OP_GET, "Receivers\\bob>\\RenderAudio\\AudioQuality", &quality.V);
        return result == 0 ? quality.V.Value.Integer : -1;
    };
    constexpr qint64 GoodWithoutSound = 3;
    QCOMPARE(audioQuality(), GoodWithoutSound);

    // Of each four frames of bob's sound the middle two are lost: the second
    // is concealed, the third recovered from the fourth's copy.
    TDatagramSender bob(key, 8);
    QList<Wire::TMessage> fromServer;
    constexpr quint32 Frames = 64;
    constexpr quint32 Group = 4;
    constexpr int FrameMs = 20;
    for (quint32 first = 0; first < Frames; first += Group) {
        // Of each group only the first and last frame are sent, e.g. 0 and 3, then 4 and 7; 64
        // frames make 16 groups and 32 datagrams.
        for (const quint32 number : {first, first + Group - 1}) {
            fromServer << Wire::TMediaDatagram{bob.Seal(TKind::Audio, EncodeAudio(number, "x"))};
            server.Send(fromServer.last());
        }
        // Waiting 4 × 20 = 80 ms per group spaces arrivals as real sound would.
        QTest::qWait(FrameMs * Group);
    }
    // The client's worst figure starts at 15.
    constexpr qint64 BadSound = 15;
    QVERIFY2(audioQuality() >= BadSound, QByteArray::number(audioQuality()));

    int32_t sent = 0;
    int32_t received = 0;
    // The counters are read before the ping.
    QCOMPARE(KrGetTraffic(engine, &sent, &received), 0);
    // The server's ping is answered after all the engine sent before.
    server.Send(Wire::TPing{});
    // Once the Pong is back, server.Received holds everything sent before the counters were read,
    // so the bound on sent below is complete.
    QTRY_VERIFY(server.Last<Wire::TPong>());
    // A second's worth at most of what crossed, where the sound handed on
    // would be 320 bytes every 20 ms.
    QVERIFY2(received > 0 && received <= DatagramBytes(fromServer), QByteArray::number(received));
    QVERIFY2(sent > 0 && sent <= DatagramBytes(server.Received), QByteArray::number(sent));

    KrRelease(engine);
}

QTEST_MAIN(TestEngineNetwork)
#include "tst_engine_network.moc"
