/*
 * Checks the network settings form against a fake engine. When shown, the form reads the engine's
 * proxy mode and its last bandwidth test record. It writes modes back as the direct-connection box
 * or the proxy dialog change them. Open sets the mode, shows the form and then resets the fake, so
 * the written modes checked afterwards come only from what each test does. An installed script
 * answers message boxes with OK, and WhenModal drives the proxy dialog when it opens.
 */
#include "ModalSupport.h"
#include "NetworkTestSupport.h"
#include "engine/KrCoreFixture.h"
#include "setup/FPSettings.h"
#include "setup/NetTest.h"
#include "setup/NetworkSettings.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

using namespace NetworkTestSupport;

class TestNetworkSettings : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void showingFollowsTheEngine_data();
    void showingFollowsTheEngine();
    void defaultSettingsApplyAtOnce();
    void followsTheProxyDialog();
    void lastTestResult_data();
    void lastTestResult();

private:
    void Open(int Mode);

    std::unique_ptr<TKrCoreFixture> F;
    std::unique_ptr<TNetworkForm> FForm;
};

void TestNetworkSettings::init()
{
    F = std::make_unique<TKrCoreFixture>();
    F->Start();
    TKrMessageDlg::ClearShownMessages();
    // Every message box returns OK, so no test blocks on a modal box. The script is removed in
    // cleanup before the fixture goes.
    TKrMessageDlg::InstallScript([](const TShownMessage&) { return int(mrOk); });
    FForm = std::make_unique<TNetworkForm>(*F->Core);
    FForm->setAttribute(Qt::WA_DontShowOnScreen);
}

void TestNetworkSettings::cleanup()
{
    FForm.reset();
    TKrMessageDlg::RemoveScript();
    F.reset();
}

// The mode must be set before show because showing reads it. Reset then drops what the showing
// recorded, and the mode is set once more so later reads from the engine still see it.
void TestNetworkSettings::Open(int Mode)
{
    TOrvantaFake::SetProxyNetMode(Mode);
    FForm->show();
    TOrvantaFake::Reset();
    TOrvantaFake::SetProxyNetMode(Mode);
}

void TestNetworkSettings::showingFollowsTheEngine_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("direct");
    QTest::newRow("direct") << int(pmDirect) << true;
    QTest::newRow("HTTP tunnelling") << int(pmHttpTunnel) << false;
    QTest::newRow("manual proxy") << int(pmManual) << false;
}

void TestNetworkSettings::showingFollowsTheEngine()
{
    QFETCH(int, mode);
    QFETCH(bool, direct);
    Open(mode);
    // The box mirrors a direct connection, and the advanced proxy button is usable only while the
    // box is off.
    QCOMPARE(FForm->TeCheckBox1->isChecked(), direct);
    QCOMPARE(FForm->Adv2Button->isEnabled(), !direct);
    QVERIFY(!FForm->ApplyButton->isEnabled()); // nothing was changed by the user
    FForm->OkButton->click();
    // OK with nothing changed writes no mode.
    QVERIFY(WrittenModes().isEmpty());

    // A second showing after the engine went back to the direct connection.
    TOrvantaFake::SetProxyNetMode(pmDirect);
    // The form reads the engine again at this showing and checks the box for the direct mode, with
    // Apply disabled once more.
    FForm->show();
    QVERIFY(FForm->TeCheckBox1->isChecked());
    QVERIFY(!FForm->ApplyButton->isEnabled());
}

void TestNetworkSettings::defaultSettingsApplyAtOnce()
{
    Open(pmHttpTunnel);
    // Checking the box writes the direct mode at once, before OK or Apply.
    FForm->TeCheckBox1->click();
    QCOMPARE(WrittenModes(), QList<int>{pmDirect});
    QVERIFY(!FForm->Adv2Button->isEnabled());
    QVERIFY(FForm->ApplyButton->isEnabled());
    // Cancel undoes nothing: the direct connection was applied by the check.
    FForm->CancelButton->click();
    QVERIFY(!FForm->isVisible());
    QCOMPARE(WrittenModes(), QList<int>{pmDirect});
}

void TestNetworkSettings::followsTheProxyDialog()
{
    Open(pmDirect);
    FForm->TeCheckBox1->click();
    QVERIFY(FForm->Adv2Button->isEnabled());
    // The lambda runs once the proxy dialog is modal. It sets the fake's mode as the engine would,
    // so the form reads manual back after the dialog closes.
    WhenModal([](QWidget* Dialog) {
        auto proxy = qobject_cast<TFPSettingsForm*>(Dialog);
        QVERIFY(proxy);
        proxy->ManualConfigButton->click();
        proxy->AddressEdit->setText(QStringLiteral("proxy.demo.pellory"));
        TOrvantaFake::SetProxyNetMode(pmManual); // as the engine takes it
        proxy->OkButton->click();
    });
    FForm->Adv2Button->click();
    // With a manual proxy the box is cleared and the advanced button stays usable.
    QVERIFY(!FForm->TeCheckBox1->isChecked());
    QVERIFY(FForm->Adv2Button->isEnabled());
    QCOMPARE(WrittenModes(), QList<int>{pmManual});

    // The direct connection chosen in the dialog checks the box, which applies it again.
    WhenModal([](QWidget* Dialog) {
        auto proxy = qobject_cast<TFPSettingsForm*>(Dialog);
        QVERIFY(proxy);
        proxy->DirectConnectionButton->click();
        TOrvantaFake::SetProxyNetMode(pmDirect);
        proxy->OkButton->click();
    });
    FForm->Adv2Button->click();
    QVERIFY(FForm->TeCheckBox1->isChecked());
    QVERIFY(!FForm->Adv2Button->isEnabled());
    // Three writes in all: manual from the first dialog, then direct from the second dialog and
    // from the box.
    QCOMPARE(WrittenModes(), (QList<int>{pmManual, pmDirect, pmDirect}));
}

void TestNetworkSettings::lastTestResult_data()
{
    QTest::addColumn<QByteArray>("date"); // empty: no test yet
    QTest::addColumn<double>("inKbps");
    QTest::addColumn<double>("outKbps");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QStringList>("labels"); // date, in, out, latency
    // icon is the form's QualityIndex: the rows expect 5 for untested, 4 for failed or poor, 2 for
    // acceptable and 0 for good.
    QTest::newRow("untested") << QByteArray() << 0.0 << 0.0 << 5 << "UNTESTED"
                              << QStringList{"Date:", "In:", "Out:", "Predicted Latency:"};
    // With a date but a zero input rate, the result counts as failed and the rate and latency
    // labels stay bare.
    QTest::newRow("failed") << QByteArray("13.05.24 10:00") << 0.0 << 80.0 << 4
                            << "Network test failed! Unable to connect to server."
                            << QStringList{"Date: 13.05.24 10:00", "In:", "Out:",
                                           "Predicted Latency:"};
    // 20.9 kbit/s is shown as 20, so these labels truncate rates to whole kb/s, unlike the
    // one-decimal text of the test form.
    QTest::newRow("poor") << QByteArray("13.05.24 10:00") << 20.9 << 20.0 << 4
                          << "Poor connection speed."
                          << QStringList{"Date: 13.05.24 10:00", "In: 20 kb/s", "Out: 20 kb/s",
                                         "Predicted Latency: 190 msec"};
    QTest::newRow("acceptable") << QByteArray("d") << 45.0 << 80.0 << 2
                                << "Acceptable connection speed."
                                << QStringList{"Date: d", "In: 45 kb/s", "Out: 80 kb/s",
                                               "Predicted Latency: 190 msec"};
    QTest::newRow("good") << QByteArray("d") << 1024.0 << 512.0 << 0 << "Good connection speed."
                          << QStringList{"Date: d", "In: 1024 kb/s", "Out: 512 kb/s",
                                         "Predicted Latency: 190 msec"};
}

void TestNetworkSettings::lastTestResult()
{
    QFETCH(QByteArray, date);
    QFETCH(double, inKbps);
    QFETCH(double, outKbps);
    QFETCH(int, icon);
    QFETCH(QString, verdict);
    QFETCH(QStringList, labels);
    TBandwidthTestResult record{};
    qstrncpy(record.Text, date.constData(), sizeof record.Text);
    record.InBytesPerSecond = float(inKbps * 1000 / 8);
    record.OutBytesPerSecond = float(outKbps * 1000 / 8);
    // Term1 of 100 gives the 190 msec latency expected in every row with rates.
    record.Term1 = 100;
    TOrvantaFake::SetBandwidthTestResult(
        QByteArray(reinterpret_cast<const char*>(&record), sizeof record));
    // The record is set before Open because the form reads it when shown.
    Open(pmDirect);
    QCOMPARE(FForm->QualityIndex(), icon);
    QCOMPARE(FForm->TeLabel7->text(), verdict);
    QCOMPARE((QStringList{FForm->TeLabel4->text(), FForm->TeLabel1->text(), FForm->TeLabel2->text(),
                          FForm->TeLabel5->text()}),
             labels);
}

QTEST_MAIN(TestNetworkSettings)
#include "tst_networksettings.moc"
