/*
 * Walks the network wizard through its pages against a fake engine and a real network test form
 * registered as NetTestForm, which runs the wizard's bandwidth tests. Open seeds a saved proxy and
 * the HTTP tunnelling mode, builds and shows the wizard, then resets the fake so later checks see
 * only writes made during the test. TestEnds ends the current test by posting a final state to the
 * test form's window. The cases cover the order of automatic connection attempts, the questions
 * asked on failure or success, and the preselected connection kind. They also cover the proxy
 * pages, and how finishing or cancelling restores the settings found at the start.
 */
#include "NetworkTestSupport.h"
#include "engine/KrCoreFixture.h"
#include "setup/NetTest.h"
#include "setup/NetworkWizard.h"
#include "setup/ProxyFields.h"
#include "startup/StartupValues.h"

#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

using namespace NetworkTestSupport;

namespace {

// The settings found at the start.
TFakeProxy SavedProxy()
{
    // The fake's proxy at the start. SavedProxyWritten is the same proxy as the written-proxy list
    // records it, used to prove a restore.
    TFakeProxy proxy;
    proxy.ProxyType = 2;
    proxy.Address = "saved.example";
    proxy.Port = 1081;
    proxy.UserName = "saveduser";
    proxy.Password = "savedpw";
    return proxy;
}
const QVariantList SavedProxyWritten{2, QByteArray("saved.example"), 1081, QByteArray("saveduser"),
                                     QByteArray("savedpw")};
// The mode at the start; any restore must write it back.
constexpr int SavedMode = pmHttpTunnel;

} // namespace

class TestNetworkWizard : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void triesTheConnectionTypesInOrder_data();
    void triesTheConnectionTypesInOrder();
    void reachingTheServer_data();
    void reachingTheServer();
    void preselectedKindIsTheKindUsed_data();
    void preselectedKindIsTheKindUsed();
    void anEndingTestIsNotTakenForTheNext();
    void proxyDetailsFollowTheProxyType();
    void manualProxyIsKeptOnlyAfterAPassedTest_data();
    void manualProxyIsKeptOnlyAfterAPassedTest();
    void cancelRestoresTheSettingsFoundAtTheStart_data();
    void cancelRestoresTheSettingsFoundAtTheStart();

private:
    void Open(bool FirstRun);
    // The network test ends: 2 it reached the server, 3 it failed.
    void TestEnds(int State);
    // Fails every automatic attempt of a first run, which ends on the proxy types.
    void FailAutomaticAttempts();
    int Page() const { return FWizard->Pages->currentIndex(); }

    std::unique_ptr<TKrCoreFixture> F;
    std::unique_ptr<TNetTestForm> FNetTest;
    std::unique_ptr<TNetWizForm> FWizard;
    // Answer given to message boxes that have a Yes button; all others get OK. Tests that depend
    // on a question set it before Open.
    int FAnswer = mrYes;
};

void TestNetworkWizard::init()
{
    F = std::make_unique<TKrCoreFixture>();
    F->Start();
    FNetTest = std::make_unique<TNetTestForm>();
    FNetTest->KrCore = F->Core.get();
    // The wizard reaches the test form through this global. It is set before any wizard exists and
    // cleared in cleanup before the form is freed.
    NetTestForm = FNetTest.get();
    // Reset for each test so no value set elsewhere carries over.
    MainWindowClosing = false;
    FAnswer = mrYes;
    TKrMessageDlg::ClearShownMessages();
    TKrMessageDlg::InstallScript([this](const TShownMessage& Message) {
        return Message.Buttons & mbYes ? FAnswer : int(mrOk);
    });
}

void TestNetworkWizard::cleanup()
{
    FWizard.reset();
    NetTestForm = nullptr;
    FNetTest.reset();
    TKrMessageDlg::RemoveScript();
    F.reset();
}

void TestNetworkWizard::Open(bool FirstRun)
{
    TOrvantaFake::SetProxy(SavedProxy());
    TOrvantaFake::SetProxyNetMode(SavedMode);
    // The saved proxy and mode are set before construction and showing, so the wizard finds them
    // as the current settings.
    FWizard = std::make_unique<TNetWizForm>(nullptr, *F->Core, FirstRun);
    FWizard->setAttribute(Qt::WA_DontShowOnScreen);
    FWizard->show();
    // Showing registers the wizard in the NetWizForm global.
    QCOMPARE(NetWizForm, FWizard.get());
    // Reset drops the calls made while opening, and the mode is set again so the wizard's later
    // reads still return the saved mode.
    TOrvantaFake::Reset();
    TOrvantaFake::SetProxyNetMode(SavedMode);
}

void TestNetworkWizard::TestEnds(int State)
{
    // A test must have been started, or the posted end would answer nothing.
    QVERIFY(!TOrvantaFake::Calls("KrBwtStart").isEmpty());
    // The state travels in lParam with wParam 0, and sendPostedEvents delivers it before the
    // caller checks.
    PostMessage(FNetTest->WindowHandle(), KR_WM_BANDWIDTH_TEST, 0, State);
    QCoreApplication::sendPostedEvents();
}

void TestNetworkWizard::FailAutomaticAttempts()
{
    Open(true);
    FWizard->NextButton->click();
    // The first Next starts the first automatic attempt. On a first run, where no question is
    // asked, three failures end the automatic attempts and leave the wizard on the proxy type
    // page. The loop variable only counts.
    for (int attempt = 2; attempt <= 4; ++attempt)
        TestEnds(KR_BWT_FAILED);
    QCOMPARE(Page(), int(TNetWizForm::pgProxyType));
    // Calls from the attempts are dropped so the proxy tests see only their own.
    TOrvantaFake::Reset();
}

void TestNetworkWizard::triesTheConnectionTypesInOrder_data()
{
    QTest::addColumn<bool>("firstRun");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("bandwidth");
    QTest::addColumn<QStringList>("questions");
    // bandwidth is the value written to Sender\VideoQuality for the chosen kind: 40 for dial-up,
    // 60 for the others in these rows.
    QTest::newRow("first run, dial-up") << true << 1 << 40 << QStringList();
    // The first failure asks before going on.
    QTest::newRow("from the settings, cable")
        << false << 3 << 60
        << QStringList{QStringLiteral(
               "Your computer is either not connected to the Internet or current\n\rnetwork "
               "settings prevent connection to the server.\n\rWould you like to proceed with "
               "configuration?")};
}

void TestNetworkWizard::triesTheConnectionTypesInOrder()
{
    QFETCH(bool, firstRun);
    QFETCH(int, kind);
    QFETCH(int, bandwidth);
    QFETCH(QStringList, questions);
    Open(firstRun);
    FWizard->KindGroup->button(kind)->click();
    FWizard->NextButton->click();
    QCOMPARE(Page(), int(TNetWizForm::pgTesting));
    QVERIFY(!FWizard->NextButton->isEnabled());
    QCOMPARE(FWizard->ResLabel1->text(), QStringLiteral("Testing. Please wait..."));
    // The id of the kind's button is what is passed to KrSetNetType.
    QCOMPARE(TOrvantaFake::Calls("KrSetNetType").value(0).Args.value(0).toInt(), kind);
    QCOMPARE(TOrvantaFake::ProcessCalls("Sender\\VideoQuality", KR_OP_SET).value(0).Value(),
             QVariant(qint64(bandwidth)));

    // From the settings, the first attempt uses the current settings. Its failure raises the
    // question, which FAnswer answers Yes, and the direct attempt follows; a first run starts
    // straight with direct.
    if (!firstRun)
        TestEnds(KR_BWT_FAILED); // the question, then the direct connection
    TestEnds(KR_BWT_FAILED);
    // Each failed attempt adds a dot to the waiting text.
    QCOMPARE(FWizard->ResLabel1->text(), QStringLiteral("Testing. Please wait...."));
    TestEnds(KR_BWT_FAILED);
    QCOMPARE(FWizard->ResLabel1->text(), QStringLiteral("Testing. Please wait....."));
    TestEnds(KR_BWT_FAILED);
    // Once the system options attempt fails, no automatic type is left and the wizard moves to the
    // proxy type page with both buttons enabled.
    QCOMPARE(FWizard->ResLabel1->text(),
             QStringLiteral("Unable to establish connection! Please check your Internet connection."));

    QCOMPARE(WrittenModes(), (QList<int>{pmDirect, pmHttpTunnel, pmSystemOptions}));
    QCOMPARE(TOrvantaFake::Calls("KrBwtStart").size(), firstRun ? 3 : 4);
    QCOMPARE(Shown(), questions);
    QCOMPARE(Page(), int(TNetWizForm::pgProxyType));
    QVERIFY(FWizard->NextButton->isEnabled() && FWizard->BackButton->isEnabled());
}

void TestNetworkWizard::reachingTheServer_data()
{
    QTest::addColumn<bool>("firstRun");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QList<int>>("modes");
    QTest::newRow("first run, direct works") << true << int(mrYes) << false << QList<int>{pmDirect};
    // From the settings, the saved tunnelling mode passes and the wizard asks whether to switch to
    // the direct connection. Yes writes pmDirect and tests again, while No writes no mode.
    QTest::newRow("tunnelling works, optimized") << false << int(mrYes) << true
                                                 << QList<int>{pmDirect};
    QTest::newRow("tunnelling works, kept") << false << int(mrNo) << true << QList<int>();
}

void TestNetworkWizard::reachingTheServer()
{
    QFETCH(bool, firstRun);
    QFETCH(int, answer);
    QFETCH(bool, asked);
    QFETCH(QList<int>, modes);
    FAnswer = answer;
    Open(firstRun);
    FWizard->NextButton->click();
    TestEnds(KR_BWT_DONE);
    // Only after a Yes is a second test run; its success ends the wizard on the congratulation
    // text.
    if (asked && answer == mrYes) {
        TOrvantaFake::SetProxyNetMode(pmDirect); // what the engine uses once optimized
        TestEnds(KR_BWT_DONE);                   // the direct connection, tested again
    }
    QCOMPARE(FWizard->ResLabel1->text(),
             QStringLiteral("CONGRATULATIONS! You have passed the network configuration test!"));
    QCOMPARE(Shown().size(), asked ? 1 : 0);
    QCOMPARE(WrittenModes(), modes);
    QCOMPARE(FWizard->NextButton->text(), QStringLiteral("&Finish"));
    // After a pass, Back is disabled and Next turns into Finish, which closes with mrOk.
    QVERIFY(!FWizard->BackButton->isEnabled());

    FWizard->NextButton->click();
    QVERIFY(!FWizard->isVisible());
    QCOMPARE(FWizard->result(), int(mrOk));
    // Finishing after a pass writes no proxy back.
    QVERIFY(WrittenProxies().isEmpty()); // what works is kept
}

void TestNetworkWizard::preselectedKindIsTheKindUsed_data()
{
    QTest::addColumn<int>("engineType");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("bandwidth");
    // engineType is what the fake's KrSetNetType returns. 0 preselects the broadband kind 2, other
    // values preselect their own kind, and dial-up is the only kind in these rows written with
    // bandwidth 40.
    QTest::newRow("fresh machine: broadband") << 0 << 2 << 60;
    QTest::newRow("kept dial-up") << 1 << 1 << 40;
    QTest::newRow("kept cable") << 3 << 3 << 60;
    QTest::newRow("kept other") << 5 << 5 << 60;
}

void TestNetworkWizard::preselectedKindIsTheKindUsed()
{
    QFETCH(int, engineType);
    QFETCH(int, kind);
    QFETCH(int, bandwidth);
    TOrvantaFake::SetResult("KrSetNetType", engineType);
    Open(false);
    QCOMPARE(FWizard->KindGroup->checkedId(), kind);
    FWizard->NextButton->click();
    QCOMPARE(TOrvantaFake::Calls("KrSetNetType").value(0).Args.value(0).toInt(), kind);
    QCOMPARE(TOrvantaFake::ProcessCalls("Sender\\VideoQuality", KR_OP_SET).value(0).Value(),
             QVariant(qint64(bandwidth)));
}

void TestNetworkWizard::anEndingTestIsNotTakenForTheNext()
{
    Open(false);
    // The test form's own test is started and confirmed running before the wizard asks for a test.
    FNetTest->StartStopButtonClick(); // a test of the network test window, still running
    PostMessage(FNetTest->WindowHandle(), KR_WM_BANDWIDTH_TEST, 0, 1);
    QCoreApplication::sendPostedEvents();
    // The engine ends it a moment after it is told to stop.
    QTimer::singleShot(50, FNetTest.get(), [this] {
        PostMessage(FNetTest->WindowHandle(), KR_WM_BANDWIDTH_TEST, 0, KR_BWT_DONE);
    });
    FWizard->NextButton->click();
    QCOMPARE(TOrvantaFake::Calls("KrBwtStop").size(), 1);
    QCOMPARE(TOrvantaFake::Calls("KrBwtStart").size(), 2);
    // The DONE of the stopped test was not taken as the result of the wizard's attempt, so it is
    // still waiting.
    QCOMPARE(FWizard->ResLabel1->text(), QStringLiteral("Testing. Please wait..."));
    QVERIFY(!FWizard->NextButton->isEnabled());
}

void TestNetworkWizard::proxyDetailsFollowTheProxyType()
{
    FailAutomaticAttempts();
    // A zero port makes the details page show each type's default: 1080 for SOCKS4 and 80 for
    // HTTP.
    F->Core->FPOptions.Port = 0;
    FWizard->Socks4Button->click();
    FWizard->NextButton->click();
    QCOMPARE(Page(), int(TNetWizForm::pgProxyDetails));
    // SOCKS4 asks for no user or password, and its details page is the last one.
    QVERIFY(FWizard->UserEdit->isHidden() && FWizard->PasswordLabel->isHidden());
    QCOMPARE(FWizard->PortEdit->text(), QStringLiteral("1080"));
    QCOMPARE(FWizard->NextButton->text(), QStringLiteral("&Finish"));

    FWizard->BackButton->click();
    QCOMPARE(FWizard->NextButton->text(), QStringLiteral("&Next >>"));
    FWizard->HttpProxyButton->click();
    FWizard->NextButton->click();
    QVERIFY(!FWizard->UserEdit->isHidden());
    // The HTTP fields start from the saved proxy, but the port is the HTTP default rather than the
    // saved 1081.
    QCOMPARE(FWizard->UserEdit->text(), QStringLiteral("saveduser"));
    QCOMPARE(FWizard->PortEdit->text(), QStringLiteral("80"));
    QCOMPARE(FWizard->AddressEdit->text(), QStringLiteral("saved.example"));

    // A host is needed to test; the fields come back.
    FWizard->AddressEdit->setText(QStringLiteral(" "));
    // A host of only a space counts as blank.
    FWizard->TestButton->click();
    QCOMPARE(Shown().last(), QStringLiteral("Please define host name."));
    QCOMPARE(FWizard->AddressEdit->text(), QStringLiteral("saved.example"));
    QVERIFY(TOrvantaFake::Calls("KrBwtStart").isEmpty());
}

void TestNetworkWizard::manualProxyIsKeptOnlyAfterAPassedTest_data()
{
    QTest::addColumn<bool>("passes");
    QTest::newRow("the proxy test reaches the server") << true;
    QTest::newRow("finished without a passed test") << false;
}

void TestNetworkWizard::manualProxyIsKeptOnlyAfterAPassedTest()
{
    QFETCH(bool, passes);
    FailAutomaticAttempts();
    FWizard->NextButton->click();
    FWizard->AddressEdit->setText(QStringLiteral("proxy.demo.pellory"));
    FWizard->PortEdit->setText(QStringLiteral("8080"));
    FWizard->UserEdit->setText(QStringLiteral("demo"));
    FWizard->PasswordEdit->setText(QStringLiteral("demo"));
    const QVariantList proxy{0, QByteArray("proxy.demo.pellory"), 8080, QByteArray("demo"),
                             QByteArray("demo")};

    // A failed test goes back to the proxy types.
    FWizard->TestButton->click();
    QCOMPARE(Page(), int(TNetWizForm::pgTesting));
    // Starting the test writes the proxy and the manual mode to the engine before the test runs.
    QCOMPARE(WrittenProxies(), QList<QVariantList>{proxy});
    QCOMPARE(WrittenModes(), QList<int>{pmManual});
    TestEnds(KR_BWT_FAILED);
    QCOMPARE(FWizard->ResLabel1->text(),
             QStringLiteral("Proxy test complete. Failed to connect to server."));
    QCOMPARE(Page(), int(TNetWizForm::pgProxyType));
    // The details page keeps its values, so the same proxy can be tested again.
    FWizard->NextButton->click();
    QCOMPARE(Page(), int(TNetWizForm::pgProxyDetails));

    if (passes) {
        FWizard->TestButton->click();
        TestEnds(KR_BWT_DONE);
        QCOMPARE(FWizard->NextButton->text(), QStringLiteral("&Finish"));
    }
    // Calls are dropped so only what Finish writes is checked.
    TOrvantaFake::Reset();
    FWizard->NextButton->click();
    QVERIFY(!FWizard->isVisible());
    if (passes) {
        // After a passed test the proxy stays as written, and Finish writes nothing.
        QVERIFY(WrittenProxies().isEmpty() && WrittenModes().isEmpty());
    } else {
        // Applied, then the settings found at the start come back.
        QCOMPARE(WrittenProxies(), (QList<QVariantList>{proxy, SavedProxyWritten}));
        QCOMPARE(WrittenModes(), (QList<int>{pmManual, SavedMode}));
    }
}

void TestNetworkWizard::cancelRestoresTheSettingsFoundAtTheStart_data()
{
    QTest::addColumn<bool>("firstRun");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closes");
    // From the settings, Escape closes without a question; on a first run it asks, and only Yes
    // closes.
    QTest::newRow("from the settings") << false << int(mrNo) << true;
    QTest::newRow("first run, confirmed") << true << int(mrYes) << true;
    QTest::newRow("first run, not confirmed") << true << int(mrNo) << false;
}

void TestNetworkWizard::cancelRestoresTheSettingsFoundAtTheStart()
{
    QFETCH(bool, firstRun);
    QFETCH(int, answer);
    QFETCH(bool, closes);
    FAnswer = answer;
    Open(firstRun);
    FWizard->NextButton->click();
    // lParam 1 marks the test as running, so cancelling has a test to stop.
    PostMessage(FNetTest->WindowHandle(), KR_WM_BANDWIDTH_TEST, 0, 1); // the test runs
    QCoreApplication::sendPostedEvents();
    TOrvantaFake::Reset();

    QTest::keyClick(FWizard.get(), Qt::Key_Escape);
    QCOMPARE(Shown(), firstRun ? QStringList{QStringLiteral(
                                     "Do you really want to cancel Network wizard ?")}
                               : QStringList());
    QCOMPARE(FWizard->isVisible(), !closes);
    if (!closes) {
        // While the wizard stays open, nothing is restored.
        QVERIFY(WrittenProxies().isEmpty() && WrittenModes().isEmpty());
        return;
    }
    // Closing writes the saved proxy and mode back and stops the running test.
    QCOMPARE(WrittenProxies(), QList<QVariantList>{SavedProxyWritten});
    QCOMPARE(WrittenModes(), QList<int>{SavedMode});
    QCOMPARE(TOrvantaFake::Calls("KrBwtStop").size(), 1); // the running test ends
}

QTEST_MAIN(TestNetworkWizard)
#include "tst_networkwizard.moc"
