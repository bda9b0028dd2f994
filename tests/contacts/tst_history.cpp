// The call history window on the fake engine, beside a main window and the
// search window: the three lists, what each row shows, calling and adding,
// and which window the main window hands each list to.
#include "ContactsFixture.h"
#include "OrvantaFake.h"
#include "TestSupport.h"
#include "contacts/AddressBook.h"
#include "contacts/DirectorySearch.h"
#include "contacts/History.h"
#include "contacts/untUserAdvInfo.h"
#include "mainwindow/MainFormFixture.h"
#include "mainwindow/MainScreen.h"
#include "ui/MessageDlg.h"

#include <QAction>
#include <QComboBox>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTest>
#include <QTreeWidget>
#include <memory>

namespace {

using ContactsFixture::BookRequests;
using ContactsFixture::Column;
using ContactsFixture::ListRequests;
using ContactsFixture::TListedUser;
using MainFormFixture::CommunicatorAccount;
using MainFormFixture::ModifyBookRight;

// LogIn grants this flag together with CommunicatorAccount and ModifyBookRight by default.
constexpr int SearchRight = 0x100;

// Every call in these tests has status 1 and no conference. Only the id, the name and the date and
// time vary.
TListedUser Call(const QString& UserID, const QString& Name, const QString& DateTime)
{
    return {UserID, Name, 1, QString(), DateTime};
}

// Gives the month-day-year, 24-hour form the delivered history uses. For example, 5 March 2024 at
// 09:07:45 becomes "03-05-2024 09:07:45".
QString EngineDateTime(const QDateTime& Time)
{
    return Time.toString(QStringLiteral("MM-dd-yyyy hh:mm:ss"));
}

} // namespace

class TestHistory : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void tabsAndListFillTheWindow();
    void callCaption_data();
    void callCaption();
    void newCalls_data();
    void newCalls();

    void showHistoryListsNewestFirst_data();
    void showHistoryListsNewestFirst();
    void callsSinceTheMissedMarkAreBold();
    void askingForAKindHoldsTheOthers_data();
    void askingForAKindHoldsTheOthers();
    void showingAsksForTheMissedCalls();
    void doubleClickOrEnterCalls_data();
    void doubleClickOrEnterCalls();
    void addFromTheHistory_data();
    void addFromTheHistory();
    void menuActsOnTheCallUnderThePointer_data();
    void menuActsOnTheCallUnderThePointer();
    void profileOfTheSelectedCall();

    void mainWindowHandsListsToTheirWindows_data();
    void mainWindowHandsListsToTheirWindows();
    void loggingOutEmptiesTheLists();

private:
    void LogIn(int Flags = CommunicatorAccount | SearchRight | ModifyBookRight);
    void Deliver(int Kind, const QList<TListedUser>& Calls)
    {
        // Goes through the main window's model, so the history window gets the list just as an
        // engine delivery would bring it, as five strings per call.
        FMain->KrBooks->HandleUserList(Kind, ContactsFixture::ListStrings(Calls));
    }
    void Select(const QString& UserID);

    // Created first and reset last, so the platform root outlives every window.
    std::unique_ptr<TTestPlatformRoot> FRoot;
    std::unique_ptr<TMainForm> FMain;
    std::unique_ptr<THistoryForm> FForm;
    std::unique_ptr<TSearchForm> FSearch;
};

void TestHistory::init()
{
    FRoot = std::make_unique<TTestPlatformRoot>();
    // The fake is reset before the engine is prepared, so calls and queued results from an earlier
    // row cannot leak into this one.
    TOrvantaFake::Reset();
    MainFormFixture::PrepareEngine();
    FForm = std::make_unique<THistoryForm>();
    FForm->setAttribute(Qt::WA_DontShowOnScreen);
    // The history and search windows are created and published in their globals before the main
    // window exists. The main window hands lists to the windows behind these globals.
    HistoryForm = FForm.get();
    FSearch = std::make_unique<TSearchForm>();
    FSearch->setAttribute(Qt::WA_DontShowOnScreen);
    SearchForm = FSearch.get();
    FMain = std::make_unique<TMainForm>();
    FMain->setAttribute(Qt::WA_DontShowOnScreen);
}

void TestHistory::cleanup()
{
    // Teardown runs in reverse order: the main window first, then the windows it reached through
    // the globals, then the dialog script and the fake, and the root last.
    FMain.reset();
    FSearch.reset();
    FForm.reset();
    TKrMessageDlg::RemoveScript();
    TOrvantaFake::Reset();
    FRoot.reset();
}

// Logged in with the history window open on its (empty) missed calls.
void TestHistory::LogIn(int Flags)
{
    MainFormFixture::LogIn(*FMain, "alice@demo.pellory", Flags);
    FMain->ActionHistory->trigger();
    QVERIFY(FForm->isVisible());
    // Showing the window asks for the missed calls. This empty delivery answers that request so
    // the tab buttons are released.
    Deliver(3, {});
    // The fake is cleared after login, so ListRequests, BookRequests and ProcessCalls see only the
    // calls a test makes itself.
    TOrvantaFake::Reset();
    TKrMessageDlg::ClearShownMessages();
}

void TestHistory::Select(const QString& UserID)
{
    // Matches the id in column 1, which the window keeps hidden.
    ContactsFixture::SelectUser(FForm->SeSkinSListView1, UserID);
}

// ---- Rows ---------------------------------------------------------------------------------

// No empty strip below the list or beside the tabs.
void TestHistory::tabsAndListFillTheWindow()
{
    // geometry().bottom() and right() are inclusive. The list therefore ends on the window's last
    // row, and the three buttons touch each other and span the full width.
    QCOMPARE(FForm->SeSkinSListView1->geometry().bottom(), FForm->height() - 1);
    QCOMPARE(FForm->SeSkinButton5->x(), 0);
    QCOMPARE(FForm->SeSkinButton6->x(), FForm->SeSkinButton5->geometry().right() + 1);
    QCOMPARE(FForm->SeSkinButton7->x(), FForm->SeSkinButton6->geometry().right() + 1);
    QCOMPARE(FForm->SeSkinButton7->geometry().right(), FForm->width() - 1);
}

void TestHistory::callCaption_data()
{
    QTest::addColumn<QString>("dateTime");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    // A caption is month-day, two spaces, hour and minute, two spaces, then the name, with the
    // year and seconds dropped. The date-only and empty rows leave three spaces before the name,
    // and a missing name leaves the two trailing spaces.
    QTest::newRow("full") << "03-05-2024 09:07:33"
                          << "Bob Quillan"
                          << "03-05  09:07  Bob Quillan";
    QTest::newRow("no seconds") << "12-31-2023 23:50"
                                << "Carol"
                                << "12-31  23:50  Carol";
    QTest::newRow("date only") << "03-05"
                               << "Bob"
                               << "03-05   Bob";
    QTest::newRow("empty") << ""
                           << "Bob"
                           << "   Bob";
    QTest::newRow("no name") << "03-05-2024 09:07:33"
                             << ""
                             << "03-05  09:07  ";
}

void TestHistory::callCaption()
{
    QFETCH(QString, dateTime);
    QFETCH(QString, name);
    QFETCH(QString, caption);
    TBookRecord record;
    record.DisplayName = name;
    record.DateTime = dateTime;
    QCOMPARE(THistoryForm::CallCaption(record), caption);
}

void TestHistory::newCalls_data()
{
    QTest::addColumn<QString>("dateTime");
    QTest::addColumn<QDateTime>("since");
    QTest::addColumn<bool>("isNew");
    // The comparison works at minute level. With the mark at 09:07:45, a call at 09:07:00 counts
    // as new and one at 09:06:59 does not.
    const QDateTime mark(QDate(2024, 3, 5), QTime(9, 7, 45));
    QTest::newRow("same minute") << "03-05-2024 09:07:00" << mark << true;
    QTest::newRow("a minute earlier") << "03-05-2024 09:06:59" << mark << false;
    QTest::newRow("a minute later") << "03-05-2024 09:08:00" << mark << true;
    QTest::newRow("next day") << "03-06-2024 00:00:00" << mark << true;
    QTest::newRow("month before") << "02-29-2024 23:59:00" << mark << false;
    QTest::newRow("single digits padded")
        << "01-02-2024 03:04:00" << QDateTime(QDate(2024, 1, 2), QTime(3, 4)) << true;
    // The year decides first: 12-31-2023 is older than a mark of 1 January 2024 even though month
    // 12 is greater than month 1.
    QTest::newRow("later in the year before")
        << "12-31-2023 23:50:00" << QDateTime(QDate(2024, 1, 1), QTime(0, 5)) << false;
    QTest::newRow("earlier in the year after")
        << "01-01-2025 00:10:00" << QDateTime(QDate(2024, 12, 31), QTime(23, 5)) << true;
    // A date without a year, or a mark that is not valid, never counts as new.
    QTest::newRow("no year") << "03-05" << mark << false;
    QTest::newRow("no mark") << "03-05-2024 09:07:00" << QDateTime() << false;
}

void TestHistory::newCalls()
{
    QFETCH(QString, dateTime);
    QFETCH(QDateTime, since);
    QFETCH(bool, isNew);
    TBookRecord record;
    record.DisplayName = QStringLiteral("Bob");
    record.DateTime = dateTime;
    // Going through CallOrderKey tests the key the list sorts by, not only the raw text.
    QCOMPARE(THistoryForm::IsNewCall(THistoryForm::CallOrderKey(record), since), isNew);
}

// ---- The lists ----------------------------------------------------------------------------

void TestHistory::showHistoryListsNewestFirst_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("column");
    QTest::newRow("missed") << 3 << "Missed calls:";
    QTest::newRow("received") << 4 << "Received calls:";
    QTest::newRow("placed") << 5 << "Placed calls:";
}

void TestHistory::showHistoryListsNewestFirst()
{
    QFETCH(int, kind);
    QFETCH(QString, column);
    LogIn();
    // The captions leave the year out; the order keeps it, so the new year's
    // call comes before the old year's, and a call without a year comes last.
    Deliver(kind,
            {Call("u1", "Bob", "01-01-2024 00:10:00"), Call("u2", "Carol", "12-31-2023 23:50:00"),
             Call("u3", "<i>Dave</i>", "03-05-2024 09:07:00"), Call("u4", "Erin", "12-31"),
             Call("u1", "Bob", "03-05-2024 11:30:00")});
    QCOMPARE(Column(FForm->SeSkinSListView1, 0),
             (QStringList{"03-05  11:30  Bob", "03-05  09:07  <i>Dave</i>", "01-01  00:10  Bob",
                          "12-31  23:50  Carol", "12-31   Erin"}));
    QCOMPARE(Column(FForm->SeSkinSListView1, 1), (QStringList{"u1", "u3", "u1", "u2", "u4"}));
    QVERIFY(FForm->SeSkinSListView1->isColumnHidden(1));
    // CurrentKind counts from the missed calls: kind 3 gives 0, kind 4 gives 1 and kind 5 gives 2.
    QCOMPARE(FForm->CurrentKind(), kind - 3);
    // The header is the list's title padded with 29 spaces in front.
    QCOMPARE(FForm->SeSkinSListView1->headerItem()->text(0), QString(29, ' ') + column);

    // An empty delivery of the kind empties the list.
    Deliver(kind, {});
    QCOMPARE(FForm->SeSkinSListView1->topLevelItemCount(), 0);
    // Emptying the list keeps the kind it shows.
    QCOMPARE(FForm->CurrentKind(), kind - 3);
}

void TestHistory::callsSinceTheMissedMarkAreBold()
{
    // Login sets the missed-calls mark to the current time.
    LogIn(); // sets the mark to now
    const QDateTime since = FMain->MissedSince();
    // A call at the mark is new and one a minute earlier is old. Newest first puts u1 above u2.
    Deliver(3, {Call("u1", "Bob", EngineDateTime(since)),
                Call("u2", "Bob", EngineDateTime(since.addSecs(-60)))});
    QTreeWidget* list = FForm->SeSkinSListView1;
    QCOMPARE(Column(list, 1), (QStringList{"u1", "u2"}));
    // Bold is wider: the same caption measured for both rows.
    QStyleOptionViewItem option;
    option.initFrom(list);
    // The delegate's size hint measures each row with its own font, so a bold row comes out wider.
    QAbstractItemDelegate* delegate = list->itemDelegateForColumn(0);
    QVERIFY(delegate);
    const int newWidth = delegate->sizeHint(option, list->model()->index(0, 0)).width();
    const int oldWidth = delegate->sizeHint(option, list->model()->index(1, 0)).width();
    QVERIFY2(newWidth > oldWidth, qPrintable(QStringLiteral("%1 %2").arg(newWidth).arg(oldWidth)));
}

void TestHistory::askingForAKindHoldsTheOthers_data()
{
    // The buttons are not in kind order: button 6 asks for kind 5 and button 7 for kind 4.
    QTest::addColumn<int>("button"); // 5 Missed, 6 Placed, 7 Received
    QTest::addColumn<int>("kind");
    QTest::newRow("missed") << 5 << 3;
    QTest::newRow("placed") << 6 << 5;
    QTest::newRow("received") << 7 << 4;
}

void TestHistory::askingForAKindHoldsTheOthers()
{
    QFETCH(int, button);
    QFETCH(int, kind);
    LogIn();
    const QList<QPushButton*> buttons{FForm->SeSkinButton5, FForm->SeSkinButton6,
                                      FForm->SeSkinButton7};
    const auto enabled = [&] {
        QList<bool> states;
        for (const QPushButton* b : buttons)
            states << b->isEnabled();
        return states;
    };
    QList<bool> held{false, false, false};
    // While a request is pending, only the clicked button stays enabled. The delivery of that kind
    // re-enables all three.
    held[button - 5] = true;

    buttons.at(button - 5)->click();
    QCOMPARE(ListRequests(), QList<int>{kind});
    QCOMPARE(enabled(), held);
    Deliver(kind, {});
    QCOMPARE(enabled(), (QList<bool>{true, true, true}));

    // An answer that never comes does not hold the buttons past the session.
    buttons.at(button - 5)->click();
    // Dropping to Connected leaves status mode 1. That releases the held buttons and sets the
    // window back to the missed calls.
    MainFormFixture::Post(*FMain, KR_WM_STATUS, MainFormFixture::Connected);
    QCOMPARE(FMain->StatusMode(), 1);
    QCOMPARE(enabled(), (QList<bool>{true, true, true}));
    QCOMPARE(FForm->CurrentKind(), 0);

    // Logged out, the buttons ask for nothing.
    TOrvantaFake::Reset();
    // With the fake cleared and the user no longer logged in, a click sends no list request and
    // disables no button.
    buttons.at(button - 5)->click();
    QVERIFY(ListRequests().isEmpty());
    QCOMPARE(enabled(), (QList<bool>{true, true, true}));
}

void TestHistory::showingAsksForTheMissedCalls()
{
    MainFormFixture::LogIn(*FMain, "alice@demo.pellory",
                           CommunicatorAccount | SearchRight | ModifyBookRight);
    TOrvantaFake::Reset();
    // The placed calls arrive while the window is hidden. Showing it asks for the missed calls and
    // leaves the list empty.
    Deliver(5, {Call("u1", "Bob", "03-05-2024 09:07:00")});
    FMain->ActionHistory->trigger();
    QVERIFY(FForm->isVisible());
    // The action's check mark follows the window's visibility in both directions.
    QVERIFY(FMain->ActionHistory->isChecked());
    QCOMPARE(ListRequests(), QList<int>{3});
    QCOMPARE(FForm->SeSkinSListView1->topLevelItemCount(), 0);
    FMain->ActionHistory->trigger();
    QVERIFY(!FForm->isVisible());
    QVERIFY(!FMain->ActionHistory->isChecked());
}

void TestHistory::doubleClickOrEnterCalls_data()
{
    QTest::addColumn<QString>("selected"); // empty: nothing ever selected
    QTest::addColumn<bool>("enterKey");
    QTest::addColumn<bool>("deactivated"); // the selection was cleared since
    QTest::addColumn<bool>("refilled");    // the list no longer holds the user
    QTest::addColumn<QByteArray>("called");
    // The "refilled" row also deactivates first, so the remembered id has to be found again in the
    // new list.
    QTest::newRow("double click") << "ann@demo" << false << false << false
                                  << QByteArray("ann@demo");
    QTest::newRow("Enter key") << "ann@demo" << true << false << false << QByteArray("ann@demo");
    QTest::newRow("remembered after deactivation")
        << "ann@demo" << false << true << false << QByteArray("ann@demo");
    QTest::newRow("no longer listed") << "ann@demo" << false << true << true << QByteArray();
    QTest::newRow("nothing selected") << "" << false << false << false << QByteArray();
}

void TestHistory::doubleClickOrEnterCalls()
{
    QFETCH(QString, selected);
    QFETCH(bool, enterKey);
    QFETCH(bool, deactivated);
    QFETCH(bool, refilled);
    QFETCH(QByteArray, called);
    LogIn();
    const QList<TListedUser> calls{Call("bob@demo", "Bob", "03-05-2024 09:07:00"),
                                   Call("ann@demo", "Ann", "03-04-2024 10:00:00")};
    Deliver(4, calls);
    if (!selected.isEmpty()) {
        Select(selected);
        // Selecting a call remembers its id and copies it into the main window's calling field.
        QCOMPARE(FForm->RememberedUserID(), selected);
        QCOMPARE(FMain->CallingID->currentText(), selected);
    }
    if (deactivated)
        FForm->SeSkinSListView1->clearSelection();
    if (refilled)
        Deliver(4, {calls.first()});
    // Text typed afterwards is overridden by the remembered id, but it stays when there is nothing
    // to call.
    FMain->CallingID->setEditText(QStringLiteral("typed@demo"));
    if (enterKey)
        QTest::keyClick(FForm->SeSkinSListView1, Qt::Key_Return);
    else
        FForm->SeSkinSListView1DblClick();
    // Only run operations on the protocol's call object count. The id being called is the second
    // value of the call's list.
    const QList<TFakeCall> placed = TOrvantaFake::ProcessCalls("Protocol\\Call", KR_OP_RUN);
    if (called.isEmpty()) {
        QVERIFY(placed.isEmpty());
        // When there is nothing to call, nothing is placed, the typed text stays and no message is
        // shown.
        QCOMPARE(FMain->CallingID->currentText(), QStringLiteral("typed@demo"));
        QVERIFY(TKrMessageDlg::ShownMessages().isEmpty());
        return;
    }
    QCOMPARE(placed.size(), 1);
    QCOMPARE(placed.first().Value().toList().value(1).toByteArray(), called);
    // A call from the history is set up as a private conference.
    QCOMPARE(FMain->KrCore->ConferenceType(), ctPrivate);
}

void TestHistory::addFromTheHistory_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<bool>("canAdd");
    QTest::newRow("may change the address book")
        << (CommunicatorAccount | SearchRight | ModifyBookRight) << true;
    QTest::newRow("may not") << (CommunicatorAccount | SearchRight) << false;
}

void TestHistory::addFromTheHistory()
{
    QFETCH(int, flags);
    QFETCH(bool, canAdd);
    LogIn(flags);
    Deliver(3, {Call("u1", "Bob", "03-05-2024 09:07:00"), Call("u2", "Ann", "03-04-2024 10:00")});
    // With no row selected, the menu disables both items.
    FForm->SeSkinPopupMenu1Popup(FForm->SelectedItem());
    QVERIFY(!FForm->CustomItem1->isEnabled());
    QVERIFY(!FForm->CustomItem2->isEnabled());
    Select("u2");
    FForm->SeSkinPopupMenu1Popup(FForm->SelectedItem());
    QVERIFY(FForm->CustomItem1->isEnabled());
    // Selecting a call enables the first item. The second, adding the user, also needs
    // ModifyBookRight.
    QCOMPARE(FForm->CustomItem2->isEnabled(), canAdd);
    if (!canAdd)
        return;

    TOrvantaFake::Reset();
    // The add request gets request number 23 and is sent as operation 1 with the user's id.
    TOrvantaFake::SetResult("KrAddressBook", 23);
    FForm->CustomItem2->trigger();
    QCOMPARE(BookRequests(), (QList<QPair<int, QByteArray>>{{1, "u2"}}));
    // The result names the user as the history shows him.
    FMain->KrBooks->HandleBookResult(3, 23);
    QCOMPARE(TKrMessageDlg::ShownMessages().last().Text,
             QStringLiteral("User Ann is already in your address book."));
}

// ---- The main window ----------------------------------------------------------------------

void TestHistory::menuActsOnTheCallUnderThePointer_data()
{
    QTest::addColumn<bool>("onCall");
    QTest::newRow("on the selected call") << true;
    QTest::newRow("on empty space") << false;
}

void TestHistory::menuActsOnTheCallUnderThePointer()
{
    QFETCH(bool, onCall);
    LogIn();
    Deliver(3, {Call("u1", "Bob", "03-05-2024 09:07:00")});
    Select("u1");
    // The right click also happens with a row selected. A click on the empty space below the rows
    // disables both items even so.
    ContactsFixture::RightClick(FForm->SeSkinSListView1, FForm->SeSkinPopupMenu1, onCall);
    QCOMPARE(FForm->CustomItem1->isEnabled(), onCall);
    QCOMPARE(FForm->CustomItem2->isEnabled(), onCall);
}

void TestHistory::profileOfTheSelectedCall()
{
    LogIn();
    Deliver(3,
            {Call("u1", "Bob", "03-05-2024 09:07:00"), Call("u2", "Carol", "03-05-2024 09:08:00")});
    Select(QStringLiteral("u1"));
    FMain->ActionShowUserProfile->trigger();
    TfrmUserAdvInfo* profile = FMain->ProfileForm();
    QVERIFY(profile && profile->isVisible());
    QCOMPARE(profile->UserCallID(), QStringLiteral("u1"));

    // Another call's user takes the shown profile over.
    Select(QStringLiteral("u2"));
    // Selecting another call points the already open profile window at that call's user instead of
    // opening a second one.
    QCOMPARE(FMain->ProfileForm(), profile);
    QCOMPARE(profile->UserCallID(), QStringLiteral("u2"));
}

void TestHistory::mainWindowHandsListsToTheirWindows_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("missed calls") << 3;
    QTest::newRow("received calls") << 4;
    QTest::newRow("placed calls") << 5;
    QTest::newRow("search results") << 6;
    QTest::newRow("another kind") << 7;
}

void TestHistory::mainWindowHandsListsToTheirWindows()
{
    QFETCH(int, kind);
    LogIn();
    // The fake holds one user under the given kind. The status posted next combines Online with
    // 1536 + 16 × kind, for example 1584 for kind 3.
    TOrvantaFake::SetUsers({{"bob@demo", "Bob", "", 1, "03-05-2024 09:07:33"}}, kind);
    MainFormFixture::Post(*FMain, KR_WM_STATUS, MainFormFixture::Online | (1536 + 16 * kind));
    const int historyRows = FForm->SeSkinSListView1->topLevelItemCount();
    const int searchRows = FSearch->SeSkinSListView1->topLevelItemCount();
    // Kinds 3 to 5 go to the history window and kind 6 to the search window, which shows only the
    // name. Kind 7 reaches neither window.
    QCOMPARE(historyRows, kind >= 3 && kind <= 5 ? 1 : 0);
    QCOMPARE(searchRows, kind == 6 ? 1 : 0);
    if (historyRows) {
        QCOMPARE(FForm->CurrentKind(), kind - 3);
        QCOMPARE(FForm->SeSkinSListView1->topLevelItem(0)->text(0),
                 QStringLiteral("03-05  09:07  Bob"));
    }
    if (searchRows)
        QCOMPARE(FSearch->SeSkinSListView1->topLevelItem(0)->text(0), QStringLiteral("Bob"));
}

void TestHistory::loggingOutEmptiesTheLists()
{
    LogIn();
    Deliver(5, {Call("u1", "Bob", "03-05-2024 09:07:00")});
    // Fills the search window directly with one user whose status defaults to 1. Selecting him
    // enables the search window's button 3.
    FMain->KrBooks->HandleUserList(6, ContactsFixture::ListStrings({{"u2", "Ann"}}));
    FSearch->SeSkinSListView1->setCurrentItem(FSearch->SeSkinSListView1->topLevelItem(0));
    QVERIFY(FSearch->SeSkinButton3->isEnabled());

    MainFormFixture::Post(*FMain, KR_WM_STATUS, MainFormFixture::Connected);
    QCOMPARE(FMain->StatusMode(), 1);
    // After dropping to Connected, both lists are empty, the history window shows the missed-calls
    // header again, and the search buttons are disabled.
    QCOMPARE(FForm->SeSkinSListView1->topLevelItemCount(), 0);
    QCOMPARE(FForm->CurrentKind(), 0);
    QCOMPARE(FForm->SeSkinSListView1->headerItem()->text(0),
             QString(29, ' ') + QStringLiteral("Missed calls:"));
    QCOMPARE(FSearch->SeSkinSListView1->topLevelItemCount(), 0);
    QVERIFY(!FSearch->SeSkinButton3->isEnabled());
    QVERIFY(!FSearch->SeSkinButton1->isEnabled());
}

QTEST_MAIN(TestHistory)
#include "tst_history.moc"
