// The network windows on the real engine and its demo service, driven as a
// user drives them from the main window's network command.
#include "DemoSession.h"
#include "ModalSupport.h"
#include "TestSupport.h"
#include "mainwindow/MainScreen.h"
#include "setup/Authentication.h"
#include "setup/FPSettings.h"
#include "setup/Login.h"
#include "setup/NetTest.h"
#include "setup/NetworkSettings.h"
#include "setup/ProxyFields.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <memory>

class TestNetworkEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void networkTestAgainstTheDemoService();
    void manualProxyWithCredentials();

private:
    std::unique_ptr<TTestPlatformRoot> FRoot;
    std::unique_ptr<TNetTestForm> FNetTest;
    std::unique_ptr<TMainForm> FForm;
    std::unique_ptr<TNetworkForm> FNetwork;
};

void TestNetworkEndToEnd::init()
{
    FRoot = std::make_unique<TTestPlatformRoot>();
    PrepareDemoSession();
    // As the program entry makes them: the test window, the main window, the settings.
    FNetTest = std::make_unique<TNetTestForm>();
    NetTestForm = FNetTest.get();
    FForm = std::make_unique<TMainForm>();
    FNetwork = std::make_unique<TNetworkForm>(*FForm->KrCore);
    FForm->BindEngineWindow();
    FForm->show();
    QTRY_COMPARE(FForm->StatusMode(), 1);
}

void TestNetworkEndToEnd::cleanup()
{
    if (FForm) {
        // The options belong to the process: leave the direct connection.
        FForm->KrCore->FPOptions.ConnectionType = pmDirect;
        FForm->KrCore->WriteConnectionType();
    }
    FNetwork.reset();
    FForm.reset();
    NetTestForm = nullptr;
    FNetTest.reset();
    TKrMessageDlg::RemoveScript();
    FRoot.reset();
}

void TestNetworkEndToEnd::networkTestAgainstTheDemoService()
{
    QString verdict;
    WhenModalOf<TNetworkForm>([&](TNetworkForm* Settings) {
        QCOMPARE(Settings->TeLabel7->text(), QStringLiteral("UNTESTED"));
        WhenModalOf<TNetTestForm>([&](TNetTestForm* Test) {
            QTRY_VERIFY_WITH_TIMEOUT(!Test->ResultLabel->text().isEmpty(), 15000);
            verdict = Test->ResultLabel->text();
            QCOMPARE(Test->TeProgressBar1->value(), 100);
            Test->CancelButton->click();
        });
        Settings->NetTestButton->click();
        // The settings show what the test found.
        QCOMPARE(Settings->TeLabel7->text(), QStringLiteral("Good connection speed."));
        QCOMPARE(Settings->QualityIndex(), 0);
        QVERIFY(Settings->TeLabel1->text().endsWith(QStringLiteral(" kb/s")));
        QVERIFY(Settings->TeLabel4->text().size() > QStringLiteral("Date: ").size());
        Settings->OkButton->click();
    });
    FForm->ActionNetwork->trigger();
    QCOMPARE(verdict, QStringLiteral("Good connection speed."));
    QCOMPARE(FForm->StatusMode(), 1);
}

void TestNetworkEndToEnd::manualProxyWithCredentials()
{
    // The proxy configured with a wrong password, through the two dialogs.
    WhenModalOf<TNetworkForm>([](TNetworkForm* Settings) {
        Settings->TeCheckBox1->click();
        WhenModalOf<TFPSettingsForm>([](TFPSettingsForm* Proxy) {
            Proxy->ManualConfigButton->click();
            Proxy->TypeBox->setCurrentRow(pkHttp);
            Proxy->AddressEdit->setText(QStringLiteral("proxy.demo.pellory"));
            Proxy->PortEdit->setText(QStringLiteral("8080"));
            Proxy->AuBox->click();
            Proxy->UserEdit->setText(QStringLiteral("demo"));
            Proxy->PasswordEdit->setText(QStringLiteral("guess"));
            Proxy->OkButton->click();
        });
        Settings->Adv2Button->click();
        QVERIFY(!Settings->TeCheckBox1->isChecked());
        Settings->OkButton->click();
    });
    // The engine takes the new way: the proxy asks, and the right password lets it through.
    QString offeredUser;
    WhenModalOf<TAuthenticationForm>([&](TAuthenticationForm* Authentication) {
        offeredUser = Authentication->UserEdit->text();
        Authentication->PasswordEdit->setText(QStringLiteral("demo"));
        Authentication->TeButton1->click();
    });
    FForm->ActionNetwork->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(offeredUser, QStringLiteral("demo"), 10000);
    QTRY_COMPARE(FForm->StatusMode(), 1);
    QCOMPARE(FForm->KrCore->ReadConnectionType(), int(pmManual));

    // And the user logs in through it.
    WhenModalOf<TLoginForm>([](TLoginForm* Login) {
        QTRY_VERIFY(Login->OkButton->isEnabled());
        Login->Login->setText(QStringLiteral("alice@demo.pellory"));
        Login->Password->setText(QStringLiteral("alice"));
        Login->OkButton->click();
    });
    FForm->ActionLogin->trigger();
    QTRY_COMPARE(FForm->StatusMode(), 2);
}

QTEST_MAIN(TestNetworkEndToEnd)
#include "tst_network_e2e.moc"
