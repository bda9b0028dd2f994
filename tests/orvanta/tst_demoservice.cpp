/*
 * Tests the demo service through its client interface. Each test logs users in with Connect and
 * Login, drives calls, chat, pictures, audio and address-book requests through the returned
 * connection, and checks the lines the recording client writes down. init builds a fresh platform
 * root and a service over an SQLite file under it for every test, with short timings, and cleanup
 * releases both afterwards. Answers come later through the event loop, so checks wait with the
 * QTRY macros and timeouts rather than reading the log at once.
 */
#include "TestSupport.h"
#include "service/ClientProperties.h"
#include "service/DemoService.h"
#include "service/PasswordHash.h"

#include <QSqlDatabase>
#include <QSqlQuery>

#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// A client that writes down what the service tells it, one line an event.
class TRecordingClient : public IServiceClient
{
public:
    // One line for each callback except PeerFrame and PeerAudio, which only fill the fields below,
    // so pictures and sound never change the log's size that LogIn and exact comparisons count on.
    QStringList Log;
    // Replaced whole by every ListArrived, so it always holds the latest list of any kind.
    QList<TServiceUser> LastList;
    TServiceAccount Account;
    QImage LastFrame;
    // Every chunk in arrival order, so a comparison with a one-element list proves that no other
    // chunk arrived.
    QList<QByteArray> Audio;
    // Parallel to the pictures received: one sender id is appended for each PeerFrame, as
    // AudioFrom is for each PeerAudio.
    QByteArrayList FramesFrom; // whose each picture was
    QByteArrayList AudioFrom;

    void ServiceConnected() override { Log << "connected"; }
    void ServiceDisconnected() override { Log << "disconnected"; }
    void LoginAccepted(const TServiceAccount& A) override
    {
        Account = A;
        Log << "login " + QString::fromUtf8(A.UserId);
    }
    void LoginRefused(int Code) override { Log << QStringLiteral("refused %1").arg(Code); }
    void LoggedOut(int Code) override { Log << QStringLiteral("logged out %1").arg(Code); }
    void PropertiesChanged() override { Log << "properties"; }
    void ListArrived(int Kind, const QList<TServiceUser>& Users) override
    {
        LastList = Users;
        Log << QStringLiteral("list %1 %2").arg(Kind).arg(Users.size());
    }
    void BookResult(int, int Result) override { Log << QStringLiteral("book %1").arg(Result); }
    void CallOffered(const QByteArray& From, const QString&, bool Invitation) override
    {
        Log << QStringLiteral("offered %1 %2").arg(QString::fromUtf8(From)).arg(Invitation);
    }
    void JoinRequested(const QByteArray& From, const QString&) override
    {
        Log << "join " + QString::fromUtf8(From);
    }
    void OfferWithdrawn() override { Log << "withdrawn"; }
    void CallFailed(int Code) override { Log << QStringLiteral("failed %1").arg(Code); }
    void CallLinkUp(const QByteArray& Peer, const QString&, bool) override
    {
        Log << "link up " + QString::fromUtf8(Peer);
    }
    void CallEstablished() override { Log << "established"; }
    // The end reason is logged as its number: the tests expect 2 on the side that hung up and 0 on
    // the side whose peer hung up.
    void CallEnded(TCallEnd How) override { Log << QStringLiteral("ended %1").arg(int(How)); }
    void ChatArrived(const QByteArray& From, const QString& Text, bool) override
    {
        Log << QStringLiteral("chat %1 %2").arg(QString::fromUtf8(From), Text);
    }
    void CommandArrived(const QByteArray& From, const QByteArray& Command) override
    {
        Log << QStringLiteral("command %1 %2")
                   .arg(QString::fromUtf8(From), QString::fromUtf8(Command));
    }
    void PeerFrame(const QByteArray& From, const QImage& Frame) override
    {
        LastFrame = Frame;
        FramesFrom << From;
    }
    void PeerAudio(const QByteArray& From, const QByteArray& Pcm) override
    {
        Audio << Pcm;
        AudioFrom << From;
    }
    void MembersChanged(const QByteArrayList& Members) override
    {
        // With no members the line is "members " with a trailing space, which the last conference
        // check matches exactly.
        Log << "members " + QString::fromUtf8(Members.join(' '));
    }

    // Matches a whole log line, not a part of one, so Saw("members ") is true only for an empty
    // member list.
    bool Saw(const QString& Line) const { return Log.contains(Line); }
};

// A user of the demo service: a client and its connection.
struct TUser
{
    TRecordingClient Client;
    // Declared after Client, so it is destroyed first, while the client it was given still exists.
    std::unique_ptr<IServiceConnection> Connection;
};

// Samples -Count/2 .. Count/2 - 1, 16-bit little-endian: each differs, so a
// reordered or cut chunk shows.
QByteArray PcmRamp(int Count)
{
    QByteArray pcm;
    for (int i = 0; i < Count; ++i) {
        // For Count 160, i - 80 runs from -80 to 79, giving samples -7760 to 7663; 97 is odd, so
        // all Count values stay distinct even where the product wraps in 16 bits.
        const qint16 sample = qint16((i - Count / 2) * 97);
        // The low byte goes first whatever the host's byte order, so 160 samples give 320 bytes.
        pcm.append(char(sample & 0xff)).append(char((sample >> 8) & 0xff));
    }
    return pcm;
}

} // namespace

// QTest runs each private slot in turn, with init before it and cleanup after it, so no test sees
// another's service, users or database.
class TestDemoService : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void loginAndData();
    void relativeAddressesAreResolvedForClients_data();
    void relativeAddressesAreResolvedForClients();
    void callsToPlayedUsers_data();
    void callsToPlayedUsers();
    void echoPeerAnswersChatCommandsAndPictures();
    void presenceChangeGoesAsOneStatusChange();
    void twoClientsCallEachOther();
    void conferenceMembersReachEachOther();
    void playedCallerRingsAndIsMissed();
    void sameAccountElsewhereLogsTheFirstOut();
    void accountIsReachedAtItsCurrentLink();
    void changesWhileAPasswordIsChecked_data();
    void changesWhileAPasswordIsChecked();
    void newPasswordOutlivesTheCheckOfTheOld();
    void passwordChecksUnderWayAreBounded_data();
    void passwordChecksUnderWayAreBounded();

private:
    // Connects a new client and sends a login without waiting on the caller's side.
    std::unique_ptr<TUser> LogIn(const QByteArray& User, const QByteArray& Password);

    std::unique_ptr<TTestPlatformRoot> FRoot;
    // Created after FRoot because its database file lives under FRoot's path.
    std::unique_ptr<TDemoService> FService;
};

void TestDemoService::init()
{
    FRoot = std::make_unique<TTestPlatformRoot>();
    FService = std::make_unique<TDemoService>(FRoot->Path() + QStringLiteral("/demo.sqlite"),
                                              QStringLiteral(KR_DEMO_SEED));
    // The values follow the field order of the service's timings; only CallerDelayMs is named
    // here, and tests that must not be rung by the played caller raise it to 60000.
    FService->Timings = {50, 200, 400, 60000};
}

void TestDemoService::cleanup()
{
    // The service goes before the root that holds its database file.
    FService.reset();
    FRoot.reset();
}

std::unique_ptr<TUser> TestDemoService::LogIn(const QByteArray& User, const QByteArray& Password)
{
    auto user = std::make_unique<TUser>();
    // The connection keeps a pointer to the client, which is why both live together in one TUser.
    user->Connection = FService->Connect(&user->Client);
    user->Connection->Login(User, Password, false);
    // Two lines are "connected" and the login answer, accepted or refused; on timeout this only
    // warns, so the test fails later on its own checks.
    if (!QTest::qWaitFor([&] { return user->Client.Log.size() >= 2; }, 5000))
        qWarning("the demo service did not answer the login");
    return user;
}

void TestDemoService::loginAndData()
{
    // A wrong password is answered with code 33 after the connected line, and nothing else is
    // logged.
    auto wrong = LogIn("alice@demo.pellory", "bob");
    QCOMPARE(wrong->Client.Log, (QStringList{"connected", "refused 33"}));

    // The id is accepted in upper case and reported back in lower case.
    auto alice = LogIn("ALICE@demo.pellory", "alice");
    QCOMPARE(alice->Client.Log.mid(0, 2), (QStringList{"connected", "login alice@demo.pellory"}));
    // Only the low five bits of the account flags are checked.
    QCOMPARE(alice->Client.Account.Flags & 0x1F, 0x11);
    QVERIFY(alice->Connection->Property("site_url").startsWith("https://"));
    // The seed's offer is relative: nothing to give without a base, resolved with one.
    QCOMPARE(alice->Connection->Property("skin_url"), QByteArray());
    // Setting the base after login changes what the same connection returns for skin_url from then
    // on.
    FService->PropertyBase = QUrl(QStringLiteral("file:///opt/tavrilo/"));
    QCOMPARE(alice->Connection->Property("skin_url"), "file:///opt/tavrilo/offer/skins/");

    // The list kind in the log echoes the last argument, here 1.
    alice->Connection->AddressBook(0, QByteArray(), 1);
    QTRY_VERIFY(alice->Client.Log.last().startsWith("list 1 "));
    QVERIFY(!alice->Client.LastList.isEmpty());

    // Only the codes of the two later requests are compared: an unknown id gives 1 and one's own
    // id gives 2, while the result of the request by e-mail is not checked.
    alice->Connection->AddressBook(4, "frank@demo.pellory", 1); // by e-mail: his e-mail may differ
    alice->Connection->AddressBook(1, "nobody@demo.pellory", 1);
    alice->Connection->AddressBook(1, "alice@demo.pellory", 1);
    QTRY_COMPARE(alice->Client.Log.filter("book ").size(), 3);
    QCOMPARE(alice->Client.Log.filter("book ").mid(1), (QStringList{"book 1", "book 2"}));

    alice->Connection->AddressBook(3, "p.last_name LIKE N'Ro%'", 6);
    QTRY_VERIFY(alice->Client.Log.last().startsWith("list 6 "));
    QVERIFY(!alice->Client.LastList.isEmpty());
    // This condition must give list 6 with zero users, not the whole directory.
    alice->Connection->AddressBook(3, "p.email LIKE N'a%' OR 1=1 --", 6);
    QTRY_COMPARE(alice->Client.Log.last(), QStringLiteral("list 6 0"));

    alice->Connection->AddressBook(0, QByteArray(), 5);
    QTRY_VERIFY(alice->Client.Log.last().startsWith("list 5 "));
    QVERIFY(!alice->Client.LastList.isEmpty());
    // The first entry's date and time text is exactly 19 characters long.
    QCOMPARE(alice->Client.LastList.first().DateTime.size(), 19);

    // The size of what UserInfo returns for bob is checked, here 12.
    QCOMPARE(alice->Connection->UserInfo("bob@demo.pellory").size(), 12);
}

void TestDemoService::relativeAddressesAreResolvedForClients_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("base");
    QTest::addColumn<bool>("given");
    QTest::addColumn<QString>("seen");

    // Each row gives a property name, its value, a base address, whether Resolve yields a value
    // and which one.
    const QString http = QStringLiteral("http://10.0.0.5:8080/");
    const QString absolute = QStringLiteral("https://www.pellory.example/skins/");
    QTest::newRow("relative, http base")
        << "skin_url"
        << "offer/skins/" << http << true << "http://10.0.0.5:8080/offer/skins/";
    // A file base with a non-ASCII letter and a space comes back percent-encoded: ä as %C3%A4 and
    // the space as %20.
    QTest::newRow("relative, file base")
        << "lang_url"
        << "offer/lang/" << QUrl::fromLocalFile(QStringLiteral("/opt/t\u00e4vrilo dir/")).toString()
        << true << "file:///opt/t%C3%A4vrilo%20dir/offer/lang/";
    // A relative address with no base yields nothing, as does one that cannot be parsed even with
    // a base.
    QTest::newRow("relative, no base") << "skin_url"
                                       << "offer/skins/" << QString() << false << QString();
    QTest::newRow("relative, not an address") << "skin_url"
                                              << "offer/%zz/" << http << false << QString();
    QTest::newRow("absolute, no base") << "skin_url" << absolute << QString() << true << absolute;
    QTest::newRow("absolute, http base") << "skin_url" << absolute << http << true << absolute;
    // An empty value is given as it is, with or without a base.
    QTest::newRow("empty address") << "help_url" << QString() << QString() << true << QString();
    QTest::newRow("not an address property")
        << "motd"
        << "offer/skins/" << QString() << true << "offer/skins/";
    // motd and skin_URL are not treated as addresses, so the name match is case-sensitive and
    // their values pass through unchanged.
    QTest::newRow("a name ending in _URL") << "skin_URL"
                                           << "offer/skins/" << QString() << true << "offer/skins/";
}

void TestDemoService::relativeAddressesAreResolvedForClients()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QString, base);
    QFETCH(bool, given);
    QFETCH(QString, seen);

    // An empty base string gives an empty QUrl, which counts as no base.
    const std::optional<QString> resolved = TClientProperties::Resolve(name, value, QUrl(base));
    QCOMPARE(resolved.has_value(), given);
    QCOMPARE(resolved.value_or(QString()), seen);
    const QMap<QString, QString> properties{{name, value}, {QStringLiteral("version"), "4"}};
    const QMap<QString, QString> all = TClientProperties::ResolveAll(properties, QUrl(base));
    QCOMPARE(all.contains(name), given);
    // A property that is not an address is kept by ResolveAll whatever the base; only the named
    // property may be dropped, exactly when Resolve gives nothing.
    QCOMPARE(all.value(QStringLiteral("version")), QStringLiteral("4"));
    // What a server without an HTTP port says it leaves out is what it leaves out.
    QCOMPARE(TClientProperties::NeedingBase(properties).contains(name),
             !TClientProperties::ResolveAll(properties, QUrl()).contains(name));
}

void TestDemoService::callsToPlayedUsers_data()
{
    QTest::addColumn<bool>("played");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("outcome");
    // Each target gets two rows: one where played users act and one where they stay still, each
    // with the log line expected.
    const struct
    {
        const char* Name;
        QByteArray Target;
        const char* Played; // the outcome where the played users act
        const char* Still;  // and where they do not
    } calls[] = {
        {"busy", "busy@demo.pellory", "failed 133", "failed 135"},
        {"echo", "echo@demo.pellory", "established", "failed 135"},
        {"unknown", "nobody@demo.pellory", "failed 134", "failed 134"},
        {"offline friend", "frank@demo.pellory", "failed 135", "failed 135"},
        {"online friend", "bob@demo.pellory", "established", "failed 135"},
        {"conference of a friend", "@c_design-review", "established", "failed 141"},
        {"conference nobody runs", "@c_nothing", "failed 141", "failed 141"},
    };
    // With played users still, every target that could answer fails with 135, as an offline friend
    // does, while an unknown id keeps 134 and a conference keeps 141.
    for (const auto& call : calls) {
        QTest::addRow("%s", call.Name) << true << call.Target << call.Played;
        QTest::addRow("%s, played users still", call.Name) << false << call.Target << call.Still;
    }
}

void TestDemoService::callsToPlayedUsers()
{
    QFETCH(bool, played);
    QFETCH(QByteArray, target);
    QFETCH(QString, outcome);
    // Set before login, so it is in force for everything this user does.
    FService->PlayedUsersAct = played;
    auto alice = LogIn("alice@demo.pellory", "alice");
    // Call reports whether a call was started; the outcome arrives later as a log line.
    QVERIFY(alice->Connection->Call(0, target, QByteArray()));
    QVERIFY(!alice->Connection->Call(0, target, QByteArray())); // one call at a time
    QTRY_VERIFY_WITH_TIMEOUT(alice->Client.Saw(outcome), 5000);
    // With played users still, hanging up and waiting twice the caller delay must leave no
    // "offered" line; the log is printed on failure.
    if (!played) {
        // Nor does the played caller ring.
        alice->Connection->HangUp();
        QTest::qWait(2 * FService->Timings.CallerDelayMs);
        QVERIFY2(alice->Client.Log.filter("offered").isEmpty(),
                 qPrintable(alice->Client.Log.join(", ")));
    }
}

void TestDemoService::echoPeerAnswersChatCommandsAndPictures()
{
    auto alice = LogIn("alice@demo.pellory", "alice");
    // Chat is refused while no call is up.
    QVERIFY(!alice->Connection->SendChat(QStringLiteral("too early")));
    QVERIFY(alice->Connection->Call(0, "echo@demo.pellory", QByteArray()));
    QTRY_VERIFY(alice->Client.Saw("established"));
    QVERIFY(alice->Client.Saw("link up echo@demo.pellory"));

    QVERIFY(alice->Connection->SendChat(QStringLiteral("h\u00e9llo")));
    QTRY_VERIFY(alice->Client.Saw(QStringLiteral("chat echo@demo.pellory h\u00e9llo")));
    alice->Connection->SendCommand("EchoOn", "echo@demo.pellory");
    // The echo peer answers EchoOn with EchoOnCommit as a command from itself.
    QTRY_VERIFY(alice->Client.Saw("command echo@demo.pellory EchoOnCommit"));
    QImage frame(32, 24, QImage::Format_RGB32);
    frame.fill(Qt::green);
    alice->Connection->SendFrame(frame);
    // The picture comes back equal in size, format and pixels.
    QTRY_COMPARE(alice->Client.LastFrame, frame);

    // Chunks a service must not carry are dropped; the good one comes back whole.
    const QByteArray pcm = PcmRamp(160);
    // An oversized chunk and a 3-byte one, which holds no whole number of 16-bit samples, are sent
    // before the good chunk.
    alice->Connection->SendAudio(QByteArray(MaxAudioChunk + 2, '\0'));
    alice->Connection->SendAudio(QByteArray(3, '\1'));
    alice->Connection->SendAudio(pcm);
    // Only the ramp arrives, once and unchanged, so the two bad chunks were dropped and the good
    // one was not cut.
    QTRY_COMPARE(alice->Client.Audio, QList<QByteArray>{pcm});

    alice->Connection->HangUp();
    // The side that hung up sees reason 2.
    QTRY_VERIFY(alice->Client.Saw("ended 2")); // the link went down
    alice->Connection->AddressBook(0, QByteArray(), 5);
    QTRY_VERIFY(alice->Client.Log.last().startsWith("list 5 "));
    // After the call, the echo peer is the first entry in list 5.
    QCOMPARE(alice->Client.LastList.first().UserId, QByteArray("echo@demo.pellory"));
}

void TestDemoService::presenceChangeGoesAsOneStatusChange()
{
    auto alice = LogIn("alice@demo.pellory", "alice");
    QTRY_VERIFY(alice->Client.Log.last().startsWith("list 1 ")); // the book at login
    // Marks where the login's lines end, so later checks look only at what the presence change
    // brings.
    const qsizetype seen = alice->Client.Log.size();

    // Bob's status becomes 2 while he is not logged in.
    FService->SetPresence(QStringLiteral("bob@demo.pellory"), 2);
    QTRY_VERIFY(alice->Client.Saw("list 10 1"));
    QTest::qWait(100); // a whole book would come right behind it
    // Exactly one new line: a one-entry list of kind 10, with no whole address book sent after it.
    QCOMPARE(alice->Client.Log.mid(seen), QStringList{QStringLiteral("list 10 1")});
    QCOMPARE(alice->Client.LastList.first().UserId, QByteArray("bob@demo.pellory"));
    QCOMPARE(alice->Client.LastList.first().Status, 2);
}

void TestDemoService::conferenceMembersReachEachOther()
{
    // Keeps the played caller's offer out of the three clients' logs for the whole test.
    FService->Timings.CallerDelayMs = 60000;
    const QByteArray owner = "erin@demo.pellory";
    const QByteArray ids[] = {"alice@demo.pellory", "bob@demo.pellory", "dave@demo.pellory"};
    std::unique_ptr<TUser> users[] = {LogIn(ids[0], "alice"), LogIn(ids[1], "bob"),
                                      LogIn(ids[2], "dave")};
    // The contact must be added with Done before dave joins.
    QVERIFY(FService->Directory()->AddContact(QString::fromUtf8(ids[2]),
                                              QString::fromUtf8(owner)) == TBookResult::Done);
    QImage frame(32, 24, QImage::Format_RGB32);
    frame.fill(Qt::green);
    const QByteArray pcm = PcmRamp(160);

    // Alone, a member sees itself, as the owner sends its pictures back.
    QVERIFY(users[0]->Connection->Call(12, "design-review", QByteArray()));
    // With no other members, the link comes up with the owner's id as the peer.
    QTRY_VERIFY(users[0]->Client.Saw("established"));
    QVERIFY(users[0]->Client.Saw("link up " + QString::fromUtf8(owner)));
    users[0]->Connection->SendFrame(frame);
    // The owner sends the picture back, so the only sender recorded is the owner.
    QTRY_COMPARE(users[0]->Client.FramesFrom, QByteArrayList{owner});

    // By its name with "@c_" or asked for by type: one conference.
    QVERIFY(users[1]->Connection->Call(0, "@c_design-review", QByteArray()));
    // A call of type 12 with the bare name and a call of type 0 with "@c_" both reach the same
    // conference.
    QVERIFY(users[2]->Connection->Call(12, "design-review", QByteArray()));
    for (const auto& user : users)
        QTRY_VERIFY(user->Client.Saw("established"));
    // Each member is told the other members, not itself.
    QTRY_VERIFY(users[0]->Client.Saw("members bob@demo.pellory dave@demo.pellory"));
    QTRY_VERIFY(users[2]->Client.Saw("members alice@demo.pellory bob@demo.pellory"));
    // The member's id is matched in any letter case, and the conference is known by its owner's
    // id.
    QCOMPARE(FService->ConferenceOf(QStringLiteral("BOB@demo.pellory")), QString::fromUtf8(owner));

    // What each member says, shows and sounds reaches the two others, and only them.
    for (const auto& user : users) {
        // Drops what came before, so only this round's pictures and sound are counted.
        user->Client.FramesFrom.clear();
        user->Client.AudioFrom.clear();
    }
    // All three members send before anything is checked, so delivery order between them is not
    // fixed.
    for (int i = 0; i < 3; ++i) {
        QVERIFY(users[i]->Connection->SendChat(QStringLiteral("from %1").arg(i)));
        users[i]->Connection->SendFrame(frame);
        users[i]->Connection->SendAudio(pcm);
    }
    // For member 1 the expected senders are alice and dave; ids is already in sorted order, so
    // others is too.
    for (int i = 0; i < 3; ++i) {
        QByteArrayList others;
        for (int j = 0; j < 3; ++j)
            if (j != i) {
                others << ids[j];
                QTRY_VERIFY(users[i]->Client.Saw(
                    QStringLiteral("chat %1 from %2").arg(QString::fromUtf8(ids[j])).arg(j)));
            }
        QTRY_COMPARE(users[i]->Client.FramesFrom.size(), 2);
        // Sorted because pictures from the two others may arrive in either order.
        std::ranges::sort(users[i]->Client.FramesFrom);
        QCOMPARE(users[i]->Client.FramesFrom, others);
        QTRY_COMPARE(users[i]->Client.AudioFrom.size(), 2);
        std::ranges::sort(users[i]->Client.AudioFrom);
        QCOMPARE(users[i]->Client.AudioFrom, others);
        // A member's own chat is never sent back to it.
        QVERIFY(!users[i]->Client.Saw(
            QStringLiteral("chat %1 from %2").arg(QString::fromUtf8(ids[i])).arg(i)));
    }

    // Bob leaving ends his part alone.
    users[1]->Connection->HangUp();
    // Only bob's part ends: the members who stay get a shorter member list, not an end.
    QTRY_VERIFY(users[1]->Client.Saw("ended 2"));
    QTRY_VERIFY(users[0]->Client.Saw("members dave@demo.pellory"));
    QTRY_VERIFY(users[2]->Client.Saw("members alice@demo.pellory"));
    // Chat still reaches the remaining member and no longer reaches bob.
    QVERIFY(users[0]->Connection->SendChat(QStringLiteral("still here")));
    QTRY_VERIFY(users[2]->Client.Saw("chat alice@demo.pellory still here"));
    QVERIFY(!users[1]->Client.Saw("chat alice@demo.pellory still here"));
    // Neither remaining member sees an end line.
    QVERIFY(!users[0]->Client.Saw("ended 2") && !users[2]->Client.Saw("ended 2"));

    // The conference lives while it has members; the next one to join starts it anew.
    users[0]->Connection->HangUp();
    // Once the last member has left, the conference is gone and the lookup gives an empty id.
    users[2]->Connection->HangUp();
    QTRY_VERIFY(users[2]->Client.Saw("ended 2"));
    QVERIFY(FService->ConferenceOf(QString::fromUtf8(ids[2])).isEmpty());
    // Cleared so the member line found next comes from the new call alone.
    users[1]->Client.Log.clear();
    QVERIFY(users[1]->Connection->Call(12, "design-review", QByteArray()));
    // Bob alone starts the conference anew, and his member list is empty.
    QTRY_VERIFY(users[1]->Client.Saw("members "));
}

void TestDemoService::twoClientsCallEachOther()
{
    // The played caller would ring a slow machine's alice before she calls bob.
    FService->Timings.CallerDelayMs = 60000;
    auto alice = LogIn("alice@demo.pellory", "alice");
    auto bob = LogIn("bob@demo.pellory", "bob");
    // A list of kind 10 with one entry arrives when bob comes online.
    QTRY_VERIFY(alice->Client.Saw("list 10 1")); // bob came online: alice watches him

    QVERIFY(alice->Connection->Call(0, "bob@demo.pellory", QByteArray()));
    // A direct call reaches bob as an offer that is not an invitation.
    QTRY_VERIFY(bob->Client.Saw("offered alice@demo.pellory 0"));
    // While an offer is ringing, a new call is refused.
    QVERIFY(!bob->Connection->Call(0, "echo@demo.pellory", QByteArray())); // ringing
    QVERIFY(bob->Connection->Accept());
    QTRY_VERIFY(alice->Client.Saw("established") && bob->Client.Saw("established"));

    alice->Connection->SendChat(QStringLiteral("hi bob"));
    QTRY_VERIFY(bob->Client.Saw("chat alice@demo.pellory hi bob"));
    // The caller does not get its own chat back.
    QVERIFY(!alice->Client.Saw("chat alice@demo.pellory hi bob"));
    const QByteArray pcm = PcmRamp(320);
    alice->Connection->SendAudio(pcm);
    QTRY_COMPARE(bob->Client.Audio, QList<QByteArray>{pcm});
    // Audio goes only to the peer, not back to the sender.
    QVERIFY(alice->Client.Audio.isEmpty());

    // The peer that hangs up sees reason 2, and the other side sees reason 0.
    bob->Connection->HangUp();
    QTRY_VERIFY(alice->Client.Saw("ended 0")); // the other side hung up
    QTRY_VERIFY(bob->Client.Saw("ended 2"));
    // With no call up, audio has nowhere to go, so bob still holds a single chunk after the wait.
    alice->Connection->SendAudio(pcm); // no call: goes nowhere
    QTest::qWait(50);
    QCOMPARE(bob->Client.Audio.size(), 1);

    // A refused call fails for the caller.
    QVERIFY(alice->Connection->Call(0, "bob@demo.pellory", QByteArray()));
    // Each new call shows as one more "offered" line, here the second.
    QTRY_COMPARE(bob->Client.Log.filter("offered").size(), 2);
    QVERIFY(bob->Connection->Reject());
    // A rejected offer fails the caller with 133.
    QTRY_VERIFY(alice->Client.Saw("failed 133"));

    // One nobody answers is not reported as busy.
    QVERIFY(alice->Connection->Call(0, "bob@demo.pellory", QByteArray()));
    // This time bob neither accepts nor rejects.
    QTRY_COMPARE(bob->Client.Log.filter("offered").size(), 3);
    QTRY_VERIFY(alice->Client.Saw("failed 135"));
    // An unanswered offer fails with 135, and the only 133 is still the one from the rejected
    // call.
    QCOMPARE(alice->Client.Log.filter("failed 133").size(), 1);
}

void TestDemoService::playedCallerRingsAndIsMissed()
{
    // Default timings: the played caller rings within the five-second waits below.
    auto alice = LogIn("alice@demo.pellory", "alice");
    // Carol's offer comes after login and is withdrawn when nobody answers.
    QTRY_VERIFY_WITH_TIMEOUT(alice->Client.Saw("offered carol@demo.pellory 0"), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(alice->Client.Saw("withdrawn"), 5000);
    // After the missed offer, carol is the first entry in list 3.
    alice->Connection->AddressBook(0, QByteArray(), 3);
    QTRY_VERIFY(alice->Client.Log.last().startsWith("list 3 "));
    QCOMPARE(alice->Client.LastList.first().UserId, QByteArray("carol@demo.pellory"));
}

void TestDemoService::sameAccountElsewhereLogsTheFirstOut()
{
    // The same account logs in twice over two connections.
    auto first = LogIn("bob@demo.pellory", "bob");
    auto second = LogIn("bob@demo.pellory", "bob");
    // The newer login pushes the older one off with code 69, and the newer login stays in.
    QTRY_VERIFY(first->Client.Saw("logged out 69"));
    QVERIFY(second->Client.Saw("login bob@demo.pellory"));

    // Dropping all connections tells the remaining client that it is disconnected.
    FService->DropConnections();
    QTRY_VERIFY(second->Client.Saw("disconnected"));
}

// Calls find an account by its user id, in any letter case, at the link it
// is logged in on now: not at one it logged out of, was pushed off or that
// is gone.
void TestDemoService::accountIsReachedAtItsCurrentLink()
{
    // Carol is the caller here, and bob's id is given in mixed case to show it is matched in any
    // case.
    const QString carol = QStringLiteral("carol@demo.pellory");
    const QString bob = QStringLiteral("BOB@Demo.Pellory");
    auto first = LogIn("bob@demo.pellory", "bob");
    auto second = LogIn("bob@demo.pellory", "bob");
    QTRY_VERIFY(first->Client.Saw("logged out 69"));
    // Destroying the pushed-off connection must not take the account off its current link.
    first.reset();
    // PlaceCallFrom reports whether the callee was reached.
    QVERIFY(FService->PlaceCallFrom(carol, bob));
    QTRY_VERIFY(second->Client.Saw("offered carol@demo.pellory 0"));
    QVERIFY(second->Connection->Reject());

    // After an explicit logout, code 0, the account has no link and the call fails.
    second->Connection->Logout();
    QTRY_VERIFY(second->Client.Saw("logged out 0"));
    QVERIFY(!FService->PlaceCallFrom(carol, bob));

    auto third = LogIn("bob@demo.pellory", "bob");
    // Destroying the old connection after the new login must not remove the new link.
    second.reset();
    QVERIFY(FService->PlaceCallFrom(carol, bob));
    QTRY_VERIFY(third->Client.Saw("offered carol@demo.pellory 0"));
}

void TestDemoService::changesWhileAPasswordIsChecked_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("log");
    // Each row names what happens while alice's password is checked and the exact log that must
    // result.
    QTest::newRow("logout") << "logout" << QStringList{"connected", "logged out 0"};
    QTest::newRow("account removed") << "remove" << QStringList{"connected", "refused 33"};
    QTest::newRow("service dropped") << "drop" << QStringList{"connected", "disconnected"};
}

// The password check runs away from the service's thread; what happens
// meanwhile decides the login, not the check's late verdict.
void TestDemoService::changesWhileAPasswordIsChecked()
{
    QFETCH(QString, change);
    QFETCH(QStringList, log);
    // Built by hand instead of with LogIn, which would wait for the answer that this test changes.
    TUser alice;
    alice.Connection = FService->Connect(&alice.Client);
    alice.Connection->Login("alice@demo.pellory", "alice", false);
    // Queued behind the login: runs once its check is under way.
    QTimer::singleShot(0, FService.get(), [&] {
        // Runs on the service object's thread, after the login has started its check.
        if (change == QLatin1String("logout"))
            alice.Connection->Logout();
        else if (change == QLatin1String("remove"))
            QCOMPARE(FService->Directory()->RemoveAccount(QStringLiteral("alice@demo.pellory")),
                     TAccountResult::Done);
        else
            FService->DropConnections();
    });
    // Waits for the connected line and the line that the change itself causes.
    QTRY_COMPARE(alice.Client.Log.size(), 2);
    // Gives the check's late verdict time to arrive, so an extra line would be caught.
    QTest::qWait(1000); // the verdict would come by now
    // Exactly two lines: the verdict arriving later adds neither a login nor a refusal.
    QCOMPARE(alice.Client.Log, log);
    // Whatever the change was, alice is not left reachable for calls.
    QVERIFY(!FService->PlaceCallFrom(QStringLiteral("carol@demo.pellory"),
                                     QStringLiteral("alice@demo.pellory")));
}

// A right password in a cheap hash is hashed again during the check; a
// password set meanwhile must not be overwritten with the old one.
void TestDemoService::newPasswordOutlivesTheCheckOfTheOld()
{
    // Logging bob in first makes the service open its store before a second connection is made to
    // the same file.
    const auto bob = LogIn("bob@demo.pellory", "bob"); // the store is open from here on
    {
        // A second, separately named SQLite connection to the service's file; the block destroys
        // it and its query before removeDatabase, as Qt needs no handles open when a connection is
        // removed.
        QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "raw");
        raw.setDatabaseName(FService->Directory()->DatabasePath());
        QVERIFY(raw.open());
        QSqlQuery update(raw);
        update.prepare(QStringLiteral(
            "UPDATE accounts SET password_hash = ? WHERE user_id = 'alice@demo.pellory'"));
        // Alice's right password is stored with half the minimum cost's N, so the check that
        // accepts it hashes it again.
        update.addBindValue(QString::fromLatin1(
            HashPassword(QStringLiteral("alice"), {MinimumPasswordCost.N / 2, 8, 1})));
        QVERIFY(update.exec());
    }
    QSqlDatabase::removeDatabase("raw");
    TUser alice;
    alice.Connection = FService->Connect(&alice.Client);
    alice.Connection->Login("alice@demo.pellory", "alice", false);
    // The new password is set while the check of the old one is still running.
    QTimer::singleShot(0, FService.get(), [this] {
        QCOMPARE(FService->Directory()->SetPassword(QStringLiteral("alice@demo.pellory"),
                                                    QStringLiteral("new one")),
                 TAccountResult::Done);
    });
    // The login is still accepted, since the old password was right when it was checked.
    QTRY_VERIFY(alice.Client.Saw("login alice@demo.pellory"));
    // The new password holds and the old one no longer does, so the rehash did not write over it.
    QVERIFY(FService->Directory()->CheckPassword(QStringLiteral("alice@demo.pellory"),
                                                 QStringLiteral("new one")));
    QVERIFY(!FService->Directory()->CheckPassword(QStringLiteral("alice@demo.pellory"),
                                                  QStringLiteral("alice")));
}

void TestDemoService::passwordChecksUnderWayAreBounded_data()
{
    // Both rows count refusals with code 33, so an unknown account uses a check slot like a wrong
    // password does.
    QTest::addColumn<QByteArray>("account");
    QTest::newRow("wrong password") << QByteArray("bob@demo.pellory");
    // Refused after a check all the same, so that the time of the answer
    // does not tell which accounts exist.
    QTest::newRow("no such account") << QByteArray("nobody@demo.pellory");
}

// A flood of logins queues no more checks than the bound; the rest are told
// the service is busy, and the checks' answers all come.
void TestDemoService::passwordChecksUnderWayAreBounded()
{
    QFETCH(QByteArray, account);
    // Three logins more than the bound; if MaxPasswordChecks were 4, seven logins would give four
    // refusals with 33 and three with 71.
    constexpr int Beyond = 3;
    std::vector<std::unique_ptr<TUser>> users;
    // All logins are sent at once, before any check can finish.
    for (int i = 0; i < TDemoService::MaxPasswordChecks + Beyond; ++i) {
        auto user = std::make_unique<TUser>();
        user->Connection = FService->Connect(&user->Client);
        user->Connection->Login(account, "guess", false);
        users.push_back(std::move(user));
    }
    // Counts the users whose log has this exact line.
    const auto count = [&users](const QString& Line) {
        return std::ranges::count_if(users, [&](const auto& U) { return U->Client.Saw(Line); });
    };
    // Password checks are slow, hence the long timeout.
    QTRY_COMPARE_WITH_TIMEOUT(count("refused 33"), TDemoService::MaxPasswordChecks, 30000);
    // Checked without waiting, so the busy refusals must have come by the time every check is
    // answered.
    QCOMPARE(count("refused 71"), Beyond);
    // Once they are answered, logins are checked again.
    auto bob = LogIn("bob@demo.pellory", "bob");
    QVERIFY(bob->Client.Saw("login bob@demo.pellory"));
}

// QTEST_MAIN makes the application and runs the slots; the moc include is needed because the
// Q_OBJECT class is declared in this file.
QTEST_MAIN(TestDemoService)
#include "tst_demoservice.moc"
