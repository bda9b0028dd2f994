/*
 * Tests TBandwidthTest against a scripted ILinkMeter. TTestFixture gives the test two callbacks: a
 * report callback that copies the current Result into Reports at each call, and a meter factory
 * that returns null when Reachable is false and otherwise a TFakeMeter over the shared
 * TMeterScript. A case changes the script's State to move the meter between connecting, ready and
 * failed while the test runs. Calls records which measurements were asked for, and Alive is true
 * only while a meter object exists, so a case can check that the link was closed.
 */
#include "BandwidthTest.h"

#include <QTest>
#include <QLocale>

namespace {

struct TReport
{
    KrWindow Window;
    uint32_t Msg;
    // The callback's fourth argument. The third one is ignored.
    intptr_t State;
    int Percent;
    QByteArray Text;
};

// What the fake meter shows, as the test sets it.
struct TMeterScript
{
    ILinkMeter::TState State = ILinkMeter::TState::Ready;
    QStringList Calls;
    // The meter's constructor sets it and its destructor clears it.
    bool Alive = false;
};

class TFakeMeter : public ILinkMeter
{
public:
    explicit TFakeMeter(TMeterScript& Script) : FScript(Script) { FScript.Alive = true; }
    ~TFakeMeter() override { FScript.Alive = false; }
    TState State() const override { return FScript.State; }
    void MeasureOut() override { FScript.Calls << QStringLiteral("out"); }
    void MeasureIn() override { FScript.Calls << QStringLiteral("in"); }
    // Each direction reports a rate only after its measurement was requested: 62500 bytes per
    // second out and 125000 in.
    qint32 OutBytesPerSecond() const override { return Measuring("out") ? 62500 : 0; }
    qint32 InBytesPerSecond() const override { return Measuring("in") ? 125000 : 0; }
    // A fixed round trip and spread, which the first case checks as Term1 and Term2.
    int RoundTripMs() const override { return 42; }
    int RoundTripSpreadMs() const override { return 7; }

private:
    bool Measuring(const char* Direction) const
    {
        return FScript.Calls.contains(QLatin1String(Direction));
    }
    // The script is held by reference. The fixture declares it before Test, so it outlives every
    // meter that the test makes.
    TMeterScript& FScript;
};

struct TTestFixture
{
    TTestFixture()
        : Test(
              [this](KrWindow Window, uint32_t Msg, intptr_t, intptr_t State) {
                  // Result is read at report time, so each report keeps the values as they stood
                  // at that moment.
                  const KrBwtResult& record = Test.Result();
                  Reports.append(
                      {Window, Msg, State, record.Percent,
                       QByteArray(record.Text, qstrnlen(record.Text, sizeof record.Text))});
                  return true;
              },
              [this]() -> std::unique_ptr<ILinkMeter> {
                  if (!Reachable)
                      return nullptr;
                  return std::make_unique<TFakeMeter>(Meter);
              })
    {
    }

    bool Reachable = true;
    TMeterScript Meter;
    QList<TReport> Reports;
    // Test is declared last, so it is built after the fields its callbacks use and destroyed
    // before them.
    TBandwidthTest Test;
};

// An ended test's text is its date, as the client shows it.
bool IsDate(const QByteArray& Text)
{
    // The text is parsed in the system locale's short date format.
    return QLocale::system().toDateTime(QString::fromUtf8(Text), QLocale::ShortFormat).isValid();
}

} // namespace

class TestBandwidthTest : public QObject
{
    Q_OBJECT
private slots:
    void measuresAndFinishes();
    void failures_data();
    void failures();
    void waitsForTheMeterToComeUp();
    void stopEndsWithAFinalMessage();
};

void TestBandwidthTest::measuresAndFinishes()
{
    TTestFixture f;
    QVERIFY(f.Test.Start(0x4242));
    QVERIFY(!f.Test.Start(0x4242)); // one test at a time
    // The case waits up to ten seconds for the test to end by itself.
    QTRY_VERIFY_WITH_TIMEOUT(!f.Test.IsRunning(), 10000);

    // There is one Running report per step, plus the final report.
    QCOMPARE(f.Reports.size(), TBandwidthTest::Steps + 1);
    int lastPercent = -1;
    for (const TReport& report : f.Reports.mid(0, f.Reports.size() - 1)) {
        QCOMPARE(report.Window, KrWindow(0x4242));
        QCOMPARE(report.Msg, uint32_t(KR_WM_BANDWIDTH_TEST));
        QCOMPARE(report.State, TBandwidthTest::Running);
        // The percentage rises at every Running report.
        QVERIFY(report.Percent > lastPercent);
        lastPercent = report.Percent;
    }
    QCOMPARE(f.Reports.last().State, intptr_t(KR_BWT_DONE));
    QCOMPARE(f.Reports.last().Percent, 100);
    QVERIFY(IsDate(f.Reports.last().Text));
    const KrBwtResult& record = f.Test.Result();
    QCOMPARE(record.OutBytesPerSecond, 62500.0f);
    QCOMPARE(record.InBytesPerSecond, 125000.0f);
    // Out is measured before in, and each is measured once.
    QCOMPARE(f.Meter.Calls, QStringList({"out", "in"}));
    QCOMPARE(record.Term1, 42); // the round trip
    QCOMPARE(record.Term2, 7);  // and its spread
    // The four terms balance: Term6 minus Term4 equals Term3 minus Term5.
    QCOMPARE(record.Term6 - record.Term4 + record.Term5 - record.Term3, 0);
    QVERIFY(!f.Meter.Alive);       // its link is closed
    QVERIFY(f.Test.Start(0x4242)); // and again
}

void TestBandwidthTest::failures_data()
{
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<int>("failAfterReports"); // -1: the meter fails before it comes up

    QTest::newRow("no way to the server") << false << -1;
    QTest::newRow("the link fails to come up") << true << -1;
    QTest::newRow("the link is lost while measuring") << true << 5;
}

void TestBandwidthTest::failures()
{
    QFETCH(bool, reachable);
    QFETCH(int, failAfterReports);

    TTestFixture f;
    f.Reachable = reachable;
    // In the two -1 rows no meter ever comes up: either the factory returns none or the meter has
    // failed from the start.
    if (failAfterReports < 0)
        f.Meter.State = ILinkMeter::TState::Failed;
    QVERIFY(f.Test.Start(0x4242));
    // The last row lets five reports pass, then fails the meter while the test is measuring.
    if (failAfterReports > 0) {
        QTRY_VERIFY_WITH_TIMEOUT(f.Reports.size() >= failAfterReports, 10000);
        f.Meter.State = ILinkMeter::TState::Failed;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!f.Test.IsRunning(), 10000);
    QCOMPARE(f.Reports.last().State, intptr_t(KR_BWT_FAILED));
    QVERIFY(IsDate(f.Reports.last().Text));
    // A failed test leaves the incoming rate at zero.
    QCOMPARE(f.Test.Result().InBytesPerSecond, 0.0f);
    QVERIFY(!f.Meter.Alive);
    QVERIFY(!f.Test.Start(0)); // no window to report to
}

void TestBandwidthTest::waitsForTheMeterToComeUp()
{
    TTestFixture f;
    f.Meter.State = ILinkMeter::TState::Connecting;
    QVERIFY(f.Test.Start(0x4242));
    // Three steps pass while the meter is still connecting.
    QTest::qWait(3 * TBandwidthTest::StepMs);
    QCOMPARE(f.Reports.size(), 1); // "Connecting to the server..." alone
    // Nothing is measured before the meter is ready.
    QVERIFY(f.Meter.Calls.isEmpty());
    f.Meter.State = ILinkMeter::TState::Ready;
    QTRY_VERIFY_WITH_TIMEOUT(!f.Test.IsRunning(), 10000);
    QCOMPARE(f.Reports.size(), TBandwidthTest::Steps + 1);
    QCOMPARE(f.Reports.last().State, intptr_t(KR_BWT_DONE));
}

void TestBandwidthTest::stopEndsWithAFinalMessage()
{
    TTestFixture f;
    f.Test.Start(0x4242);
    f.Test.Stop(); // before anything was measured
    // Stopping before anything was measured ends the test as failed.
    QCOMPARE(f.Reports.last().State, intptr_t(KR_BWT_FAILED));
    f.Test.Start(0x4242);
    QTRY_VERIFY_WITH_TIMEOUT(f.Reports.size() >= 4, 10000);
    f.Test.Stop();
    // Stopping after some reports ends the test as done.
    QCOMPARE(f.Reports.last().State, intptr_t(KR_BWT_DONE));
    const qsizetype reports = f.Reports.size();
    QTest::qWait(2 * TBandwidthTest::StepMs);
    QCOMPARE(f.Reports.size(), reports); // nothing after the end
    f.Test.Stop();
    // A second Stop on a test that has already ended adds no report.
    QCOMPARE(f.Reports.size(), reports);
}

QTEST_GUILESS_MAIN(TestBandwidthTest)
#include "tst_bandwidthtest.moc"
