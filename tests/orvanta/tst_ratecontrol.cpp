/*
 * Tests the sender's bit-rate control, the receiver-side tally that produces loss reports, and the
 * byte encodings of reports and audio packets. The data-driven reports test feeds timed receiver
 * reports into TRateControl and checks the rate after each one. The tally test adds sequence
 * numbers out of order and reads interval summaries. The last test round-trips payloads and
 * rejects short input.
 */
#include "transport/MediaPayloads.h"
#include "transport/RateControl.h"

#include <QTest>

using namespace MediaTransport;

namespace {

constexpr int Floor = 10000;
constexpr int Ceiling = 60000;
// 51/256 is about 0.199, the same rounding that the tally test gets from 2 * 256 / 10.
constexpr quint8 TwentyPercent = 51; // of 256
constexpr quint8 FivePercent = 13;

struct TStep
{
    quint32 From = 1;
    qint64 AtMs = 0;
    quint8 Lost = 0;
    quint16 JitterMs = 0;
    // The bandwidth a receiver reports, in kbps; the rate is in bits per second, so 40 here caps
    // at 40000.
    quint32 CapKbps = 0;
    int Rate = 0; // expected after it
};

// Reports from receiver 1, one a second.
QList<TStep> EverySecond(QList<TStep> Steps)
{
    // The timestamp is set from the step's position, so the first report lands at 1000 ms.
    for (qsizetype i = 0; i < Steps.size(); ++i)
        Steps[i].AtMs = (i + 1) * 1000;
    return Steps;
}

} // namespace

Q_DECLARE_METATYPE(QList<TStep>)

class TestRateControl : public QObject
{
    Q_OBJECT
private slots:
    void reports_data();
    void reports();
    void lowerCeilingTakesAtOnce();
    void receptionCountsGapsNotReordering();
    void reportPayload();
};

void TestRateControl::reports_data()
{
    QTest::addColumn<QList<TStep>>("steps");
    QTest::newRow("clean at the ceiling stays there")
        << EverySecond({{.Rate = Ceiling}, {.Rate = Ceiling}});
    // Each cut keeps three quarters of the rate (60000 to 45000 to 33750), and each clean report
    // adds 10000 until the ceiling clamps 53750 to 60000.
    QTest::newRow("loss cuts, a clean path climbs back by steps")
        << EverySecond({{.Lost = TwentyPercent, .Rate = 45000},
                        {.Lost = TwentyPercent, .Rate = 33750},
                        {.Rate = 43750},
                        {.Rate = 53750},
                        {.Rate = Ceiling}});
    QTest::newRow("a little loss holds the rate")
        << EverySecond({{.Lost = TwentyPercent, .Rate = 45000},
                        {.Lost = FivePercent, .Rate = 45000},
                        {.Rate = 55000}});
    // Jitter rising from 10 to 50 ms takes the rate to 85 percent (51000); the same jitter again
    // counts as clean and climbs back.
    QTest::newRow("rising jitter cuts, steady jitter does not")
        << EverySecond({{.JitterMs = 10, .Rate = Ceiling},
                        {.JitterMs = 50, .Rate = 51000},
                        {.JitterMs = 50, .Rate = Ceiling}});
    // 33750 * 0.75 = 25312.5 drops its fraction; after 10678 the next cut would be about 8008, so
    // the floor holds.
    QTest::newRow("never below the floor") << EverySecond({{.Lost = 255, .Rate = 45000},
                                                           {.Lost = 255, .Rate = 33750},
                                                           {.Lost = 255, .Rate = 25312},
                                                           {.Lost = 255, .Rate = 18984},
                                                           {.Lost = 255, .Rate = 14238},
                                                           {.Lost = 255, .Rate = 10678},
                                                           {.Lost = 255, .Rate = Floor}});
    QTest::newRow("a receiver's bandwidth caps at once")
        << EverySecond({{.CapKbps = 40, .Rate = 40000}, {.CapKbps = 40, .Rate = 40000}});
    QTest::newRow("the least of the receivers' bandwidths")
        << QList<TStep>{{1, 1000, 0, 0, 50, 50000}, {2, 1100, 0, 0, 30, 30000}};
    // Receiver 2 reports the same loss 200 ms after receiver 1, and the rate is cut only once.
    QTest::newRow("one cut for reports of the same loss") << QList<TStep>{
        {1, 1000, TwentyPercent, 0, 0, 45000}, {2, 1200, TwentyPercent, 0, 0, 45000}};
    // Receiver 2 reports no bandwidth, so the 20000 cap from receiver 1 still holds at 2000 ms. By
    // 6500 ms it no longer applies, and a clean report climbs one step to 30000.
    QTest::newRow("the bandwidth of a receiver gone quiet lapses") << QList<TStep>{
        {1, 1000, 0, 0, 20, 20000}, {2, 2000, 0, 0, 0, 20000}, {2, 6500, 0, 0, 0, 30000}};
}

void TestRateControl::reports()
{
    QFETCH(QList<TStep>, steps);
    TRateControl control(Floor, Ceiling);
    QCOMPARE(control.BitRate(), Ceiling);
    for (const TStep& step : steps) {
        // The third report field is left at zero; these cases only use loss, jitter and bandwidth.
        control.Report(step.From, {step.Lost, step.JitterMs, 0, step.CapKbps}, step.AtMs);
        QCOMPARE(control.BitRate(), step.Rate);
    }
}

void TestRateControl::lowerCeilingTakesAtOnce()
{
    TRateControl control(Floor, Ceiling);
    control.SetCeiling(40000);
    QCOMPARE(control.BitRate(), 40000);
    // Asking for a ceiling below the floor gives the floor, not the asked value.
    control.SetCeiling(1000); // below what the encoder holds
    QCOMPARE(control.BitRate(), Floor);
}

void TestRateControl::receptionCountsGapsNotReordering()
{
    TReception reception;
    // From 5 to 14, ten packets are expected and eight arrive, each of 100 bytes.
    for (const quint64 sequence : {5, 7, 6, 8, 11, 12, 13, 14})
        reception.Add(sequence, 100);
    TReceiverReport report = reception.Take(2000);
    // 800 bytes over 2000 ms gives 400 bytes per second.
    QCOMPARE(report.LostFraction, quint8(2 * 256 / 10)); // 9 and 10 of 5 .. 14
    QCOMPARE(report.BytesPerSecond, 400u);
    // One of them comes late: it does not make the next interval's loss negative.
    reception.Add(9, 100);
    // Only 15 is new in this interval, but two packets arrive, so the loss is held at zero.
    reception.Add(15, 100);
    report = reception.Take(1000);
    QCOMPARE(report.LostFraction, quint8(0));
    // An interval with no packets gives an all-default report.
    QCOMPARE(reception.Take(1000), TReceiverReport{}); // nothing came
}

void TestRateControl::reportPayload()
{
    const TReceiverReport report{200, 65535, 123456, 60};
    const QByteArray payload = EncodeReceiverReport(report);
    QCOMPARE(payload.size(), ReceiverReportBytes);
    QCOMPARE(DecodeReceiverReport(payload), report);
    // Bytes after the fixed-size report are ignored, and one byte too few fails to decode.
    QCOMPARE(DecodeReceiverReport(payload + "later"), report);
    QVERIFY(!DecodeReceiverReport(payload.chopped(1)));
    QVERIFY(!DecodeAudio(QByteArray(AudioHeaderBytes, 'x'))); // a number without a packet
    const auto audio = DecodeAudio(EncodeAudio(0x01020304, "opus"));
    QVERIFY(audio && audio->Number == 0x01020304 && audio->Packet == "opus");
}

QTEST_GUILESS_MAIN(TestRateControl)
#include "tst_ratecontrol.moc"
