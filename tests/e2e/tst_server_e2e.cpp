#include "EngineClient.h"
#include "ServerProcess.h"
#include "TestSupport.h"
#include "platform/Download.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

const QString ServerName = QStringLiteral("Office");
const QString Alice = QStringLiteral("alice@demo.pellory");
const QString Bob = QStringLiteral("bob@demo.pellory");
const QString Online = QStringLiteral("1");
const QString Offline = QStringLiteral("0");

// Codes the client reports (TKrCore's warnings and call breaks).
constexpr int WrongPasswordWarning = 2;
constexpr int LoggedInElsewhereWarning = 5;
constexpr int NoConnectionWarning = 9;
constexpr int UnknownUserBreak = 4;
constexpr int BusyBreak = 6;
constexpr int UnavailableBreak = 9;

// The user lists of the call history.
constexpr int MissedList = 3;
constexpr int ReceivedList = 4;
constexpr int PlacedList = 5;

QString Warning(int Code)
{
    return QStringLiteral("warning %1").arg(Code);
}

QString Break(int Code)
{
    return QStringLiteral("break %1").arg(Code);
}

} // namespace

// Clients of the real engine, each with an engine instance of its own, and a
// pellory-server process on the loopback address.
class TestServerEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    // One platform root for the whole run: the pinned certificates are the process's.
    void initTestCase();
    void cleanupTestCase();

    void seeEachOtherCallChatAndFindTheHistory();
    void refused_data();
    void refused();
    void loggedInElsewhere();
    void serverKilledAndRestarted();
    void changedCertificateRefused();
    void reachedThroughTheServerFileItServes();

private:
    bool StartServer(const QString& Folder);
    void Connect(TClient& Client);
    void LogIn(TClient& Client, const QString& User, const QString& Password,
               bool AutoLogin = false);
    void Latest(TClient& Client, int Kind, const QString& User);

    std::unique_ptr<TTestPlatformRoot> FRoot;
    QTemporaryDir FData;
    std::unique_ptr<TServer> FServer;
    quint16 FPort = 0;
};

void TestServerEndToEnd::initTestCase()
{
    FRoot = std::make_unique<TTestPlatformRoot>();
    QVERIFY(FData.isValid());
    QVERIFY(StartServer(FData.path()));
}

void TestServerEndToEnd::cleanupTestCase()
{
    FServer.reset();
    FRoot.reset();
}

// A demo server on Folder, on the port of the first one (a port of the
// system's choosing for the first).
bool TestServerEndToEnd::StartServer(const QString& Folder)
{
    FServer = std::make_unique<TServer>(Folder, QStringList{QStringLiteral("--demo")}, FPort);
    if (!FServer->WaitListening()) {
        qWarning().noquote() << FServer->Log();
        return false;
    }
    FPort = FServer->Port;
    return true;
}

// Starts the client on the server and waits until the server has its link.
void TestServerEndToEnd::Connect(TClient& Client)
{
    const qsizetype links = FServer->Log().count(QStringLiteral("link up"));
    Client.Core.Initialize(ServerName, QStringLiteral("127.0.0.1"), QString::number(FPort),
                           QString());
    QCOMPARE(Client.Core.ServerList().value(Client.Core.CurrentServer()), ServerName);
    QTRY_VERIFY(FServer->Log().count(QStringLiteral("link up")) > links);
    QTRY_COMPARE(Client.Core.StatusMode(), 1);
}

void TestServerEndToEnd::LogIn(TClient& Client, const QString& User, const QString& Password,
                               bool AutoLogin)
{
    if (!Client.Core.Initialized())
        Connect(Client);
    if (QTest::currentTestFailed())
        return;
    const qsizetype logins = FServer->Log().count(QStringLiteral("login ok"));
    Client.Core.Login(User, Password, AutoLogin);
    QTRY_COMPARE(Client.Core.StatusMode(), 2);
    QVERIFY(FServer->Log().count(QStringLiteral("login ok")) > logins);
}

// The history list Kind, asked for again, starts with User.
void TestServerEndToEnd::Latest(TClient& Client, int Kind, const QString& User)
{
    Client.Lists.remove(Kind);
    Client.Core.BookRequestList(Kind);
    QTRY_VERIFY(Client.Lists.contains(Kind));
    QCOMPARE(Client.Lists.value(Kind).value(0), User);
}

void TestServerEndToEnd::seeEachOtherCallChatAndFindTheHistory()
{
    TClient alice;
    TClient bob;
    LogIn(alice, Alice, QStringLiteral("alice"));
    LogIn(bob, Bob, QStringLiteral("bob"));
    if (QTest::currentTestFailed())
        return;

    // Presence crosses the server both ways: off and on again.
    QTRY_COMPARE(bob.Presence.value(Alice), Online);
    bob.Core.Logout();
    QTRY_COMPARE(bob.Core.StatusMode(), 1);
    QTRY_COMPARE(alice.Presence.value(Bob), Offline);
    LogIn(bob, Bob, QStringLiteral("bob"));
    QTRY_COMPARE(alice.Presence.value(Bob), Online);

    bob.Core.PlaceCall(Alice, QString(), ctPrivate);
    QTRY_VERIFY(alice.Saw("incoming 1 0"));
    QCOMPARE(alice.Core.GetPeerName(), Bob);
    alice.Core.AcceptCall(false);
    QTRY_COMPARE(alice.Core.StatusMode(), 4);
    QTRY_COMPARE(bob.Core.StatusMode(), 4);
    QCOMPARE(bob.Core.PeerName(), Alice);

    bob.Core.SendChatMessage(QStringLiteral("hi alice <b>\u00e9</b>"));
    QTRY_VERIFY(alice.Saw(QStringLiteral("chat %1 hi alice <b>\u00e9</b>").arg(Bob)));
    alice.Core.SendChatMessage(QStringLiteral("hi bob"));
    QTRY_VERIFY(bob.Saw(QStringLiteral("chat %1 hi bob").arg(Alice)));
    bob.Core.SendCommand(QStringLiteral("plugin:whiteboard open"), Alice);
    QTRY_VERIFY(alice.Saw(QStringLiteral("command %1 plugin:whiteboard open").arg(Bob)));

    alice.Core.HangUp();
    QTRY_COMPARE(bob.Core.StatusMode(), 2);
    QTRY_COMPARE(alice.Core.StatusMode(), 2);
    Latest(bob, PlacedList, Alice);
    Latest(alice, ReceivedList, Bob);

    // Bob gives up before Alice answers: a missed call for her.
    alice.Log.clear();
    bob.Core.PlaceCall(Alice, QString(), ctPrivate);
    QTRY_VERIFY(alice.Saw("incoming 1 0"));
    bob.Core.HangUp();
    QTRY_VERIFY(alice.Saw("incoming 0 0"));
    QTRY_COMPARE(bob.Core.StatusMode(), 2);
    Latest(alice, MissedList, Bob);

    // Either side ends a call.
    alice.Log.clear();
    bob.Core.PlaceCall(Alice, QString(), ctPrivate);
    QTRY_VERIFY(alice.Saw("incoming 1 0"));
    alice.Core.AcceptCall(false);
    QTRY_COMPARE(bob.Core.StatusMode(), 4);
    bob.Core.HangUp();
    QTRY_COMPARE(alice.Core.StatusMode(), 2);
}

void TestServerEndToEnd::refused_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("callee");
    QTest::addColumn<QString>("shown");
    const QString password = QStringLiteral("bob");
    QTest::newRow("wrong password")
        << QStringLiteral("guess") << QString() << Warning(WrongPasswordWarning);
    QTest::newRow("busy") << password << QStringLiteral("busy@demo.pellory") << Break(BusyBreak);
    QTest::newRow("unknown user") << password << QStringLiteral("nobody@demo.pellory")
                                  << Break(UnknownUserBreak);
    QTest::newRow("offline user") << password << QStringLiteral("lenar.zakirov@demo.pellory")
                                  << Break(UnavailableBreak);
}

void TestServerEndToEnd::refused()
{
    QFETCH(QString, password);
    QFETCH(QString, callee);
    QFETCH(QString, shown);

    TClient bob;
    if (callee.isEmpty()) {
        Connect(bob);
        bob.Core.Login(Bob, password, false);
        QTRY_VERIFY(bob.Saw(shown));
        QVERIFY(!bob.Core.LoginPending());
        QCOMPARE(bob.Core.StatusMode(), 1);
        return;
    }
    LogIn(bob, Bob, password);
    if (QTest::currentTestFailed())
        return;
    bob.Core.PlaceCall(callee, QString(), ctPrivate);
    QTRY_VERIFY(bob.Saw(shown));
    QCOMPARE(bob.Core.StatusMode(), 2);
}

void TestServerEndToEnd::loggedInElsewhere()
{
    TClient first;
    TClient second;
    LogIn(first, Alice, QStringLiteral("alice"));
    LogIn(second, Alice, QStringLiteral("alice"));
    QTRY_VERIFY(first.Saw(Warning(LoggedInElsewhereWarning)));
    QVERIFY(!second.Saw(Warning(LoggedInElsewhereWarning)));
    QCOMPARE(second.Core.StatusMode(), 2);
}

void TestServerEndToEnd::serverKilledAndRestarted()
{
    TClient alice;
    TClient bob;
    LogIn(alice, Alice, QStringLiteral("alice"), true);
    LogIn(bob, Bob, QStringLiteral("bob"), true);
    if (QTest::currentTestFailed())
        return;

    FServer.reset(); // SIGKILL
    QTRY_VERIFY(alice.Core.StatusMode() < 2 && bob.Core.StatusMode() < 2);
    QVERIFY(StartServer(FData.path()));

    // The engine tries again after a second, then after longer and longer.
    constexpr int ComeBackMs = 20000;
    QTRY_COMPARE_WITH_TIMEOUT(alice.Core.StatusMode(), 2, ComeBackMs);
    QTRY_COMPARE_WITH_TIMEOUT(bob.Core.StatusMode(), 2, ComeBackMs);
    bob.Presence.clear();
    bob.Core.BookRequestList(TClient::AddressBookList);
    QTRY_COMPARE(bob.Presence.value(Alice), Online);
}

// Last: the server that answers on the port from now on is another one.
void TestServerEndToEnd::changedCertificateRefused()
{
    {
        TClient alice; // the port's certificate is pinned
        Connect(alice);
    }
    QTemporaryDir otherData;
    QVERIFY(otherData.isValid());
    FServer.reset();
    QVERIFY(StartServer(otherData.path()));

    QTest::ignoreMessage(
        QtWarningMsg,
        QRegularExpression(
            QStringLiteral("the certificate of 127\\.0\\.0\\.1:%1 changed; remove it from .*")
                .arg(FPort)));
    TClient alice;
    alice.Core.Initialize(ServerName, QStringLiteral("127.0.0.1"), QString::number(FPort),
                          QString());
    QTRY_VERIFY(alice.Saw(Warning(NoConnectionWarning)));
    QVERIFY(alice.Core.StatusMode() < 1);
    QVERIFY(!FServer->Log().contains(QStringLiteral("link up")));
}

void TestServerEndToEnd::reachedThroughTheServerFileItServes()
{
    QTemporaryDir data;
    TServer server(data.path(), {QStringLiteral("--demo"), QStringLiteral("--http"),
                                 QStringLiteral("127.0.0.1:0")});
    QVERIFY2(server.WaitListening(), qPrintable(server.Log()));
    const QString file = data.filePath(QStringLiteral("office.json"));
    const TDownload::TOutcome fetched = TDownload::ToFile(
        QUrl(QStringLiteral("http://127.0.0.1:%1/server.json").arg(server.HttpPort)), file);
    QVERIFY2(fetched.Succeeded(), qPrintable(fetched.Error));

    TClient alice;
    alice.Core.Initialize(ServerName, QString(), QString(), file);
    QTRY_VERIFY(server.Log().contains(QStringLiteral("link up")));
    QTRY_COMPARE(alice.Core.StatusMode(), 1);
    alice.Core.Login(Alice, QStringLiteral("alice"), false);
    QTRY_COMPARE(alice.Core.StatusMode(), 2);
}

QTEST_MAIN(TestServerEndToEnd)
#include "tst_server_e2e.moc"
