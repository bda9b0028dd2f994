// The directory search and call history windows beside the main window, on
// the real engine and its demo service.
#include "DemoSession.h"
#include "TestSupport.h"
#include "contacts/AddressBook.h"
#include "contacts/DirectorySearch.h"
#include "contacts/History.h"
#include "contacts/ListRows.h" // of the tests
#include "mainwindow/MainScreen.h"
#include "ui/MessageDlg.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTreeWidget>
#include <memory>

namespace {

using ContactsFixture::Column;

// Bob, Carol and the other names below are what the demo service holds for this user.
const QString Alice = QStringLiteral("alice@demo.pellory");

// The names the rows show, after their "MM-dd  hh:mm  " part.
QStringList CallNames(const QTreeWidget* List)
{
    // Two-digit month and day, two spaces, hours and minutes, two more spaces, then the name,
    // which is captured; "03-14  09:05  Bob Quillan" gives "Bob Quillan".
    static const QRegularExpression call(QStringLiteral("^\\d\\d-\\d\\d  \\d\\d:\\d\\d  (.*)$"));
    QStringList names;
    for (const QString& caption : Column(List, 0)) {
        const QRegularExpressionMatch match = call.match(caption);
        // A row that does not fit is kept with a "bad row: " prefix rather than dropped, so the
        // comparison fails and shows that row's caption.
        names << (match.hasMatch() ? match.captured(1) : QStringLiteral("bad row: ") + caption);
    }
    return names;
}

// Sorts a copy, so tests can compare names whatever order the window lists them in.
QStringList Sorted(QStringList Texts)
{
    Texts.sort();
    return Texts;
}

} // namespace

class TestListsEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void searchTheDirectoryAndAddAUser();
    void historyShowsTheCallsAndCallsBack();

private:
    void LogInAsAlice();

    std::unique_ptr<TTestPlatformRoot> FRoot;
    std::unique_ptr<TSearchForm> FSearch;
    std::unique_ptr<THistoryForm> FHistory;
    std::unique_ptr<TMainForm> FForm;
};

void TestListsEndToEnd::init()
{
    // Each test gets a fresh platform root and demo session before any window is built.
    FRoot = std::make_unique<TTestPlatformRoot>();
    PrepareDemoSession();
    FSearch = std::make_unique<TSearchForm>();
    // Both list windows are published through their globals before the main window is created.
    SearchForm = FSearch.get();
    FHistory = std::make_unique<THistoryForm>();
    HistoryForm = FHistory.get();
    FForm = std::make_unique<TMainForm>();
    FForm->show();
    QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
    // Mode 1 is where the main window stands before login; LogInAsAlice then waits for mode 2.
    QTRY_COMPARE(FForm->StatusMode(), 1);
}

void TestListsEndToEnd::cleanup()
{
    // The windows go in the reverse order of their creation, and the platform root goes last.
    FForm.reset();
    FHistory.reset();
    FSearch.reset();
    TKrMessageDlg::RemoveScript();
    FRoot.reset();
}

void TestListsEndToEnd::LogInAsAlice()
{
    FForm->KrCore->Login(Alice, QStringLiteral("alice"), false);
    QTRY_COMPARE(FForm->StatusMode(), 2);
    // Later checks read ShownMessages().last(), so messages from the login must not linger.
    TKrMessageDlg::ClearShownMessages();
}

void TestListsEndToEnd::searchTheDirectoryAndAddAUser()
{
    LogInAsAlice();
    FForm->ActionDSearch->trigger();
    QVERIFY(FSearch->isVisible());
    QTreeWidget* results = FSearch->SeSkinSListView1;
    // Old rows are cleared first, so QTRY_COMPARE cannot pass on results left from the previous
    // search; Field is the combo box index, and the searches below use 0, 1 and 2.
    const auto search = [&](int Field, const QString& Text) {
        results->clear();
        FSearch->SeSkinComboBox1->setCurrentIndex(Field);
        FSearch->SeSkinEdit6->setText(Text);
        FSearch->SeSkinButton4->click();
    };

    search(0, QStringLiteral("Lena"));
    QTRY_COMPARE(Column(results, 0), (QStringList{"Lena Ross", "Lenar Zakirov"}));
    QCOMPARE(Column(results, 1),
             (QStringList{"lena_ross@demo.pellory", "lenar.zakirov@demo.pellory"}));

    // The e-mail address is not the user ID; an underscore and a quote match only themselves.
    search(2, QStringLiteral("dave.mo"));
    QTRY_COMPARE(Column(results, 1), QStringList{"dave@demo.pellory"});
    search(0, QStringLiteral("Le_a"));
    // "Le_a" finds nobody, though "Lena" exists, so the not-found message must appear.
    QTRY_VERIFY(!TKrMessageDlg::ShownMessages().isEmpty());
    QCOMPARE(TKrMessageDlg::ShownMessages().last().Text,
             QStringLiteral("No users found. Try changing your search criteria."));
    search(1, QStringLiteral("O'R"));
    QTRY_COMPARE(Column(results, 1), QStringList{"siobhan.orourke@demo.pellory"});

    // Add a found user and hear about it.
    search(1, QStringLiteral("Zak"));
    QTRY_COMPARE(Column(results, 1), QStringList{"lenar.zakirov@demo.pellory"});
    results->setCurrentItem(results->topLevelItem(0));
    // Cleared right before the click, so the message checked is the one this add raises.
    TKrMessageDlg::ClearShownMessages();
    FSearch->SeSkinButton3->click();
    QTRY_VERIFY(!TKrMessageDlg::ShownMessages().isEmpty());
    QCOMPARE(TKrMessageDlg::ShownMessages().last().Text,
             QStringLiteral("User Lenar Zakirov was added to your address book."));
    // The address book itself must hold the name, not only the message.
    QTRY_COMPARE(FForm->KrBooks->GetUserField(QStringLiteral("lenar.zakirov@demo.pellory"), 2, 0),
                 QStringLiteral("Lenar Zakirov"));
}

void TestListsEndToEnd::historyShowsTheCallsAndCallsBack()
{
    LogInAsAlice();
    FForm->ActionHistory->trigger();
    QVERIFY(FHistory->isVisible());
    QTreeWidget* calls = FHistory->SeSkinSListView1;

    // The calls the demo service keeps for her, newest first.
    QTRY_COMPARE(Sorted(CallNames(calls)), (QStringList{"Bob Quillan", "Carol Ashdown"}));
    // Kind 0 is shown on opening; buttons 7 and 6 switch to kinds 1 and 2.
    QCOMPARE(FHistory->CurrentKind(), 0);
    FHistory->SeSkinButton7->click();
    QTRY_COMPARE(FHistory->CurrentKind(), 1);
    QCOMPARE(Sorted(CallNames(calls)), (QStringList{"Bob Quillan", "Erin Holloway"}));
    FHistory->SeSkinButton6->click();
    QTRY_COMPARE(FHistory->CurrentKind(), 2);
    QCOMPARE(Sorted(CallNames(calls)), (QStringList{"Busy Line", "Dave Morrow", "Echo Test"}));
    // IsNewCall compares the row's order key with the main window's MissedSince; none of the demo
    // service's calls count as new right after login.
    const auto isNew = [&](const QTreeWidgetItem* Row) {
        return THistoryForm::IsNewCall(Row->data(0, THistoryForm::OrderKeyRole).toString(),
                                       FForm->MissedSince());
    };
    for (int row = 0; row < calls->topLevelItemCount(); ++row)
        QVERIFY(!isNew(calls->topLevelItem(row)));

    // Calling a listed user back from the history adds a placed call, shown as new.
    ContactsFixture::SelectUser(calls, QStringLiteral("echo@demo.pellory"));
    QCOMPARE(FForm->CallingID->currentText(), QStringLiteral("echo@demo.pellory"));
    // Selecting the row put its ID into CallingID, which the double click then calls.
    FHistory->SeSkinSListView1DblClick();
    QTRY_COMPARE(FForm->StatusMode(), 4);
    QCOMPARE(FForm->KrCore->PeerName(), QStringLiteral("echo@demo.pellory"));
    FForm->ActionDisconnect->trigger();
    QTRY_COMPARE(FForm->StatusMode(), 2);

    // Kind 2 now lists the call just placed beside the older one to the same peer.
    FHistory->SeSkinButton6->click();
    QTRY_COMPARE(CallNames(calls).count(QStringLiteral("Echo Test")), 2);
    int newCalls = 0;
    for (int row = 0; row < calls->topLevelItemCount(); ++row)
        if (isNew(calls->topLevelItem(row))) {
            QVERIFY(calls->topLevelItem(row)->text(0).endsWith(QStringLiteral("  Echo Test")));
            ++newCalls;
        }
    // Only the fresh call is new; the Echo Test row the demo service already held stays old.
    QCOMPARE(newCalls, 1);
}

QTEST_MAIN(TestListsEndToEnd)
#include "tst_lists_e2e.moc"
