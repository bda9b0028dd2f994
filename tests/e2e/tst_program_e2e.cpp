// The program itself, on the demo service, ended from outside: it closes as
// Exit does, keeping the user's settings and releasing its engine.
#include "TestSupport.h"
#include "orvanta.h"
#include "platform/NamedEvent.h"
#include "tools/DemoProfile.h"

#include <QProcess>
#include <QTest>
#include <csignal>

namespace {

const QString RequestEvent = QStringLiteral("Mirelto_1_0_6_Event");
const char* const RegString = "Orvanta\\Tavrilo";

// A setting the program writes only when it closes in order.
bool SettingStored(const char* Name)
{
    const KrInstance engine = KrInitialize(nullptr, 0, RegString);
    KrVariant value;
    KrVariantInit(&value);
    const bool stored = KrProcess(engine, KR_OP_READ_SETTING, Name, &value) == 0;
    KrVariantClear(&value);
    KrRelease(engine);
    return stored;
}

} // namespace

class TestProgramEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void init() { FRoot = std::make_unique<TTestPlatformRoot>(); }
    void cleanup() { FRoot.reset(); }

    void endSignalClosesInOrder_data();
    void endSignalClosesInOrder();

private:
    std::unique_ptr<TTestPlatformRoot> FRoot;
};

void TestProgramEndToEnd::endSignalClosesInOrder_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("firstRun");
    QTest::newRow("SIGTERM") << SIGTERM << false;
    QTest::newRow("SIGINT") << SIGINT << false;
    QTest::newRow("SIGTERM while a first-run page is open") << SIGTERM << true;
}

void TestProgramEndToEnd::endSignalClosesInOrder()
{
    QFETCH(int, signal);
    QFETCH(bool, firstRun);
    if (!firstRun)
        TDemoProfile::MarkFirstRunDone();

    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(TAVRILO_PATH));
    QVERIFY(program.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(TNamedEvent::Exists(RequestEvent), 20000);
    QTest::qWait(2000); // the window up, or the first page of a first run open
    QCOMPARE(program.state(), QProcess::Running);

    ::kill(pid_t(program.processId()), signal);
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(SettingStored("ShowSelf"));
    QVERIFY(!TNamedEvent::Exists(RequestEvent));
}

QTEST_GUILESS_MAIN(TestProgramEndToEnd)
#include "tst_program_e2e.moc"
