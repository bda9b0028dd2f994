// The address book model: list deliveries, request results, lookups.
#include "contacts/AddressBook.h"
#include "engine/KrCoreFixture.h"

#include <QTest>

namespace {

// Builds the five strings of one user in the order the engine delivers them: id, name, conference,
// status as text, then date and time. For example, User("bob@x", "Bob", 1) gives {"bob@x", "Bob",
// "", "1", ""}.
QStringList User(const QString& Id, const QString& Name, int Status, const QString& Conference = {},
                 const QString& DateTime = {})
{
    return {Id, Name, Conference, QString::number(Status), DateTime};
}

// Keeps the records' order, so a comparison with Ids checks the order of a list as well as its
// members.
QStringList Ids(const QList<const TBookRecord*>& Records)
{
    QStringList ids;
    for (const TBookRecord* record : Records)
        ids << record->UserID;
    return ids;
}

} // namespace

class TestAddressBook : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void deliveriesFillTheirList_data();
    void deliveriesFillTheirList();
    void historyKeepsOnlyTheLastKind();
    void onlineFriends();
    void fieldsAreCut();
    void statusChangeNamesTheThirdText();
    void statusChangeKeepsTheBook_data();
    void statusChangeKeepsTheBook();
    void resultsMatchTheirRequests();
    void unknownResultsAreDropped();
    void bracketChar_data();
    void bracketChar();

private:
    // F owns the started engine core. FBooks is handed a raw pointer to that core, which is why
    // cleanup resets FBooks before F.
    std::unique_ptr<TKrCoreFixture> F;
    std::unique_ptr<TKrBooks> FBooks;
    // Each callback of the model appends one line here, so a test checks which notifications came
    // and in what order with a single comparison.
    QStringList FLog;
};

// Every test function and every data row gets a fresh core and model. The log lines read "list
// <kind>", "result <name> <action> <result>" and "status <id> <status>".
void TestAddressBook::init()
{
    F = std::make_unique<TKrCoreFixture>();
    F->Start();
    FBooks = std::make_unique<TKrBooks>();
    FBooks->SetKrCore(F->Core.get());
    FLog.clear();
    FBooks->OnUserList = [this](TKrBooks*, unsigned Kind) {
        FLog << QStringLiteral("list %1").arg(Kind);
    };
    FBooks->OnBookNotify = [this](const QString& Name, TActionEnum Action, TBookMessages Result) {
        FLog << QStringLiteral("result %1 %2 %3").arg(Name).arg(int(Action)).arg(int(Result));
    };
    FBooks->OnStatusNotify = [this](TKrBooks*, const QString& Id, int Status) {
        FLog << QStringLiteral("status %1 %2").arg(Id).arg(Status);
    };
}

void TestAddressBook::cleanup()
{
    // The model goes first because it holds a pointer into the core fixture that is reset next.
    FBooks.reset();
    F.reset();
}

void TestAddressBook::deliveriesFillTheirList_data()
{
    QTest::addColumn<int>("kind");
    // Selector 0 is the address book, 2 the search results and 3 the call history. Kinds 3, 4 and
    // 5 all land in selector 3, and kinds 2 and 7 are neither kept nor announced.
    QTest::addColumn<int>("listSel"); // -1: kept nowhere
    QTest::addColumn<bool>("raised");
    QTest::newRow("address book") << 1 << 0 << true;
    QTest::newRow("missed calls") << 3 << 3 << true;
    QTest::newRow("received calls") << 4 << 3 << true;
    QTest::newRow("placed calls") << 5 << 3 << true;
    QTest::newRow("search results") << 6 << 2 << true;
    QTest::newRow("kind 2") << 2 << -1 << false;
    QTest::newRow("kind 7") << 7 << -1 << false;
}

void TestAddressBook::deliveriesFillTheirList()
{
    QFETCH(int, kind);
    QFETCH(int, listSel);
    QFETCH(bool, raised);
    // Only Bob carries a date and time. Erin carries a conference and status 5, so she also counts
    // as online.
    FBooks->HandleUserList(kind, User("bob@x", "Bob", 1, "", "12-01-2026 10:00:00") +
                                     User("erin@x", "Erin", 5, "review"));
    QCOMPARE(FLog, raised ? QStringList{QStringLiteral("list %1").arg(kind)} : QStringList());
    for (int sel = 0; sel <= 3; ++sel) {
        // Every selector from 0 to 3 is checked. A book delivery (listSel 0) also shows up in
        // selector 1, the online friends, because Erin's status 5 lies in the online range that
        // onlineFriends pins down.
        const bool kept = sel == listSel || (listSel == 0 && sel == 1);
        QCOMPARE(FBooks->GetUserField("erin@x", 2, sel), kept ? QStringLiteral("Erin") : QString());
    }
    if (listSel >= 0) {
        // Field numbers do not follow the delivery order: 0 is the conference, 2 the name, 3 the
        // status as text and 4 the date and time.
        QCOMPARE(FBooks->GetUserField("erin@x", 0, listSel), QStringLiteral("review"));
        QCOMPARE(FBooks->GetUserField("erin@x", 3, listSel), QStringLiteral("5"));
        QCOMPARE(FBooks->GetUserField("ERIN@x", 2, listSel), QString()); // exact keys
        // Only the history list (selector 3) keeps the date and time, so the book and search lists
        // give an empty field 4.
        QCOMPARE(FBooks->GetUserField("bob@x", 4, listSel),
                 listSel == 3 ? QStringLiteral("12-01-2026 10:00:00") : QString());
    }

    // An empty delivery empties the list and is announced too.
    FLog.clear();
    FBooks->HandleUserList(kind, {});
    QCOMPARE(FLog, raised ? QStringList{QStringLiteral("list %1").arg(kind)} : QStringList());
    QList<const TBookRecord*> records;
    // A kind that is kept nowhere reads selector 0, which this row never filled, so that list is
    // empty either way.
    FBooks->CopyList(records, listSel < 0 ? 0 : listSel);
    QVERIFY(records.isEmpty());
}

void TestAddressBook::historyKeepsOnlyTheLastKind()
{
    // Missed and received calls share one history list, so the second delivery replaces the first.
    // Each delivery is still announced under its own kind.
    FBooks->HandleUserList(3, User("missed@x", "M", 0));
    FBooks->HandleUserList(4, User("received@x", "R", 0));
    QList<const TBookRecord*> history;
    FBooks->CopyList(history, 3);
    QCOMPARE(Ids(history), QStringList{"received@x"});
    QCOMPARE(FLog, (QStringList{"list 3", "list 4"}));
}

void TestAddressBook::onlineFriends()
{
    QStringList book;
    // Covers codes below, inside and above the online range, one user per code, in book order.
    for (int status : {-1, 0, 1, 2, 3, 4, 5, 7})
        book += User(QStringLiteral("s%1").arg(status), "x", status);
    FBooks->HandleUserList(1, book);
    QList<const TBookRecord*> online;
    FBooks->CopyList(online, 1);
    // Selector 1 keeps only statuses 1 to 5, in the order of the book. Selector 0 keeps all eight
    // users, and selector 4 names no list at all.
    QCOMPARE(Ids(online), (QStringList{"s1", "s2", "s3", "s4", "s5"}));
    QList<const TBookRecord*> all;
    FBooks->CopyList(all, 0);
    QCOMPARE(all.size(), 8);
    QCOMPARE(all.last()->Status, 7); // other codes pass through
    QList<const TBookRecord*> none;
    FBooks->CopyList(none, 4);
    QVERIFY(none.isEmpty());
}

void TestAddressBook::fieldsAreCut()
{
    const QString longName(300, QLatin1Char('n'));
    const QString longTime(40, QLatin1Char('9'));
    // The name and conference are cut to 255 characters and the date and time to 32. Kind 5 goes
    // into the history list, which is why selector 3 is read.
    FBooks->HandleUserList(5, User("u@x", longName, 0, longName, longTime));
    QCOMPARE(FBooks->GetUserField("u@x", 2, 3).size(), 255);
    QCOMPARE(FBooks->GetUserField("u@x", 0, 3).size(), 255);
    QCOMPARE(FBooks->GetUserField("u@x", 4, 3), longTime.left(32));
    // A group cut short by the engine still gives a record.
    FBooks->HandleUserList(1, {"short@x", "Short"});
    // The engine sent only two strings for this user, and the missing status reads "0".
    QCOMPARE(FBooks->GetUserField("short@x", 3, 0), QStringLiteral("0"));
}

void TestAddressBook::statusChangeNamesTheThirdText()
{
    FBooks->HandleUserList(1, User("bob@x", "Bob", 1));
    FLog.clear();
    // Kind 10 is a status change rather than a list. Only the first five-string group is read, and
    // the id it announces is that group's third string, "third@x", with status 3. The second group
    // is ignored.
    FBooks->HandleUserList(10, User("first@x", "", 3, "third@x") + User("later@x", "", 4));
    QCOMPARE(FLog, QStringList{"status third@x 3"});
    QCOMPARE(FBooks->GetUserField("bob@x", 2, 0), QStringLiteral("Bob")); // lists untouched
}

void TestAddressBook::statusChangeKeepsTheBook_data()
{
    QTest::addColumn<QStringList>("change");
    QTest::addColumn<QStringList>("book");
    QTest::addColumn<QStringList>("log");

    // Each book entry reads "id status conference". In these rows a third text that differs from
    // the id becomes the conference. When the third text equals the id, status 5 keeps the old
    // conference and any other status clears it.
    const QStringList before{"bob@x 1 ", "carol@x 0 ", "dan@x 5 dan-room"};
    QTest::newRow("friend goes offline")
        << User("bob@x", "", 0, "bob@x")
        << QStringList{"bob@x 0 ", "carol@x 0 ", "dan@x 5 dan-room"}
        << QStringList{"changed bob@x", "status bob@x 0"};
    QTest::newRow("friend comes online")
        << User("carol@x", "", 2, "carol@x")
        << QStringList{"bob@x 1 ", "carol@x 2 ", "dan@x 5 dan-room"}
        << QStringList{"changed carol@x", "status carol@x 2"};
    QTest::newRow("friend opens a conference")
        << User("carol@x", "", 5, "room@x")
        << QStringList{"bob@x 1 ", "carol@x 5 room@x", "dan@x 5 dan-room"}
        << QStringList{"changed carol@x", "status room@x 5"};
    QTest::newRow("owner keeps the conference") << User("dan@x", "", 5, "dan@x") << before
                                                << QStringList{"changed dan@x", "status dan@x 5"};
    QTest::newRow("owner closes the conference")
        << User("dan@x", "", 1, "dan@x") << QStringList{"bob@x 1 ", "carol@x 0 ", "dan@x 1 "}
        << QStringList{"changed dan@x", "status dan@x 1"};
    // A user who is not in the book, or whose id differs only in case, changes nothing. Only his
    // status is announced.
    QTest::newRow("stranger") << User("zed@x", "", 1, "zed@x") << before
                              << QStringList{"status zed@x 1"};
    QTest::newRow("ids compare exactly")
        << User("BOB@x", "", 0, "BOB@x") << before << QStringList{"status BOB@x 0"};
}

void TestAddressBook::statusChangeKeepsTheBook()
{
    QFETCH(QStringList, change);
    FBooks->HandleUserList(1, User("bob@x", "Bob", 1) + User("carol@x", "Carol", 0) +
                                  User("dan@x", "Dan", 5, "dan-room"));
    // The change callback is set after the first delivery so that delivery cannot reach the log.
    // The log is then cleared of that delivery's "list 1".
    FBooks->OnBookUserChanged = [this](TKrBooks*, const QString& UserID) {
        FLog << "changed " + UserID;
    };
    FLog.clear();
    FBooks->HandleUserList(10, change);

    QList<const TBookRecord*> all;
    FBooks->CopyList(all, 0);
    QStringList book;
    for (const TBookRecord* record : all)
        book << QStringLiteral("%1 %2 %3")
                    .arg(record->UserID)
                    .arg(record->Status)
                    .arg(record->Conference);
    QTEST(book, "book");
    // There is no "list 1" line, so a status change edits the book in place without announcing it
    // again.
    QTEST(FLog, "log"); // the book is not delivered again
}

void TestAddressBook::resultsMatchTheirRequests()
{
    // The fake answers successive KrAddressBook calls from this queue. Each request gets its
    // request number (11, 12, 13), and the list request that follows it gets 0. That is why six
    // calls are made.
    TOrvantaFake::QueueResults("KrAddressBook", {11, 0, 12, 0, 13, 0});
    FBooks->AddFriendByEmail("ann@x");
    FBooks->AddFriend("Bo", "bo@x");
    FBooks->DeleteFriend("Cy", "cy@x");
    const QList<TFakeCall> calls = TOrvantaFake::Calls("KrAddressBook");
    QCOMPARE(calls.size(), 6); // each request asks for the address book again
    // Argument 1 is the operation and argument 2 its text. Adding by email uses operation 4, and a
    // list request uses 0 with the kind in argument 3. Deleting uses operation 2.
    QCOMPARE(calls.at(0).Args.value(1).toInt(), 4);
    QCOMPARE(calls.at(0).Args.value(2).toByteArray(), QByteArray("ann@x"));
    QCOMPARE(calls.at(1).Args.value(1).toInt(), 0);
    QCOMPARE(calls.at(1).Args.value(3).toInt(), 1);
    QCOMPARE(calls.at(2).Args.value(2).toByteArray(), QByteArray("bo@x"));
    QCOMPARE(calls.at(4).Args.value(1).toInt(), 2);

    // The deleted friend's refreshed book comes first; the answers come in reverse.
    FBooks->HandleUserList(1, {});
    FLog.clear();
    // HandleBookResult takes the result and then the request number. Answers are matched by
    // number, whatever their order. Both kinds of adding report action 1 and deleting reports
    // action 2, each under the name it was given.
    FBooks->HandleBookResult(0, 13);
    FBooks->HandleBookResult(3, 12);
    FBooks->HandleBookResult(1, 11);
    QCOMPARE(FLog, (QStringList{"result Cy 2 0", "result Bo 1 3", "result ann@x 1 1"}));
}

void TestAddressBook::unknownResultsAreDropped()
{
    TOrvantaFake::QueueResults("KrAddressBook", {21, 0});
    FBooks->AddFriendByEmail("ann@x");
    // An unknown number (99) is ignored. A number that has already been answered is ignored too,
    // so each request is reported at most once.
    FBooks->HandleBookResult(0, 99);
    FBooks->HandleBookResult(0, 21);
    FBooks->HandleBookResult(0, 21); // answered already
    QCOMPARE(FLog, QStringList{"result ann@x 1 0"});

    TOrvantaFake::QueueResults("KrAddressBook", {22, 0});
    FBooks->AddFriendByEmail("bea@x");
    // ClearAll drops the pending requests, so the later answer to 22 adds nothing to the log.
    FBooks->ClearAll();
    FBooks->HandleBookResult(4, 22);
    QCOMPARE(FLog.size(), 1);
}

void TestAddressBook::bracketChar_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("ch");
    QTest::addColumn<QString>("result");
    // Every occurrence of the character is wrapped in square brackets, including at either end and
    // when repeated. Brackets that are already present are left alone, and a text without the
    // character comes back unchanged.
    QTest::newRow("percent") << "50%_off"
                             << "%"
                             << "50[%]_off";
    QTest::newRow("then underscore") << "50[%]_off"
                                     << "_"
                                     << "50[%][_]off";
    QTest::newRow("at the ends") << "%a%"
                                 << "%"
                                 << "[%]a[%]";
    QTest::newRow("repeated") << "%%"
                              << "%"
                              << "[%][%]";
    QTest::newRow("none") << "abc"
                          << "%"
                          << "abc";
}

void TestAddressBook::bracketChar()
{
    QFETCH(QString, text);
    QFETCH(QString, ch);
    // Every row gives a single character, so at(0) is the whole of ch.
    QTEST(TKrBooks::BracketChar(text, ch.at(0)), "result");
}

QTEST_MAIN(TestAddressBook)
#include "tst_addressbook.moc"
