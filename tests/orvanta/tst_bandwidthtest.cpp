#include "BandwidthTest.h"

#include <QTest>
#include <QLocale>

namespace {

struct TReport
{
    KrWindow Window;
    uint32_t Msg;
    intptr_t State;
    int Percent;
    QByteArray Text;
};

struct TTestFixture
{
    TTestFixture()
        : Test([this](KrWindow Window, uint32_t Msg, intptr_t, intptr_t State) {
                   const KrBwtResult& record = Test.Result();
                   Reports.append({Window, Msg, State, record.Percent,
                                   QByteArray(record.Text, qstrnlen(record.Text, sizeof record.Text))});
                   return true;
               },
               {[this] { return Reachable; }, [] { return 62500; }, [] { return 125000; }})
    {
    }

    bool Reachable = true;
    QList<TReport> Reports;
    TBandwidthTest Test;
};

// An ended test's text is its date, as the client shows it.
bool IsDate(const QByteArray& Text)
{
    return QLocale::system().toDateTime(QString::fromUtf8(Text), QLocale::ShortFormat).isValid();
}

} // namespace

class TestBandwidthTest : public QObject
{
    Q_OBJECT
private slots:
    void measuresAndFinishes();
    void unreachableServerFails();
    void stopEndsWithAFinalMessage();
};

void TestBandwidthTest::measuresAndFinishes()
{
    TTestFixture f;
    QVERIFY(f.Test.Start(0x4242));
    QVERIFY(!f.Test.Start(0x4242)); // one test at a time
    QTRY_VERIFY_WITH_TIMEOUT(!f.Test.IsRunning(), 10000);

    QCOMPARE(f.Reports.size(), TBandwidthTest::Steps + 1);
    int lastPercent = -1;
    for (const TReport& report : f.Reports.mid(0, f.Reports.size() - 1)) {
        QCOMPARE(report.Window, KrWindow(0x4242));
        QCOMPARE(report.Msg, uint32_t(KR_WM_BANDWIDTH_TEST));
        QCOMPARE(report.State, TBandwidthTest::Running);
        QVERIFY(report.Percent > lastPercent);
        lastPercent = report.Percent;
    }
    QCOMPARE(f.Reports.last().State, intptr_t(KR_BWT_DONE));
    QCOMPARE(f.Reports.last().Percent, 100);
    QVERIFY(IsDate(f.Reports.last().Text));
    const KrBwtResult& record = f.Test.Result();
    QCOMPARE(record.OutBytesPerSecond, 62500.0f);
    QCOMPARE(record.InBytesPerSecond, 125000.0f);
    const qint32 terms =
        record.Term6 - record.Term4 + record.Term5 - record.Term3 + record.Term1 + record.Term2;
    QVERIFY(terms > 0 && terms < 200); // a plausible latency
    QVERIFY(f.Test.Start(0x4242)); // and again
}

void TestBandwidthTest::unreachableServerFails()
{
    TTestFixture f;
    f.Reachable = false;
    QVERIFY(f.Test.Start(0x4242));
    QTRY_VERIFY_WITH_TIMEOUT(!f.Test.IsRunning(), 10000);
    QCOMPARE(f.Reports.size(), 2);
    QCOMPARE(f.Reports.last().State, intptr_t(KR_BWT_FAILED));
    QVERIFY(IsDate(f.Reports.last().Text));
    QCOMPARE(f.Test.Result().InBytesPerSecond, 0.0f);
    QVERIFY(!f.Test.Start(0)); // no window to report to
}

void TestBandwidthTest::stopEndsWithAFinalMessage()
{
    TTestFixture f;
    f.Test.Start(0x4242);
    f.Test.Stop(); // before anything was measured
    QCOMPARE(f.Reports.last().State, intptr_t(KR_BWT_FAILED));
    f.Test.Start(0x4242);
    QTRY_VERIFY_WITH_TIMEOUT(f.Reports.size() >= 4, 10000);
    f.Test.Stop();
    QCOMPARE(f.Reports.last().State, intptr_t(KR_BWT_DONE));
    const qsizetype reports = f.Reports.size();
    QTest::qWait(2 * TBandwidthTest::StepMs);
    QCOMPARE(f.Reports.size(), reports); // nothing after the end
    f.Test.Stop();
    QCOMPARE(f.Reports.size(), reports);
}

QTEST_GUILESS_MAIN(TestBandwidthTest)
#include "tst_bandwidthtest.moc"
