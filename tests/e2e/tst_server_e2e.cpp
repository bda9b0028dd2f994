/*
 * Runs real engine clients, each a TClient with its own engine, against a server process on the
 * loopback address, and checks the clients' logged events against the server's own log.
 * initTestCase starts one server whose port is kept in FPort; every later restart binds that same
 * port, so clients and their certificate pins keep pointing at it. The helpers build the usual
 * path: Connect waits for status 1, LogIn for status 2, BobCallsAlice for status 4 at both ends,
 * and StartMedia for a running sender and receiver. Because the server log accumulates across
 * tests, the checks count a log line before acting and then wait for the count to grow.
 */
#include "EngineClient.h"
#include "LossyUdpRelay.h"
#include "ServerProcess.h"
#include "TestSupport.h"
#include "platform/Download.h"

#include <QLabel>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The name given to Initialize; Connect checks that the engine reports it as its current server.
const QString ServerName = QStringLiteral("Office");
// Demo accounts. Each password used here is the part before the @, which the conference test
// derives with section.
const QString Alice = QStringLiteral("alice@demo.pellory");
const QString Bob = QStringLiteral("bob@demo.pellory");
const QString Dave = QStringLiteral("dave@demo.pellory");
const QString Erin = QStringLiteral("erin@demo.pellory"); // runs "design-review"
// Presence values are held as strings in TClient's Presence map and compared as text.
const QString Online = QStringLiteral("1");
const QString Offline = QStringLiteral("0");

// Codes the client reports (TKrCore's warnings and call breaks).
constexpr int WrongPasswordWarning = 2;
constexpr int LoggedInElsewhereWarning = 5;
// A client logs this when no link could be made, both when a proxy login is refused and when the
// server's certificate has changed.
constexpr int NoConnectionWarning = 9;
constexpr int UnknownUserBreak = 4;
constexpr int BusyBreak = 6;
constexpr int UnavailableBreak = 9;

// The user lists of the call history.
constexpr int MissedList = 3;
// Kinds passed to BookRequestList; Latest expects the newest entry to be first in the list.
constexpr int ReceivedList = 4;
constexpr int PlacedList = 5;

// A real HTTP proxy on the loopback address, asking for credentials when
// given some.
class TTinyProxy
{
public:
    // throughARealHttpProxy skips itself when nothing exists at this path.
    static inline const QString Program = QStringLiteral("/usr/bin/tinyproxy");

    // Picks a free port, writes a config into its own temporary folder and starts the proxy on it.
    // An empty User writes no BasicAuth line, so that proxy asks for no credentials. If the config
    // cannot be opened, the process is never started and WaitListening then fails at
    // waitForStarted.
    TTinyProxy(const QByteArray& User, const QByteArray& Password)
    {
        // Listening without a port lets the system choose one. The port is read, then the socket
        // is closed so the proxy can bind it.
        QTcpServer probe; // a port nobody uses now
        probe.listen(QHostAddress::LocalHost);
        Port = probe.serverPort();
        probe.close();
        QFile config(FFolder.filePath(QStringLiteral("tinyproxy.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return;
        // For port 40123 the first line is "Port 40123". The proxy listens on, and allows, only
        // the loopback address.
        config.write("Port " + QByteArray::number(Port) +
                     "\nListen 127.0.0.1\nAllow 127.0.0.1\nMaxClients 20\nLogLevel Connect\n");
        // The row with s3cret writes "BasicAuth alice s3cret".
        if (!User.isEmpty())
            config.write("BasicAuth " + User + " " + Password + "\n");
        config.close();
        // Merged channels let Log read everything the proxy prints in one stream; the test later
        // looks there for a CONNECT line.
        FProcess.setProcessChannelMode(QProcess::MergedChannels);
        FProcess.start(Program, {QStringLiteral("-d"), QStringLiteral("-c"), config.fileName()});
    }
    // Kills and waits, so the proxy is gone before its temporary folder and config are removed.
    ~TTinyProxy()
    {
        FProcess.kill();
        FProcess.waitForFinished();
    }
    // Polls until a loopback connection to Port succeeds or the process has exited. The closing
    // state check turns an early exit into false. qWaitFor gives up after its default timeout.
    bool WaitListening()
    {
        if (!FProcess.waitForStarted())
            return false;
        return QTest::qWaitFor([this] {
                   // A fresh socket is made on each poll, so a failed attempt leaves nothing
                   // behind.
                   QTcpSocket socket;
                   socket.connectToHost(QHostAddress::LocalHost, Port);
                   // A socket that met itself (its own port is the one tried) is no proxy.
                   return (socket.waitForConnected(100) && socket.localPort() != Port) ||
                          FProcess.state() == QProcess::NotRunning;
               }) &&
               FProcess.state() == QProcess::Running;
    }
    // Shown together with Log in the failure message when the proxy never listens.
    QString Error() const { return FProcess.errorString(); }
    // Reading consumes the process buffer, so each call appends the new output to FLog and returns
    // the whole output seen so far.
    QString Log()
    {
        FLog += QString::fromUtf8(FProcess.readAll());
        return FLog;
    }

    // Zero until the constructor has found a free port.
    quint16 Port = 0;

private:
    // Holds the config file for as long as the proxy runs.
    QTemporaryDir FFolder;
    QProcess FProcess;
    QString FLog;
};

// Warning(9) gives "warning 9", the text that is searched for in a client's log.
QString Warning(int Code)
{
    return QStringLiteral("warning %1").arg(Code);
}

// Break(6) gives "break 6".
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

    // Qt Test runs these slots in the order declared. changedCertificateRefused leaves a server
    // with another certificate on FPort, so the only test after it,
    // reachedThroughTheServerFileItServes, uses a server of its own.
    void seeEachOtherCallChatAndFindTheHistory();
    void callMediaCrossesTheServerUndecoded();
    void echoPeerSendsBackWhatCrossedTheServer();
    void udpCarriesMediaThroughLossAndFallsBackToTheLink();
    void conferenceMembersSeeAndHearEachOther();
    // Each _data slot supplies the rows for the slot of the same name.
    void refused_data();
    void refused();
    void loggedInElsewhere();
    void bandwidthTestMeasuresTheWayToTheServer_data();
    void bandwidthTestMeasuresTheWayToTheServer();
    void throughARealHttpProxy_data();
    void throughARealHttpProxy();
    void serverKilledAndRestarted();
    void changedCertificateRefused();
    void reachedThroughTheServerFileItServes();

private:
    bool StartServer(const QString& Folder, const QStringList& Extra = {});
    void Connect(TClient& Client);
    void LogIn(TClient& Client, const QString& User, const QString& Password,
               bool AutoLogin = false);
    void Latest(TClient& Client, int Kind, const QString& User);
    void LogInAliceAndBob(TClient& AliceClient, TClient& BobClient);
    // The tone and, with Video, the test pattern go out; the peer's come into Peer.
    void StartMedia(TClient& Client, TPanel& Own, TPanel& Peer, bool Video);
    // StartMedia at both ends of a call, and its end.
    using TEnds = TClient* const (&)[2];
    // TEnds binds an array of exactly two client pointers, matching the fixed two-step loops. Own
    // and Peer must be two-element arrays as well.
    void StartMediaAtBothEnds(TEnds Clients, TPanel (&Own)[2], TPanel (&Peer)[2], bool Video);
    // Takes no test state. It stops every end without checking for failures, so it still tears
    // down after a partial start.
    static void StopMediaAtBothEnds(TEnds Clients, TPanel (&Own)[2]);
    // Bob calls Alice and she takes it.
    void BobCallsAlice(TClient& AliceClient, TClient& BobClient);
    // How often the server's log says Line.
    qsizetype Logged(const QString& Line) const { return FServer->Log().count(Line); }

    // Created first in initTestCase and released last in cleanupTestCase, after the server.
    std::unique_ptr<TTestPlatformRoot> FRoot;
    // The server's data folder, shared by every restart. Reusing it keeps the accounts and the
    // certificate the clients have pinned; a different folder gives a different certificate.
    QTemporaryDir FData;
    std::unique_ptr<TServer> FServer;
    // Zero before the first start, which lets the system choose. Every later StartServer reuses
    // the port recorded here.
    quint16 FPort = 0;
};

void TestServerEndToEnd::initTestCase()
{
    FRoot = std::make_unique<TTestPlatformRoot>();
    // Without the folder no server can start, so the whole run stops here.
    QVERIFY(FData.isValid());
    QVERIFY(StartServer(FData.path()));
}

void TestServerEndToEnd::cleanupTestCase()
{
    // The server goes before the root, in the reverse order of initTestCase.
    FServer.reset();
    FRoot.reset();
}

// A demo server on Folder, on the port of the first one (a port of the
// system's choosing for the first).
bool TestServerEndToEnd::StartServer(const QString& Folder, const QStringList& Extra)
{
    // Callers that replace a running server reset FServer first, so the port is free when the new
    // one binds.
    FServer =
        std::make_unique<TServer>(Folder, QStringList{QStringLiteral("--demo")} + Extra, FPort);
    // The log goes to the test output, and false lets each caller's QVERIFY fail with it in view.
    if (!FServer->WaitListening()) {
        qWarning().noquote() << FServer->Log();
        return false;
    }
    // Records the port actually bound, which on the first start is the one the system chose.
    FPort = FServer->Port;
    return true;
}

// Starts the client on the server and waits until the server has its link.
void TestServerEndToEnd::Connect(TClient& Client)
{
    // The log holds every earlier test's links, so only a count above this one shows the new link.
    const qsizetype links = FServer->Log().count(QStringLiteral("link up"));
    Client.Core.Initialize(ServerName, QStringLiteral("127.0.0.1"), QString::number(FPort),
                           QString());
    // The server name passed in must be the one the engine selected.
    QCOMPARE(Client.Core.ServerList().value(Client.Core.CurrentServer()), ServerName);
    QTRY_VERIFY(FServer->Log().count(QStringLiteral("link up")) > links);
    QTRY_COMPARE(Client.Core.StatusMode(), 1);
}

void TestServerEndToEnd::LogIn(TClient& Client, const QString& User, const QString& Password,
                               bool AutoLogin)
{
    // A client that is already initialized keeps its link, for example after Logout, and only logs
    // in again.
    if (!Client.Core.Initialized())
        Connect(Client);
    // A failed check inside Connect returns only from Connect, so LogIn must test for the failure
    // itself.
    if (QTest::currentTestFailed())
        return;
    const qsizetype logins = FServer->Log().count(QStringLiteral("login ok"));
    Client.Core.Login(User, Password, AutoLogin);
    QTRY_COMPARE(Client.Core.StatusMode(), 2);
    // Checked without waiting: once the client reports status 2, the server is expected to have
    // logged the login already.
    QVERIFY(FServer->Log().count(QStringLiteral("login ok")) > logins);
}

// The history list Kind, asked for again, starts with User.
void TestServerEndToEnd::Latest(TClient& Client, int Kind, const QString& User)
{
    // Dropping the old list makes the wait below need a fresh reply, not one left from an earlier
    // request.
    Client.Lists.remove(Kind);
    Client.Core.BookRequestList(Kind);
    QTRY_VERIFY(Client.Lists.contains(Kind));
    // An empty list yields an empty string here, which fails the comparison.
    QCOMPARE(Client.Lists.value(Kind).value(0), User);
}

void TestServerEndToEnd::LogInAliceAndBob(TClient& AliceClient, TClient& BobClient)
{
    LogIn(AliceClient, Alice, QStringLiteral("alice"));
    LogIn(BobClient, Bob, QStringLiteral("bob"));
}

void TestServerEndToEnd::StartMedia(TClient& Client, TPanel& Own, TPanel& Peer, bool Video)
{
    QVERIFY(Client.UseBuiltInAudio());
    Client.Core.SetSendVideo(Video);
    Client.Core.SetSendAudio(true);
    // Sends 320 by 240 pictures; a result of 0 means the sender started.
    QCOMPARE(Client.Core.StartSender(&Own, 320, 240, 8000), 0);
    bool audio = false;
    bool video = false;
    // Reports through its two reference arguments what got connected. Only audio is required,
    // since video may be switched off.
    Client.Core.ConnectSender(audio, video);
    QVERIFY(audio);
    // A false result from ConnectReceiver counts as success here.
    QVERIFY(!Client.Core.ConnectReceiver(&Peer));
}

void TestServerEndToEnd::StartMediaAtBothEnds(TEnds Clients, TPanel (&Own)[2], TPanel (&Peer)[2],
                                              bool Video)
{
    // A failed check inside StartMedia returns only from StartMedia, so the loop stops before the
    // second end.
    for (int i = 0; i < 2 && !QTest::currentTestFailed(); ++i)
        StartMedia(*Clients[i], Own[i], Peer[i], Video);
}

void TestServerEndToEnd::StopMediaAtBothEnds(TEnds Clients, TPanel (&Own)[2])
{
    for (int i = 0; i < 2; ++i) {
        // Receiver first, then sender, then StopSender with the same panel that StartSender was
        // given.
        Clients[i]->Core.DisconnectReceiver();
        Clients[i]->Core.DisconnectSender();
        Clients[i]->Core.StopSender(&Own[i]);
    }
}

void TestServerEndToEnd::BobCallsAlice(TClient& AliceClient, TClient& BobClient)
{
    // "incoming 1 0" is what the callee logs for an offered call; a withdrawn offer shows
    // "incoming 0 0" instead.
    BobClient.Core.PlaceCall(Alice, QString(), ctPrivate);
    QTRY_VERIFY(AliceClient.Saw("incoming 1 0"));
    AliceClient.Core.AcceptCall(false);
    QTRY_COMPARE(AliceClient.Core.StatusMode(), 4);
    QTRY_COMPARE(BobClient.Core.StatusMode(), 4);
}

void TestServerEndToEnd::seeEachOtherCallChatAndFindTheHistory()
{
    TClient alice;
    TClient bob;
    LogInAliceAndBob(alice, bob);
    // The helpers cannot end this test themselves, so a failed login is checked for here.
    if (QTest::currentTestFailed())
        return;

    // Presence crosses the server both ways: off and on again.
    QTRY_COMPARE(bob.Presence.value(Alice), Online);
    // Logging out keeps the link, so the status falls to 1 and the LogIn below skips Connect.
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

    // Markup and a non-ASCII character must arrive unchanged.
    bob.Core.SendChatMessage(QStringLiteral("hi alice <b>\u00e9</b>"));
    QTRY_VERIFY(alice.Saw(QStringLiteral("chat %1 hi alice <b>\u00e9</b>").arg(Bob)));
    alice.Core.SendChatMessage(QStringLiteral("hi bob"));
    QTRY_VERIFY(bob.Saw(QStringLiteral("chat %1 hi bob").arg(Alice)));
    bob.Core.SendCommand(QStringLiteral("plugin:whiteboard open"), Alice);
    QTRY_VERIFY(alice.Saw(QStringLiteral("command %1 plugin:whiteboard open").arg(Bob)));

    alice.Core.HangUp();
    QTRY_COMPARE(bob.Core.StatusMode(), 2);
    QTRY_COMPARE(alice.Core.StatusMode(), 2);
    // Each side's history gains the call: placed for Bob, received for Alice.
    Latest(bob, PlacedList, Alice);
    Latest(alice, ReceivedList, Bob);

    // Bob gives up before Alice answers: a missed call for her.
    alice.Log.clear();
    // Alice's log was just cleared, so the waits below see only this call and not the previous
    // offer.
    bob.Core.PlaceCall(Alice, QString(), ctPrivate);
    QTRY_VERIFY(alice.Saw("incoming 1 0"));
    bob.Core.HangUp();
    // The withdrawn offer reaches Alice, and the call counts as missed for her.
    QTRY_VERIFY(alice.Saw("incoming 0 0"));
    QTRY_COMPARE(bob.Core.StatusMode(), 2);
    Latest(alice, MissedList, Bob);

    // Either side ends a call.
    alice.Log.clear();
    bob.Core.PlaceCall(Alice, QString(), ctPrivate);
    QTRY_VERIFY(alice.Saw("incoming 1 0"));
    alice.Core.AcceptCall(false);
    QTRY_COMPARE(bob.Core.StatusMode(), 4);
    // This time the caller ends it, after the callee ended the first call.
    bob.Core.HangUp();
    QTRY_COMPARE(alice.Core.StatusMode(), 2);
}

void TestServerEndToEnd::callMediaCrossesTheServerUndecoded()
{
    TClient alice;
    TClient bob;
    LogInAliceAndBob(alice, bob);
    if (QTest::currentTestFailed())
        return;
    const qsizetype keysBefore = Logged(QStringLiteral("media key given"));
    const qsizetype udpBefore = Logged(QStringLiteral("media by UDP from"));
    BobCallsAlice(alice, bob);
    // One key per member of the two-person call.
    QTRY_COMPARE(Logged(QStringLiteral("media key given")), keysBefore + 2);

    // Sound first, alone: the tone arrives at both ends.
    TPanel own[2];
    TPanel peer[2];
    TClient* const clients[] = {&alice, &bob};
    StartMediaAtBothEnds(clients, own, peer, false);
    if (QTest::currentTestFailed())
        return;
    // GetTraffic fills both counters through references. The comma expression calls it again on
    // every retry before reading received.
    int sent = 0;
    int received = 0;
    for (TClient* client : clients)
        QTRY_VERIFY((client->Core.GetTraffic(sent, received), received > 0));

    // Then the pictures: each side sees the other's test pattern.
    for (TClient* client : clients)
        client->Core.SetSendVideo(true);
    // Frames counts the pictures each peer panel has received.
    for (const TPanel& panel : peer)
        QTRY_VERIFY(panel.Frames > 0);
    // The server learnt both members' UDP addresses: media went by UDP.
    QTRY_COMPARE(Logged(QStringLiteral("media by UDP from")), udpBefore + 2);
    for (TClient* client : clients) {
        QLabel snapshot;
        // Sized to the 320 by 240 the senders produce, which the size check below requires.
        snapshot.resize(320, 240);
        client->Core.TakeSnapshot(&snapshot, false);
        const QImage picture = snapshot.pixmap().toImage();
        QCOMPARE(picture.size(), QSize(320, 240));
        // The second bar, 75 % yellow (or the white bar sweeping over it), give or take the codec.
        const QRgb pixel = picture.pixel(68, 40);
        // Yellow has high red and green with low blue, and white has high blue. Blue below 80 or
        // above 200 accepts either and rejects the values in between; for example 0xffc8c828
        // passes and 0xffc8c880 fails.
        QVERIFY2(qRed(pixel) > 150 && qGreen(pixel) > 150 &&
                     (qBlue(pixel) < 80 || qBlue(pixel) > 200),
                 qPrintable(QString::number(pixel, 16)));
    }
    StopMediaAtBothEnds(clients, own);
    alice.Core.HangUp();
    QTRY_COMPARE(bob.Core.StatusMode(), 2);
    // The server forwarded what it could not read: it never decodes.
    QVERIFY(!FServer->Log().contains(QStringLiteral("media dropped")));
}

void TestServerEndToEnd::echoPeerSendsBackWhatCrossedTheServer()
{
    TClient alice;
    LogIn(alice, Alice, QStringLiteral("alice"));
    if (QTest::currentTestFailed())
        return;
    // The echo account answers by itself, so the call reaches status 4 without anyone accepting
    // it.
    alice.Core.PlaceCall(QStringLiteral("echo@demo.pellory"), QString(), ctPrivate);
    QTRY_COMPARE(alice.Core.StatusMode(), 4);
    TPanel own;
    TPanel peer;
    StartMedia(alice, own, peer, true);
    QTRY_VERIFY(peer.Frames > 0);
    int sent = 0;
    int received = 0;
    QTRY_VERIFY((alice.Core.GetTraffic(sent, received), received > 0));
    // Each step here undoes one step of StartMedia, in reverse order.
    alice.Core.DisconnectReceiver();
    alice.Core.DisconnectSender();
    alice.Core.StopSender(&own);
    alice.Core.HangUp();
    QTRY_COMPARE(alice.Core.StatusMode(), 2);
}

void TestServerEndToEnd::udpCarriesMediaThroughLossAndFallsBackToTheLink()
{
    // The server behind a port forward: the relay is the way to its media port.
    TLossyUdpRelay relay;
    // The relay forwards to the current port, which the restarted server binds again.
    relay.ServerPort = FPort;
    // Stopped first so the port is free for the server started below.
    FServer.reset();
    // Runs at every exit, including the early returns, and brings back a server without the relay
    // argument for the tests that follow.
    const auto plainAgain = qScopeGuard([this] {
        FServer.reset();
        QVERIFY(StartServer(FData.path()));
    });
    // The server gives the relay's port to clients as its media port, so their UDP media passes
    // through the relay.
    QVERIFY(StartServer(FData.path(),
                        {QStringLiteral("--media-public-port"), QString::number(relay.Port)}));
    TClient alice;
    TClient bob;
    LogInAliceAndBob(alice, bob);
    if (QTest::currentTestFailed())
        return;
    // Loss and delay are set before the call starts, so UDP is lossy from the first packet.
    relay.LossPercent = 10;
    relay.MaxDelayMs = 40;
    const QString byUdp = QStringLiteral("media by UDP from 127.0.0.1:");
    const QString onTheLink = QStringLiteral("media on the link: nothing came by UDP");
    qsizetype udpBefore = Logged(byUdp);
    BobCallsAlice(alice, bob);
    TPanel own[2];
    TPanel peer[2];
    TClient* const clients[] = {&alice, &bob};
    StartMediaAtBothEnds(clients, own, peer, true);
    if (QTest::currentTestFailed())
        return;
    // Pictures and sound go on arriving at both ends, whatever carries them.
    constexpr int MorePictures = 10;
    constexpr int WhileMs = 60000;
    // For each end it takes the current picture count and bytes received, then waits for ten more
    // pictures and more bytes. This proves media is flowing in the current phase, not only
    // earlier. It is called once per phase: lossy UDP, blocked UDP, and clear UDP.
    const auto mediaKeepsComing = [&] {
        for (int i = 0; i < 2; ++i) {
            const int frames = peer[i].Frames;
            int sent = 0;
            int received = 0;
            clients[i]->Core.GetTraffic(sent, received);
            const int heard = received;
            QTRY_VERIFY_WITH_TIMEOUT(peer[i].Frames >= frames + MorePictures, WhileMs);
            QTRY_VERIFY_WITH_TIMEOUT(
                (clients[i]->Core.GetTraffic(sent, received), received > heard), WhileMs);
        }
    };

    // Lossy and late, UDP carries the call.
    QTRY_VERIFY_WITH_TIMEOUT(Logged(byUdp) >= udpBefore + 2, WhileMs);
    mediaKeepsComing();
    if (QTest::currentTestFailed())
        return;

    // UDP blocked: both ends and the server go back to the link.
    const qsizetype fallbacksBefore = Logged(onTheLink);
    relay.Blocked = true;
    // Plus two: the server logs one fallback per member.
    QTRY_VERIFY_WITH_TIMEOUT(Logged(onTheLink) >= fallbacksBefore + 2, WhileMs);
    mediaKeepsComing();
    if (QTest::currentTestFailed())
        return;

    // Let through again, UDP carries the media once more.
    udpBefore = Logged(byUdp);
    // Loss is removed before unblocking, so the return to UDP is not held back by dropped packets.
    relay.LossPercent = 0;
    relay.Blocked = false;
    QTRY_VERIFY_WITH_TIMEOUT(Logged(byUdp) >= udpBefore + 2, WhileMs);
    // A higher count after the checks shows that this phase's media really crossed the relay and
    // not only the link.
    const int passed = relay.Passed;
    mediaKeepsComing();
    QVERIFY(relay.Passed > passed);

    StopMediaAtBothEnds(clients, own);
    alice.Core.HangUp();
    QTRY_COMPARE(bob.Core.StatusMode(), 2);
}

void TestServerEndToEnd::conferenceMembersSeeAndHearEachOther()
{
    TClient clients[3];
    const QString users[] = {Alice, Bob, Dave};
    for (int i = 0; i < 3; ++i) {
        LogIn(clients[i], users[i], users[i].section('@', 0, 0));
        if (QTest::currentTestFailed())
            return;
    }
    // Dave finds Erin's conference once she is in his book.
    clients[2].Core.BookAddContact(Erin);
    // Either of the two results the book reports is accepted before the calls are placed.
    QTRY_VERIFY(clients[2].Saw(QStringLiteral("book 0")) ||
                clients[2].Saw(QStringLiteral("book 3")));

    const qsizetype keysBefore = FServer->Log().count(QStringLiteral("media key given"));
    // The receivers each engine tells of, with their flags as last told.
    QHash<QString, quint32> receivers[3];
    TPanel own[3];
    TPanel peer[3];
    for (int i = 0; i < 3; ++i) {
        // Each callback captures its index by value, since the loop variable changes, and writes
        // only to that client's map.
        clients[i].Core.OnReceiverChange = [&receivers, i](TKrCore*, const QString& Name,
                                                           quint32 Flags) {
            receivers[i][Name] = Flags;
        };
        clients[i].Core.OnReceiverRemove = [&receivers, i](TKrCore*, const QString& Name) {
            receivers[i].remove(Name);
        };
        // Calling the conference by name reaches its owner, Erin, who becomes the peer.
        clients[i].Core.PlaceCall(QStringLiteral("design-review"), QString(), ctHotQuery);
        QTRY_COMPARE(clients[i].Core.StatusMode(), 4);
        QCOMPARE(clients[i].Core.PeerName(), Erin);
        StartMedia(clients[i], own[i], peer[i], true);
        if (QTest::currentTestFailed())
            return;
    }

    // Each member sees and hears the two others, each as a receiver of its
    // own, and the owner's receiver shows one of them.
    constexpr quint32 SeenAndHeard = KR_RECEIVER_VIDEO | KR_RECEIVER_AUDIO;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            if (j != i)
                QTRY_COMPARE(receivers[i].value(users[j] + '>'), SeenAndHeard);
        // Exactly two: a member has no receiver for itself.
        QCOMPARE(receivers[i].size(), 2);
        QTRY_VERIFY(peer[i].Frames > 0);
    }

    // Bob leaves; the others stay, without his receiver.
    const auto stop = [&](int i) {
        // The same teardown as StopMediaAtBothEnds plus the hang-up, for one member at a time.
        clients[i].Core.DisconnectReceiver();
        clients[i].Core.DisconnectSender();
        clients[i].Core.StopSender(&own[i]);
        clients[i].Core.HangUp();
        QTRY_COMPARE(clients[i].Core.StatusMode(), 2);
    };
    stop(1);
    for (const int i : {0, 2}) {
        // Bob's receiver has to disappear while the other two stay in the call.
        QTRY_VERIFY(!receivers[i].contains(Bob + '>'));
        QCOMPARE(clients[i].Core.StatusMode(), 4);
    }
    stop(0);
    stop(2);
    // A new key for everyone in it at each join and leave: 1 + 2 + 3, then 2 and 1.
    QTRY_COMPARE(FServer->Log().count(QStringLiteral("media key given")), keysBefore + 9);
}

void TestServerEndToEnd::refused_data()
{
    // An empty callee marks the row that tests login instead of a call.
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("callee");
    QTest::addColumn<QString>("shown");
    // Bob's correct password, so every call row gets past login.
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
    // Connect and Login are used directly here, because LogIn would insist on status 2.
    if (callee.isEmpty()) {
        Connect(bob);
        bob.Core.Login(Bob, password, false);
        QTRY_VERIFY(bob.Saw(shown));
        // The client has given up on the login and is left linked but logged out.
        QVERIFY(!bob.Core.LoginPending());
        QCOMPARE(bob.Core.StatusMode(), 1);
        return;
    }
    LogIn(bob, Bob, password);
    if (QTest::currentTestFailed())
        return;
    bob.Core.PlaceCall(callee, QString(), ctPrivate);
    QTRY_VERIFY(bob.Saw(shown));
    // A refused call leaves the caller logged in.
    QCOMPARE(bob.Core.StatusMode(), 2);
}

void TestServerEndToEnd::loggedInElsewhere()
{
    TClient first;
    TClient second;
    LogIn(first, Alice, QStringLiteral("alice"));
    LogIn(second, Alice, QStringLiteral("alice"));
    // The later login wins. Only the first client is told, and the second stays logged in.
    QTRY_VERIFY(first.Saw(Warning(LoggedInElsewhereWarning)));
    QVERIFY(!second.Saw(Warning(LoggedInElsewhereWarning)));
    QCOMPARE(second.Core.StatusMode(), 2);
}

void TestServerEndToEnd::bandwidthTestMeasuresTheWayToTheServer_data()
{
    QTest::addColumn<bool>("serverRuns");
    QTest::newRow("a server that runs") << true;
    QTest::newRow("nobody on the port") << false;
}

void TestServerEndToEnd::bandwidthTestMeasuresTheWayToTheServer()
{
    QFETCH(bool, serverRuns);
    TClient alice;
    // By default the port of the running server.
    quint16 port = FPort;
    if (!serverRuns) {
        // Listening reserves a port; the server closes at the end of this block, leaving a port
        // nobody listens on.
        QTcpServer unused;
        QVERIFY(unused.listen(QHostAddress::LocalHost));
        port = unused.serverPort();
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("the link to .* failed: .*")));
    }
    alice.Core.Initialize(ServerName, QStringLiteral("127.0.0.1"), QString::number(port),
                          QString());

    QList<intptr_t> states;
    // Collects the state carried in LParam of each bandwidth-test message sent to this target.
    TMessageTarget window([&](TMessage& Message) {
        if (Message.Msg == KR_WM_BANDWIDTH_TEST)
            states << Message.LParam;
    });
    const qsizetype links = FServer->Log().count(QStringLiteral("link up"));
    QVERIFY(alice.Core.StartBandwidthTest(window.Handle()));
    constexpr int TestMs = 30000;
    // Whichever end state comes first stops the wait; the last state is checked below.
    QTRY_VERIFY_WITH_TIMEOUT(states.contains(KR_BWT_DONE) || states.contains(KR_BWT_FAILED),
                             TestMs);
    // Zeroed, so a failed test reads its rates as zero.
    TBandwidthTestResult result{};
    alice.Core.GetBandwidthTestResult(result, 0);
    if (!serverRuns) {
        QCOMPARE(states.last(), intptr_t(KR_BWT_FAILED));
        QCOMPARE(result.OutBytesPerSecond, 0.0f);
        return;
    }
    QCOMPARE(states.last(), intptr_t(KR_BWT_DONE));
    // A link of its own, whatever the client's own link does.
    QVERIFY(FServer->Log().count(QStringLiteral("link up")) > links);
    // Filler really crossed both ways; loopback carries far more than a modem.
    constexpr float ModemBytesPerSecond = 7000;
    // A floor any real transfer over loopback clears easily.
    QVERIFY2(result.OutBytesPerSecond > ModemBytesPerSecond,
             qPrintable(QString::number(result.OutBytesPerSecond)));
    QVERIFY2(result.InBytesPerSecond > ModemBytesPerSecond,
             qPrintable(QString::number(result.InBytesPerSecond)));
    QVERIFY(result.Term1 >= 0 && result.Term1 < 1000);
    QVERIFY(result.Term2 >= 0);
}

void TestServerEndToEnd::throughARealHttpProxy_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("proxyPassword"); // empty: the proxy asks for none
    // What the client's settings hold; it differs from the proxy's password in the rows that
    // expect a dialog.
    QTest::addColumn<QByteArray>("keptPassword");
    QTest::addColumn<QByteArray>("typedPassword"); // empty: no dialog expected
    QTest::addColumn<bool>("reaches");

    constexpr int Manual = 1;
    constexpr int Tunnelling = 3;
    QTest::newRow("an open proxy")
        << Manual << QByteArray() << QByteArray() << QByteArray() << true;
    QTest::newRow("tunnelling through it")
        << Tunnelling << QByteArray() << QByteArray() << QByteArray() << true;
    // A correct kept password means no dialog. A wrong one brings the dialog once, and a correct
    // typed password then gets through. In the last row a wrong typed password fails as well.
    QTest::newRow("credentials kept in the settings")
        << Manual << QByteArray("s3cret") << QByteArray("s3cret") << QByteArray() << true;
    QTest::newRow("credentials typed into the dialog")
        << Manual << QByteArray("s3cret") << QByteArray("guess") << QByteArray("s3cret") << true;
    QTest::newRow("credentials refused again")
        << Manual << QByteArray("s3cret") << QByteArray("guess") << QByteArray("wrong") << false;
}

void TestServerEndToEnd::throughARealHttpProxy()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, proxyPassword);
    QFETCH(QByteArray, keptPassword);
    QFETCH(QByteArray, typedPassword);
    QFETCH(bool, reaches);
    if (!QFile::exists(TTinyProxy::Program))
        QSKIP("tinyproxy is not installed (scripts/setup.sh installs it)");

    const QByteArray user = "alice";
    // The user is set only when there is a password, so an open proxy gets no BasicAuth.
    TTinyProxy proxy(proxyPassword.isEmpty() ? QByteArray() : user, proxyPassword);
    QVERIFY2(proxy.WaitListening(), qPrintable(proxy.Log() + proxy.Error()));
    const TWay way(mode, "127.0.0.1", user, keptPassword, proxy.Port);

    // The proxy credentials dialog, as the client shows it.
    int dialogs = 0;
    TClient alice;
    qsizetype logAtDialog = -1;
    // Counts dialogs, notes the log position so the failure check looks only at later lines,
    // copies the typed password into the buffer LParam points to, and ends the dialog with Ok.
    TMessageTarget dialog([&](TMessage& Message) {
        if (Message.Msg != KR_WM_PROXY_AUTH)
            return;
        ++dialogs;
        logAtDialog = alice.Log.size();
        // qstrncpy stops at KR_PROXY_TEXT_SIZE and always terminates the copy.
        qstrncpy(reinterpret_cast<char*>(Message.LParam), typedPassword.constData(),
                 KR_PROXY_TEXT_SIZE);
        constexpr int32_t Ok = 2;
        KrProxyDialogEnd(Ok);
    });
    KrSetProxyDialog(dialog.Handle());
    // Removes the handler at every exit, so later tests have no proxy dialog.
    const auto noDialog = qScopeGuard([] { KrSetProxyDialog(0); });

    if (!reaches)
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("the link to .* failed: .*")));
    if (reaches) {
        LogIn(alice, Alice, QStringLiteral("alice"));
        // The proxy's log shows a CONNECT to the server's port, so the link went through the
        // proxy.
        QVERIFY(proxy.Log().contains(QStringLiteral("CONNECT 127.0.0.1:%1").arg(FPort)));
    } else {
        alice.Core.Initialize(ServerName, QStringLiteral("127.0.0.1"), QString::number(FPort),
                              QString());
        QTRY_COMPARE(dialogs, 1);
        // The connection with the typed credentials fails too.
        QTRY_VERIFY(alice.Log.mid(logAtDialog).contains(Warning(NoConnectionWarning)));
        // Below 1: no link at all.
        QVERIFY(alice.Core.StatusMode() < 1);
    }
    QCOMPARE(dialogs, typedPassword.isEmpty() ? 0 : 1); // asked once, never again
}

void TestServerEndToEnd::serverKilledAndRestarted()
{
    TClient alice;
    TClient bob;
    // AutoLogin true lets the engine log in again on its own after it reconnects.
    LogIn(alice, Alice, QStringLiteral("alice"), true);
    LogIn(bob, Bob, QStringLiteral("bob"), true);
    if (QTest::currentTestFailed())
        return;

    FServer.reset(); // SIGKILL
    // Both clients must notice the loss before the restart, or the reconnect would prove nothing.
    QTRY_VERIFY(alice.Core.StatusMode() < 2 && bob.Core.StatusMode() < 2);
    // Same folder and port, so the certificate still matches the pins.
    QVERIFY(StartServer(FData.path()));

    // The engine tries again after a second, then after longer and longer.
    constexpr int ComeBackMs = 20000;
    QTRY_COMPARE_WITH_TIMEOUT(alice.Core.StatusMode(), 2, ComeBackMs);
    QTRY_COMPARE_WITH_TIMEOUT(bob.Core.StatusMode(), 2, ComeBackMs);
    // Cleared, so the wait needs presence from the fresh list.
    bob.Presence.clear();
    bob.Core.BookRequestList(TClient::AddressBookList);
    QTRY_COMPARE(bob.Presence.value(Alice), Online);
}

// Last: the server that answers on the port from now on is another one.
void TestServerEndToEnd::changedCertificateRefused()
{
    {
        TClient alice; // the port's certificate is pinned
        // The client's scope ends at the brace; it only has to connect once so the certificate
        // gets pinned.
        Connect(alice);
    }
    QTemporaryDir otherData;
    QVERIFY(otherData.isValid());
    FServer.reset();
    // A fresh data folder gives a different certificate on the same port.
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
    // The new server's log has no link, so the client never completed a link to it.
    QVERIFY(!FServer->Log().contains(QStringLiteral("link up")));
    // The client can tell the user why, and which file holds the pin.
    QCOMPARE(alice.Core.OfflineReason(), orCertificateChanged);
    const QString pins = alice.Core.KnownServersFile();
    // The pin file must lie inside the test's platform root and exist.
    QVERIFY2(pins.startsWith(FRoot->Path()) && QFile::exists(pins), qPrintable(pins));
}

void TestServerEndToEnd::reachedThroughTheServerFileItServes()
{
    QTemporaryDir data;
    // A server of its own with HTTP on a system-chosen port; FServer and FPort are left untouched.
    TServer server(data.path(), {QStringLiteral("--demo"), QStringLiteral("--http"),
                                 QStringLiteral("127.0.0.1:0")});
    QVERIFY2(server.WaitListening(), qPrintable(server.Log()));
    const QString file = data.filePath(QStringLiteral("office.json"));
    const TDownload::TOutcome fetched = TDownload::ToFile(
        QUrl(QStringLiteral("http://127.0.0.1:%1/server.json").arg(server.HttpPort)), file);
    QVERIFY2(fetched.Succeeded(), qPrintable(fetched.Error));

    TClient alice;
    // No address or port, only the downloaded file, so the link can come from nothing but that
    // file.
    alice.Core.Initialize(ServerName, QString(), QString(), file);
    QTRY_VERIFY(server.Log().contains(QStringLiteral("link up")));
    QTRY_COMPARE(alice.Core.StatusMode(), 1);
    alice.Core.Login(Alice, QStringLiteral("alice"), false);
    QTRY_COMPARE(alice.Core.StatusMode(), 2);
}

QTEST_MAIN(TestServerEndToEnd)
#include "tst_server_e2e.moc"
