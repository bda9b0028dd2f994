/*
 * Tests how TKrCore's proxy, connection type, net type, port, bandwidth and run-at-startup
 * operations reach the engine, with TOrvantaFake recording each engine call and scripting its
 * answers. Each test builds a TKrCoreFixture, which starts uninitialised; most tests first check
 * that an operation makes no engine call and then call Start and check the call and its arguments.
 * SetResult and the other TOrvantaFake setters choose what later calls answer, and Calls,
 * optionally narrowed to one function name, gives the recorded calls. The last two tests check the
 * registry value and autostart entry that run-at-startup writes and removes.
 */
#include "KrCoreFixture.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "startup/KrStrings.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTest>
#include <cstring>
#include <functional>
#include <map>

namespace {

// Registry key that the startup test opens read-only after turning run-at-startup on, and checks
// is absent while the core is uninitialised.
const QString RunKey = QStringLiteral("\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");

// Every file below Root with its content, to see whether anything changed.
QMap<QString, QByteArray> Snapshot(const QString& Root)
{
    // Keyed by full file path, so comparing two snapshots catches added, removed and changed files
    // alike.
    QMap<QString, QByteArray> files;
    // QDir::Hidden takes hidden files in as well, and Subdirectories walks the whole tree below
    // Root.
    QDirIterator it(Root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        file.open(QIODevice::ReadOnly);
        files.insert(file.fileName(), file.readAll());
    }
    return files;
}

// Argument list of the latest KrSetProxySet call, which the engine receives as one list in its
// first argument.
QVariantList ProxyWritten()
{
    const QList<TFakeCall> calls = TOrvantaFake::Calls("KrSetProxySet");
    // An empty list when nothing was written, so the comparison in the test fails instead of
    // calling last() on an empty list.
    return calls.isEmpty() ? QVariantList() : calls.last().Args.value(0).toList();
}

// The operations whose engine call depends on the component being initialised.
const std::map<QString, std::function<void(TKrCore&)>>& Operations()
{
    // Built once on first use and keyed by the operation names of the data table; the arguments
    // are fixed values that only have to reach the call.
    static const std::map<QString, std::function<void(TKrCore&)>> operations{
        {"ReadProxySettings", [](TKrCore& c) { c.ReadProxySettings(); }},
        {"WriteProxySettings", [](TKrCore& c) { c.WriteProxySettings(); }},
        {"WriteConnectionType", [](TKrCore& c) { c.WriteConnectionType(); }},
        {"SetProxyDialog", [](TKrCore& c) { c.SetProxyDialog(0x7002); }},
        {"ProxyDialogEnd", [](TKrCore& c) { c.ProxyDialogEnd(2); }},
        {"SetNetType", [](TKrCore& c) { c.SetNetType(3); }},
        {"CurrentPort", [](TKrCore& c) { c.CurrentPort(); }},
        {"SetCurrentPort", [](TKrCore& c) { c.SetCurrentPort(5060); }},
        {"ResetPort", [](TKrCore& c) { c.ResetPort(); }},
        {"SetDisableDirect", [](TKrCore& c) { c.SetDisableDirect(true); }},
        {"SetJitter", [](TKrCore& c) { c.SetJitter(true); }},
        {"SetOutBandwidth", [](TKrCore& c) { c.SetOutBandwidth(90); }},
        {"StartBandwidthTest", [](TKrCore& c) { c.StartBandwidthTest(0x7003); }},
        {"StopBandwidthTest", [](TKrCore& c) { c.StopBandwidthTest(); }},
        {"GetBandwidthTestResult",
         [](TKrCore& c) {
             // Only the engine call is checked here, so the record is not inspected afterwards.
             TBandwidthTestResult record;
             c.GetBandwidthTestResult(record, 1);
         }},
        {"SetBandwidthWizard", [](TKrCore& c) { c.SetBandwidthWizard(true); }},
    };
    return operations;
}

} // namespace

class TestKrCoreNetwork : public QObject
{
    Q_OBJECT
private slots:
    void engineCallsFollowInitialisation_data();
    void engineCallsFollowInitialisation();

    void readProxySettings_data();
    void readProxySettings();
    void failedProxyReadKeepsTheSettings();
    void proxyTextsAreCutToFit_data();
    void proxyTextsAreCutToFit();
    void connectionType();

    void netType_data();
    void netType();
    void setNetTypeOutOfRangeRaisesAndCallsNothing_data();
    void setNetTypeOutOfRangeRaisesAndCallsNothing();

    void ports();
    void switchesAndBandwidth();

    void runAtStartupWritesOneValueAndEntry();
    void runAtStartupOffWithoutValueChangesNothing();
};

// The alwaysCalls rows are the operations that reach the engine even before Start; ProxyDialogEnd,
// CurrentPort and ResetPort are these, and the three port operations all end in KrSetManualPort.
void TestKrCoreNetwork::engineCallsFollowInitialisation_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("function");
    QTest::addColumn<bool>("alwaysCalls");
    QTest::newRow("read proxy") << "ReadProxySettings" << QByteArray("KrGetProxySet") << false;
    QTest::newRow("write proxy") << "WriteProxySettings" << QByteArray("KrSetProxySet") << false;
    QTest::newRow("write connection type")
        << "WriteConnectionType" << QByteArray("KrSetProxyNetMode") << false;
    QTest::newRow("proxy dialog") << "SetProxyDialog" << QByteArray("KrSetProxyDialog") << false;
    QTest::newRow("proxy dialog end") << "ProxyDialogEnd" << QByteArray("KrProxyDialogEnd") << true;
    QTest::newRow("net type") << "SetNetType" << QByteArray("KrSetNetType") << false;
    QTest::newRow("current port") << "CurrentPort" << QByteArray("KrSetManualPort") << true;
    QTest::newRow("set port") << "SetCurrentPort" << QByteArray("KrSetManualPort") << false;
    QTest::newRow("reset port") << "ResetPort" << QByteArray("KrSetManualPort") << true;
    QTest::newRow("direct") << "SetDisableDirect" << QByteArray("KrSetDisableDirect") << false;
    QTest::newRow("jitter") << "SetJitter" << QByteArray("KrSetJitter") << false;
    QTest::newRow("bandwidth") << "SetOutBandwidth" << QByteArray("KrProcess") << false;
    QTest::newRow("test start") << "StartBandwidthTest" << QByteArray("KrBwtStart") << false;
    QTest::newRow("test stop") << "StopBandwidthTest" << QByteArray("KrBwtStop") << false;
    QTest::newRow("test result") << "GetBandwidthTestResult" << QByteArray("KrBwtGet") << false;
    QTest::newRow("wizard") << "SetBandwidthWizard" << QByteArray("KrBwtWizardOn") << false;
}

void TestKrCoreNetwork::engineCallsFollowInitialisation()
{
    QFETCH(QString, operation);
    QFETCH(QByteArray, function);
    QFETCH(bool, alwaysCalls);
    // at() throws for a name missing from the map, so a misspelt row ends with an exception rather
    // than testing nothing.
    const auto& run = Operations().at(operation);

    TKrCoreFixture f;
    run(*f.Core);
    // Before Start an operation makes exactly one call if it is one that always calls, otherwise
    // none.
    QCOMPARE(TOrvantaFake::Calls().size(), alwaysCalls ? 1 : 0);

    // The count below is exactly one even for the always-calling rows, so the test relies on the
    // call made before Start no longer being listed after Start.
    f.Start();
    run(*f.Core);
    const QList<TFakeCall> calls = TOrvantaFake::Calls();
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().Function, function);
}

void TestKrCoreNetwork::readProxySettings_data()
{
    // engineType is what the engine reports; type is the ProxyType expected after reading, so the
    // -1 row shows that the engine's -1 is stored as 0.
    QTest::addColumn<int>("engineType");
    QTest::addColumn<bool>("canSave");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    // With canSave false the engine's credentials replace the typed ones; with canSave true the
    // typed ones stay.
    QTest::newRow("engine's credentials") << 2 << false << 2 << "proxyuser"
                                          << "sëcret";
    QTest::newRow("typed credentials win") << 2 << true << 2 << "typed"
                                           << "typedpw";
    QTest::newRow("no proxy reads as 0") << -1 << false << 0 << "proxyuser"
                                         << "sëcret";
}

void TestKrCoreNetwork::readProxySettings()
{
    QFETCH(int, engineType);
    QFETCH(bool, canSave);
    QFETCH(int, type);
    QFETCH(QString, user);
    QFETCH(QString, password);

    TKrCoreFixture f;
    f.Start();
    // Engine answer given as type, address, port, user and password. The password bytes are split
    // into two literals because a hex escape would otherwise run on into the letter c that follows
    // it.
    TOrvantaFake::SetProxy({engineType, "proxy.example", 3128, "proxyuser",
                            "s\xc3\xab"
                            "cret"});
    // Typed credentials set before the read, so the rows can tell whether the read kept or
    // replaced them.
    f.Core->FPOptions.UserName = QStringLiteral("typed");
    f.Core->FPOptions.Password = QStringLiteral("typedpw");
    f.Core->FPOptions.bCanSavePassword = canSave;

    f.Core->ReadProxySettings();
    QCOMPARE(f.Core->FPOptions.ProxyType, type);
    QCOMPARE(f.Core->FPOptions.Address, QStringLiteral("proxy.example"));
    QCOMPARE(f.Core->FPOptions.Port, 3128);
    QCOMPARE(f.Core->FPOptions.UserName, user);
    QCOMPARE(f.Core->FPOptions.Password, password);
}

void TestKrCoreNetwork::failedProxyReadKeepsTheSettings()
{
    TKrCoreFixture f;
    f.Start();
    // The fake holds values that all differ from the options below, so any field copied from a
    // failed read would show.
    TOrvantaFake::SetProxy({3, "other.example", 80, "", ""});
    // A result of -1 for the read makes ReadProxySettings leave every option as it was.
    TOrvantaFake::SetResult("KrGetProxySet", -1);
    TFPSettings& options = f.Core->FPOptions;
    // Aggregate in field order: user name, password, can-save flag, address, port, proxy type and
    // one further field.
    options = {"user", "pw", false, "proxy.example", 8080, 2, 1};

    f.Core->ReadProxySettings();
    QCOMPARE(options.Address, QStringLiteral("proxy.example"));
    QCOMPARE(options.Port, 8080);
    QCOMPARE(options.ProxyType, 2);
    QCOMPARE(options.UserName, QStringLiteral("user"));
    QCOMPARE(options.Password, QStringLiteral("pw"));
}

void TestKrCoreNetwork::proxyTextsAreCutToFit_data()
{
    // Each text is written as UTF-8 and cut to at most 255 bytes without splitting a character.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("written");
    const QByteArray a254(254, 'a');
    QTest::newRow("UTF-8") << QStringLiteral("Zoë") << QByteArray("Zo\xc3\xab");
    QTest::newRow("255 bytes fit") << QString(255, 'a') << QByteArray(255, 'a');
    QTest::newRow("256 bytes") << QString(256, 'a') << QByteArray(255, 'a');
    // 254 bytes plus a two-byte character plus one byte is 257; cutting at 255 would keep half the
    // character, so it is dropped whole and 254 bytes remain.
    QTest::newRow("two-byte character across the end")
        << QString::fromUtf8(a254 + "\xc3\xab" + "b") << a254;
    // 253 bytes plus a four-byte character is 257; cutting at 255 would keep two of its four
    // bytes, so only the 253 bytes remain.
    QTest::newRow("four-byte character across the end")
        << QString::fromUtf8(QByteArray(253, 'a') + "\xf0\x9f\x99\x82") << QByteArray(253, 'a');
}

void TestKrCoreNetwork::proxyTextsAreCutToFit()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, written);

    TKrCoreFixture f;
    f.Start();
    // The same text goes into user, password and address, so one row checks all three texts.
    f.Core->FPOptions = {text, text, false, text, 8080, 3, 0};
    f.Core->WriteProxySettings();
    // Integers are expected as qint64, the form in which the fake records arguments; type and port
    // sit at the first and third place, the three texts around them.
    QCOMPARE(ProxyWritten(), (QVariantList{qint64(3), written, qint64(8080), written, written}));
}

void TestKrCoreNetwork::connectionType()
{
    TKrCoreFixture f;
    // ReadConnectionType answers -1 without calling the engine before Start.
    QCOMPARE(f.Core->ReadConnectionType(), -1); // not initialised
    QVERIFY(TOrvantaFake::Calls().isEmpty());

    f.Start();
    TOrvantaFake::SetProxyNetMode(2);
    QCOMPARE(f.Core->ReadConnectionType(), 2);
    QCOMPARE(f.Core->FPOptions.ConnectionType, 2);
    // Reading passes -1 to KrSetProxyNetMode and takes the engine's answer as the mode.
    QCOMPARE(TOrvantaFake::Calls("KrSetProxyNetMode").last().Args.value(0), QVariant(qint64(-1)));

    // The engine may answer another mode than asked for; that one is kept.
    f.Core->FPOptions.ConnectionType = 1;
    TOrvantaFake::SetProxyNetMode(3);
    f.Core->WriteConnectionType();
    QCOMPARE(TOrvantaFake::Calls("KrSetProxyNetMode").last().Args.value(0), QVariant(qint64(1)));
    QCOMPARE(f.Core->FPOptions.ConnectionType, 3);

    // A failed call makes the read answer -1 while the stored mode stays 3.
    TOrvantaFake::SetResult("KrSetProxyNetMode", -1);
    QCOMPARE(f.Core->ReadConnectionType(), -1);
    QCOMPARE(f.Core->FPOptions.ConnectionType, 3);
}

void TestKrCoreNetwork::netType_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("netType");
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("5") << 5 << 5;
    // Answers outside 0..5 are read as 0, the same value GetNetType gives before Start.
    QTest::newRow("7 is out of range") << 7 << 0;
    QTest::newRow("-1 is out of range") << -1 << 0;
}

void TestKrCoreNetwork::netType()
{
    QFETCH(int, answer);
    QFETCH(int, netType);

    TKrCoreFixture f;
    // Set before Start to show that the uninitialised read ignores the engine's answer and makes
    // no call.
    TOrvantaFake::SetResult("KrSetNetType", answer);
    QCOMPARE(f.Core->GetNetType(), 0); // not initialised
    QVERIFY(TOrvantaFake::Calls().isEmpty());
    f.Start();
    TOrvantaFake::SetResult("KrSetNetType", answer);
    QCOMPARE(f.Core->GetNetType(), netType);
    // As with the connection type, -1 is the argument that asks the engine for its current value.
    QCOMPARE(TOrvantaFake::Calls("KrSetNetType").last().Args.value(0), QVariant(qint64(-1)));
}

void TestKrCoreNetwork::setNetTypeOutOfRangeRaisesAndCallsNothing_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("message");
    QTest::newRow("6") << 6 << "6 is not within the valid range of 0..5";
    QTest::newRow("-1") << -1 << "-1 is not within the valid range of 0..5";
}

void TestKrCoreNetwork::setNetTypeOutOfRangeRaisesAndCallsNothing()
{
    QFETCH(int, value);
    QFETCH(QString, message);

    TKrCoreFixture f;
    f.Start();
    try {
        // SetNetType checks 0..5 before any engine call and raises EKrError with the message in
        // the data row.
        f.Core->SetNetType(value);
        QFAIL("no error raised");
    } catch (const EKrError& error) {
        QCOMPARE(QString::fromStdString(error.what()), message);
    }
    QVERIFY(TOrvantaFake::Calls().isEmpty());

    // 5 is the upper bound and is passed on unchanged.
    f.Core->SetNetType(5);
    QCOMPARE(TOrvantaFake::Calls("KrSetNetType").last().Args.value(0), QVariant(qint64(5)));
}

void TestKrCoreNetwork::ports()
{
    TKrCoreFixture f;
    // The port set before Start is what DefaultPort reports after Start.
    TOrvantaFake::SetManualPort(1, 4455);
    f.Start();
    QCOMPARE(f.Core->DefaultPort(), 4455);

    TOrvantaFake::SetManualPort(0, 8080);
    QCOMPARE(f.Core->CurrentPort(), 8080);
    // With a result of 7 for KrSetManualPort, CurrentPort answers -1 instead of the port.
    TOrvantaFake::SetResult("KrSetManualPort", 7);
    QCOMPARE(f.Core->CurrentPort(), -1);

    // Reset hands the default port back and answers what the engine said.
    TOrvantaFake::Reset();
    TOrvantaFake::SetResult("KrSetManualPort", 5);
    // ResetPort sends the default port 4455 with 3 as second argument and returns the engine's
    // result unchanged.
    QCOMPARE(f.Core->ResetPort(), 5);
    QCOMPARE(TOrvantaFake::Calls("KrSetManualPort").last().Args,
             (QVariantList{qint64(4455), qint64(3)}));

    TOrvantaFake::Reset();
    f.Core->SetCurrentPort(5060);
    // Setting a port sends it with 2 as second argument.
    QCOMPARE(TOrvantaFake::Calls("KrSetManualPort").last().Args,
             (QVariantList{qint64(5060), qint64(2)}));
    // -1 is "no port" (CurrentPort's failure); cut to 16 bits it would be 65535.
    f.Core->SetCurrentPort(-1);
    f.Core->SetCurrentPort(65536);
    // Only the 5060 call is recorded since Reset, so -1 and 65536, both outside 0..65535, reached
    // no engine call.
    QCOMPARE(TOrvantaFake::Calls().size(), 1);
}

void TestKrCoreNetwork::switchesAndBandwidth()
{
    TKrCoreFixture f;
    // Without the engine the reads give the presets 60 outgoing and 128 incoming.
    QCOMPARE(f.Core->OutBandwidth(), 60);
    QCOMPARE(f.Core->InBandwidth(), 128);
    f.Core->SetJitter(true);        // kept even before the engine is there
    f.Core->SetDisableDirect(true); // only with the engine
    QVERIFY(f.Core->Jitter());
    QVERIFY(!f.Core->DisableDirect());
    QVERIFY(TOrvantaFake::Calls().isEmpty());

    f.Start();
    f.Core->SetDisableDirect(true);
    QVERIFY(f.Core->DisableDirect());
    // The first argument is the fake's default instance and true is sent as 1.
    QCOMPARE(TOrvantaFake::Calls("KrSetDisableDirect").last().Args,
             (QVariantList{qint64(TOrvantaFake::DefaultInstance), qint64(1)}));

    // Unanswered reads give the presets; answers are taken.
    QCOMPARE(f.Core->OutBandwidth(), 60);
    QCOMPARE(f.Core->InBandwidth(), 128);
    // Bandwidth values are read through KR_OP_GET requests on these paths; until such an answer is
    // set the presets are returned.
    TOrvantaFake::SetProcess(KR_OP_GET, "Sender\\VideoQuality", 0, qint64(96));
    TOrvantaFake::SetProcess(KR_OP_GET, "Protocol\\InputBandwidth", 0, qint64(256));
    QCOMPARE(f.Core->OutBandwidth(), 96);
    QCOMPARE(f.Core->InBandwidth(), 256);

    // Writing incoming bandwidth sends a KR_OP_SET request on the same path with the value.
    f.Core->SetInBandwidth(40);
    QCOMPARE(TOrvantaFake::ProcessCalls("Protocol\\InputBandwidth", KR_OP_SET).last().Value(),
             QVariant(qint64(40)));

    // The engine's record is marked at its first and last byte so a short or shifted copy shows.
    QByteArray engineRecord(KR_BWT_RESULT_SIZE, '\0');
    engineRecord[0] = 7;
    engineRecord[KR_BWT_RESULT_SIZE - 1] = 9;
    TOrvantaFake::SetBandwidthTestResult(engineRecord);
    TBandwidthTestResult record;
    // Filled with 0x55 so any byte the call does not overwrite differs from the engine record.
    std::memset(&record, 0x55, sizeof record);
    f.Core->GetBandwidthTestResult(record, 0x1234);
    // Comparing the whole record byte for byte also requires sizeof record to equal
    // KR_BWT_RESULT_SIZE.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(&record), sizeof record), engineRecord);
    // The value passed to GetBandwidthTestResult arrives as the third argument of KrBwtGet.
    QCOMPARE(TOrvantaFake::Calls("KrBwtGet").last().Args.value(2), QVariant(qint64(0x1234)));
}

void TestKrCoreNetwork::runAtStartupWritesOneValueAndEntry()
{
    TKrCoreFixture f;
    // Before Start the call neither creates the registry key nor writes any entry.
    f.Core->SetRunAtStartup(true); // not initialised: nothing
    QVERIFY(!TRegistry().KeyExists(RunKey));

    f.Start();
    QVERIFY(!f.Core->RunAtStartup());
    f.Core->SetRunAtStartup(true);
    // Turning it on twice must still leave just one registry value and one autostart file, as
    // checked below.
    f.Core->SetRunAtStartup(true);
    QVERIFY(f.Core->RunAtStartup());

    const QString program = QCoreApplication::applicationFilePath();
    TRegistry registry;
    QVERIFY(registry.OpenKeyReadOnly(RunKey));
    QCOMPARE(registry.GetValueNames(), QStringList{"Tavrilo"});
    // The value is the program path followed by " /m"; the autostart entry's Exec line quotes the
    // path.
    QCOMPARE(registry.ReadString("Tavrilo"), program + QStringLiteral(" /m"));

    const QDir autostart(TPaths::AutostartDir());
    QCOMPARE(autostart.entryList(QDir::Files), QStringList{"Tavrilo.desktop"});
    QFile entry(autostart.filePath("Tavrilo.desktop"));
    QVERIFY(entry.open(QIODevice::ReadOnly));
    QVERIFY(entry.readAll().split('\n').contains(
        QStringLiteral("Exec=\"%1\" /m").arg(program).toUtf8()));

    // Turning it off removes both the registry value and the autostart file.
    f.Core->SetRunAtStartup(false);
    QVERIFY(!f.Core->RunAtStartup());
    QVERIFY(!registry.ValueExists("Tavrilo"));
    QVERIFY(autostart.entryList(QDir::Files).isEmpty());
}

void TestKrCoreNetwork::runAtStartupOffWithoutValueChangesNothing()
{
    TKrCoreFixture f;
    f.Start();
    // Every file below the fixture's root, compared after turning run-at-startup off while it was
    // never on, to show nothing was written or removed.
    const QMap<QString, QByteArray> before = Snapshot(f.Root.Path());
    f.Core->SetRunAtStartup(false);
    QCOMPARE(Snapshot(f.Root.Path()), before);
    QVERIFY(!f.Core->RunAtStartup());
}

// QTEST_MAIN supplies main, and the moc include is needed because the Q_OBJECT class is declared
// in this source file.
QTEST_MAIN(TestKrCoreNetwork)
#include "tst_krcore_network.moc"
