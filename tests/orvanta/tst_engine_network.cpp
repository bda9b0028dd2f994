#include "FakeConferenceServer.h"
#include "TestSupport.h"
#include "orvanta.h"
#include "platform/Messages.h"

#include <QTest>

namespace {

enum class TEntry
{
    Address,
    ServerFile,
    ServerFilePinningAnother,
    DamagedServerFile,
    WrongPortButManualPort,
};

} // namespace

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
    const auto writeFile = [&file](const QByteArray& Text) {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(Text);
    };
    const QByteArray pin = Identity(entry == TEntry::ServerFile ? QStringLiteral("server-a")
                                                                : QStringLiteral("server-b"))
                               .Sha256()
                               .toHex();

    QList<quintptr> statuses;
    TMessageTarget window([&statuses](TMessage& Message) {
        if (Message.Msg == KR_WM_STATUS)
            statuses << quintptr(Message.WParam);
    });
    const KrInstance engine = KrInitialize(nullptr, window.Handle(), "Orvanta\\Tavrilo");
    QVERIFY(engine);
    QTRY_VERIFY(!statuses.isEmpty()); // the demo service is up first
    statuses.clear();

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
        if (connects)
            break;
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("is not the one its server file names"));
        break;
    case TEntry::DamagedServerFile:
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
    QCOMPARE(server.Last<Wire::THello>().has_value(), connects);

    KrRelease(engine);
    QCOMPARE(KrSetManualPort(&manualPort, 3), 0);
}

QTEST_MAIN(TestEngineNetwork)
#include "tst_engine_network.moc"
