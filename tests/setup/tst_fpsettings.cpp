/*
 * Tests the proxy settings dialog and its port field against a fake engine that records every call
 * made to it. Before each test, init starts a core fixture and makes every message box answer OK,
 * while the texts shown are still recorded. Open seeds the fake with a SOCKS 5 proxy with
 * credentials and a connection mode, has the core read them, and shows the form off screen. It
 * then resets and reseeds the fake, so the NetworkTestSupport helpers see only the writes and
 * messages caused by the test's own steps.
 */
#include "NetworkTestSupport.h"
#include "engine/KrCoreFixture.h"
#include "setup/FPSettings.h"
#include "setup/ProxyFields.h"
#include "ui/MessageDlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

using namespace NetworkTestSupport;

// Data-driven QtTest cases; init and cleanup wrap every row of every case.
class TestFPSettings : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void showsTheEngineState_data();
    void showsTheEngineState();
    void proxyTypeOffersItsPort_data();
    void proxyTypeOffersItsPort();
    void okWrites_data();
    void okWrites();
    void cancelWritesNothingAndKeepsWhatWasApplied();
    void portInputIsCorrected_data();
    void portInputIsCorrected();

private:
    // The dialog over an engine that uses Mode and keeps a proxy with credentials.
    void Open(int Mode);

    // Created in init and released in cleanup, after the form built over its core.
    std::unique_ptr<TKrCoreFixture> F;
    std::unique_ptr<TFPSettingsForm> FForm;
};

void TestFPSettings::init()
{
    F = std::make_unique<TKrCoreFixture>();
    F->Start();
    TKrMessageDlg::ClearShownMessages();
    // Each box closes at once with mrOk, so no modal dialog blocks the test; Shown() still lists
    // its text.
    TKrMessageDlg::InstallScript([](const TShownMessage&) { return int(mrOk); });
}

void TestFPSettings::cleanup()
{
    // The form goes first, in reverse order of creation, because it was built over *F->Core.
    FForm.reset();
    TKrMessageDlg::RemoveScript();
    F.reset();
}

void TestFPSettings::Open(int Mode)
{
    TFakeProxy proxy;
    proxy.ProxyType = 2;
    proxy.Address = "proxy.example";
    proxy.Port = 3128;
    proxy.UserName = "kept";
    proxy.Password = "keptpw";
    TOrvantaFake::SetProxy(proxy);
    TOrvantaFake::SetProxyNetMode(Mode);
    // The core takes the seeded values here; the form is filled from the core, not from the fake.
    F->Core->ReadProxySettings();
    FForm = std::make_unique<TFPSettingsForm>(nullptr, *F->Core);
    FForm->setAttribute(Qt::WA_DontShowOnScreen);
    FForm->show();
    // Reset empties the call log, so the proxy and mode are seeded again for later reads by the
    // dialog.
    TOrvantaFake::Reset();
    TOrvantaFake::SetProxy(proxy);
    TOrvantaFake::SetProxyNetMode(Mode);
}

void TestFPSettings::showsTheEngineState_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("checked"); // -1: none
    QTest::newRow("direct") << 0 << int(pmDirect);
    QTest::newRow("manual") << 1 << int(pmManual);
    QTest::newRow("system options") << 2 << int(pmSystemOptions);
    QTest::newRow("HTTP tunnelling") << 3 << int(pmHttpTunnel);
    // Mode 7 matches no button, so checkedId() reports -1.
    QTest::newRow("a mode the dialog does not offer") << 7 << -1;
}

void TestFPSettings::showsTheEngineState()
{
    QFETCH(int, mode);
    QFETCH(int, checked);
    Open(mode);
    QCOMPARE(FForm->ConnectionGroup->checkedId(), checked);
    // Only a manual mode enables the proxy groups and the user field.
    const bool manual = mode == pmManual;
    QCOMPARE(FForm->TeGroupBox1->isEnabled(), manual);
    QCOMPARE(FForm->TeGroupBox2->isEnabled(), manual);
    // The seeded proxy type 2 appears as the pkSocks5 row.
    QCOMPARE(FForm->TypeBox->currentRow(), int(pkSocks5));
    QCOMPARE(FForm->AddressEdit->text(), QStringLiteral("proxy.example"));
    QCOMPARE(FForm->PortEdit->text(), QStringLiteral("3128"));
    QCOMPARE(FForm->UserEdit->text(), QStringLiteral("kept"));
    QCOMPARE(FForm->UserEdit->isEnabled(), manual);
    // Showing the engine state is not an edit, so Apply starts disabled.
    QVERIFY(!FForm->ApplyButton->isEnabled());
}

void TestFPSettings::proxyTypeOffersItsPort_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("offered");
    QTest::addColumn<bool>("credentials");
    QTest::newRow("HTTP, no port") << "" << 0 << "80" << true;
    // Port 0 counts as no port, so the SOCKS default 1080 is put in; SOCKS 4 also disables
    // credentials.
    QTest::newRow("SOCKS 4, port 0") << "0" << 1 << "1080" << false;
    QTest::newRow("SOCKS 5, no port") << "" << 2 << "1080" << true;
    // A non-empty port survives a type change unchanged.
    QTest::newRow("SOCKS 4 keeps a port") << "80" << 1 << "80" << false;
}

void TestFPSettings::proxyTypeOffersItsPort()
{
    QFETCH(QString, port);
    QFETCH(int, type);
    QFETCH(QString, offered);
    QFETCH(bool, credentials);
    Open(pmManual);
    FForm->TypeBox->setCurrentRow(type == 0 ? 1 : 0); // a choice is a change of row
    FForm->PortEdit->setText(port);
    FForm->TypeBox->setCurrentRow(type);
    QCOMPARE(FForm->PortEdit->text(), offered);
    QCOMPARE(FForm->AuBox->isEnabled(), credentials);
    QCOMPARE(FForm->UserEdit->isEnabled(), credentials);
    // A type change counts as an edit and enables Apply.
    QVERIFY(FForm->ApplyButton->isEnabled());
}

void TestFPSettings::okWrites_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("proxyType");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QVariantList>("proxy"); // empty: none written
    QTest::addColumn<QList<int>>("modes");
    // User name and password are never typed; they come from the proxy the engine kept.
    QTest::newRow("manual HTTP proxy with credentials")
        << int(pmManual) << 0 << "proxy.demo.pellory" << "8080"
        << QVariantList{0, QByteArray("proxy.demo.pellory"), 8080, QByteArray("kept"),
                        QByteArray("keptpw")}
        << QList<int>{1};
    // Not cut to 16 bits as another port.
    QTest::newRow("a port that is no port keeps the port")
        << int(pmManual) << 0 << "proxy.demo.pellory" << "70000"
        << QVariantList{0, QByteArray("proxy.demo.pellory"), 3128, QByteArray("kept"),
                        QByteArray("keptpw")}
        << QList<int>{1};
    // SOCKS 4 writes empty credentials even though the engine held some.
    QTest::newRow("SOCKS 4 takes no credentials")
        << int(pmManual) << 1 << "socks.example" << "3128"
        << QVariantList{1, QByteArray("socks.example"), 3128, QByteArray(), QByteArray()}
        << QList<int>{1};
    // Direct needs no host: only mode 0 is written, and no proxy.
    QTest::newRow("direct without a host") << int(pmDirect) << 2 << "" << "3128" << QVariantList()
                                           << QList<int>{0};
    // The proxy stays configured for a later switch to it.
    QTest::newRow("tunnelling keeps the host")
        << int(pmHttpTunnel) << 2 << "proxy.example" << "3128"
        << QVariantList{2, QByteArray("proxy.example"), 3128, QByteArray(), QByteArray()}
        << QList<int>{3};
}

void TestFPSettings::okWrites()
{
    QFETCH(int, type);
    QFETCH(int, proxyType);
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QVariantList, proxy);
    QFETCH(QList<int>, modes);
    // Starting from system options makes each row's button click a real change.
    Open(pmSystemOptions);
    FForm->ConnectionGroup->button(type)->click();
    FForm->TypeBox->setCurrentRow(proxyType);
    FForm->AddressEdit->setText(host);
    FForm->PortEdit->setText(port);
    FForm->OkButton->click();
    QVERIFY(!FForm->isVisible());
    // An empty expected proxy means no KrSetProxySet call at all.
    QCOMPARE(WrittenProxies(), proxy.isEmpty() ? QList<QVariantList>() : QList<QVariantList>{proxy});
    QCOMPARE(WrittenModes(), modes);
    QVERIFY(Shown().isEmpty());
}

void TestFPSettings::cancelWritesNothingAndKeepsWhatWasApplied()
{
    Open(pmDirect);
    // A manual configuration needs a host, by OK and by Apply alike.
    FForm->ManualConfigButton->click();
    FForm->AddressEdit->clear();
    FForm->OkButton->click();
    FForm->ApplyButton->click();
    // One refusal per button; the form stays open and nothing is written.
    QCOMPARE(Shown(), QStringList(2, QStringLiteral("Please define host name.")));
    QVERIFY(FForm->isVisible());
    QVERIFY(WrittenModes().isEmpty() && WrittenProxies().isEmpty());

    FForm->AddressEdit->setText(QStringLiteral("applied.example"));
    FForm->ApplyButton->click();
    // Once a host is present, Apply writes mode 1 and one proxy, then disables itself again.
    QCOMPARE(WrittenModes(), QList<int>{1});
    QCOMPARE(WrittenProxies().size(), 1);
    QVERIFY(!FForm->ApplyButton->isEnabled());

    // Further edits are dropped: the fields come back from the engine and nothing is written.
    FForm->HTTPButton->click();
    FForm->UserEdit->setText(QStringLiteral("typed"));
    // Escape cancels the form and hides it, with no further write.
    QTest::keyClick(FForm->UserEdit, Qt::Key_Escape);
    QVERIFY(!FForm->isVisible());
    QCOMPARE(WrittenModes(), QList<int>{1});
    QCOMPARE(WrittenProxies().size(), 1);
    // The fields are reloaded: the typed user name gives way to the engine's "kept".
    QCOMPARE(FForm->UserEdit->text(), QStringLiteral("kept"));
    // The fake still reports the seeded pmDirect, because Apply's write did not change what it
    // returns.
    QCOMPARE(FForm->ConnectionGroup->checkedId(), int(pmDirect)); // what the engine says
}

void TestFPSettings::portInputIsCorrected_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("enter"); // else the field is left
    QTest::addColumn<QString>("port");
    QTest::newRow("leading zero, Enter") << "0" << true << "1";
    QTest::newRow("empty, Enter") << "" << true << "1";
    // When focus leaves, 70000 is replaced by 1 and the range message is shown.
    QTest::newRow("above 65535, left") << "70000" << false << "1";
    // An empty field is left alone when focus leaves, and no message is shown.
    QTest::newRow("empty, left") << "" << false << "";
    QTest::newRow("valid, Enter") << "8080" << true << "8080";
}

void TestFPSettings::portInputIsCorrected()
{
    QFETCH(QString, typed);
    QFETCH(bool, enter);
    QFETCH(QString, port);
    // The edit is tested on its own, with no form or engine.
    TPortEdit edit;
    // Letters, the dash and the space are dropped, and input stops after five digits, so "a1-2
    // 345678" becomes "12345".
    QTest::keyClicks(&edit, QStringLiteral("a1-2 345678"));
    QCOMPARE(edit.text(), QStringLiteral("12345")); // digits only, five at most
    edit.setText(typed);
    if (enter) {
        QTest::keyClick(&edit, Qt::Key_Return);
    } else {
        // Focus loss is simulated by sending the event directly, because the edit is never shown.
        QFocusEvent left(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(&edit, &left);
    }
    QCOMPARE(edit.text(), port);
    // A message is expected exactly when the field's text was corrected.
    QCOMPARE(Shown(), port == typed ? QStringList()
                                    : QStringList{QStringLiteral(
                                          "Port value mast be between 1 and 65535.")});
}

QTEST_MAIN(TestFPSettings)
#include "tst_fpsettings.moc"
