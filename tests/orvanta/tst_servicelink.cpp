/*
 * Tests TServiceLink by calling its service callbacks by hand and checking the messages it posts.
 * TLinkFixture builds the link with two lambdas. The first records each posted (message, wparam,
 * lparam) in Posted. The second hands out the shared TFakeService, but only for the name Demo.
 * That service gives out TFakeConnection objects, which log the requests the link forwards to
 * them. Each test calls Connect, Login and callbacks such as ServiceConnected, LoginAccepted or
 * ListArrived in the order a service would, then compares TakePosted() with the expected status
 * words. The retry tests run the event loop, so the link's timers can start new Connect calls
 * while QTRY and qWait poll.
 */
#include "ServiceLink.h"

#include <QElapsedTimer>
#include <QTest>

namespace {

// One recorded post from the link; operator== lets QCOMPARE check whole lists of posts.
struct TPosted
{
    uint32_t Msg;
    // Narrowed to 32 bits when recorded, while LParam keeps full width because it carries the
    // handles that TakeChat and TakeCommand are given back.
    quint32 WParam;
    intptr_t LParam;
    bool operator==(const TPosted& Other) const
    {
        return Msg == Other.Msg && WParam == Other.WParam && LParam == Other.LParam;
    }
};

// A service that records what the link asks of it; the test answers for it.
class TFakeConnection : public IServiceConnection
{
public:
    // Requests in the order the link made them; lostLinkIsTriedAgain compares it whole to see
    // exactly what was sent after a reconnect.
    QStringList Log;
    void Login(const QByteArray& UserId, const QByteArray& Password, bool AutoLogin) override
    {
        // The bool becomes 1 or 0 in the text, so a request reads like "login <id> <password> 1".
        Log << QStringLiteral("login %1 %2 %3").arg(UserId, Password).arg(AutoLogin);
    }
    void Logout() override { Log << QStringLiteral("logout"); }
    void SetAutoLogin(bool On) override { Log << QStringLiteral("autologin %1").arg(On); }
    QByteArray Property(const QByteArray& Name) const override
    {
        // Only site_url has a value; every other name yields an empty array.
        return Name == "site_url" ? QByteArray("https://www.pellory.example/") : QByteArray();
    }
    void SetProperty(const QByteArray&, const QByteArray&) override {}
    int AddressBook(int Operation, const QByteArray& Text, int Kind) override
    {
        Log << QStringLiteral("book %1 %2 %3").arg(Operation).arg(Text).arg(Kind);
        // A fixed, recognisable result, so a test can see that the link hands back what the
        // connection returned.
        return 42;
    }
    void RequestUserStatus(const QByteArray&) override {}
    QByteArrayList UserInfo(const QByteArray&) const override { return {}; }
    std::pair<QByteArray, QByteArray> UserPhoto(const QByteArray&) const override { return {}; }
    bool Call(int, const QByteArray&, const QByteArray&) override { return true; }
    bool Accept() override { return true; }
    bool Reject() override { return true; }
    void HangUp() override {}
    void Invite(const QByteArray&) override {}
    bool SendChat(const QString&) override { return true; }
    bool SendCommand(const QByteArray&, const QByteArray&) override { return true; }
    void SendFrame(const QImage&) override {}
    void SendAudio(const QByteArray&) override {}
    // Retry and Reason are copied in from the service at Connect, so they must be set on the
    // service before the link connects.
    bool RetryMayHelp() const override { return Retry; }
    TEndReason EndReason() const override { return Reason; }
    bool Retry = false;
    TEndReason Reason = TEndReason::None;
};

// Counts Connect calls and keeps the last client and connection. The returned unique_ptr owns the
// connection, while Connection only points at the newest one, so a retry test sees the log of the
// latest connection.
class TFakeService : public IConferenceService
{
public:
    QString Name() const override { return QStringLiteral("Demo"); }
    std::unique_ptr<IServiceConnection> Connect(IServiceClient* Client) override
    {
        this->Client = Client;
        auto connection = std::make_unique<TFakeConnection>();
        connection->Retry = Retry;
        connection->Reason = Reason;
        Connection = connection.get();
        ++Connects;
        return connection;
    }
    bool Retry = false; // what the connections say once they are lost
    TEndReason Reason = TEndReason::None;
    int Connects = 0;
    IServiceClient* Client = nullptr;
    TFakeConnection* Connection = nullptr;
};

// Service is declared ahead of Link, so it is already built when Link's constructor receives the
// factory that returns it.
struct TLinkFixture
{
    TLinkFixture()
        : Service(std::make_shared<TFakeService>()),
          Link([this](uint32_t Msg, intptr_t W, intptr_t L) {
              // Returns true for every post, so the link never sees a post fail in these tests.
              Posted.append({Msg, quint32(W), L});
              return true;
          },
               [this](const QString& Name, const QByteArray&, const QByteArray&) {
                   // The comparison is case-sensitive, and any other name gives nullptr; this is
                   // how a server such as Office ends up with no connection.
                   return Name == QLatin1String("Demo") ? Service : nullptr;
               })
    {
    }
    // Connected and logged in as alice.
    void LogIn()
    {
        // The order a real session takes: a connection must be up before Login is sent, and
        // LoginAccepted completes the login. The fourth account field is the auto-login flag, here
        // 0.
        Link.Connect();
        Link.ServiceConnected();
        Link.Login("alice@demo.pellory", "alice", false);
        Link.LoginAccepted({"alice@demo.pellory", QStringLiteral("Alice"), 0x3F1, 0});
        // Clearing leaves each test with only the posts that its own steps cause.
        Posted.clear();
    }
    // Takes the posts and empties the list, so the next comparison covers only what happened
    // since.
    QList<TPosted> TakePosted() { return std::exchange(Posted, {}); }

    std::shared_ptr<TFakeService> Service;
    TServiceLink Link;
    QList<TPosted> Posted;
};

// The status word while logged in; event codes are ORed into it, e.g. Online |
// KR_STATUS_CHAT_WAITING.
constexpr quint32 Online = KR_STATUS_CONNECTED | KR_STATUS_LOGGED_IN;

} // namespace

// Needed so QTest::addColumn and QFETCH can carry TEndReason in offlineEventSaysWhy.
Q_DECLARE_METATYPE(TEndReason)

class TestServiceLink : public QObject
{
    Q_OBJECT
private slots:
    void serverList();
    void connectionAndLogin();
    void unreachableServerIsOffline();
    void listsAreFiveSlotsPerUser();
    void bookResults_data();
    void bookResults();
    void chatsAndCommandsAreFetchedOnceByHandle();
    void callStatus();
    void lostLinkIsTriedAgain_data();
    void lostLinkIsTriedAgain();
    void retriesBackOffUpToTheCap();
    void offlineEventSaysWhy_data();
    void offlineEventSaysWhy();
};

void TestServiceLink::serverList()
{
    TLinkFixture f;
    QCOMPARE(f.Link.Servers(), QStringList{"Demo"});
    QCOMPARE(f.Link.DefaultServer(), QStringLiteral("Demo"));
    // Adding a server before any login also makes it the current one, as the check below shows.
    f.Link.SetServer(QStringLiteral("Office"), "10.0.0.5", "4000");
    f.Link.SetServer(QStringLiteral("OFFICE"), "10.0.0.6", "4001"); // the same entry
    // An empty name adds nothing; the list stays Demo, Office.
    f.Link.SetServer(QString(), "x", "1");
    QCOMPARE(f.Link.Servers(), (QStringList{"Demo", "Office"}));
    // Named before anyone logs in: the server to use.
    QCOMPARE(f.Link.CurrentServer(), QStringLiteral("Office"));
    // An unknown name is refused and leaves the current server as it was.
    QVERIFY(!f.Link.SetCurrentServer(QStringLiteral("Nowhere")));
    QCOMPARE(f.Link.CurrentServer(), QStringLiteral("Office"));

    // A logged-in session keeps its server.
    QVERIFY(f.Link.SetCurrentServer(QStringLiteral("Demo")));
    f.LogIn();
    // Once logged in, a newly added server no longer takes over the session.
    f.Link.SetServer(QStringLiteral("Home"), "10.0.0.7", "4000");
    QCOMPARE(f.Link.CurrentServer(), QStringLiteral("Demo"));
}

void TestServiceLink::connectionAndLogin()
{
    TLinkFixture f;
    // Login returns -1 without a live connection and 0 once the request has been sent.
    QCOMPARE(f.Link.Login("alice@demo.pellory", "alice", false), -1); // not connected yet
    f.Link.Connect();
    // Connect alone posts nothing; the first status comes only when the service reports it is
    // connected.
    QVERIFY(f.TakePosted().isEmpty()); // connecting
    f.Link.ServiceConnected();
    QCOMPARE(f.TakePosted(), (QList<TPosted>{{KR_WM_STATUS, KR_STATUS_CONNECTED, 0}}));

    QCOMPARE(f.Link.Login("alice@demo.pellory", "wrong", true), 0);
    // The refusal code is ORed into the status word while the connection stays up, so a second
    // attempt can follow.
    f.Link.LoginRefused(33);
    QCOMPARE(f.TakePosted(), (QList<TPosted>{{KR_WM_STATUS, KR_STATUS_CONNECTED | 33, 0}}));

    f.Link.Login("alice@demo.pellory", "alice", false);
    // Both attempts reached the same connection, each with its password and auto-login flag.
    QCOMPARE(f.Service->Connection->Log,
             (QStringList{"login alice@demo.pellory wrong 1", "login alice@demo.pellory alice 0"}));
    f.Link.LoginAccepted({"alice@demo.pellory", QStringLiteral("Alice"), 0x3F1, 0});
    QCOMPARE(f.TakePosted(), (QList<TPosted>{{KR_WM_STATUS, Online, 0}}));
    QCOMPARE(f.Link.Account().DisplayName, QStringLiteral("Alice"));
    QCOMPARE(f.Link.Property("site_url"), QByteArray("https://www.pellory.example/"));
    QCOMPARE(f.Link.AddressBook(0, QByteArray(), 1), 42);

    // SetAutoLogin returns 0 and is reflected in the stored account as 1.
    QCOMPARE(f.Link.SetAutoLogin(true), 0);
    QCOMPARE(f.Link.Account().AutoLogin, 1);

    // The logout code is ORed in the same way as the refusal code; afterwards, calls that need a
    // login return -1.
    f.Link.LoggedOut(69);
    QCOMPARE(f.TakePosted(), (QList<TPosted>{{KR_WM_STATUS, KR_STATUS_CONNECTED | 69, 0}}));
    QCOMPARE(f.Link.AddressBook(0, QByteArray(), 1), -1);
    QCOMPARE(f.Link.Logout(), -1);

    f.Link.ServiceDisconnected();
    // Losing the service posts the status word 31 with LParam 0, and properties read as empty
    // since no connection is left to ask.
    QCOMPARE(f.TakePosted(), (QList<TPosted>{{KR_WM_STATUS, 31, 0}}));
    QCOMPARE(f.Link.Property("site_url"), QByteArray());
}

void TestServiceLink::unreachableServerIsOffline()
{
    TLinkFixture f;
    // Named before anyone logs in, the server is taken at once.
    f.Link.SetServer(QStringLiteral("Office"), "10.0.0.5", "4000");
    QCOMPARE(f.Link.CurrentServer(), QStringLiteral("Office"));
    // The factory has no service named Office, so the link posts the same status word 31 as a lost
    // connection, at once and without a ServiceConnected.
    QCOMPARE(f.TakePosted(), (QList<TPosted>{{KR_WM_STATUS, 31, 0}}));

    // Back to the demo service: the connection comes up again.
    QVERIFY(f.Link.SetCurrentServer(QStringLiteral("demo")));
    f.Link.ServiceConnected();
    QCOMPARE(f.TakePosted(), (QList<TPosted>{{KR_WM_STATUS, KR_STATUS_CONNECTED, 0}}));
}

void TestServiceLink::listsAreFiveSlotsPerUser()
{
    TLinkFixture f;
    f.LogIn();
    // The second user has no id; the third has a third text field and the integer 5.
    f.Link.ListArrived(1, {{"bob@demo.pellory", QStringLiteral("B\u00f6b"), QString(), 1, QString()},
                           {QByteArray(), QStringLiteral("nobody"), QString(), 0, QString()},
                           {"team@demo.pellory", QStringLiteral("Team"), QStringLiteral("standup"), 5,
                            QString()}});
    // A list arriving posts Online with a code that depends on the list kind; kinds 10 and 11
    // below give other codes.
    QCOMPARE(f.TakePosted(), (QList<TPosted>{{KR_WM_STATUS, Online | 1552, 0}}));
    // A flat array of five slots per user: three text pointers, the integer, and a fifth text. A
    // zero slot ends it. Here bob fills slots 0 to 4, the user without an id is skipped, team
    // fills slots 5 to 9, and slot 10 is 0.
    const intptr_t* entries = f.Link.UserList(1);
    // Text slots hold pointers to zero-terminated UTF-8 strings owned by the link.
    const auto text = [](intptr_t Slot) { return QByteArray(reinterpret_cast<const char*>(Slot)); };
    QCOMPARE(text(entries[0]), QByteArray("bob@demo.pellory"));
    // The display name comes back as UTF-8, with ö as two bytes.
    QCOMPARE(text(entries[1]), QByteArray("B\xc3\xb6" "b"));
    QCOMPARE(entries[3], intptr_t(1));
    QCOMPARE(text(entries[5]), QByteArray("team@demo.pellory")); // the user without an id is left out
    QCOMPARE(text(entries[7]), QByteArray("standup"));
    QCOMPARE(entries[8], intptr_t(5));
    QCOMPARE(entries[10], intptr_t(0)); // end of the list

    // A kind that never arrived still gives a valid array whose first slot is the terminator.
    QCOMPARE(f.Link.UserList(6)[0], intptr_t(0)); // nothing arrived: an empty list

    f.Link.ListArrived(10, {{"bob@demo.pellory", QString(), QString(), 2, QString()}});
    QCOMPARE(f.TakePosted().first().WParam, Online | 1696);
    // An empty list still posts, with its own kind's code.
    f.Link.ListArrived(11, {});
    QCOMPARE(f.TakePosted().first().WParam, Online | 1712);
}

// Each result BookResult can report, paired with the code ORed into Online.
void TestServiceLink::bookResults_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("code");
    QTest::newRow("done") << 0 << 1536;
    QTest::newRow("not found") << 1 << 1539;
    QTest::newRow("not valid") << 2 << 1537;
    QTest::newRow("already there") << 3 << 1538;
    QTest::newRow("database error") << 4 << 1540;
}

void TestServiceLink::bookResults()
{
    QFETCH(int, result);
    QFETCH(int, code);
    TLinkFixture f;
    f.LogIn();
    f.Link.BookResult(7, result);
    // The request id passed to BookResult, here 7, comes back in LParam so the client can match
    // the answer to its request.
    QCOMPARE(f.TakePosted(), (QList<TPosted>{{KR_WM_STATUS, Online | quint32(code), 7}}));
}

void TestServiceLink::chatsAndCommandsAreFetchedOnceByHandle()
{
    TLinkFixture f;
    f.LogIn();
    // The true argument is what TakeChat later returns as system.
    f.Link.ChatArrived("bob@demo.pellory", QStringLiteral("gr\u00fc\u00df"), true);
    f.Link.CommandArrived("bob@demo.pellory", "EchoOn");
    const QList<TPosted> posted = f.TakePosted();
    QCOMPARE(posted.size(), 2);
    QCOMPARE(posted.at(0).WParam, Online | KR_STATUS_CHAT_WAITING);
    QCOMPARE(posted.at(1).WParam, Online | KR_STATUS_COMMAND_WAITING);

    QByteArray from, text;
    bool system = false;
    // The handle from LParam is the only way to fetch the stored chat; the text comes back as
    // UTF-8.
    QVERIFY(f.Link.TakeChat(posted.at(0).LParam, from, text, system));
    QCOMPARE(text, QByteArray("gr\xc3\xbc\xc3\x9f"));
    QVERIFY(system);
    QVERIFY(!f.Link.TakeChat(posted.at(0).LParam, from, text, system)); // once
    // Chat and command handles are not interchangeable, so a command's handle finds no chat.
    QVERIFY(!f.Link.TakeChat(posted.at(1).LParam, from, text, system)); // a command's handle
    QVERIFY(f.Link.TakeCommand(posted.at(1).LParam, from, text));
    QCOMPARE(text, QByteArray("EchoOn"));

    // A client that never fetches does not make the engine grow without end.
    for (int i = 0; i < 1000; ++i)
        f.Link.ChatArrived("bob@demo.pellory", QStringLiteral("spam"), false);
    const QList<TPosted> spam = f.TakePosted();
    // Of 1000 unfetched chats, the oldest is gone while the newest can still be fetched, so the
    // link keeps only a bounded number.
    QVERIFY(!f.Link.TakeChat(spam.first().LParam, from, text, system));
    QVERIFY(f.Link.TakeChat(spam.last().LParam, from, text, system));
}

void TestServiceLink::callStatus()
{
    TLinkFixture f;
    f.LogIn();
    QList<QByteArray> heard;
    // The sink gets peer PCM only while a call is established. The early chunk here and the late
    // one below are dropped.
    f.Link.SetPeerAudioSink([&](const QByteArray&, const QByteArray& Pcm) { heard << Pcm; });
    f.Link.PeerAudio("peer", "early");
    f.Link.CallOffered("carol@demo.pellory", QStringLiteral("Carol"), true);
    // With the third argument true, the offer adds 144 to the status; the offer from bob below
    // passes false and adds nothing.
    QCOMPARE(f.TakePosted(), (QList<TPosted>{{KR_WM_STATUS, Online | KR_STATUS_INCOMING_CALL | 144, 0}}));
    QCOMPARE(f.Link.PeerId(), QByteArray("carol@demo.pellory"));
    f.Link.CallLinkUp("carol@demo.pellory", QStringLiteral("Carol"), true);
    QCOMPARE(f.TakePosted(), (QList<TPosted>{{KR_WM_STATUS, Online | KR_STATUS_LINK_UP | 160, 0}}));
    f.Link.CallEstablished();
    // Establishing a call posts on KR_WM_CALL, not as a status word.
    QCOMPARE(f.TakePosted(), (QList<TPosted>{{KR_WM_CALL, KR_CALL_ESTABLISHED, 0}}));
    f.Link.PeerAudio("peer", "during");
    f.Link.CallEnded(TCallEnd::PeerHungUp);
    f.Link.PeerAudio("peer", "late"); // sound of an ended call still under way
    QCOMPARE(heard, QList<QByteArray>{"during"});
    // An ending call posts the reason on KR_WM_CALL, then returns the status to plain Online.
    QCOMPARE(f.TakePosted(), (QList<TPosted>{{KR_WM_CALL, KR_CALL_PEER_HUNG_UP, 0},
                                             {KR_WM_STATUS, Online, 0}}));

    f.Link.CallOffered("bob@demo.pellory", QStringLiteral("Bob"), false);
    f.Link.OfferWithdrawn();
    QCOMPARE(f.TakePosted(), (QList<TPosted>{{KR_WM_STATUS, Online | KR_STATUS_INCOMING_CALL, 0},
                                             {KR_WM_STATUS, Online, 0}}));
    // The failure code is ORed into Online like other status codes.
    f.Link.CallFailed(133);
    QCOMPARE(f.TakePosted(), (QList<TPosted>{{KR_WM_STATUS, Online | 133, 0}}));
}

// The connection's RetryMayHelp decides whether the link reconnects at all; the account's
// auto-login flag decides whether it then logs in again on its own.
void TestServiceLink::lostLinkIsTriedAgain_data()
{
    QTest::addColumn<bool>("retryMayHelp");
    QTest::addColumn<int>("autoLogin"); // as the account had it
    QTest::addColumn<QStringList>("afterReconnect");
    QTest::newRow("automatic login")
        << true << 1 << QStringList{"login alice@demo.pellory alice 1"};
    QTest::newRow("no automatic login") << true << 0 << QStringList{};
    QTest::newRow("nothing to retry") << false << 1 << QStringList{};
}

void TestServiceLink::lostLinkIsTriedAgain()
{
    QFETCH(bool, retryMayHelp);
    QFETCH(int, autoLogin);
    QFETCH(QStringList, afterReconnect);

    TLinkFixture f;
    f.Service->Retry = retryMayHelp;
    // Short delays let QTRY_COMPARE see the reconnect quickly; SetRetryDelays takes the first
    // delay and the cap.
    f.Link.SetRetryDelays(std::chrono::milliseconds(20), std::chrono::milliseconds(20));
    f.Link.Connect();
    f.Link.ServiceConnected();
    f.Link.Login("alice@demo.pellory", "alice", true);
    // Login was sent with auto-login true, but the accepted account's flag, from the data row, is
    // what counts after a reconnect.
    f.Link.LoginAccepted({"alice@demo.pellory", QStringLiteral("Alice"), 0x3F1, autoLogin});
    f.TakePosted();

    f.Link.ServiceDisconnected();
    QCOMPARE(f.TakePosted(), (QList<TPosted>{{KR_WM_STATUS, 31, 0}}));
    if (!retryMayHelp) {
        // Ten times the retry delay passes without a second Connect.
        QTest::qWait(200);
        QCOMPARE(f.Service->Connects, 1);
        return;
    }
    // QTRY_COMPARE runs the event loop until the link's timer has called Connect again.
    QTRY_COMPARE(f.Service->Connects, 2);
    f.Link.ServiceConnected();
    // Connection now points at the new connection, so its log holds only what followed the
    // reconnect. With auto-login, the stored password is sent again with flag 1.
    QCOMPARE(f.Service->Connection->Log, afterReconnect);
}

void TestServiceLink::retriesBackOffUpToTheCap()
{
    TLinkFixture f;
    f.Service->Retry = true;
    // A first delay of 100 ms with a cap of 400 ms, so the waits should be 100, 200, 400 and then
    // stay at 400.
    f.Link.SetRetryDelays(std::chrono::milliseconds(100), std::chrono::milliseconds(400));
    // This is the first Connect, so the loop waits for Connects to reach 2 to 5.
    f.Link.Connect();
    QElapsedTimer clock;
    clock.start();
    QList<qint64> waits;
    for (int attempt = 2; attempt <= 5; ++attempt) {
        const qint64 lost = clock.elapsed();
        // ServiceConnected is never called, so each disconnect counts as one more failed attempt
        // and lengthens the next wait.
        f.Link.ServiceDisconnected(); // the attempt failed too
        QTRY_COMPARE_WITH_TIMEOUT(f.Service->Connects, attempt, 5000);
        waits << clock.elapsed() - lost;
    }
    QVERIFY2(waits[0] >= 100 && waits[1] >= 200 && waits[2] >= 400 && waits[3] >= 400,
             qPrintable(QStringLiteral("waited %1, %2, %3, %4 ms")
                            .arg(waits[0])
                            .arg(waits[1])
                            .arg(waits[2])
                            .arg(waits[3])));
    // Doubling once more would have given 800 ms.
    QVERIFY(waits[3] < 800); // capped, not doubled again
}

void TestServiceLink::offlineEventSaysWhy_data()
{
    // Each reason a connection can give for ending, and the LParam the link should post for it.
    QTest::addColumn<TEndReason>("reason");
    QTest::addColumn<int>("param");
    QTest::newRow("none") << TEndReason::None << KR_OFFLINE_NO_REASON;
    QTest::newRow("certificate changed")
        << TEndReason::CertificateChanged << KR_OFFLINE_CERTIFICATE_CHANGED;
    QTest::newRow("certificate not the server file's")
        << TEndReason::CertificateNotNamed << KR_OFFLINE_CERTIFICATE_NOT_NAMED;
    QTest::newRow("pin not kept") << TEndReason::PinNotKept << KR_OFFLINE_PIN_NOT_KEPT;
    QTest::newRow("proxy refused credentials")
        << TEndReason::ProxyRefusedCredentials << KR_OFFLINE_PROXY_CREDENTIALS;
}

void TestServiceLink::offlineEventSaysWhy()
{
    QFETCH(TEndReason, reason);
    QFETCH(int, param);

    TLinkFixture f;
    // Set before Connect, because the service copies it into the connection it creates.
    f.Service->Reason = reason;
    f.Link.Connect();
    f.Link.ServiceDisconnected();
    // The connection's EndReason comes back as the LParam of the same status word 31.
    QCOMPARE(f.TakePosted(), (QList<TPosted>{{KR_WM_STATUS, 31, param}}));
}

// QCoreApplication's event loop is enough for the retry timers and qWait; no widgets are needed.
QTEST_GUILESS_MAIN(TestServiceLink)
#include "tst_servicelink.moc"
