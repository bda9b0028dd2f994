// The main window on the real engine and its demo service, driven as a user
// drives it.
#include "DemoSession.h"
#include "ModalSupport.h"
#include "TestSupport.h"
#include "chat/chat.h"
#include "contacts/AddNew.h"
#include "contacts/HotList.h"
#include "contacts/untUserAdvInfo.h"
#include "mainwindow/FormIncomming.h"
#include "mainwindow/MainScreen.h"
#include "mainwindow/Missed.h"
#include "orvanta_demo.h"
#include "setup/Hardware.h"
#include "setup/Login.h"
#include "startup/StartupValues.h"
#include "tools/DemoProfile.h"
#include "ui/MessageDlg.h"
#include "ui/WavePlay.h"
#include "video/SelfViewUnit.h"
#include "video/VideoPanel.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSlider>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <memory>

// Each test builds its own main window after whatever it must set first, such as the camera choice
// or the demo timings, because init only prepares the platform root and demo session.
class TestMainWindowEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void logInCallTheEchoPeerAndHangUp();
    void busyPeerGivesTheBusySignal();
    void refusedLoginReopensTheDialog();
    void scriptedRequestSwitchesUserAndCalls();
    void incomingCallRingsAndYesReachesTheConference();
    void incomingCallRefused();
    void callerGivingUpIsAMissedCall_data();
    void callerGivingUpIsAMissedCall();
    void threeMissedCallsEndInOnePluralNotice();
    void autoAnswerTakesPlainCallsOnly();
    void callsWhileSettingUpAreRefused();
    void chatWithTheEchoPeer();
    void addressBookAfterLogin();
    void friendProfileFromTheAddressBook();
    void hardwareWizardChoosesTheTestPattern();

private:
    // Shows a new main window and waits until it stands at status mode 1, the state before any
    // login.
    void CreateForm();
    // Logs in through the login dialog, as a user does.
    void LogIn(const QString& User, const QString& Password);

    std::unique_ptr<TTestPlatformRoot> FRoot;
    std::unique_ptr<TMainForm> FForm;
};

void TestMainWindowEndToEnd::init()
{
    FRoot = std::make_unique<TTestPlatformRoot>();
    PrepareDemoSession();
}

void TestMainWindowEndToEnd::cleanup()
{
    // The form goes first, then any message-box script, then the platform root it ran on.
    FForm.reset();
    TKrMessageDlg::RemoveScript();
    FRoot.reset();
}

void TestMainWindowEndToEnd::CreateForm()
{
    FForm = std::make_unique<TMainForm>();
    FForm->show();
    QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
    QTRY_COMPARE(FForm->StatusMode(), 1);
}

void TestMainWindowEndToEnd::LogIn(const QString& User, const QString& Password)
{
    // The handler is registered before the action, since the login dialog runs modally inside the
    // trigger call.
    WhenModal([&](QWidget* Dialog) {
        auto login = qobject_cast<TLoginForm*>(Dialog);
        QVERIFY(login);
        // OK may be disabled while the dialog gets ready, so the test waits for it before filling
        // in.
        QTRY_VERIFY(login->OkButton->isEnabled());
        login->Login->setText(User);
        login->Password->setText(Password);
        login->OkButton->click();
    });
    FForm->ActionLogin->trigger();
    QTRY_COMPARE(FForm->StatusMode(), 2);
}

void TestMainWindowEndToEnd::logInCallTheEchoPeerAndHangUp()
{
    TDemoProfile::SelectTestCamera();
    CreateForm();
    // With the test camera chosen, the big panel shows the own picture even before login.
    QVERIFY(FForm->MainVideoPanel->Rendering()); // the own picture while idle
    LogIn(QStringLiteral("alice@demo.pellory"), QStringLiteral("alice"));
    QCOMPARE(FForm->KrCore->MyName(), QStringLiteral("alice@demo.pellory"));
    QCOMPARE(FForm->TrayHint(), QStringLiteral("Online"));

    FForm->CallingID->lineEdit()->setFocus();
    FForm->CallingID->setEditText(QStringLiteral("echo@demo.pellory"));
    QTest::keyClick(FForm->CallingID->lineEdit(), Qt::Key_Return);
    // Return in the calling field starts the call at once (mode 3, status panel shown); mode 4
    // follows once the echo peer answers.
    QCOMPARE(FForm->StatusMode(), 3);
    QVERIFY(!FForm->StatusPanel->isHidden());
    QTRY_COMPARE(FForm->StatusMode(), 4);
    QCOMPARE(FForm->TrayHint(), QStringLiteral("In conference"));
    QVERIFY(FForm->MainVideoPanel->Rendering());

    // The echoed picture reaches the big panel.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QImage shot = FForm->MainVideoPanel->grab().toImage();
            // A non-black centre pixel means the echoed picture has arrived; the panel is black
            // without one.
            return shot.pixelColor(shot.width() / 2, shot.height() / 2) != QColor(Qt::black);
        }(),
        10000);
    // The call timer's slot is run directly, so the status label is updated now rather than at the
    // timer's next tick.
    FForm->CallTimerTimer();
    QVERIFY(FForm->StatusLabel->text().contains(QStringLiteral("Call in progress")));

    // The own picture moved into the self view, shown once the user asks for it.
    TSelfMainForm* selfView = FForm->SelfView();
    QVERIFY(selfView);
    QVERIFY(!selfView->isVisible());
    FForm->ActionPip->trigger();
    QVERIFY(selfView->isVisible());
    QVERIFY(selfView->SelfVideoPanel->Rendering());
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QImage shot = selfView->SelfVideoPanel->grab().toImage();
            // Sampled a quarter of the way down rather than in the centre.
            return shot.pixelColor(shot.width() / 2, shot.height() / 4) != QColor(Qt::black);
        }(),
        10000);

    FForm->ActionDisconnect->trigger();
    QTRY_COMPARE(FForm->StatusMode(), 2);
    QCOMPARE(FForm->TrayHint(), QStringLiteral("Online"));
    QVERIFY(FForm->StatusPanel->isHidden());
    QVERIFY(!selfView->isVisible());
    QVERIFY(FForm->MainVideoPanel->Rendering()); // the own picture is back
    // The number just called becomes the first entry of the calling list.
    QCOMPARE(FForm->CallingID->itemText(0), QStringLiteral("echo@demo.pellory"));
}

void TestMainWindowEndToEnd::busyPeerGivesTheBusySignal()
{
    CreateForm();
    LogIn(QStringLiteral("alice@demo.pellory"), QStringLiteral("alice"));
    FForm->CallingID->setEditText(QStringLiteral("busy@demo.pellory"));
    FForm->ActionConnect->trigger();
    // A busy peer leaves the window at mode 2 with Connect disabled while the busy signal plays.
    QTRY_VERIFY(FForm->BusySignal());
    QCOMPARE(FForm->StatusMode(), 2);
    QCOMPARE(FForm->StatusLabel->text(), QStringLiteral("Busy ...."));
    QVERIFY(!FForm->ActionConnect->isEnabled());

    FForm->StopBusySignal(); // what the busy timer does when it fires
    QVERIFY(!FForm->BusySignal());
    QVERIFY(FForm->ActionConnect->isEnabled());
}

void TestMainWindowEndToEnd::refusedLoginReopensTheDialog()
{
    CreateForm();
    // The first password is refused and the second accepted; each is taken off the list as it is
    // used, so an empty list at the end shows that both attempts happened.
    QStringList passwords{QStringLiteral("wrong"), QStringLiteral("alice")};
    std::function<void(QWidget*)> answer = [&](QWidget* Dialog) {
        auto login = qobject_cast<TLoginForm*>(Dialog);
        // Other dialogs are ignored, and the handler stops once both passwords are used.
        if (!login || passwords.isEmpty())
            return;
        login->Login->setText(QStringLiteral("alice@demo.pellory"));
        login->Password->setText(passwords.takeFirst());
        // Armed again before the click, for the dialog that opens after the refusal.
        if (!passwords.isEmpty())
            WhenModal(answer, Dialog);
        login->OkButton->click();
    };
    WhenModal(answer);
    FForm->ActionLogin->trigger();
    // Ten seconds leave room for the refusal and the second attempt.
    QTRY_COMPARE_WITH_TIMEOUT(FForm->StatusMode(), 2, 10000);
    QVERIFY(passwords.isEmpty());
    bool refused = false;
    // The refusal need not be the last message shown, so every message is searched.
    for (const TShownMessage& message : TKrMessageDlg::ShownMessages())
        refused |= message.Text == QStringLiteral("User login: Incorrect user name or password");
    QVERIFY(refused);
}

void TestMainWindowEndToEnd::scriptedRequestSwitchesUserAndCalls()
{
    CreateForm();
    LogIn(QStringLiteral("bob@demo.pellory"), QStringLiteral("bob"));
    // While Bob is logged in, the scripted request carries Alice's login and password and the echo
    // peer as the callee; the core must end up as Alice, in a conference with echo.
    FForm->CallProcess()->Start(QString(), QString(), QString(), QString(),
                                QStringLiteral("alice@demo.pellory"),
                                QStringLiteral("alice@demo.pellory"), QStringLiteral("alice"),
                                QStringLiteral("echo@demo.pellory"), QString(), 0, true);
    // Fifteen seconds cover switching user and then calling.
    QTRY_COMPARE_WITH_TIMEOUT(FForm->StatusMode(), 4, 15000);
    QCOMPARE(FForm->KrCore->MyName(), QStringLiteral("alice@demo.pellory"));
    QCOMPARE(FForm->KrCore->PeerName(), QStringLiteral("echo@demo.pellory"));
}

namespace {

const QString Carol = QStringLiteral("carol@demo.pellory");
const QString Alice = QStringLiteral("alice@demo.pellory");

} // namespace

void TestMainWindowEndToEnd::incomingCallRingsAndYesReachesTheConference()
{
    CreateForm();
    LogIn(Alice, QStringLiteral("alice"));
    // The demo service makes Carol call Alice.
    QVERIFY(TOrvantaDemo::PlaceCall(Carol, Alice));
    QTRY_VERIFY(FForm->IncomingDialogOpen());
    TIncommingForm* incoming = FForm->IncomingStarter()->Dialog();
    // ConfirmLabel_ holds the fixed question and ConfirmLabel the caller followed by " ?"; size >
    // 2 makes sure a name stands before it.
    QCOMPARE(incoming->ConfirmLabel_->text(), QStringLiteral("Accept incoming call from "));
    const QString caller = incoming->ConfirmLabel->text();
    QVERIFY(caller.endsWith(QStringLiteral(" ?")) && caller.size() > 2);
    // The ring plays while the dialog asks, and stops once the call is taken.
    QVERIFY(FForm->RingWave->Active());
    incoming->YesButton->click();
    QTRY_COMPARE(FForm->StatusMode(), 4);
    QVERIFY(!FForm->RingWave->Active());
    QCOMPARE(FForm->KrCore->PeerName(), Carol);
    // An answered call leaves nothing missed.
    QCOMPARE(FForm->MissedCount(), 0);
}

void TestMainWindowEndToEnd::incomingCallRefused()
{
    CreateForm();
    LogIn(Alice, QStringLiteral("alice"));
    QVERIFY(TOrvantaDemo::PlaceCall(Carol, Alice));
    QTRY_VERIFY(FForm->IncomingDialogOpen());
    TIncommingForm* incoming = FForm->IncomingStarter()->Dialog();
    incoming->activateWindow();
    // Escape reaches the dialog only once it is the active window.
    QVERIFY(QTest::qWaitForWindowActive(incoming));
    QTest::keyClick(incoming, Qt::Key_Escape); // Escape in the dialog answers No
    QTRY_VERIFY(!FForm->IncomingDialogOpen());
    // A short extra wait, so a late change of state would still show in the checks below; a
    // refused call is neither a conference nor a missed call.
    QTest::qWait(300);
    QCOMPARE(FForm->StatusMode(), 2);
    QCOMPARE(FForm->MissedCount(), 0);
    QVERIFY(!FForm->RingWave->Active());
}

void TestMainWindowEndToEnd::callerGivingUpIsAMissedCall_data()
{
    QTest::addColumn<bool>("ok");
    QTest::newRow("OK opens the history") << true;
    QTest::newRow("Cancel acknowledges") << false;
}

void TestMainWindowEndToEnd::callerGivingUpIsAMissedCall()
{
    QFETCH(bool, ok);
    // Demo timings are set before the window exists; the other missed-call tests use the same
    // ones.
    TOrvantaDemo::SetTimings(100, 60000, 300, 60000);
    CreateForm();
    LogIn(Alice, QStringLiteral("alice"));
    const QDateTime before = QDateTime::currentDateTime();
    QString notice;
    QDateTime firstMissed;
    // Any other modal dialog, such as the unanswered incoming call, makes the handler re-arm
    // itself. On the missed-call notice it records the text and the first missed time, then
    // presses OK or Cancel.
    std::function<void(QWidget*)> answer = [&](QWidget* Dialog) {
        auto missed = qobject_cast<TMissedForm*>(Dialog);
        if (!missed) { // the incoming call rings on, unanswered
            WhenModal(answer);
            return;
        }
        notice = missed->TeLabel1->text();
        firstMissed = FForm->MissedFirstTime();
        (ok ? missed->TeButton1 : missed->TeButton2)->click();
    };
    WhenModal(answer);
    QVERIFY(TOrvantaDemo::PlaceCall(Carol, Alice));
    QTRY_COMPARE_WITH_TIMEOUT(notice, QStringLiteral("You have a missed call !"), 10000);
    // Once the notice closes, the missed count and first missed time are reset.
    QTRY_VERIFY(!FForm->MissedForm());
    QCOMPARE(FForm->MissedCount(), 0);
    QVERIFY(!FForm->MissedFirstTime().isValid());
    QVERIFY(firstMissed >= before);
    // With OK, MissedSince becomes the first missed call's time; with Cancel it moves past it.
    if (ok)
        QCOMPARE(FForm->MissedSince(), firstMissed);
    else
        QVERIFY(FForm->MissedSince() > firstMissed);
}

void TestMainWindowEndToEnd::threeMissedCallsEndInOnePluralNotice()
{
    TOrvantaDemo::SetTimings(100, 60000, 300, 60000);
    CreateForm();
    LogIn(Alice, QStringLiteral("alice"));
    // Each new call takes the open notice away; the next miss brings it back counting on.
    int calls = 1;
    QString last;
    std::function<void(QWidget*)> onNotice = [&](QWidget* Dialog) {
        auto missed = qobject_cast<TMissedForm*>(Dialog);
        // A notice whose count differs from the calls placed is treated as no notice, and the
        // handler only re-arms.
        if (missed && FForm->MissedCount() != calls)
            missed = nullptr; // the notice of an earlier call, on its way out
        // For the first two notices it places the next call and re-arms; on the third it records
        // the text and presses the second button.
        if (missed && calls < 3) {
            ++calls;
            TOrvantaDemo::PlaceCall(Carol, Alice);
        } else if (missed) {
            last = missed->TeLabel1->text();
            missed->TeButton2->click();
            return;
        }
        WhenModal(onNotice);
    };
    WhenModal(onNotice);
    QVERIFY(TOrvantaDemo::PlaceCall(Carol, Alice));
    // The expected text keeps the window's double space; fifteen seconds cover three calls being
    // missed in turn.
    QTRY_COMPARE_WITH_TIMEOUT(last, QStringLiteral("You have 3  missed calls !"), 15000);
    QCOMPARE(calls, 3);
    QTRY_VERIFY(!FForm->MissedForm());
    QCOMPARE(FForm->MissedCount(), 0);
}

void TestMainWindowEndToEnd::autoAnswerTakesPlainCallsOnly()
{
    CreateForm();
    LogIn(Alice, QStringLiteral("alice"));
    // The setting is written straight to the core, and the window is then sent to the tray, so the
    // checks below show an answered call bringing it back.
    FForm->KrCore->WriteSetting(QStringLiteral("AutoResponce"), TKrValue::Boolean(true));
    FForm->TrayButtonClick();
    QVERIFY(TOrvantaDemo::PlaceCall(Carol, Alice));
    QTRY_COMPARE(FForm->StatusMode(), 4);
    QVERIFY(!FForm->HiddenToTray());
    FForm->ActionDisconnect->trigger();
    QTRY_COMPARE(FForm->StatusMode(), 2);

    // An invitation into a conference is still asked.
    QVERIFY(TOrvantaDemo::PlaceCall(QStringLiteral("erin@demo.pellory"), Alice, true));
    QTRY_VERIFY(FForm->IncomingDialogOpen());
    TIncommingForm* incoming = FForm->IncomingStarter()->Dialog();
    QCOMPARE(incoming->ConfirmLabel_->text(), QStringLiteral("Accept conference invitation from "));
    incoming->NoButton->click();
}

void TestMainWindowEndToEnd::callsWhileSettingUpAreRefused()
{
    TOrvantaDemo::SetTimings(100, 60000, 300, 60000);
    CreateForm();
    LogIn(Alice, QStringLiteral("alice"));
    // While preferences are open, a call is neither shown nor counted as missed.
    FForm->SetPreferencesOpen(true);
    QVERIFY(TOrvantaDemo::PlaceCall(Carol, Alice));
    QTest::qWait(800); // longer than the caller waits
    QVERIFY(!FForm->IncomingDialogOpen());
    QCOMPARE(FForm->MissedCount(), 0);
    QVERIFY(!FForm->MissedForm());
    QCOMPARE(FForm->StatusMode(), 2);
}

void TestMainWindowEndToEnd::chatWithTheEchoPeer()
{
    // The main window reaches the chat form through the global; the scope guard clears it when
    // this local form goes away.
    TChatForm chat;
    ChatForm = &chat;
    const auto forget = qScopeGuard([] { ChatForm = nullptr; });
    CreateForm();
    // Chat input stays disabled until a conference starts.
    QVERIFY(!chat.ChatEdit->isEnabled());
    LogIn(Alice, QStringLiteral("alice"));
    FForm->CallingID->setEditText(QStringLiteral("echo@demo.pellory"));
    FForm->ActionConnect->trigger();
    QTRY_COMPARE(FForm->StatusMode(), 4);
    QVERIFY(chat.ChatEdit->isEnabled() && chat.SendButton->isEnabled());

    // The umlaut, the ß and the tag check that the sent text is stored in UTF-8 and with its
    // markup escaped.
    chat.ChatEdit->setPlainText(QStringLiteral("Gr\u00fc\u00dfe <b>"));
    chat.SendButtonClick();
    // The own line, then the echo peer's copy of it.
    QTRY_VERIFY(chat.Document().count("Gr\xc3\xbc\xc3\x9f"
                                      "e &lt;b&gt;") == 2);
    // The own line and the peer's line carry different classes.
    QVERIFY(chat.Document().contains("class=\"my\""));
    QVERIFY(chat.Document().contains("class=\"other\""));

    FForm->ActionDisconnect->trigger();
    QTRY_COMPARE(FForm->StatusMode(), 2);
    QVERIFY(!chat.ChatEdit->isEnabled() && !chat.SendButton->isEnabled());
}

namespace {

// Finds a row by the user ID in column 1, or returns null, so QTRY_VERIFY can wait for a row to
// appear or vanish.
QTreeWidgetItem* FriendItem(const THotListForm& Book, const QString& UserId)
{
    for (int i = 0; i < Book.UserList->topLevelItemCount(); ++i)
        if (Book.UserList->topLevelItem(i)->text(1) == UserId)
            return Book.UserList->topLevelItem(i);
    return nullptr;
}

} // namespace

void TestMainWindowEndToEnd::addressBookAfterLogin()
{
    THotListForm book;
    HotListForm = &book;
    const auto forget = qScopeGuard([] { HotListForm = nullptr; });
    // Every message box is answered without being shown: Yes when it offers Yes, otherwise OK, so
    // the delete below is confirmed.
    TKrMessageDlg::InstallScript([](const TShownMessage& Message) {
        return Message.Buttons & mbYes ? int(mrYes) : int(mrOk);
    });
    CreateForm();
    LogIn(Alice, QStringLiteral("alice"));
    QVERIFY(book.isVisible());

    // The online friends, each with the picture of its state.
    QTRY_VERIFY(FriendItem(book, QStringLiteral("echo@demo.pellory")));
    QVERIFY(FriendItem(book, QStringLiteral("erin@demo.pellory")));
    for (int i = 0; i < book.UserList->topLevelItemCount(); ++i)
        QVERIFY(!book.UserList->topLevelItem(i)->icon(0).isNull());

    // Add a friend by e-mail and hear about it.
    TKrMessageDlg::ClearShownMessages();
    // The add dialog opens modally from the button click below.
    WhenModal([](QWidget* Dialog) {
        auto add = qobject_cast<TAddNewForm*>(Dialog);
        QVERIFY(add);
        add->SeSkinEdit1->setText(QStringLiteral("lena_ross@demo.pellory"));
        add->AddButton->click();
    });
    book.SeSkinButton3Click();
    const QString added =
        QStringLiteral("User lena_ross@demo.pellory was added to your address book.");
    QTRY_VERIFY(!TKrMessageDlg::ShownMessages().isEmpty());
    QCOMPARE(TKrMessageDlg::ShownMessages().last().Text, added);
    // The list above showed online friends; the new user shows up only once all friends are
    // listed.
    book.SeSkinButton6Click(nullptr); // all friends
    QTRY_VERIFY(FriendItem(book, QStringLiteral("lena_ross@demo.pellory")));

    // ... and delete it again.
    book.UserList->setCurrentItem(FriendItem(book, QStringLiteral("lena_ross@demo.pellory")));
    TKrMessageDlg::ClearShownMessages();
    book.SeSkinButton4Click();
    QTRY_VERIFY(!FriendItem(book, QStringLiteral("lena_ross@demo.pellory")));
    QTRY_VERIFY(!TKrMessageDlg::ShownMessages().isEmpty());
    QVERIFY(TKrMessageDlg::ShownMessages().last().Text.contains(QStringLiteral("was deleted")));

    // A double click calls the friend.
    book.UserList->setCurrentItem(FriendItem(book, QStringLiteral("echo@demo.pellory")));
    book.UserListDblClick();
    QTRY_COMPARE(FForm->StatusMode(), 4);
    QCOMPARE(FForm->KrCore->PeerName(), QStringLiteral("echo@demo.pellory"));
    FForm->ActionDisconnect->trigger();
    QTRY_COMPARE(FForm->StatusMode(), 2);

    // On a friend who runs a group conference, it joins the conference.
    book.UserList->setCurrentItem(FriendItem(book, QStringLiteral("erin@demo.pellory")));
    book.UserListDblClick();
    // A friend who runs a group conference makes the conference name the call target and the
    // conference type ctHotQuery, right after the double click and before the call connects.
    QCOMPARE(FForm->CallTarget(), QStringLiteral("design-review"));
    QCOMPARE(FForm->KrCore->ConferenceType(), ctHotQuery);
    QTRY_COMPARE(FForm->StatusMode(), 4);
    QTRY_VERIFY(FForm->StatusLabel->text().startsWith(QStringLiteral("design-review. ")));
}

void TestMainWindowEndToEnd::friendProfileFromTheAddressBook()
{
    THotListForm book;
    HotListForm = &book;
    const auto forget = qScopeGuard([] { HotListForm = nullptr; });
    CreateForm();
    LogIn(Alice, QStringLiteral("alice"));
    QVERIFY(book.isVisible());
    QTRY_VERIFY(FriendItem(book, Carol));

    // "Get more" on the selected friend opens her profile with what the service holds.
    book.UserList->setCurrentItem(FriendItem(book, Carol));
    book.btnGetMore->click();
    // A QPointer becomes null once the window is deleted, which the end of the test relies on.
    QPointer<TfrmUserAdvInfo> profile = FForm->ProfileForm();
    QVERIFY(profile && profile->isVisible());
    QCOMPARE(profile->windowTitle(), QStringLiteral("User profile: carol"));
    QCOMPARE(
        profile->memInfo->toPlainText().split(QLatin1Char('\n')),
        (QStringList{"Nick: carol", "Age: 29", "Gender: Female", "Location: Lakeside",
                     "Occupation: Night nurse", "Marital status: Married", "Country: Canada"}));
    QCOMPARE(profile->edtAbout->text(), QStringLiteral("Calls you a few seconds after you log in"));
    QCOMPARE(profile->edtInterests->text(), QStringLiteral("Running, crosswords"));
    QVERIFY(profile->MemDescription->toPlainText().startsWith(
        QStringLiteral("Works nights at the Lakeside clinic")));
    // Her photo: the service's card with her initials, neither black nor the no-photo picture.
    const QImage photo = profile->Image1->pixmap().toImage();
    // The photo fills PhotoSize and differs from the no-photo picture; pixel (2, 2) sits near its
    // corner.
    QCOMPARE(photo.size(), TfrmUserAdvInfo::PhotoSize);
    QVERIFY(photo != profile->NoPhotoPicture().toImage());
    QVERIFY(photo.pixelColor(2, 2) != QColor(Qt::black));
    QVERIFY(profile->btnCall->isEnabled());

    // Selecting another friend takes the window over; Call calls him.
    book.UserList->setCurrentItem(FriendItem(book, QStringLiteral("echo@demo.pellory")));
    // The same window object is reused for the other friend.
    QCOMPARE(FForm->ProfileForm(), profile.data());
    QCOMPARE(profile->UserCallID(), QStringLiteral("echo@demo.pellory"));
    QCOMPARE(profile->memInfo->toPlainText().split(QLatin1Char('\n')),
             (QStringList{"Nick: echo", "Age: N\\A", "Gender: N\\A", "Location: N\\A",
                          "Occupation: Test line", "Country: Netherlands (Holland)"}));
    profile->btnCall->click();
    QTRY_COMPARE(FForm->StatusMode(), 4);
    QCOMPARE(FForm->KrCore->PeerName(), QStringLiteral("echo@demo.pellory"));
    // Call is disabled during the conference and enabled again once it ends.
    QVERIFY(!profile->btnCall->isEnabled());
    FForm->ActionDisconnect->trigger();
    QTRY_COMPARE(FForm->StatusMode(), 2);
    QVERIFY(profile->btnCall->isEnabled());

    // My Profile shows the own details with the e-mail address.
    FForm->ActionShowSelfProfile->trigger();
    QCOMPARE(FForm->ProfileForm(), profile.data());
    QCOMPARE(profile->windowTitle(), QStringLiteral("User profile: alice"));
    // Only the own profile ends with the e-mail line.
    QCOMPARE(profile->memInfo->toPlainText().split(QLatin1Char('\n')).last(),
             QStringLiteral("E-mail: alice@demo.pellory"));
    QCOMPARE(profile->edtInterests->text(), QStringLiteral("Sailing, board games"));

    profile->btnOk->click();
    // OK deletes the profile window, which the QPointer shows.
    QTRY_VERIFY(!profile);
    QVERIFY(!FForm->ProfileForm());
}

void TestMainWindowEndToEnd::hardwareWizardChoosesTheTestPattern()
{
    // An empty camera name leaves no capture device: index 0, and the panel does not render.
    TDemoProfile::SelectCamera(QString());
    CreateForm();
    TKrCore& core = *FForm->KrCore;
    QCOMPARE(core.CurrentVideoCapture(), 0);
    QVERIFY(!FForm->MainVideoPanel->Rendering());
    const auto picture = [](QWidget* Panel) {
        const QImage shot = Panel->grab().toImage();
        return shot.pixelColor(shot.width() / 2, shot.height() / 4) != QColor(Qt::black);
    };

    bool walked = false;
    WhenModal([&](QWidget* Dialog) {
        auto form = qobject_cast<THardwareForm*>(Dialog);
        const auto close = ClosedOnExit(Dialog);
        QVERIFY(form);
        form->Wizard->click();
        QCOMPARE(form->Page, 0);
        // Picks an entry by its text; a missing name (-1) and the first entry both fail the check.
        const auto choose = [](QComboBox* List, const char* Name) {
            const int index = List->findText(QString::fromLatin1(Name));
            List->setCurrentIndex(index);
            return index > 0;
        };
        QVERIFY(choose(form->VideoCaptureList, "Test Pattern Camera"));
        form->NextButton->click();
        QCOMPARE(form->Page, 1);
        QVERIFY(form->VideoOK);
        QVERIFY(form->SettingsButton->isEnabled());
        QCOMPARE(form->InputBox->count(), 2);
        QVERIFY(form->VideoModeBox->isEnabled());
        // The chosen camera's picture appears in the main panel while the wizard is still open.
        QTRY_VERIFY_WITH_TIMEOUT(picture(FForm->MainVideoPanel), 10000);

        form->NextButton->click();
        QVERIFY(choose(form->AudioCaptureList, "Tone Generator"));
        form->NextButton->click();
        QCOMPARE(form->Page, 3);
        QVERIFY(form->AudioOK);
        // The volume set here shows up later on the main window's RecBar.
        form->CaptureVolumeBar->setValue(1000);
        // The tone generator drives the level meter above 50.
        QTRY_VERIFY_WITH_TIMEOUT(form->AudioLevelBar->value() > 50, 10000);

        form->NextButton->click();
        QVERIFY(choose(form->AudioRenderList, "Silent Output"));
        form->NextButton->click();
        QCOMPARE(form->Page, 5);
        QVERIFY(form->PlaybackOK);
        form->FinishButton->click();
        walked = true;
    });
    FForm->ActionHardware->trigger();
    // A failing check inside the handler returns from it early, so walked shows the whole wizard
    // was walked.
    QVERIFY(walked);

    // An index out of range gives an empty string from value(), so the comparison fails instead of
    // crashing.
    QCOMPARE(core.VideoCaptureDevices().value(core.CurrentVideoCapture()),
             QStringLiteral("Test Pattern Camera"));
    QCOMPARE(core.AudioCaptureDevices().value(core.CurrentAudioCapture()),
             QStringLiteral("Tone Generator"));
    QCOMPARE(core.AudioRenderDevices().value(core.CurrentAudioRender()),
             QStringLiteral("Silent Output"));
    QCOMPARE(FForm->RecBar->value(), 1000);
    QVERIFY(FForm->MainVideoPanel->Rendering());
    QTRY_VERIFY_WITH_TIMEOUT(picture(FForm->MainVideoPanel), 10000);
    // With a camera chosen, sending video becomes possible.
    QVERIFY(FForm->ActionSendVideo->isEnabled());
}

QTEST_MAIN(TestMainWindowEndToEnd)
#include "tst_mainwindow_e2e.moc"
