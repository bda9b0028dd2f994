/*
 * Drives the engine end to end through TClient against the demo service: logging in, contact
 * lists, placed and incoming calls, chat, echo, video and sound traffic, proxy credentials,
 * bandwidth tests and changes of connection way. Each case gets a fresh TTestPlatformRoot and
 * reset demo timings in init(). The cases mostly watch Core.StatusMode() and the lines the client
 * logs, such as "mode N", "warning N" and "list N", polling them with the QTRY macros. LogIn and
 * BobCallsAlice are shared steps that several cases build on.
 */
#include "EngineClient.h"
#include "TestSupport.h"
#include "engine/KrClient.h"
#include "orvanta_demo.h"
#include "platform/Messages.h"

#include <QFileInfo>
#include <QLabel>
#include <QTest>
#include <QUrl>

namespace {

// Traffic both ways at about the tone's 16000 bytes a second: sound, no pictures.
bool SoundOnly(TClient& Client, int& Sent, int& Received)
{
    // GetTraffic fills both rates. Each must lie within 8000..24000, so a 16000 tone passes with
    // 8000 to spare either way, while video on top of it fails.
    Client.Core.GetTraffic(Sent, Received);
    const auto sound = [](int Rate) { return Rate >= 8000 && Rate <= 24000; };
    return sound(Sent) && sound(Received);
}

} // namespace

class TestDemoEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        FRoot = std::make_unique<TTestPlatformRoot>();
        // SetTimings is static, so without this reset the 1500 set by
        // incomingCallsAcceptedAndMissed would carry into later cases.
        TOrvantaDemo::SetTimings(100, 60000, 60000, 60000);
    }
    void cleanup() { FRoot.reset(); }

    void logInSeeFriendsCallChatHangUp();
    void refusedLoginAndBusyCall();
    void incomingCallsAcceptedAndMissed();
    void searchTheDirectory();
    void echoedVideoComesBack();
    void remoteEchoTestBetweenClients();
    void proxyAsksForCredentials_data();
    void proxyAsksForCredentials();
    void bandwidthTestTakesTheConfiguredWay_data();
    void bandwidthTestTakesTheConfiguredWay();
    void changedWayReconnectsALinkNotLoggedIn();

private:
    void LogIn(TClient& Client, const QString& User, const QString& Password);
    void BobCallsAlice(TClient& Alice, TClient& Bob);
    std::unique_ptr<TTestPlatformRoot> FRoot;
};

// Login is only attempted once StatusMode has reached 1 after Initialize. A failed check returns
// from this helper alone, so callers that must stop check currentTestFailed themselves.
void TestDemoEndToEnd::LogIn(TClient& Client, const QString& User, const QString& Password)
{
    Client.Core.Initialize(QString(), QString(), QString(), QString());
    QCOMPARE(Client.Core.ServerList(), QStringList{"Demo"});
    QCOMPARE(Client.Core.DefaultServer(), 0);
    QTRY_COMPARE(Client.Core.StatusMode(), 1);
    Client.Core.Login(User, Password, false);
    QVERIFY(Client.Core.LoginPending());
    QTRY_COMPARE(Client.Core.StatusMode(), 2);
}

// Both log in; Bob calls, Alice accepts, and both are in the conference.
void TestDemoEndToEnd::BobCallsAlice(TClient& Alice, TClient& Bob)
{
    LogIn(Alice, QStringLiteral("alice@demo.pellory"), QStringLiteral("alice"));
    LogIn(Bob, QStringLiteral("bob@demo.pellory"), QStringLiteral("bob"));
    Bob.Core.PlaceCall(QStringLiteral("alice@demo.pellory"), QString(), ctPrivate);
    // AcceptCall is only made once the incoming call has been logged.
    QTRY_VERIFY(Alice.Saw("incoming 1 0"));
    Alice.Core.AcceptCall(false);
    QTRY_COMPARE(Alice.Core.StatusMode(), 4);
    QTRY_COMPARE(Bob.Core.StatusMode(), 4);
}

void TestDemoEndToEnd::logInSeeFriendsCallChatHangUp()
{
    TClient alice;
    LogIn(alice, QStringLiteral("alice@demo.pellory"), QStringLiteral("alice"));
    QCOMPARE(alice.Core.MyName(), QStringLiteral("alice@demo.pellory"));
    QCOMPARE(alice.Core.MyDisplayName(), QStringLiteral("Alice Fenwright"));
    QVERIFY(alice.Saw("warning 7")); // the server properties came
    QVERIFY(alice.Core.GetServerProperty(QStringLiteral("site_url")).startsWith("https://"));
    // The offer the build made beside the program: Get More works without a server.
    const QString skins = alice.Core.GetServerProperty(QStringLiteral("skin_url"));
    QVERIFY2(QUrl(skins).isLocalFile(), qPrintable(skins));
    QVERIFY2(QFileInfo::exists(QUrl(skins + QStringLiteral("skins1.txt")).toLocalFile()),
             qPrintable(skins));

    alice.Core.BookRequestList(1);
    QTRY_VERIFY(alice.Saw("list 1"));
    QCOMPARE(alice.User(1, QStringLiteral("echo@demo.pellory")).value(3), QStringLiteral("1"));
    QCOMPARE(alice.User(1, QStringLiteral("erin@demo.pellory")).mid(2, 2),
             (QStringList{"design-review", "5"}));

    TUserInfoRecord info;
    // Only the success of ReadUserInfo is checked, not what the record holds.
    QVERIFY(alice.Core.ReadUserInfo(QStringLiteral("bob@demo.pellory"), info));

    alice.Log.clear();
    alice.Core.PlaceCall(QStringLiteral("echo@demo.pellory"), QString(), ctPrivate);
    // Read right after PlaceCall with no wait, so PlaceCall must already have set 3 when it
    // returns; 4 comes later.
    QCOMPARE(alice.Core.StatusMode(), 3);
    QTRY_COMPARE(alice.Core.StatusMode(), 4);
    // The log was cleared before the call, so the first two mode lines belong to this call, in
    // this order.
    QCOMPARE(alice.Log.filter("mode ").mid(0, 2), (QStringList{"mode 5", "mode 7"}));
    QCOMPARE(alice.Core.PeerName(), QStringLiteral("echo@demo.pellory"));

    alice.Core.SendChatMessage(QStringLiteral("Hall\u00f6chen"));
    QTRY_VERIFY(alice.Saw(QStringLiteral("chat echo@demo.pellory Hall\u00f6chen")));
    alice.Core.RequestEcho(false);
    // RequestEcho must set EchoState to 2 before it returns; the QTRY then waits for it to fall to
    // 0.
    QCOMPARE(alice.Core.EchoState(), 2);
    QTRY_COMPARE(alice.Core.EchoState(), 0);

    alice.Core.HangUp();
    QTRY_COMPARE(alice.Core.StatusMode(), 2);
    QVERIFY(alice.Saw("mode 8") && alice.Saw("mode 9"));

    alice.Core.BookRequestList(5);
    QTRY_VERIFY(alice.Saw("list 5"));
    // List 5 is expected to start with the echo account, the only peer called in this case.
    QCOMPARE(alice.Lists.value(5).value(0), QStringLiteral("echo@demo.pellory"));

    alice.Core.Logout();
    QTRY_COMPARE(alice.Core.StatusMode(), 1);
}

void TestDemoEndToEnd::refusedLoginAndBusyCall()
{
    TClient alice;
    alice.Core.Initialize(QString(), QString(), QString(), QString());
    QTRY_COMPARE(alice.Core.StatusMode(), 1);
    alice.Core.Login(QStringLiteral("alice@demo.pellory"), QStringLiteral("wrong"), false);
    QTRY_VERIFY(alice.Saw("warning 2"));
    // After a refused password nothing is pending and the status stays 1, so the same client logs
    // in again without a new Initialize.
    QVERIFY(!alice.Core.LoginPending());
    QCOMPARE(alice.Core.StatusMode(), 1);

    alice.Core.Login(QStringLiteral("alice@demo.pellory"), QStringLiteral("alice"), false);
    QTRY_COMPARE(alice.Core.StatusMode(), 2);
    alice.Core.PlaceCall(QStringLiteral("busy@demo.pellory"), QString(), ctPrivate);
    QTRY_VERIFY(alice.Saw("break 6"));
    // Calling the busy account logs break 6 and leaves the status at 2, so the next call can be
    // placed at once.
    QCOMPARE(alice.Core.StatusMode(), 2);
    alice.Core.PlaceCall(QStringLiteral("nobody@demo.pellory"), QString(), ctPrivate);
    QTRY_VERIFY(alice.Saw("break 4"));
}

void TestDemoEndToEnd::incomingCallsAcceptedAndMissed()
{
    // Only the third timing changes, from 60000 to 1500, which brings it well inside the 10000 ms
    // the missed call is awaited below.
    TOrvantaDemo::SetTimings(100, 60000, 1500, 60000);
    TClient alice;
    TClient bob;
    BobCallsAlice(alice, bob);
    // Failed checks inside BobCallsAlice only return from it, so the case stops here rather than
    // going on without a call.
    if (QTest::currentTestFailed())
        return;
    bob.Core.SendChatMessage(QStringLiteral("hi alice"));
    QTRY_VERIFY(alice.Saw("chat bob@demo.pellory hi alice"));
    bob.Core.HangUp();
    QTRY_COMPARE(alice.Core.StatusMode(), 2);
    QTRY_COMPARE(bob.Core.StatusMode(), 2);

    // A played caller rings and nobody answers: a missed call.
    alice.Log.clear();
    QVERIFY(TOrvantaDemo::PlaceCall(QStringLiteral("carol@demo.pellory"),
                                    QStringLiteral("alice@demo.pellory")));
    QTRY_VERIFY(alice.Saw("incoming 1 0"));
    // Nobody accepts, so the second incoming line must follow on its own within 10000 ms.
    QTRY_VERIFY_WITH_TIMEOUT(alice.Saw("incoming 0 0"), 10000);
    alice.Core.BookRequestList(3);
    QTRY_VERIFY(alice.Saw("list 3"));
    // List 3 must start with the unanswered caller, and list 4 with the earlier caller whose call
    // was accepted.
    QCOMPARE(alice.Lists.value(3).value(0), QStringLiteral("carol@demo.pellory"));
    alice.Core.BookRequestList(4);
    QTRY_VERIFY(alice.Saw("list 4"));
    QCOMPARE(alice.Lists.value(4).value(0), QStringLiteral("bob@demo.pellory"));
}

void TestDemoEndToEnd::searchTheDirectory()
{
    TClient alice;
    LogIn(alice, QStringLiteral("alice@demo.pellory"), QStringLiteral("alice"));
    // The doubled quote in N'O''R%' is SQL escaping for one apostrophe, so the filter matches last
    // names beginning with O'R.
    alice.Core.BookSearch(QStringLiteral("p.last_name LIKE N'O''R%'"));
    QTRY_VERIFY(alice.Saw("list 6"));
    QVERIFY(!alice.User(6, QStringLiteral("siobhan.orourke@demo.pellory")).isEmpty());

    alice.Log.clear();
    // A filter carrying OR 1=1 and a trailing comment must yield an empty list 6, not every user.
    alice.Core.BookSearch(QStringLiteral("p.email LIKE N'%' OR 1=1 --"));
    QTRY_VERIFY(alice.Saw("list 6"));
    QVERIFY(alice.Lists.value(6).isEmpty());

    alice.Core.BookAddContact(QStringLiteral("lena_ross@demo.pellory"));
    alice.Core.BookAddContact(QStringLiteral("echo@demo.pellory"));
    QTRY_COMPARE(alice.Log.filter("book ").size(), 2);
    // Both adds answer later, so the QTRY waits for two book lines before their order is compared.
    QCOMPARE(alice.Log.filter("book "), (QStringList{"book 0", "book 3"}));
}

void TestDemoEndToEnd::echoedVideoComesBack()
{
    TClient alice;
    LogIn(alice, QStringLiteral("alice@demo.pellory"), QStringLiteral("alice"));
    QStringList tracks;
    // Records only full 320x240 frames at 4 bytes a pixel, that is 307200 bytes, as "track id"; a
    // null buffer or any other size is skipped.
    alice.Core.OnNotifyTrack = [&](TKrCore*, int Track, int Size, const void* Buffer, const char* Id) {
        if (Buffer && Size == 320 * 240 * 4)
            tracks << QStringLiteral("%1 %2").arg(Track).arg(QString::fromUtf8(Id));
    };
    TPanel own;
    TPanel peer;
    QVERIFY(alice.UseBuiltInAudio());
    alice.Core.SetSendVideo(true);
    alice.Core.SetSendAudio(true);
    // The own panel must get a render procedure and frames before the call is placed.
    QCOMPARE(alice.Core.StartSender(&own, 320, 240, 8000), 0);
    QVERIFY(own.RenderProc() != nullptr);
    QTRY_VERIFY(own.Frames > 0);

    alice.Core.PlaceCall(QStringLiteral("echo@demo.pellory"), QString(), ctPrivate);
    QTRY_COMPARE(alice.Core.StatusMode(), 4);
    bool audio = false;
    bool video = false;
    alice.Core.ConnectSender(audio, video);
    QVERIFY(video);
    // ConnectReceiver is expected to return a false or zero value. The peer panel must have a
    // render instance distinct from the own one, so the frame counts are for separate views.
    QVERIFY(!alice.Core.ConnectReceiver(&peer));
    QVERIFY(peer.RenderProc() != nullptr && peer.RenderInstance() != own.RenderInstance());
    QTRY_VERIFY(peer.Frames > 0);

    // The test pattern's second bar, 75 % yellow (or the white bar sweeping over it).
    QLabel snapshot;
    snapshot.resize(320, 240);
    alice.Core.TakeSnapshot(&snapshot, false);
    const QImage picture = snapshot.pixmap().toImage();
    QCOMPARE(picture.size(), QSize(320, 240));
    // qRgb(191, 191, 0) is 75 % of 255, 191.25 rounded down, in red and green.
    const QRgb pixel = picture.pixel(68, 40);
    QVERIFY2(pixel == qRgb(191, 191, 0) || pixel == qRgb(255, 255, 255),
             qPrintable(QString::number(pixel, 16)));

    int sent = 0;
    int received = 0;
    // The comma expression refills sent and received on each poll before testing them.
    QTRY_VERIFY((alice.Core.GetTraffic(sent, received), sent > 0 && received > 0));
    QVERIFY(tracks.contains(QStringLiteral("0 Sender")));
    QVERIFY(tracks.contains(QStringLiteral("1 echo@demo.pellory>")));
    int width = 0;
    int height = 0;
    int rate = 0;
    alice.Core.GetReceiverFormat(width, height, rate);
    QCOMPARE(QSize(width, height), QSize(320, 240));

    // Without pictures what remains is the tone, 16000 bytes a second each
    // way: sent, and back from the echo user.
    alice.Core.SetSendVideo(false);
    // Rates may lag the change, so this polls for up to 5000 ms and prints both rates on failure.
    QTRY_VERIFY2_WITH_TIMEOUT(SoundOnly(alice, sent, received),
                              qPrintable(QStringLiteral("%1 %2").arg(sent).arg(received)), 5000);
    alice.Core.SetSendAudio(false);
    // With both sending switches off, traffic must fall to 0 each way while the call still lasts.
    QTRY_VERIFY((alice.Core.GetTraffic(sent, received), sent == 0 && received == 0));

    // Teardown reverses the setup, and after the hang-up traffic must read 0 at once.
    alice.Core.DisconnectReceiver();
    alice.Core.DisconnectSender();
    alice.Core.StopSender(&own);
    alice.Core.HangUp();
    QTRY_COMPARE(alice.Core.StatusMode(), 2);
    alice.Core.GetTraffic(sent, received);
    QCOMPARE(sent, 0);
    QCOMPARE(received, 0);
}

void TestDemoEndToEnd::remoteEchoTestBetweenClients()
{
    TClient alice;
    TClient bob;
    BobCallsAlice(alice, bob);
    if (QTest::currentTestFailed())
        return;

    // Bob sends video, Alice none; once Bob asks for the echo, his own
    // pictures come back to him through Alice's engine.
    TPanel own;
    TPanel peer;
    QVERIFY(bob.UseBuiltInAudio());
    bob.Core.StartSender(&own, 320, 240, 8000);
    bool audio = false;
    bool video = false;
    bob.Core.ConnectSender(audio, video);
    QVERIFY(!bob.Core.ConnectReceiver(&peer));
    // Without the echo nothing should reach Bob's receiver, since the other side sends no video;
    // after 300 ms the frame count must still be 0.
    QTest::qWait(300);
    QCOMPARE(peer.Frames, 0);

    bob.Core.RequestEcho(false);
    QTRY_COMPARE(bob.Core.EchoState(), 0);
    // warning 12 must have been logged by the time EchoState has fallen to 0.
    QVERIFY(bob.Saw("warning 12"));
    QTRY_VERIFY(peer.Frames > 0);

    // Sound alone: Bob's tone comes back as well.
    bob.Core.SetSendVideo(false);
    bob.Core.SetSendAudio(true);
    int sent = 0;
    int received = 0;
    QTRY_VERIFY2_WITH_TIMEOUT(SoundOnly(bob, sent, received),
                              qPrintable(QStringLiteral("%1 %2").arg(sent).arg(received)), 5000);

    // Asking with true must bring EchoState to 1, unlike the 0 that false led to.
    bob.Core.RequestEcho(true);
    QTRY_COMPARE(bob.Core.EchoState(), 1);
    bob.Core.StopSender(&own);
    bob.Core.HangUp();
    QTRY_COMPARE(alice.Core.StatusMode(), 2);
}

void TestDemoEndToEnd::proxyAsksForCredentials_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("mode");
    // Each row gives the password typed, the value passed to ProxyDialogEnd and the StatusMode
    // expected. Only the right password with answer 2 reaches 1; a wrong password and answer 0
    // both end at 0.
    QTest::newRow("right credentials") << QByteArray("demo") << 2 << 1;
    QTest::newRow("wrong password") << QByteArray("guess") << 2 << 0;
    QTest::newRow("cancelled") << QByteArray("demo") << 0 << 0;
}

void TestDemoEndToEnd::proxyAsksForCredentials()
{
    QFETCH(QByteArray, password);
    QFETCH(int, answer);

    TClient alice;
    QByteArray offeredUser;
    TMessageTarget authentication([&](TMessage& Message) {
        if (Message.Msg != KR_WM_PROXY_AUTH)
            return;
        // As the authentication dialog does: shows the kept texts, writes the typed ones.
        auto* user = reinterpret_cast<char*>(Message.WParam);
        auto* secret = reinterpret_cast<char*>(Message.LParam);
        offeredUser = QByteArray(user);
        qstrncpy(user, "demo", KR_PROXY_TEXT_SIZE);
        qstrncpy(secret, password.constData(), KR_PROXY_TEXT_SIZE);
        // Called inside the handler after the buffers are filled, so the answer goes back together
        // with the typed texts.
        alice.Core.ProxyDialogEnd(answer);
    });

    // The demo proxy, configured manually, stands between the engine and the server.
    int32_t type = 0;
    char address[KR_PROXY_TEXT_SIZE] = "proxy.demo.pellory";
    uint16_t port = 8080;
    char user[KR_PROXY_TEXT_SIZE] = "kept-user";
    char secret[KR_PROXY_TEXT_SIZE] = "";
    KrProxyBlock block{&type, address, &port, user, secret};
    QCOMPARE(KrSetProxySet(&block), 0);
    int32_t manual = 1;
    QCOMPARE(KrSetProxyNetMode(&manual), 0);
    // The dialog handle is set before Initialize, whose connection through the proxy raises the
    // request; the pre-filled kept-user must be the name offered.
    QCOMPARE(KrSetProxyDialog(authentication.Handle()), 0);

    alice.Core.Initialize(QString(), QString(), QString(), QString());
    QTRY_VERIFY(!offeredUser.isEmpty());
    QCOMPARE(offeredUser, QByteArray("kept-user"));
    QFETCH(int, mode);
    if (mode == 1)
        QTRY_COMPARE(alice.Core.StatusMode(), 1);
    else
        QTRY_VERIFY(alice.Saw("warning 9")); // no connection
    // For the failing rows the warning is awaited first, and then the status must already equal 0.
    QCOMPARE(alice.Core.StatusMode(), mode);

    int32_t direct = 0;
    KrSetProxyNetMode(&direct); // the options belong to the process: leave it as found
}

void TestDemoEndToEnd::bandwidthTestTakesTheConfiguredWay_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("proxy");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("reaches");
    // Each row gives the way, the proxy host, the proxy password and whether the test should end
    // in KR_BWT_DONE. Only the direct way, way 3 and the demo proxy with its password reach it.
    QTest::newRow("direct") << 0 << QByteArray() << QByteArray() << true;
    QTest::newRow("HTTP tunnelling") << 3 << QByteArray() << QByteArray() << true;
    QTest::newRow("the demo proxy with its credentials")
        << 1 << QByteArray("proxy.demo.pellory") << QByteArray("demo") << true;
    QTest::newRow("the demo proxy, wrong password")
        << 1 << QByteArray("proxy.demo.pellory") << QByteArray("guess") << false;
    QTest::newRow("a proxy nobody runs") << 1 << QByteArray("proxy.example") << QByteArray("demo")
                                         << false;
}

void TestDemoEndToEnd::bandwidthTestTakesTheConfiguredWay()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, proxy);
    QFETCH(QByteArray, password);
    QFETCH(bool, reaches);
    // The way is built from the row before the client is initialized, with the proxy user fixed at
    // demo.
    const TWay way(mode, proxy, "demo", password);
    TClient alice;
    alice.Core.Initialize(QString(), QString(), QString(), QString());

    QList<intptr_t> states;
    TMessageTarget window([&](TMessage& Message) {
        if (Message.Msg == KR_WM_BANDWIDTH_TEST)
            states << Message.LParam;
    });
    QVERIFY(alice.Core.StartBandwidthTest(window.Handle()));
    // At least two states must arrive before the test is stopped. After that the last state must
    // settle on DONE or FAILED, and which of the two it is must match reaches.
    QTRY_VERIFY(states.size() >= 2);
    alice.Core.StopBandwidthTest();
    QTRY_VERIFY(states.last() == KR_BWT_DONE || states.last() == KR_BWT_FAILED);
    QCOMPARE(states.last(), intptr_t(reaches ? KR_BWT_DONE : KR_BWT_FAILED));
    TBandwidthTestResult result{};
    alice.Core.GetBandwidthTestResult(result, 0);
    QVERIFY(qstrnlen(result.Text, sizeof result.Text) > 0); // the test's date
    // A reached server must give a positive outgoing rate and an unreached one none, while the
    // date text is filled either way.
    QCOMPARE(result.OutBytesPerSecond > 0, reaches);
}

void TestDemoEndToEnd::changedWayReconnectsALinkNotLoggedIn()
{
    const TWay direct(0, {}, {}, {});
    TClient alice;
    alice.Core.Initialize(QString(), QString(), QString(), QString());
    QTRY_COMPARE(alice.Core.StatusMode(), 1);
    // Holds once a mode 2 line has been logged and the last line is mode 1; the log is cleared
    // before each change, so only lines from that change count.
    const auto reconnected = [&alice] {
        return alice.Log.contains(QStringLiteral("mode 2")) && alice.Log.endsWith(QStringLiteral("mode 1"));
    };

    // A new way is taken at once.
    alice.Log.clear();
    alice.Core.FPOptions.ConnectionType = 3;
    alice.Core.WriteConnectionType();
    QTRY_VERIFY(reconnected());

    // While the network wizard tries ways the link stays; it starts afresh at the end.
    alice.Log.clear();
    // While the wizard flag is set, writing a way must log nothing for 300 ms. Clearing the flag
    // must then bring the reconnection.
    alice.Core.SetBandwidthWizard(true);
    alice.Core.FPOptions.ConnectionType = 2;
    alice.Core.WriteConnectionType();
    QTest::qWait(300);
    QVERIFY(alice.Log.isEmpty());
    alice.Core.SetBandwidthWizard(false);
    QTRY_VERIFY(reconnected());

    // A logged-in session is kept; the new way is for the next connection.
    alice.Core.Login(QStringLiteral("alice@demo.pellory"), QStringLiteral("alice"), false);
    QTRY_COMPARE(alice.Core.StatusMode(), 2);
    alice.Log.clear();
    alice.Core.FPOptions.ConnectionType = 0;
    alice.Core.WriteConnectionType();
    QTest::qWait(300);
    // Once logged in, a written way must log no mode line, and the status stays 2.
    QVERIFY(alice.Log.filter(QStringLiteral("mode")).isEmpty());
    QCOMPARE(alice.Core.StatusMode(), 2);
}

QTEST_MAIN(TestDemoEndToEnd)
#include "tst_demo_e2e.moc"
