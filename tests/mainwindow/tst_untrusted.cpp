// What the windows do with addresses that come from the service: they open
// only as web pages.
#include "MainFormFixture.h"
#include "OrvantaFake.h"
#include "TestSupport.h"
#include "mainwindow/MainScreen.h"
#include "platform/Shell.h"

#include <QRegularExpression>
#include <QTest>
#include <memory>

class TestUntrusted : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void serverAddressesOpenOnlyAsWebPages_data();
    void serverAddressesOpenOnlyAsWebPages();

private:
    std::unique_ptr<TTestPlatformRoot> FRoot;
    std::unique_ptr<TMainForm> FForm;
    QStringList FOpened;
};

void TestUntrusted::init()
{
    FRoot = std::make_unique<TTestPlatformRoot>();
    TOrvantaFake::Reset();
    MainFormFixture::PrepareEngine();
    FOpened.clear();
    TShell::InstallRecorder([this](const QString& Target, bool) { FOpened << Target; });
    FForm = std::make_unique<TMainForm>();
    FForm->setAttribute(Qt::WA_DontShowOnScreen);
    FForm->show();
}

void TestUntrusted::cleanup()
{
    FForm.reset();
    TShell::RemoveRecorder();
    TKrMessageDlg::RemoveScript();
    TOrvantaFake::Reset();
    FRoot.reset();
}

// One window path end to end: the online help takes the service's address.
void TestUntrusted::serverAddressesOpenOnlyAsWebPages_data()
{
    QTest::addColumn<QByteArray>("helpUrl");
    QTest::addColumn<QStringList>("opened");
    QTest::newRow("web page") << QByteArray("https://help.example/tavrilo?lang=en")
                              << QStringList{"https://help.example/tavrilo?lang=en"};
    QTest::newRow("local file") << QByteArray("file:///etc/passwd") << QStringList();
    QTest::newRow("no scheme") << QByteArray("../../bin/setup.sh") << QStringList();
}

void TestUntrusted::serverAddressesOpenOnlyAsWebPages()
{
    QFETCH(QByteArray, helpUrl);
    QFETCH(QStringList, opened);
    TOrvantaFake::SetProperty("help_url", helpUrl);
    MainFormFixture::LogIn(*FForm);
    if (opened.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Refused to open")));
    FForm->OnlineItem->trigger();
    QCOMPARE(FOpened, opened);
}

QTEST_MAIN(TestUntrusted)
#include "tst_untrusted.moc"
