// The directory search window on the fake engine, beside a main window: the
// condition it sends, the users it shows, adding and calling them.
#include "ContactsFixture.h"
#include "OrvantaFake.h"
#include "TestSupport.h"
#include "contacts/AddressBook.h"
#include "contacts/DirectorySearch.h"
#include "mainwindow/MainFormFixture.h"
#include "mainwindow/MainScreen.h"
#include "ui/MessageDlg.h"
#include "ui/Placed.h"

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <memory>

namespace {

using ContactsFixture::BookRequests;
using ContactsFixture::Column;
using ContactsFixture::TListedUser;
using MainFormFixture::CommunicatorAccount;
using MainFormFixture::ModifyBookRight;

// Used as a bit in the account flags. LogIn's default ORs it with CommunicatorAccount and
// ModifyBookRight, and selectionEnablesTheButtons keeps it in both rows so that only the
// address-book right varies.
constexpr int SearchRight = 0x100; // the account may search the directory

// Out of order on purpose, with two names starting "Len" and "len" in different case, so the
// list's own sorting shows: resultsAreSortedAndReplaced expects Alicia Montrose, Lee, Lena Ross,
// lenar Zakirov.
const QList<TListedUser> Found{{"lena_ross@demo", "Lena Ross"},
                               {"lenar@demo", "lenar Zakirov"},
                               {"al@demo", "Alicia Montrose"},
                               {"lee@demo", "Lee"}};

} // namespace

// Each test slot gets a fresh platform root, engine fake, search form and main window from init,
// and cleanup drops them all again; each _data slot supplies the rows for the slot of the same
// name.
class TestSearch : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void searchSendsTheCondition_data();
    void searchSendsTheCondition();

    void resultsAreSortedAndReplaced();
    void noResultTellsTheUser();
    void selectionEnablesTheButtons_data();
    void selectionEnablesTheButtons();
    void addSendsTheFoundUser_data();
    void addSendsTheFoundUser();
    void menuActsOnTheUserUnderThePointer_data();
    void menuActsOnTheUserUnderThePointer();
    void doubleClickOrEnterCalls_data();
    void doubleClickOrEnterCalls();
    void detailsPanelFoldsAndShowsTheNick();

private:
    void LogIn(int Flags = CommunicatorAccount | SearchRight | ModifyBookRight);
    // Feeds Users, turned into strings by ContactsFixture::ListStrings, to the main window's book
    // handler under list number 6. Every test here puts results into the search form's list this
    // way.
    void Deliver(const QList<TListedUser>& Users)
    {
        FMain->KrBooks->HandleUserList(6, ContactsFixture::ListStrings(Users));
    }
    void Select(const QString& UserID);

    std::unique_ptr<TTestPlatformRoot> FRoot;
    std::unique_ptr<TMainForm> FMain;
    // Built before FMain and destroyed after it; init points the global SearchForm at it.
    std::unique_ptr<TSearchForm> FForm;
};

void TestSearch::init()
{
    FRoot = std::make_unique<TTestPlatformRoot>();
    TOrvantaFake::Reset();
    MainFormFixture::PrepareEngine();
    FForm = std::make_unique<TSearchForm>();
    FForm->setAttribute(Qt::WA_DontShowOnScreen);
    // Set before the main window is built; LogIn then checks that ActionDSearch shows this very
    // form.
    SearchForm = FForm.get();
    FMain = std::make_unique<TMainForm>();
    FMain->setAttribute(Qt::WA_DontShowOnScreen);
}

void TestSearch::cleanup()
{
    // Teardown runs in the reverse order of init: the main window goes before the search form it
    // opens, and the platform root goes last.
    FMain.reset();
    FForm.reset();
    TKrMessageDlg::RemoveScript();
    TOrvantaFake::Reset();
    FRoot.reset();
}

// Logs in, opens the search window through the main window's action, and checks that the window
// and the checked action agree.
void TestSearch::LogIn(int Flags)
{
    MainFormFixture::LogIn(*FMain, "alice@demo.pellory", Flags);
    FMain->ActionDSearch->trigger();
    QVERIFY(FForm->isVisible());
    QVERIFY(FMain->ActionDSearch->isChecked());
    // Clearing the fake and the message log here means that BookRequests and ShownMessages later
    // hold only what the test itself caused, not the login's traffic.
    TOrvantaFake::Reset();
    TKrMessageDlg::ClearShownMessages();
}

void TestSearch::Select(const QString& UserID)
{
    ContactsFixture::SelectUser(FForm->SeSkinSListView1, UserID);
}

// ---- Searching ----------------------------------------------------------------------------

void TestSearch::searchSendsTheCondition_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("field");
    QTest::addColumn<bool>("enterKey");
    QTest::addColumn<QString>("sent"); // empty: nothing sent, the user is told why
    // Fewer than two characters sends nothing, whether through the button or, in the "one
    // character" row, through Enter.
    QTest::newRow("empty") << "" << 0 << false << "";
    QTest::newRow("one character") << "a" << 0 << true << "";
    // The condition is a prefix match on the chosen field (0 first name, 1 last name, 2 e-mail)
    // with % appended. A quote is doubled and each of % _ [ is wrapped in brackets, so "50%_off"
    // on field 1 becomes p.last_name LIKE N'50[%][_]off%', and "a[%]" becomes a[[][%]]% with its
    // closing bracket kept as is.
    QTest::newRow("two characters by first name")
        << "al" << 0 << false << "p.first_name LIKE N'al%'";
    QTest::newRow("Enter in the text") << "al" << 0 << true << "p.first_name LIKE N'al%'";
    QTest::newRow("by last name") << "Ross" << 1 << false << "p.last_name LIKE N'Ross%'";
    QTest::newRow("underscore by e-mail") << "ab_c" << 2 << false << "p.email LIKE N'ab[_]c%'";
    QTest::newRow("percent") << "100%" << 0 << false << "p.first_name LIKE N'100[%]%'";
    QTest::newRow("percent and underscore")
        << "50%_off" << 1 << false << "p.last_name LIKE N'50[%][_]off%'";
    QTest::newRow("bracket") << "a[%]" << 2 << false << "p.email LIKE N'a[[][%]]%'";
    QTest::newRow("quote") << "O'R" << 1 << false << "p.last_name LIKE N'O''R%'";
    QTest::newRow("quote trying to end the literal")
        << "x' OR 1=1 --" << 2 << false << "p.email LIKE N'x'' OR 1=1 --%'";
    // Non-Latin letters pass through unchanged; the check compares the UTF-8 bytes of the expected
    // condition.
    QTest::newRow("not Latin") << "\u0418\u0440" << 0 << false
                               << "p.first_name LIKE N'\u0418\u0440%'";
}

void TestSearch::searchSendsTheCondition()
{
    QFETCH(QString, text);
    QFETCH(int, field);
    QFETCH(bool, enterKey);
    QFETCH(QString, sent);
    LogIn();
    FForm->SeSkinEdit6->setText(text);
    FForm->SeSkinComboBox1->setCurrentIndex(field);
    // Both Enter in the text box and the search button are checked, and they must send the same
    // thing.
    if (enterKey)
        QTest::keyClick(FForm->SeSkinEdit6, Qt::Key_Return);
    else
        FForm->SeSkinButton4->click();
    // An empty expectation means no request at all and exactly one information box that has only
    // OK.
    if (sent.isEmpty()) {
        QVERIFY(BookRequests().isEmpty());
        const QList<TShownMessage> shown = TKrMessageDlg::ShownMessages();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().Text, QStringLiteral("You must enter at least two symbols into "
                                                    "the search field to find users."));
        QCOMPARE(shown.first().DlgType, mtInformation);
        QCOMPARE(shown.first().Buttons, TMsgDlgButtons(mbOK));
    } else {
        // Exactly one book request, of kind 3, whose payload is the condition in UTF-8.
        QCOMPARE(BookRequests(), (QList<QPair<int, QByteArray>>{{3, sent.toUtf8()}}));
        QVERIFY(TKrMessageDlg::ShownMessages().isEmpty());
    }
}

// ---- Results ------------------------------------------------------------------------------

void TestSearch::resultsAreSortedAndReplaced()
{
    LogIn();
    // The field is set to e-mail first so that the end of the test can check that new results do
    // not reset it.
    FForm->SeSkinComboBox1->setCurrentIndex(2);
    Deliver(Found);
    // Column 0 is sorted by display name; column 1 holds each row's address in the same order and
    // stays hidden.
    QCOMPARE(Column(FForm->SeSkinSListView1, 0),
             (QStringList{"Alicia Montrose", "Lee", "Lena Ross", "lenar Zakirov"}));
    QCOMPARE(Column(FForm->SeSkinSListView1, 1),
             (QStringList{"al@demo", "lee@demo", "lena_ross@demo", "lenar@demo"}));
    QVERIFY(FForm->SeSkinSListView1->isColumnHidden(1));
    // The header is the title after 29 leading spaces.
    QCOMPARE(FForm->SeSkinSListView1->headerItem()->text(0),
             QString(29, ' ') + QStringLiteral("Search results"));
    QVERIFY(TKrMessageDlg::ShownMessages().isEmpty());

    // The next search's results take the place of these, selection and all.
    Select("lee@demo");
    QVERIFY(FForm->SeSkinButton3->isEnabled());
    // A name containing markup is stored as the given text, as the check on column 0 shows.
    const QString markup = QStringLiteral("<b>Zed</b>");
    Deliver({{"zed@demo", markup}});
    QCOMPARE(Column(FForm->SeSkinSListView1, 0), QStringList{markup});
    // The replacement leaves nothing selected, so the add button goes off again, while the field
    // choice stays on e-mail.
    QVERIFY(!FForm->SelectedItem());
    QVERIFY(!FForm->SeSkinButton3->isEnabled());
    QCOMPARE(FForm->SeSkinComboBox1->currentIndex(), 2);
}

void TestSearch::noResultTellsTheUser()
{
    LogIn();
    // Results are delivered first, so the empty answer must also clear rows already listed rather
    // than leave the list as it was.
    Deliver(Found);
    Deliver({});
    QCOMPARE(FForm->SeSkinSListView1->topLevelItemCount(), 0);
    const QList<TShownMessage> shown = TKrMessageDlg::ShownMessages();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().Text,
             QStringLiteral("No users found. Try changing your search criteria."));
    QCOMPARE(shown.first().DlgType, mtInformation);
    QCOMPARE(shown.first().Buttons, TMsgDlgButtons(mbOK));
}

void TestSearch::selectionEnablesTheButtons_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<bool>("canAdd");
    QTest::newRow("may change the address book")
        << (CommunicatorAccount | SearchRight | ModifyBookRight) << true;
    QTest::newRow("may not") << (CommunicatorAccount | SearchRight) << false;
}

void TestSearch::selectionEnablesTheButtons()
{
    QFETCH(int, flags);
    QFETCH(bool, canAdd);
    LogIn(flags);
    Deliver(Found);
    // Calls the pop-up handler with the current item (null when nothing is selected) before
    // reading, so that the two menu items are refreshed. The list reads: add button, panel add
    // button, add item, details fold button, details item.
    const auto states = [this] {
        FForm->SeSkinPopupMenu1Popup(FForm->SelectedItem());
        return QList<bool>{FForm->SeSkinButton3->isEnabled(), FForm->TeButton1->isEnabled(),
                           FForm->CustomItem1->isEnabled(), FForm->SeSkinButton1->isEnabled(),
                           FForm->CustomItem2->isEnabled()};
    };
    QCOMPARE(states(), (QList<bool>{false, false, false, false, false}));
    Select("lenar@demo");
    // The three add controls follow the book right; the two details controls need only a
    // selection.
    QCOMPARE(states(), (QList<bool>{canAdd, canAdd, canAdd, true, true}));
    FForm->SeSkinSListView1->clearSelection();
    QCOMPARE(states(), (QList<bool>{false, false, false, false, false}));
}

void TestSearch::addSendsTheFoundUser_data()
{
    QTest::addColumn<int>("trigger"); // 0 the button, 1 the panel's button, 2 the pop-up item
    QTest::newRow("button") << 0;
    QTest::newRow("panel button") << 1;
    QTest::newRow("pop-up item") << 2;
}

void TestSearch::addSendsTheFoundUser()
{
    QFETCH(int, trigger);
    LogIn();
    Deliver(Found);
    Select("lena_ross@demo");
    // The reset drops the requests made by selecting. 17 is what the fake returns for the add
    // call, and HandleBookResult(0, 17) below answers that same request.
    TOrvantaFake::Reset();
    TOrvantaFake::SetResult("KrAddressBook", 17);
    switch (trigger) {
    case 0:
        FForm->SeSkinButton3->click();
        break;
    case 1:
        // The panel's add button sits on the details panel, which starts folded, so the fold
        // button opens the panel before the click.
        FForm->SeSkinButton1->click();
        FForm->TeButton1->click();
        break;
    default:
        FForm->SeSkinPopupMenu1Popup(FForm->SelectedItem());
        FForm->CustomItem1->trigger();
    }
    // Every path sends one request of kind 1 carrying the bare address.
    QCOMPARE(BookRequests(), (QList<QPair<int, QByteArray>>{{1, "lena_ross@demo"}}));
    // The result names the user as the list shows it.
    FMain->KrBooks->HandleBookResult(0, 17);
    QCOMPARE(TKrMessageDlg::ShownMessages().last().Text,
             QStringLiteral("User Lena Ross was added to your address book."));
}

void TestSearch::menuActsOnTheUserUnderThePointer_data()
{
    QTest::addColumn<bool>("onUser");
    QTest::newRow("on the selected user") << true;
    QTest::newRow("on empty space") << false;
}

void TestSearch::menuActsOnTheUserUnderThePointer()
{
    QFETCH(bool, onUser);
    LogIn();
    Deliver({{"lee@demo", "Lee"}});
    Select("lee@demo");
    // With onUser false the click lands on empty space. Both items go off even though lee@demo
    // stays selected, so the menu follows the row under the pointer rather than the selection.
    ContactsFixture::RightClick(FForm->SeSkinSListView1, FForm->SeSkinPopupMenu1, onUser);
    QCOMPARE(FForm->CustomItem1->isEnabled(), onUser);
    QCOMPARE(FForm->CustomItem2->isEnabled(), onUser);
}

void TestSearch::doubleClickOrEnterCalls_data()
{
    QTest::addColumn<QString>("selected"); // empty: nothing selected
    QTest::addColumn<bool>("enterKey");
    QTest::newRow("double click") << "lenar@demo" << false;
    QTest::newRow("Enter key") << "lenar@demo" << true;
    QTest::newRow("nothing selected") << "" << false;
}

void TestSearch::doubleClickOrEnterCalls()
{
    QFETCH(QString, selected);
    QFETCH(bool, enterKey);
    LogIn();
    Deliver(Found);
    if (!selected.isEmpty())
        Select(selected);
    // Text typed into the calling box must survive when there is nothing to call.
    FMain->CallingID->setEditText(QStringLiteral("typed@demo"));
    if (enterKey)
        QTest::keyClick(FForm->SeSkinSListView1, Qt::Key_Return);
    else
        FForm->SeSkinSListView1DblClick();
    const QList<TFakeCall> calls = TOrvantaFake::ProcessCalls("Protocol\\Call", KR_OP_RUN);
    if (selected.isEmpty()) {
        QVERIFY(calls.isEmpty());
        QCOMPARE(FMain->CallingID->currentText(), QStringLiteral("typed@demo"));
        QVERIFY(TKrMessageDlg::ShownMessages().isEmpty());
        return;
    }
    // There is one call, its second element is the selected address, and it is set up as a private
    // conference.
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().Value().toList().value(1).toByteArray(), selected.toUtf8());
    QCOMPARE(FMain->KrCore->ConferenceType(), ctPrivate);
}

// ---- Details panel ------------------------------------------------------------------------

void TestSearch::detailsPanelFoldsAndShowsTheNick()
{
    LogIn();
    Deliver(Found);
    const QFrame* panel = FForm->SeSkinPanel1;
    // The panel starts folded at the scaled PanelTop, with the list ending two pixels above it.
    QVERIFY(FForm->PanelCollapsed());
    QCOMPARE(panel->y(), ScaledY(TSearchForm::PanelTop));
    QCOMPARE(FForm->SeSkinSListView1->geometry().bottom(), panel->y() - 2);
    // Opening the panel reads the details; index 1 of these texts is the nick.
    TOrvantaFake::SetTexts("KrReadUserInfo", {"", "Lenny"});
    Select("lena_ross@demo");

    FForm->SeSkinButton1->click();
    QVERIFY(!FForm->PanelCollapsed());
    QCOMPARE(panel->height(), ScaledY(TSearchForm::PanelHeight));
    // When unfolded, the panel reaches the form's bottom edge and the list shrinks to stay two
    // pixels above it.
    QCOMPARE(panel->geometry().bottom(), FForm->height() - 1);
    QCOMPARE(FForm->SeSkinSListView1->geometry().bottom(), panel->y() - 2);
    QCOMPARE(TOrvantaFake::Calls("KrReadUserInfo").last().Args.value(1),
             QVariant(QByteArray("lena_ross@demo")));
    QCOMPARE(FForm->SeSkinEdit1->text(), QStringLiteral("Lenny"));
    QVERIFY(FForm->SeSkinButton1->isEnabled());

    // Another user folds it in, empty; the pop-up item folds it out again.
    Select("lee@demo");
    // Selecting someone else folds the panel and empties the nick box.
    QVERIFY(FForm->PanelCollapsed());
    QCOMPARE(panel->y(), ScaledY(TSearchForm::PanelTop));
    QCOMPARE(FForm->SeSkinEdit1->text(), QString());
    FForm->SeSkinPopupMenu1Popup(FForm->SelectedItem());
    FForm->CustomItem2->trigger();
    QVERIFY(!FForm->PanelCollapsed());
    // While the panel is open, the pop-up item that opens it is off.
    QVERIFY(!FForm->CustomItem2->isEnabled());

    // Hiding folds it in; the fold button opens and closes it.
    FForm->hide();
    // Hiding the form folds the panel and unchecks the main window's search action.
    QVERIFY(FForm->PanelCollapsed());
    QCOMPARE(panel->y(), ScaledY(TSearchForm::PanelTop));
    QVERIFY(!FMain->ActionDSearch->isChecked());
    FForm->show();
    // Each click of the fold button toggles the panel.
    FForm->TeButton2->click();
    QVERIFY(!FForm->PanelCollapsed());
    FForm->TeButton2->click();
    QVERIFY(FForm->PanelCollapsed());
    QCOMPARE(panel->y(), ScaledY(TSearchForm::PanelTop));
}

QTEST_MAIN(TestSearch)
#include "tst_search.moc"
