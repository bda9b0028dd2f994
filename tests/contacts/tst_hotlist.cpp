// The address book window and the add dialog on the fake engine, beside a
// main window: what the user sees of the friends and what goes to the engine.
#include "ContactsFixture.h"
#include "OrvantaFake.h"
#include "TestSupport.h"
#include "contacts/AddNew.h"
#include "contacts/AddressBook.h"
#include "contacts/HotList.h"
#include "contacts/untUserAdvInfo.h"
#include "mainwindow/MainFormFixture.h"
#include "mainwindow/MainScreen.h"
#include "startup/StartupValues.h"
#include "ui/MessageDlg.h"
#include "ui/Placed.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <memory>

namespace {

using MainFormFixture::CommunicatorAccount;
using MainFormFixture::ModifyBookRight;

using TFriend = ContactsFixture::TListedUser;
using ContactsFixture::BookRequests;
using ContactsFixture::Column;

} // namespace

// Each test slot runs between init and cleanup, so every row of a data-driven test gets a fresh
// platform root, fake engine, main window and address book window, and nothing recorded by one row
// reaches the next.
class TestHotList : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void emailValidation_data();
    void emailValidation();
    void addButtonSendsOnlyValidAddresses_data();
    void addButtonSendsOnlyValidAddresses();
    void addDialogStartsWithThePrivatePeer();

    void tabsFilterAndSortTheFriends();
    void listNeverScrollsSideways_data();
    void listNeverScrollsSideways();
    void statusImagesAndTips_data();
    void statusImagesAndTips();
    void refreshKeepsTheSelectedFriend();
    void statusChangeTouchesOneRow();
    void untrustedNamesStayText();

    void deleteAsksThenSends_data();
    void deleteAsksThenSends();
    void deletingNeedsTheRight();
    void menuActsOnTheFriendUnderThePointer_data();
    void menuActsOnTheFriendUnderThePointer();
    void doubleClickOrEnterCalls_data();
    void doubleClickOrEnterCalls();
    void profileControlsFollowTheSelection_data();
    void profileControlsFollowTheSelection();

    void detailsPanelShowsTheSelectedFriend_data();
    void detailsPanelShowsTheSelectedFriend();
    void newsForAnotherUserIsIgnored();
    void panelFoldsAndStartsCollapsed();

private:
    // The default flags give both the account and the right to change the book;
    // deletingNeedsTheRight passes the account alone.
    void LogIn(int Flags = CommunicatorAccount | ModifyBookRight);
    // Replaces the list held by the main window's book; the tests follow it with RefreshFromBook
    // or a tab click before reading the list, while ChangeStatus updates the shown rows at once.
    void Deliver(const QList<TFriend>& Friends)
    {
        FBooks->HandleUserList(1, ContactsFixture::ListStrings(Friends));
    }
    // Makes the friend's row current in the list, failing the test if no row carries that user ID.
    void Select(const QString& UserID);
    // The engine reports one friend's new status.
    void ChangeStatus(const QString& UserID, int Status)
    {
        FBooks->HandleUserList(10, ContactsFixture::ListStrings({{UserID, "", Status, UserID}}));
    }
    // Looks the row up by its user ID and returns null when no row has it.
    QTreeWidgetItem* Item(const QString& UserID) const;

    // Created first in init and destroyed last in cleanup, after both windows are gone.
    std::unique_ptr<TTestPlatformRoot> FRoot;
    std::unique_ptr<TMainForm> FMain;
    TKrBooks* FBooks = nullptr; // the main window's
    // Built apart from the main window but wired to the same book and core in init.
    std::unique_ptr<THotListForm> FForm;
};

void TestHotList::init()
{
    FRoot = std::make_unique<TTestPlatformRoot>();
    // Clears whatever the fake recorded or was scripted with in an earlier test.
    TOrvantaFake::Reset();
    // The engine is prepared before the main window is built.
    MainFormFixture::PrepareEngine();
    FMain = std::make_unique<TMainForm>();
    // The window can be shown and report itself visible without appearing on the screen.
    FMain->setAttribute(Qt::WA_DontShowOnScreen);
    FBooks = FMain->KrBooks;
    FForm = std::make_unique<THotListForm>();
    FForm->setAttribute(Qt::WA_DontShowOnScreen);
    // Sharing the main window's book means lists delivered to FBooks reach this form.
    FForm->KrBooks = FBooks;
    FForm->KrCore = FMain->KrCore;
    // The main window reaches the address book window through this global; LogIn relies on it when
    // it checks that FForm became visible.
    HotListForm = FForm.get();
}

void TestHotList::cleanup()
{
    // The form goes first because it keeps raw pointers to the main window's book and core.
    FForm.reset();
    FBooks = nullptr;
    FMain.reset();
    // Drops any answer script installed by a test, such as deleteAsksThenSends, so later dialogs
    // are not answered by it.
    TKrMessageDlg::RemoveScript();
    TOrvantaFake::Reset();
    FRoot.reset();
}

// Logging in shows the address book window, as the main window does.
void TestHotList::LogIn(int Flags)
{
    MainFormFixture::LogIn(*FMain, "alice@demo.pellory", Flags);
    // The main window shows the address book window as part of logging in.
    QVERIFY(FForm->isVisible());
}

void TestHotList::Select(const QString& UserID)
{
    QTreeWidgetItem* item = Item(UserID);
    QVERIFY(item);
    FForm->UserList->setCurrentItem(item);
}

QTreeWidgetItem* TestHotList::Item(const QString& UserID) const
{
    // Column 1 holds the user IDs; value(0) gives nullptr when nothing matches.
    return FForm->UserList->findItems(UserID, Qt::MatchExactly, 1).value(0);
}

// ---- The add dialog -----------------------------------------------------------------------

void TestHotList::emailValidation_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    // Six characters is the shortest accepted length; the next row, at five, fails.
    QTest::newRow("shortest valid") << "a@b.cd" << true;
    QTest::newRow("five characters") << "a@b.c" << false;
    QTest::newRow("dot right after the at") << "ab@.cde" << false;
    // A dot after the at is not required, so a plain user@host form passes.
    QTest::newRow("no dot after the at") << "abcd@efgh" << true;
    QTest::newRow("dot only before the at") << "a.bc@defg" << true;
    QTest::newRow("at first") << "@abc.de" << false;
    // The address may neither end in a dot nor have its last dot second from the end.
    QTest::newRow("dot last") << "abc@de.fg." << false;
    QTest::newRow("dot last but one") << "abc@def.g" << false;
    QTest::newRow("two ats") << "ab@c@d.ef" << false;
    QTest::newRow("nothing after the at") << "abcdef@" << false;
    QTest::newRow("no at") << "abcdef.gh" << false;
    // 2 + 250 + 3 = 255 characters, the longest accepted; the next row adds one b for 256 and
    // fails.
    QTest::newRow("255 characters") << "a@" + QString(250, 'b') + ".cd" << true;
    QTest::newRow("256 characters") << "a@" + QString(251, 'b') + ".cd" << false;
}

void TestHotList::emailValidation()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    // The check is a static function, so no dialog or login is needed here.
    QCOMPARE(TAddNewForm::ValidEmail(text), valid);
}

void TestHotList::addButtonSendsOnlyValidAddresses_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("sent"); // empty: nothing sent, the dialog stays open
    QTest::newRow("valid") << "bob@demo.pellory"
                           << "bob@demo.pellory";
    QTest::newRow("invalid") << "bob@.pellory"
                             << "";
    QTest::newRow("empty") << ""
                           << "";
    // "x@" plus 298 y makes 300 characters; the expected request carries the first 255, which
    // still pass the check since no dot is needed after the at.
    const QString longText = "x@" + QString(298, 'y');
    QTest::newRow("300 characters cut to 255") << longText << longText.left(255);
}

void TestHotList::addButtonSendsOnlyValidAddresses()
{
    QFETCH(QString, typed);
    QFETCH(QString, sent);
    LogIn();
    // Clears the calls made while logging in, so BookRequests below holds only what the dialog
    // sent.
    TOrvantaFake::Reset();
    TAddNewForm dialog(FBooks);
    dialog.SeSkinEdit1->setText(typed);
    dialog.AddButtonClick();
    if (sent.isEmpty()) {
        // A result of mrNone means the dialog stayed open after the click.
        QCOMPARE(dialog.result(), int(mrNone));
        QVERIFY(BookRequests().isEmpty());
        const QList<TShownMessage> shown = TKrMessageDlg::ShownMessages();
        QCOMPARE(shown.size(), 1);
        // An invalid or empty address shows one information box with an OK button and sends
        // nothing.
        QCOMPARE(shown.first().Text, QStringLiteral("Invalid email address. Please correct."));
        QCOMPARE(shown.first().DlgType, mtInformation);
        QCOMPARE(shown.first().Buttons, TMsgDlgButtons(mbOK));
    } else {
        QCOMPARE(dialog.result(), int(mrOk));
        // Exactly one book request, carrying the typed (or cut) address as Latin-1 bytes.
        QCOMPARE(BookRequests(), (QList<QPair<int, QByteArray>>{{4, sent.toLatin1()}}));
        QVERIFY(TKrMessageDlg::ShownMessages().isEmpty());
    }
}

void TestHotList::addDialogStartsWithThePrivatePeer()
{
    LogIn();
    // These steps set up an established call to carol, so the dialog has a private peer to start
    // from.
    FMain->CallingID->setEditText(QStringLiteral("carol@demo.pellory"));
    FMain->ActionConnect->trigger();
    MainFormFixture::Post(*FMain, KR_WM_STATUS, MainFormFixture::Online | KR_STATUS_LINK_UP);
    MainFormFixture::Post(*FMain, KR_WM_CALL, KR_CALL_ESTABLISHED);
    // Guards the setup: the prefilled check below only means something once the main window
    // reached this status mode.
    QCOMPARE(FMain->StatusMode(), 4);
    // Starts with a value the dialog would never produce, so a dialog that never opened fails the
    // compare.
    QString prefilled = QStringLiteral("not opened");
    // SeSkinButton3Click runs the dialog modally and blocks, so a zero-delay timer fires inside
    // its event loop to read the prefilled text and cancel it.
    QTimer::singleShot(0, this, [&] {
        auto dialog = FForm->findChild<TAddNewForm*>(QStringLiteral("AddNewForm"));
        QVERIFY(dialog);
        prefilled = dialog->SeSkinEdit1->text();
        dialog->CancelButton->click();
    });
    TOrvantaFake::Reset();
    // The dialog gets the peer's ID from this scripted answer; Reset just before keeps the login
    // calls out of BookRequests.
    TOrvantaFake::SetTexts("KrGetOtherName", {"carol@demo.pellory", "Carol", ""});
    FForm->SeSkinButton3Click();
    QCOMPARE(prefilled, QStringLiteral("carol@demo.pellory"));
    // Cancelling leaves no add dialog behind as a child of the form.
    QVERIFY(!FForm->findChild<TAddNewForm*>());
    QVERIFY(BookRequests().isEmpty());
}

// ---- The list -----------------------------------------------------------------------------

void TestHotList::tabsFilterAndSortTheFriends()
{
    LogIn();
    // Statuses 0 and -1 are left out of the online view below; 1, 2 and 5 are kept.
    Deliver({{"u1", "dave", 0},
             {"u2", "Carol", 1},
             {"u3", "bob", 5},
             {"u4", "Erin", -1},
             {"u5", "alice", 2}});
    FForm->SeSkinButton5Click(FForm->SeSkinButton5);
    // Names sort without regard to case: alice, bob, Carol.
    QCOMPARE(Column(FForm->UserList, 0), (QStringList{"alice", "bob", "Carol"}));
    QCOMPARE(Column(FForm->UserList, 1), (QStringList{"u5", "u3", "u2"}));
    QCOMPARE(FForm->CurrentTab(), 1);
    // The header text is padded with leading spaces, 38 for this view and 40 for the all-friends
    // view.
    QCOMPARE(FForm->UserList->headerItem()->text(0), QString(38, ' ') + "Online Friends");

    FForm->SeSkinButton6Click(FForm->SeSkinButton6);
    // The all-friends view keeps every status, again sorted without regard to case.
    QCOMPARE(Column(FForm->UserList, 0), (QStringList{"alice", "bob", "Carol", "dave", "Erin"}));
    QCOMPARE(FForm->CurrentTab(), 2);
    QCOMPARE(FForm->UserList->headerItem()->text(0), QString(40, ' ') + "All Friends");

    // A shorter delivery drops the surplus rows; the refresh stays on its tab.
    Deliver({{"u2", "Carol", 0}});
    FForm->RefreshFromBook();
    QCOMPARE(Column(FForm->UserList, 0), (QStringList{"Carol"}));
    QCOMPARE(FForm->CurrentTab(), 2);
    // An empty delivery leaves no rows at all.
    Deliver({});
    FForm->RefreshFromBook();
    QCOMPARE(FForm->UserList->topLevelItemCount(), 0);
}

void TestHotList::listNeverScrollsSideways_data()
{
    QTest::addColumn<int>("friends");
    QTest::newRow("a few") << 3;
    QTest::newRow("more than the list shows") << 60; // with a vertical scroll bar
}

void TestHotList::listNeverScrollsSideways()
{
    QFETCH(int, friends);
    LogIn();
    QList<TFriend> listed;
    for (int i = 0; i < friends; ++i)
        listed.append({QString::number(i), QStringLiteral("Friend %1").arg(i), 0});
    Deliver(listed);
    FForm->SeSkinButton6Click(FForm->SeSkinButton6);
    // Lets the list lay itself out so the scroll bars reflect the rows just added.
    QCoreApplication::processEvents();
    QCOMPARE(FForm->UserList->verticalScrollBar()->isVisible(), friends > 3);
    // A maximum of 0 means the rows fit the width even when the vertical bar takes room.
    QCOMPARE(FForm->UserList->horizontalScrollBar()->maximum(), 0);
}

void TestHotList::statusImagesAndTips_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("image");
    QTest::addColumn<QString>("tip");
    // Status -1 maps to image 3, and 3 and 4 share image 4; a value outside the named ones keeps
    // its own number and gets no tip.
    QTest::newRow("unknown") << -1 << 3 << "Unknown";
    QTest::newRow("offline") << 0 << 0 << "Offline";
    QTest::newRow("online") << 1 << 1 << "Online";
    QTest::newRow("busy") << 2 << 2 << "Busy";
    QTest::newRow("multicasting 3") << 3 << 4 << "Multicasting";
    QTest::newRow("multicasting 4") << 4 << 4 << "Multicasting";
    QTest::newRow("conference owner") << 5 << 5 << "Group conference owner";
    QTest::newRow("other value") << 9 << 9 << "";
}

void TestHotList::statusImagesAndTips()
{
    QFETCH(int, status);
    QFETCH(int, image);
    QFETCH(QString, tip);
    // No login is needed for the list to fill from a delivery.
    Deliver({{"u1", "bob", status}});
    FForm->SeSkinButton6Click(FForm->SeSkinButton6);
    QTreeWidgetItem* item = Item("u1");
    QVERIFY(item);
    QCOMPARE(item->data(0, THotListForm::StateImageRole).toInt(), image);
    QCOMPARE(item->toolTip(0), tip);
    // Only image indexes up to 7 give the row an icon; index 9 leaves it null.
    QCOMPARE(item->icon(0).isNull(), image > 7);
}

void TestHotList::refreshKeepsTheSelectedFriend()
{
    LogIn();
    Deliver({{"u1", "bob", 1}, {"u2", "carol", 1}, {"u3", "dave", 1}});
    FForm->SeSkinButton6Click(FForm->SeSkinButton6);
    Select("u2");
    // Carol is second in bob, carol, dave, so the remembered index is 1.
    QCOMPARE(FForm->RememberedIndex(), 1);
    // Selecting a friend also copies their user ID into the main window's call box.
    QCOMPARE(FMain->CallingID->currentText(), QStringLiteral("u2"));

    // Two friends sort in before the selected one.
    Deliver({{"u1", "bob", 1},
             {"u2", "carol", 1},
             {"u3", "dave", 1},
             {"u4", "aaron", 1},
             {"u5", "abby", 1}});
    FForm->RefreshFromBook();
    // The refresh finds the selected row again by user ID, not by its old position.
    QCOMPARE(FForm->SelectedItem(), Item("u2"));
    QCOMPARE(FForm->UserList->selectedItems().size(), 1);
    // After aaron and abby sort in ahead, carol moves from index 1 to index 3.
    QCOMPARE(FForm->RememberedIndex(), 3);
    // The delete button stays enabled because a friend is still selected.
    QVERIFY(FForm->SeSkinButton4->isEnabled());

    // The selected friend leaves: nothing is selected and deleting is off.
    Deliver({{"u1", "bob", 1}, {"u3", "dave", 1}});
    FForm->RefreshFromBook();
    QCOMPARE(FForm->SelectedItem(), nullptr);
    QVERIFY(!FForm->SeSkinButton4->isEnabled());
}

void TestHotList::statusChangeTouchesOneRow()
{
    LogIn();
    // The online view shows alice, bob and Carol; dave, at status 0, stays out.
    Deliver({{"u1", "dave", 0}, {"u2", "Carol", 1}, {"u3", "bob", 5}, {"u5", "alice", 2}});
    FForm->SeSkinButton5Click(FForm->SeSkinButton5);
    Select("u2");
    // Row pointers are kept to show that a status change edits rows in place instead of rebuilding
    // them.
    QTreeWidgetItem* const alice = Item("u5");
    QTreeWidgetItem* const carol = Item("u2");

    ChangeStatus("u5", 1);
    // The same item now shows image 1, the new status.
    QCOMPARE(Item("u5"), alice);
    QCOMPARE(alice->data(0, THotListForm::StateImageRole).toInt(), 1);

    // An online friend enters the online view in its place, one going offline leaves it; the
    // other rows stay the same items and the selection stays with its friend.
    ChangeStatus("u1", 2);
    // dave, now busy, sorts into the online view after Carol.
    QCOMPARE(Column(FForm->UserList, 1), (QStringList{"u5", "u3", "u2", "u1"}));
    ChangeStatus("u3", 0);
    QCOMPARE(Column(FForm->UserList, 1), (QStringList{"u5", "u2", "u1"}));
    QCOMPARE(Item("u5"), alice);
    QCOMPARE(FForm->SelectedItem(), carol);
    // With bob gone, carol moves from index 2 to index 1.
    QCOMPARE(FForm->RememberedIndex(), 1);

    // A status for an ID not in the book changes nothing.
    ChangeStatus("nobody", 1);
    QCOMPARE(Column(FForm->UserList, 1), (QStringList{"u5", "u2", "u1"}));

    // All friends stay in their view whatever their status.
    FForm->SeSkinButton6Click(FForm->SeSkinButton6);
    QTreeWidgetItem* const bob = Item("u3");
    ChangeStatus("u3", 1);
    QCOMPARE(Item("u3"), bob);
    // In the all-friends view the row is updated in place rather than moved or removed.
    QCOMPARE(bob->data(0, THotListForm::StateImageRole).toInt(), 1);

    // The selected friend going offline leaves the online view unselected.
    FForm->SeSkinButton5Click(FForm->SeSkinButton5);
    Select("u2");
    ChangeStatus("u2", 0);
    QCOMPARE(Item("u2"), nullptr);
    QCOMPARE(FForm->SelectedItem(), nullptr);
    QVERIFY(!FForm->SeSkinButton4->isEnabled());
}

void TestHotList::untrustedNamesStayText()
{
    // A name with markup must be shown as its literal text, not as formatting or an image.
    const QString markup = QStringLiteral("<b>bold</b><img src=x>");
    // The longest name a record allows, filled with a character outside Latin-1.
    const QString longName(TBookRecord::MaxText, QChar(0x263A));
    Deliver({{"u1", markup, 1}, {"u2", longName, 1}, {"u3", QString(), 1}});
    FForm->SeSkinButton6Click(FForm->SeSkinButton6);
    // Sorted order puts the empty name first, then the markup starting with '<', then U+263A.
    QCOMPARE(Column(FForm->UserList, 0), (QStringList{QString(), markup, longName}));
    // The details label is set to plain text, so a nick with markup is never rendered.
    QCOMPARE(FForm->TeLabel3->textFormat(), Qt::PlainText);
}

// ---- Deleting and calling -----------------------------------------------------------------

void TestHotList::deleteAsksThenSends_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("yes") << int(mrYes);
    QTest::newRow("no") << int(mrNo);
}

void TestHotList::deleteAsksThenSends()
{
    QFETCH(int, answer);
    LogIn();
    // The % sequence in the name must reach the prompt unchanged.
    Deliver({{"bob@demo.pellory", "Bob 100%s", 1}, {"u2", "carol", 1}});
    FForm->SeSkinButton5Click(FForm->SeSkinButton5);
    Select("bob@demo.pellory");
    QVERIFY(FForm->SeSkinButton4->isEnabled());
    TOrvantaFake::Reset();
    // Every message box in this test is answered with the row's answer instead of waiting for a
    // user.
    TKrMessageDlg::InstallScript([answer](const TShownMessage&) { return answer; });

    FForm->SeSkinButton4->click();
    const QList<TShownMessage> shown = TKrMessageDlg::ShownMessages();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().Text,
             QStringLiteral("Are you sure you want to delete Bob 100%s from address book?"));
    QCOMPARE(shown.first().DlgType, mtConfirmation);
    QCOMPARE(shown.first().Buttons, TMsgDlgButtons(mbYes | mbNo));
    if (answer == mrYes) {
        QCOMPARE(BookRequests(),
                 (QList<QPair<int, QByteArray>>{{2, QByteArray("bob@demo.pellory")}}));
        // After deleting, the selection, the remembered ID and the delete button are all cleared.
        QCOMPARE(FForm->SelectedItem(), nullptr);
        QCOMPARE(FForm->RememberedUserID(), QString());
        QVERIFY(!FForm->SeSkinButton4->isEnabled());
    } else {
        QVERIFY(BookRequests().isEmpty());
        // On no, the friend stays selected and nothing is sent.
        QCOMPARE(FForm->SelectedItem(), Item("bob@demo.pellory"));
    }
}

void TestHotList::deletingNeedsTheRight()
{
    // The account flag alone, without the right to change the book.
    LogIn(CommunicatorAccount);
    Deliver({{"u1", "bob", 1}});
    FForm->SeSkinButton5Click(FForm->SeSkinButton5);
    Select("u1");
    QVERIFY(!FForm->SeSkinButton4->isEnabled());
    // Entering the list again re-checks the button and keeps it disabled.
    FForm->UserListEnter();
    QVERIFY(!FForm->SeSkinButton4->isEnabled());
    FForm->SeSkinPopupMenu1Popup(FForm->SelectedItem());
    // Without the right, the menu's delete and profile items are disabled as well.
    QVERIFY(!FForm->CustomItem4->isEnabled());
    QVERIFY(!FForm->citUserProfile->isEnabled());

    // The Delete key presses only an enabled button.
    TOrvantaFake::Reset();
    QTest::keyClick(FForm->UserList, Qt::Key_Delete);
    QVERIFY(TKrMessageDlg::ShownMessages().isEmpty());
    QVERIFY(BookRequests().isEmpty());
}

void TestHotList::menuActsOnTheFriendUnderThePointer_data()
{
    QTest::addColumn<bool>("onFriend");
    QTest::newRow("on the selected friend") << true;
    QTest::newRow("on empty space") << false;
}

void TestHotList::menuActsOnTheFriendUnderThePointer()
{
    QFETCH(bool, onFriend);
    LogIn();
    Deliver({{"bob@demo.pellory", "bob", 1}});
    FForm->SeSkinButton5Click(FForm->SeSkinButton5);
    // The form must be on screen for the right click to land on a row or on empty space.
    FForm->show();
    Select("bob@demo.pellory");
    ContactsFixture::RightClick(FForm->UserList, FForm->SeSkinPopupMenu1, onFriend);
    // Right-clicking empty space disables the menu items, yet the selection stays with bob.
    QCOMPARE(FForm->CustomItem4->isEnabled(), onFriend);
    QCOMPARE(FForm->citUserProfile->isEnabled(), onFriend);
    QCOMPARE(FForm->SelectedItem(), Item("bob@demo.pellory")); // the selection stays
}

void TestHotList::doubleClickOrEnterCalls_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("conference");
    QTest::addColumn<bool>("selectionCleared");
    QTest::addColumn<bool>("enterKey");
    QTest::addColumn<QByteArray>("called");
    QTest::addColumn<int>("type");
    QTest::newRow("online friend") << 1 << "" << false << false << QByteArray("bob@demo") << 0;
    QTest::newRow("multicasting friend")
        << 4 << "" << false << false << QByteArray("bob@demo") << 2;
    // A conference owner is called by the conference name, not by the user ID.
    QTest::newRow("conference owner")
        << 5 << "review" << false << false << QByteArray("review") << 12;
    QTest::newRow("Enter key") << 1 << "" << false << true << QByteArray("bob@demo") << 0;
    // The friend is still called after the list loses its selection, from the remembered ID.
    QTest::newRow("remembered after deactivation")
        << 1 << "" << true << false << QByteArray("bob@demo") << 0;
}

void TestHotList::doubleClickOrEnterCalls()
{
    QFETCH(int, status);
    QFETCH(QString, conference);
    QFETCH(bool, selectionCleared);
    QFETCH(bool, enterKey);
    QFETCH(QByteArray, called);
    QFETCH(int, type);
    // Scripts the fake's answer to the call process before logging in.
    TOrvantaFake::SetProcess(KR_OP_RUN, "Protocol\\Call", 0);
    LogIn();
    // al sorts before bob, so calling bob cannot come from simply taking the first row.
    Deliver({{"al@demo", "al", 1}, {"bob@demo", "bob", status, conference}});
    FForm->SeSkinButton5Click(FForm->SeSkinButton5);
    Select("bob@demo");
    if (selectionCleared)
        FForm->UserList->clearSelection();
    if (enterKey)
        QTest::keyClick(FForm->UserList, Qt::Key_Return);
    else
        FForm->UserListDblClick();
    const QList<TFakeCall> calls = TOrvantaFake::ProcessCalls("Protocol\\Call", KR_OP_RUN);
    QCOMPARE(calls.size(), 1);
    // The second element of the call's value is the ID or conference name that was called.
    QCOMPARE(calls.first().Value().toList().value(1).toByteArray(), called);
    // The call also sets the core's conference type from the friend's status.
    QCOMPARE(FMain->KrCore->ConferenceType(), TConferenceType(type));
}

void TestHotList::profileControlsFollowTheSelection_data()
{
    QTest::addColumn<bool>("photo"); // the photo's double click instead of "Get more"
    QTest::newRow("Get more") << false;
    QTest::newRow("photo") << true;
}

void TestHotList::profileControlsFollowTheSelection()
{
    QFETCH(bool, photo);
    LogIn();
    Deliver({{"al@demo", "al", 1}, {"bob@demo", "bob", 1}});
    FForm->SeSkinButton5Click(FForm->SeSkinButton5);
    FForm->TeButton2Click(); // the details panel with "Get more"

    // The menu opened on no friend offers no profile and leaves the main window's
    // command, which the history window's "User information" shares, as it was.
    FForm->SeSkinPopupMenu1Popup(nullptr);
    QVERIFY(!FForm->citUserProfile->isEnabled());
    QVERIFY(!FForm->btnGetMore->isEnabled());
    // The main window's profile command stays enabled even when the menu offers no profile.
    QVERIFY(FMain->ActionShowUserProfile->isEnabled());

    Select("bob@demo");
    // Selecting a friend enables Get more.
    QVERIFY(FForm->btnGetMore->isEnabled());
    if (photo)
        FForm->Image1DblClick();
    else
        FForm->btnGetMore->click();
    // Both ways open the profile window on the selected friend.
    QVERIFY(FMain->ProfileForm());
    QCOMPARE(FMain->ProfileForm()->UserCallID(), QStringLiteral("bob@demo"));

    FForm->ClearSelection();
    // Clearing the selection disables Get more again.
    QVERIFY(!FForm->btnGetMore->isEnabled());
}

// ---- Details panel ------------------------------------------------------------------------

void TestHotList::detailsPanelShowsTheSelectedFriend_data()
{
    QTest::addColumn<QByteArray>("gender");
    QTest::addColumn<QByteArray>("age");
    QTest::addColumn<QString>("shownGender");
    QTest::addColumn<QString>("shownAge");
    QTest::newRow("male") << QByteArray("m") << QByteArray("33") << "Male"
                          << "33";
    // An empty age is shown as N\A.
    QTest::newRow("female") << QByteArray("f") << QByteArray("") << "Female"
                            << "N\\A";
    // Only lower-case m and f are turned into words; any other text is shown as it is.
    QTest::newRow("other text") << QByteArray("M") << QByteArray("") << "M"
                                << "N\\A";
    // A single space counts as no gender, like an empty value.
    QTest::newRow("single space") << QByteArray(" ") << QByteArray("") << "N\\A"
                                  << "N\\A";
    QTest::newRow("empty") << QByteArray("") << QByteArray("40") << "N\\A"
                           << "40";
}

void TestHotList::detailsPanelShowsTheSelectedFriend()
{
    QFETCH(QByteArray, gender);
    QFETCH(QByteArray, age);
    QFETCH(QString, shownGender);
    QFETCH(QString, shownAge);
    LogIn();
    Deliver({{"u1", "bob", 1}});
    FForm->RefreshFromBook();
    // The test reads positions 1, 5, 7 and 9 of this scripted answer back from TeLabel3, TeLabel5,
    // TeLabel6 and TeLabel9.
    TOrvantaFake::SetTexts("KrReadUserInfo",
                           {"", "Bobby", "", "", "", gender, "", age, "", "Oslo", "", ""});
    Select("u1");
    // Opening the panel reads the selected friend's details from the engine.
    FForm->TeButton2Click();
    QVERIFY(!FForm->PanelCollapsed());
    const QList<TFakeCall> reads = TOrvantaFake::Calls("KrReadUserInfo");
    QVERIFY(!reads.isEmpty());
    // The last read asks for the selected friend's ID as its second argument.
    QCOMPARE(reads.last().Args.value(1), QVariant(QByteArray("u1")));
    QCOMPARE(FForm->TeLabel3->text(), QStringLiteral("Bobby"));
    QCOMPARE(FForm->TeLabel5->text(), shownGender);
    QCOMPARE(FForm->TeLabel6->text(), shownAge);
    QCOMPARE(FForm->TeLabel9->text(), QStringLiteral("Oslo"));
    // The fake has no photo for anyone.
    QVERIFY(!FForm->PhotoShown());
    // With no photo, Image1 still shows a picture rather than an empty pixmap.
    QVERIFY(!FForm->Image1->pixmap().isNull());

    // Clearing the selection empties the labels and the stored details as well.
    FForm->ClearSelection();
    QCOMPARE(FForm->TeLabel3->text(), QString());
    QCOMPARE(FForm->TeLabel9->text(), QString());
    QCOMPARE(FForm->Details().Nick, QString());
    QCOMPARE(FForm->SelectedItem(), nullptr);
}

void TestHotList::newsForAnotherUserIsIgnored()
{
    LogIn();
    Deliver({{"u1", "bob", 1}, {"u2", "carol", 1}});
    FForm->RefreshFromBook();
    Select("u1");
    // Drops the calls made so far, so the checks below see only what the news for u2 caused.
    TOrvantaFake::Reset();
    TOrvantaFake::SetTexts("KrReadUserInfo", {"", "Carrie"});
    FForm->ShowUserDetails(QStringLiteral("u2"));
    FForm->ShowUserPicture(QStringLiteral("u2"));
    // News for a friend who is not selected reads no details and asks for no photo.
    QVERIFY(TOrvantaFake::Calls("KrReadUserInfo").isEmpty());
    QVERIFY(TOrvantaFake::ProcessCalls("Protocol\\UserPhoto").isEmpty());
    QVERIFY(FForm->TeLabel3->text() != QStringLiteral("Carrie"));

    // The same scripted answer is used once the news is for the selected friend.
    FForm->ShowUserDetails(QStringLiteral("u1"));
    QCOMPARE(FForm->TeLabel3->text(), QStringLiteral("Carrie"));
}

void TestHotList::panelFoldsAndStartsCollapsed()
{
    LogIn();
    QList<TFriend> many;
    for (int i = 0; i < 40; ++i)
        many.append({QStringLiteral("u%1").arg(i, 2, 10, QLatin1Char('0')),
                     QStringLiteral("friend %1").arg(i, 2, 10, QLatin1Char('0')), 1});
    Deliver(many);
    FForm->RefreshFromBook();
    QVERIFY(FForm->PanelCollapsed());
    const int collapsedTop = FForm->SeSkinPanel1->y();
    // The folded panel's top sits 22 scaled pixels above the bottom of the form.
    QCOMPARE(collapsedTop, FForm->height() - ScaledY(22));
    // The list ends two pixels above the panel.
    QCOMPARE(FForm->UserList->geometry().bottom(), collapsedTop - 2);

    // A friend near the bottom of the long list stays in view when the panel opens.
    FForm->UserList->scrollToItem(Item("u15"));
    Select("u15");
    FForm->TeButton2Click();
    // Opening moves the panel up by FoldStep and gives it PanelHeight.
    QCOMPARE(FForm->SeSkinPanel1->y(), collapsedTop - ScaledY(THotListForm::FoldStep));
    QCOMPARE(FForm->SeSkinPanel1->height(), ScaledY(THotListForm::PanelHeight));
    QCOMPARE(FForm->UserList->geometry().bottom(), FForm->SeSkinPanel1->y() - 2);
    const QRect row = FForm->UserList->visualItemRect(Item("u15"));
    // The row lies within the list's shrunken viewport after the panel opened.
    QVERIFY(row.top() >= 0 && row.bottom() <= FForm->UserList->viewport()->height());

    // Switching tabs by hand folds it; hiding folds it; showing starts folded.
    FForm->SeSkinButton6Click(FForm->SeSkinButton6);
    QVERIFY(FForm->PanelCollapsed());
    FForm->TeButton2Click();
    FForm->hide();
    QVERIFY(FForm->PanelCollapsed());
    // Hiding the window folds the panel back to FoldedHeight.
    QCOMPARE(FForm->SeSkinPanel1->height(), ScaledY(THotListForm::FoldedHeight));
    FForm->show();
    QVERIFY(FForm->PanelCollapsed());
    QCOMPARE(FForm->SeSkinPanel1->y(), collapsedTop);
    // After being shown again the window is back on the online view.
    QCOMPARE(FForm->CurrentTab(), 1);
}

// Builds the test application and runs every private slot, with init and cleanup around each.
QTEST_MAIN(TestHotList)
#include "tst_hotlist.moc"
