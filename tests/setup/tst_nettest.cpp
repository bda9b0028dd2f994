/*
 * Drives the network test form against a fake engine. Each test builds a fresh core fixture and an
 * off-screen form, then sets the record the fake returns for KrBwtGet. It posts
 * KR_WM_BANDWIDTH_TEST to the form's window and flushes posted events, so the handler runs before
 * the checks. Data-driven rows check the two static helpers, speed classification and latency
 * prediction, on their own. The other cases follow a test from its start on showing, through
 * progress messages, to the verdict, the result class and the state of the start/stop button.
 */
#include "engine/KrCoreFixture.h"
#include "setup/NetTest.h"

#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <cstring>

namespace {

// State value posted while a test is still in progress; KR_BWT_DONE and KR_BWT_FAILED are posted
// to end one.
constexpr intptr_t Running = 1;

// What the engine answers to KrBwtGet: rates in kbit/s, a percentage and a text.
void SetRecord(double InKbps, double OutKbps, int Percent, const char* Text)
{
    // The record is zeroed first, so every term but Term1 is 0. The raw bytes of the struct are
    // what the fake hands back to the form.
    TBandwidthTestResult record{};
    qstrncpy(record.Text, Text, sizeof record.Text);
    // Rates are given in kbit/s and stored as bytes per second: 1024 kbit/s becomes 1024 * 1000 /
    // 8 = 128000, which the form shows again as 1024.0 kb/s.
    record.InBytesPerSecond = float(InKbps * 1000 / 8);
    record.OutBytesPerSecond = float(OutKbps * 1000 / 8);
    record.Term1 = 100; // a latency of 190 ms
    record.Percent = Percent;
    TOrvantaFake::SetBandwidthTestResult(
        QByteArray(reinterpret_cast<const char*>(&record), sizeof record));
}

} // namespace

class TestNetTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void classifySpeed_data();
    void classifySpeed();
    void predictLatency_data();
    void predictLatency();
    void progressAndResultFromPostedMessages();
    void finishedTestVerdict_data();
    void finishedTestVerdict();
    void showingDuringARunningTestKeepsIt();
    void refusedStartFreesTheButton();

private:
    void Post(intptr_t State);
    QStringList Log() const;

    std::unique_ptr<TKrCoreFixture> F;
    std::unique_ptr<TNetTestForm> FForm;
};

// Each test gets its own started fixture and form. The form is kept off screen and pointed at the
// fixture's core before any showing, because showing starts a test.
void TestNetTest::init()
{
    F = std::make_unique<TKrCoreFixture>();
    F->Start();
    FForm = std::make_unique<TNetTestForm>();
    FForm->setAttribute(Qt::WA_DontShowOnScreen);
    FForm->KrCore = F->Core.get();
}

// The form goes first because it holds a raw pointer to the fixture's core.
void TestNetTest::cleanup()
{
    FForm.reset();
    F.reset();
}

void TestNetTest::Post(intptr_t State)
{
    // wParam 7 is a marker that later shows up as the third argument of the form's KrBwtGet call.
    // sendPostedEvents delivers the message at once, so checks right after Post see its effect.
    PostMessage(FForm->WindowHandle(), KR_WM_BANDWIDTH_TEST, 7, State);
    QCoreApplication::sendPostedEvents();
}

QStringList TestNetTest::Log() const
{
    return FForm->TeMemo1->toPlainText().split(QLatin1Char('\n'));
}

void TestNetTest::classifySpeed_data()
{
    QTest::addColumn<double>("in");
    QTest::addColumn<double>("out");
    QTest::addColumn<QString>("verdict"); // "kept": as before
    QTest::addColumn<int>("resultClass");
    QTest::newRow("poor") << 20.0 << 25.0 << "Poor connection speed." << 0;
    QTest::newRow("acceptable") << 45.0 << 80.0 << "Acceptable connection speed." << 2;
    QTest::newRow("good") << 80.0 << 80.0 << "Good connection speed." << 1;
    // The rows expecting "kept" fall between the bands, such as an input of exactly 30 or 60, and
    // must leave both outputs as passed in. Seeding them with "kept" and 9 makes any write
    // visible.
    QTest::newRow("slow out") << 45.0 << 45.0 << "kept" << 9;
    QTest::newRow("in exactly 60") << 60.0 << 80.0 << "kept" << 9;
    QTest::newRow("in exactly 30") << 30.0 << 80.0 << "kept" << 9;
}

void TestNetTest::classifySpeed()
{
    QFETCH(double, in);
    QFETCH(double, out);
    QFETCH(QString, verdict);
    QFETCH(int, resultClass);
    QString text = QStringLiteral("kept");
    int speedClass = 9;
    TNetTestForm::ClassifySpeed(in, out, text, speedClass);
    QCOMPARE(text, verdict);
    QCOMPARE(speedClass, resultClass);
}

void TestNetTest::predictLatency_data()
{
    QTest::addColumn<QList<int>>("terms"); // Term1 to Term6
    // Wide enough for the wrapped row: Term3 alone makes the sum -1, read as 4294967295, so the
    // expected latency is beyond the int range.
    QTest::addColumn<qint64>("latency");
    QTest::newRow("nothing measured") << QList<int>{0, 0, 0, 0, 0, 0} << qint64(120);
    // Term1 and Term2 add to 100, as Term1 alone does in SetRecord, so this row expects the same
    // 190 msec.
    QTest::newRow("70.7 is cut to 70") << QList<int>{60, 40, 0, 0, 0, 0} << qint64(190);
    // 10 + 10 - 30 - 20 + 15 + 15 is 0, so the latency falls back to the 120 of an empty record.
    QTest::newRow("terms 3 and 4 count against") << QList<int>{10, 10, 30, 20, 15, 15} << qint64(120);
    // The sum is taken as an unsigned 32-bit number.
    QTest::newRow("a negative sum wraps") << QList<int>{0, 0, 1, 0, 0, 0} << qint64(3036541997);
}

void TestNetTest::predictLatency()
{
    QFETCH(QList<int>, terms);
    QFETCH(qint64, latency);
    // Zero-initialised, so no field but the six terms can affect the prediction.
    TBandwidthTestResult record{};
    record.Term1 = terms[0];
    record.Term2 = terms[1];
    record.Term3 = terms[2];
    record.Term4 = terms[3];
    record.Term5 = terms[4];
    record.Term6 = terms[5];
    QCOMPARE(TNetTestForm::PredictLatency(record), latency);
}

void TestNetTest::progressAndResultFromPostedMessages()
{
    F->PostStatus(KR_STATUS_CONNECTED);
    FForm->show(); // every showing starts a test
    const QList<TFakeCall> started = TOrvantaFake::Calls("KrBwtStart");
    QCOMPARE(started.size(), 1);
    // The second argument to KrBwtStart is the form's window handle, where the engine posts its
    // progress messages.
    QCOMPARE(started[0].Args.value(1).toLongLong(), qint64(FForm->WindowHandle()));
    // The button stays disabled until the first running message confirms the test.
    QVERIFY(!FForm->StartStopButton->isEnabled());

    SetRecord(0, 0, 0, "Connecting to the server...");
    Post(Running);
    QVERIFY(FForm->Running);
    QCOMPARE(FForm->StartStopButton->text(), QStringLiteral("Stop Test"));
    QVERIFY(FForm->StartStopButton->isEnabled());
    QCOMPARE(TOrvantaFake::Calls("KrBwtGet").last().Args.value(2), QVariant(qint64(7)));

    SetRecord(0, 512, 40, "Measuring the output rate...");
    Post(Running);
    Post(Running); // a text repeated is logged once
    SetRecord(1024, 512, 95, "Measuring the input rate...");
    Post(Running);
    QCOMPARE(FForm->TeProgressBar1->value(), 95);
    QCOMPARE(FForm->TeLabel8->text(), QStringLiteral("95%"));
    QCOMPARE(FForm->TeLabel1->text(), QStringLiteral("In: 1024.0 kb/s"));
    QCOMPARE(FForm->TeLabel2->text(), QStringLiteral("Out: 512.0 kb/s"));
    QCOMPARE(FForm->TeLabel3->text(), QStringLiteral("Predicted Latency: 190 msec"));
    QCOMPARE(Log(), (QStringList{QStringLiteral("Connecting to the server..."),
                                 QStringLiteral("Measuring the output rate..."),
                                 QStringLiteral("Measuring the input rate...")}));

    // The final record's text is appended last to the log, after the summary lines; here it is a
    // date string.
    SetRecord(1024, 512, 100, "13.05.2024 10:00");
    Post(KR_BWT_DONE);
    QVERIFY(!FForm->Running);
    QCOMPARE(FForm->ResultClass, 1);
    QCOMPARE(FForm->ResultLabel->text(), QStringLiteral("Good connection speed."));
    QCOMPARE(FForm->StartStopButton->text(), QStringLiteral("Start Test"));
    QVERIFY(FForm->StartStopButton->isEnabled());
    const QStringList log = Log();
    // The first three log lines are the progress texts, so the summary of latency and both rates
    // starts at index 3.
    QCOMPARE(log.mid(3, 3), (QStringList{QStringLiteral("Latency: 190 msec"),
                                         QStringLiteral("In: 1024.0 kb/s"),
                                         QStringLiteral("Out: 512.0 kb/s")}));
    QCOMPARE(log.last(), QStringLiteral("13.05.2024 10:00"));

    // OK stops a running test and closes.
    FForm->StartStopButtonClick();
    // Restarting by the button and confirming it with a running message makes the test live again.
    // Closing must then stop it, so exactly one KrBwtStop is expected.
    Post(Running);
    FForm->CancelButton->click();
    QVERIFY(!FForm->isVisible());
    QCOMPARE(TOrvantaFake::Calls("KrBwtStop").size(), 1);
}

void TestNetTest::finishedTestVerdict_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("state");
    QTest::addColumn<double>("kbps"); // both ways
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<int>("resultClass");
    // mode is the engine's status mode and is checked against StatusMode before the test runs: 0
    // not connected, 1 connected, 2 logged in.
    QTest::newRow("slow line") << 2 << KR_BWT_DONE << 20.0 << "Poor connection speed." << 0;
    QTest::newRow("rates that are no number read 0")
        << 2 << KR_BWT_DONE << qQNaN() << "Poor connection speed." << 0;
    QTest::newRow("not connected, whatever the rates")
        << 0 << KR_BWT_DONE << 800.0 << "Network test failed! Unable to connect to server." << 0;
    QTest::newRow("failed before login")
        << 1 << KR_BWT_FAILED << 0.0 << "Unable to connect to server. Check Firewall/Proxy settings."
        << 0;
    // Not reported as a slow line.
    QTest::newRow("failed while logged in")
        << 2 << KR_BWT_FAILED << 0.0 << "Network test failed! Unable to connect to server." << 0;
}

void TestNetTest::finishedTestVerdict()
{
    QFETCH(int, mode);
    QFETCH(int, state);
    QFETCH(double, kbps);
    QFETCH(QString, verdict);
    QFETCH(int, resultClass);
    // Status is raised step by step, so mode 2 passes through connected before logging in.
    if (mode >= 1)
        F->PostStatus(KR_STATUS_CONNECTED);
    if (mode == 2)
        F->LogIn();
    QCOMPARE(F->Core->StatusMode(), mode);
    FForm->show();
    SetRecord(kbps, kbps, 50, "Measuring...");
    // A running message comes first so the form is inside a test when the final state arrives.
    Post(Running);
    Post(state);
    QCOMPARE(FForm->ResultLabel->text(), verdict);
    QCOMPARE(FForm->ResultClass, resultClass);
}

void TestNetTest::showingDuringARunningTestKeepsIt()
{
    // The test is started directly, with the form hidden, before any showing.
    FForm->StartStopButtonClick(); // as the wizard starts it, unseen
    SetRecord(0, 0, 10, "Connecting to the server...");
    Post(Running);
    // Showing now must not start a second test nor clear the log already written.
    FForm->show();
    QCOMPARE(TOrvantaFake::Calls("KrBwtStart").size(), 1);
    QCOMPARE(Log(), QStringList{QStringLiteral("Connecting to the server...")});
    QCOMPARE(FForm->StartStopButton->text(), QStringLiteral("Stop Test"));
}

void TestNetTest::refusedStartFreesTheButton()
{
    // A result of -1 from KrBwtStart is taken as a refused start. The form must then re-enable the
    // button, stay idle and show the connection failure verdict.
    TOrvantaFake::SetResult("KrBwtStart", -1);
    FForm->show();
    // Posted events are flushed so any handling queued by the refused start has run before the
    // checks.
    QCoreApplication::sendPostedEvents();
    QVERIFY(FForm->StartStopButton->isEnabled());
    QVERIFY(!FForm->Running);
    QCOMPARE(FForm->ResultLabel->text(),
             QStringLiteral("Network test failed! Unable to connect to server."));
}

QTEST_MAIN(TestNetTest)
#include "tst_nettest.moc"
