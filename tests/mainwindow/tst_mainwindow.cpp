// The main window on the fake engine: what it asks of the engine and what it
// shows for each state.
#include "FakeDevices.h"
#include "MainFormFixture.h"
#include "ModalSupport.h"
#include "OrvantaFake.h"
#include "TestSupport.h"
#include "WindowDrag.h"
#include "chat/chat.h"
#include "contacts/AddressBook.h"
#include "contacts/DirectorySearch.h"
#include "contacts/History.h"
#include "contacts/HotList.h"
#include "mainwindow/FormIncomming.h"
#include "mainwindow/FormWarning.h"
#include "mainwindow/MainScreen.h"
#include "mainwindow/MainScreenParts.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Shell.h"
#include "setup/Authentication.h"
#include "setup/Hardware.h"
#include "setup/Login.h"
#include "setup/NetTest.h"
#include "setup/NetworkSettings.h"
#include "setup/NetworkWizard.h"
#include "setup/WizardsInfo.h"
#include "startup/StartupValues.h"
#include "ui/ElidedLabel.h"
#include "ui/Magnet.h"
#include "ui/MessageDlg.h"
#include "ui/Placed.h"
#include "ui/SysTray.h"
#include "ui/WavePlay.h"
#include "video/SelfViewUnit.h"
#include "video/VideoPanel.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <memory>

namespace {

using MainFormFixture::Connected;
using MainFormFixture::Online;
// Registry key under the current user holding "Initialized" and, in its "Current configuration"
// subkey, the capture "Format".
const QString AppKey = QStringLiteral("\\Software\\Orvanta\\Tavrilo");

// Opens the key, creating it if needed (second argument true). A failed open or write fails the
// running test; QVERIFY returns from this helper only.
void WriteRegistry(const QString& Key, const QString& Name, quint32 Value)
{
    TRegistry registry(HKEY_CURRENT_USER);
    QVERIFY(registry.OpenKey(Key, true));
    QVERIFY(registry.WriteInteger(Name, Value));
}

// Opening read-only does not create a missing key; a missing key gives nullopt, and otherwise
// ReadInteger's result is passed on.
std::optional<quint32> ReadRegistry(const QString& Key, const QString& Name)
{
    TRegistry registry(HKEY_CURRENT_USER);
    if (!registry.OpenKeyReadOnly(Key))
        return std::nullopt;
    return registry.ReadInteger(Name);
}

// Render callback handed to the engine fake for the sender. It ignores every argument and returns
// 0.
intptr_t RenderStub(KrWindow, uint32_t, intptr_t, intptr_t)
{
    return 0;
}

// Names of the engine functions called since the first Mark calls, keeping only Wanted.
QStringList CalledSince(qsizetype Mark, const QByteArrayList& Wanted)
{
    // Mark is an index taken earlier from Calls().size(). Order is kept and repeats stay, so a
    // stop, start, stop, start sequence is seen in full.
    QStringList names;
    const QList<TFakeCall> calls = TOrvantaFake::Calls();
    for (qsizetype i = Mark; i < calls.size(); ++i)
        if (Wanted.contains(calls.at(i).Function))
            names << QString::fromLatin1(calls.at(i).Function);
    return names;
}

// The offscreen platform may shift a window by its frame's margins once it is made.
constexpr int FrameSlack = 4;

// Both axes must be within FrameSlack pixels, inclusive: a 4-pixel shift passes and 5 fails.
bool Near(QPoint A, QPoint B)
{
    return qAbs(A.x() - B.x()) <= FrameSlack && qAbs(A.y() - B.y()) <= FrameSlack;
}

// Available area of the primary screen, with panels and taskbars left out. Window places are
// checked against this area, not the full screen geometry.
QRect ScreenArea()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// Texts of the message boxes recorded since the last ClearShownMessages, oldest first.
QStringList Shown()
{
    QStringList texts;
    for (const TShownMessage& message : TKrMessageDlg::ShownMessages())
        texts << message.Text;
    return texts;
}

} // namespace

// Each slot with a *_data twin runs once per row. init and cleanup wrap every row, but the form
// itself is built by the slot through CreateForm, after the slot has set what the form reads while
// it is constructed.
class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void firstRunFollowsInitialized_data();
    void firstRunFollowsInitialized();
    void captureFormat_data();
    void captureFormat();
    void modesSetTrayAndStatusBar();
    void controlsFollowTheMode_data();
    void controlsFollowTheMode();
    void callingBoxRules_data();
    void callingBoxRules();
    void callHistoryKeepsTenNewestFirst();
    void pastedLinesJoin();
    void ringBackTimesOut();
    void ringBackTimeOutEndsWithTheCall_data();
    void ringBackTimeOutEndsWithTheCall();
    void nextCallGetsTheWholeTimeOut();
    void busySignalHoldsTheStatusPanel();
    void loginLoopAsksAgainForMissingFields();
    void refusedLoginReopensTheDialog();
    void logoutAsksFirst();
    void selfViewCheckedOnlyWhereItShows_data();
    void selfViewCheckedOnlyWhereItShows();
    void sendRateIsCappedAt60();
    void serverRefusalOfSendingHolds_data();
    void serverRefusalOfSendingHolds();
    void volumeBarUnmutes();
    void scriptedRequestLogsOutLogsInAndCalls();
    void scriptedRequestExpiresAfterAMinute();
    void doubleClickedContact_data();
    void doubleClickedContact();
    void conferenceIsNamedHoweverItWasJoined_data();
    void conferenceIsNamedHoweverItWasJoined();
    void proxyCredentialsGoBackToTheEngine();
    void hiddenStart_data();
    void hiddenStart();
    void closeToTrayAsksAboutTheConference_data();
    void closeToTrayAsksAboutTheConference();
    void exitDuringAConferenceHangsUp();
    void chatSizeAndColourComeBack();
    void chatFontSizeOfAFirstStart_data();
    void chatFontSizeOfAFirstStart();
    void engineValuesGoBackAsTheyCame();
    void longTextsLeaveTheWindowWidth_data();
    void longTextsLeaveTheWindowWidth();
    void longHistoryEntryLeavesTheWindowWidth();
    void windowIsNotResizable();
    void statusLabelElidesButKeepsTheText();
    void ratePanelsFollowTheirText();
    void sideWindowsShareOnePlace();
    void placeIsKeptAcrossARestart();
    void keptPlaceOpensOnAScreen_data();
    void keptPlaceOpensOnAScreen();
    void sideWindowOpensBesideTheMovedWindow_data();
    void sideWindowOpensBesideTheMovedWindow();
    void selfViewOpensBesideTheWindow();
    void addressBookFollowsTheDraggedWindowUntilDraggedAway();
    void onlineHelp_data();
    void onlineHelp();
    void minimizingHidesToTheTray();
    void withoutATrayTheWindowOnlyMinimizes_data();
    void withoutATrayTheWindowOnlyMinimizes();
    void directorySearchIsReachable_data();
    void directorySearchIsReachable();
    void incomingCallLeavesTheKeyboardAlone();
    void trayReleaseRestores_data();
    void trayReleaseRestores();
    void hidingPausesTheCameraOutsideConferences_data();
    void hidingPausesTheCameraOutsideConferences();
    void screenSaverIsHeldOffDuringCalls_data();
    void screenSaverIsHeldOffDuringCalls();
    void screenFontKeepsTheStyle();
    void loginOpensTheAddressBook_data();
    void loginOpensTheAddressBook();
    void bookResultsShowBesideTheLists_data();
    void bookResultsShowBesideTheLists();
    void hardwareCommandReleasesTheSender_data();
    void hardwareCommandReleasesTheSender();
    void firstRunHardwarePage_data();
    void firstRunHardwarePage();
    void networkCommandHoldsOffCalls();
    void cancelledNetworkPageRunsNoWizard();
    void shutdownWaitsForTheNetworkTest_data();
    void shutdownWaitsForTheNetworkTest();
    void callerGivingUpAndAnotherCallingInOneBatch();
    void exitWhileACallRings();
    void exitWithADialogOpenEndsTheEventLoop();

private:
    void CreateForm();
    void Post(quint32 Msg, WPARAM WParam, LPARAM LParam = 0);
    void LogIn(const QByteArray& Name = "alice@demo.pellory");
    void Call(const QString& Address);
    // The called side answers: the link comes up and the conference starts.
    void Establish();
    // A shown window with "CloseToTray" set, in a conference.
    void ConferenceClosingToTray();
    QComboBox* Box() const { return FForm->CallingID; }

    std::unique_ptr<TTestPlatformRoot> FRoot;
    std::unique_ptr<TMainForm> FForm;
    // Milliseconds the form reads through TickCount. Tests advance it by hand to pass time limits
    // at once, without waiting.
    quint32 FTick = 1000;
};

// Unlike the other suite's init, no form is built here. Registry values, settings and side windows
// set by a slot must be in place before the form's constructor reads them.
void TestMainWindow::init()
{
    FRoot = std::make_unique<TTestPlatformRoot>();
    TOrvantaFake::Reset();
    MainFormFixture::PrepareEngine();
    FTick = 1000;
    // Each FTick += n passes n milliseconds for the form in one step.
    TMainForm::TickCount = [this] { return FTick; };
}

// The form is destroyed before the engine fake is reset and the platform root released, since its
// destructor still calls into them.
void TestMainWindow::cleanup()
{
    FForm.reset();
    TKrMessageDlg::RemoveScript();
    TOrvantaFake::Reset();
    FRoot.reset();
}

// Forms built here stay off the screen. Slots that need real activation or dragged moves build the
// form directly, without the attribute.
void TestMainWindow::CreateForm()
{
    FForm = std::make_unique<TMainForm>();
    FForm->setAttribute(Qt::WA_DontShowOnScreen);
}

void TestMainWindow::Post(quint32 Msg, WPARAM WParam, LPARAM LParam)
{
    MainFormFixture::Post(*FForm, Msg, WParam, LParam);
}

void TestMainWindow::LogIn(const QByteArray& Name)
{
    MainFormFixture::LogIn(*FForm, Name);
}

void TestMainWindow::Call(const QString& Address)
{
    // Typing the address and triggering Connect is what the user does; the form then places the
    // call and enters mode 3.
    FForm->CallingID->setEditText(Address);
    FForm->ActionConnect->trigger();
}

void TestMainWindow::Establish()
{
    // Link-up status first, then the established call event; after both the form is in mode 4.
    Post(KR_WM_STATUS, Online | KR_STATUS_LINK_UP);
    Post(KR_WM_CALL, KR_CALL_ESTABLISHED);
}

// CloseToTray is set before the form is built, which reads it. Messages from setting up are then
// dropped, so closing and exiting checks see only their own.
void TestMainWindow::ConferenceClosingToTray()
{
    TOrvantaFake::SetSetting("CloseToTray", true);
    CreateForm();
    FForm->show();
    LogIn();
    Call(QStringLiteral("bob@demo.pellory"));
    Establish();
    TKrMessageDlg::ClearShownMessages();
}

// "Initialized" drives the first run. No value runs the whole first-run sequence and prepares
// audio; 2 only prepares audio; 3 does neither. Every row ends with 3 stored.
void TestMainWindow::firstRunFollowsInitialized_data()
{
    QTest::addColumn<int>("initialized"); // -1: no value
    QTest::addColumn<bool>("prepares");
    QTest::addColumn<bool>("pages");
    QTest::newRow("never started") << -1 << true << true;
    QTest::newRow("only audio pending") << 2 << true << false;
    QTest::newRow("set up") << 3 << false << false;
}

void TestMainWindow::firstRunFollowsInitialized()
{
    QFETCH(int, initialized);
    QFETCH(bool, prepares);
    QFETCH(bool, pages);
    TRegistry registry(HKEY_CURRENT_USER);
    QVERIFY(registry.OpenKey(AppKey, true));
    // The value is deleted for the "never started" row, so nothing stored earlier can leak in.
    if (initialized < 0)
        registry.DeleteValue(QStringLiteral("Initialized"));
    else
        registry.WriteInteger(QStringLiteral("Initialized"), quint32(initialized));

    // Each first-run page is answered with Next as it comes; the hardware and
    // network wizards that follow their pages are cancelled.
    QStringList seen;
    bool automatic = false;
    // One function answers the whole sequence. It arms itself again with WhenModal before each
    // click, because that click opens the next page or wizard.
    std::function<void(QWidget*)> next = [&](QWidget* Dialog) {
        if (auto info = qobject_cast<TInfoFormForm*>(Dialog)) {
            // The page of the shipped translations comes first; English stays.
            if (info->PageIndex != TInfoFormForm::LanguagePage)
                seen << info->StepLabel->text();
            WhenModal(next); // the next page or window
            info->NextButton->click();
        } else if (auto hardware = qobject_cast<THardwareForm*>(Dialog)) {
            // Recorded as title and page number, e.g. "Hardware wizard 0".
            seen << QStringLiteral("%1 %2").arg(hardware->windowTitle()).arg(hardware->Page);
            WhenModal(next);
            hardware->CancelButton->click();
        } else if (auto wizard = qobject_cast<TNetWizForm*>(Dialog)) {
            seen << wizard->windowTitle();
            // The network wizard must come up in automatic mode and must ask before it is
            // cancelled.
            automatic = wizard->AutoMode && wizard->ConfirmCancel;
            wizard->CancelButton->click();
        }
    };
    WhenModal(next);
    CreateForm();
    FForm->show();
    // The pages only follow the first paint, so the check waits up to 5 s for all four entries.
    // When no pages are expected, the condition holds at once.
    QTRY_VERIFY_WITH_TIMEOUT(!pages || seen.size() == 4, 5000);
    // A short wait gives pages that should not come a chance to show, before seen is checked to be
    // empty.
    QTest::qWait(50);

    QCOMPARE(!TOrvantaFake::ProcessCalls("Receivers\\AudioPlayback\\PrepareAudio").isEmpty(),
             prepares);
    // Whatever was stored before, 3 is left behind, so the next start skips the sequence.
    QCOMPARE(ReadRegistry(AppKey, QStringLiteral("Initialized")), std::optional<quint32>(3));
    QCOMPARE(automatic, pages);
    if (pages)
        QCOMPARE(seen,
                 (QStringList{QStringLiteral("Hardware Check"), QStringLiteral("Hardware wizard 0"),
                              QStringLiteral("Network Configuration"),
                              QStringLiteral("Network wizard")}));
    else
        QVERIFY(seen.isEmpty());
    // A run of the pages calls KrBwtWizardOn twice; without pages it is never called.
    QCOMPARE(TOrvantaFake::Calls("KrBwtWizardOn").size(), pages ? 2 : 0);
}

// The rows pack three bytes. The low byte is the width in steps of 8 and the next the height in
// steps of 8: 0x28 = 40 gives 320 and 0x1E = 30 gives 240, while 80 and 60 give 640 × 480. The
// third byte is a rate code: 2 gives 22050 Hz and 1 gives 11025 Hz. A width byte of 19 or a height
// byte of 14 rejects the whole value, rate included, falling back to 320 × 240 at 8000 Hz as with
// no value; rate code 7 also gives 8000.
void TestMainWindow::captureFormat_data()
{
    QTest::addColumn<qint64>("format"); // -1: no value
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("rate");
    QTest::newRow("none") << qint64(-1) << QSize(320, 240) << 8000;
    QTest::newRow("40x30 rate 2") << qint64(0x021E28) << QSize(320, 240) << 22050;
    QTest::newRow("80x60 rate 1") << qint64(0x013C50) << QSize(640, 480) << 11025;
    QTest::newRow("rate code 7") << qint64(0x071E28) << QSize(320, 240) << 8000;
    QTest::newRow("width byte 19") << qint64(0x021E13) << QSize(320, 240) << 8000;
    QTest::newRow("height byte 14") << qint64(0x020E28) << QSize(320, 240) << 8000;
}

void TestMainWindow::captureFormat()
{
    QFETCH(qint64, format);
    QFETCH(QSize, size);
    QFETCH(int, rate);
    // A negative format leaves the value absent.
    if (format >= 0)
        WriteRegistry(AppKey + QStringLiteral("\\Current configuration"), QStringLiteral("Format"),
                      quint32(format));
    CreateForm();
    QCOMPARE(FForm->CaptureSize(), size);
    QCOMPARE(FForm->AudioRate(), rate);
    // The form starts the sender while it is built. The last start must carry width, height and
    // rate as arguments 6, 7 and 8.
    const QList<TFakeCall> starts = TOrvantaFake::Calls("KrStartSender");
    QVERIFY(!starts.isEmpty());
    const TFakeCall& start = starts.last();
    QCOMPARE(start.Args.value(6).toInt(), size.width());
    QCOMPARE(start.Args.value(7).toInt(), size.height());
    QCOMPARE(start.Args.value(8).toInt(), rate);
}

// One form goes through offline, connected, online, calling, conference, online, connected and
// offline. The tray icon follows each mode: 6 offline, 4 connected, 5 online, 7 in a conference.
void TestMainWindow::modesSetTrayAndStatusBar()
{
    CreateForm();
    QCOMPARE(FForm->TrayIconIndex(), 6);
    QCOMPARE(FForm->TrayHint(), QStringLiteral("Offline"));

    Post(KR_WM_STATUS, Connected);
    QCOMPARE(FForm->TrayIconIndex(), 4);
    QCOMPARE(FForm->TrayHint(), QStringLiteral("Not logged in"));
    QCOMPARE(FForm->StatusBarText(0), QStringLiteral("Not logged in"));

    LogIn();
    QCOMPARE(FForm->TrayIconIndex(), 5);
    QCOMPARE(FForm->TrayHint(), QStringLiteral("Online"));
    QCOMPARE(FForm->StatusBarText(0), QStringLiteral("User Alice"));
    // Status image 1 in panel 0 while online; a conference switches it to 2.
    QCOMPARE(FForm->StatusBarImage(0), 1);
    QVERIFY(FForm->ShowsHint());
    QCOMPARE(Box()->currentText(), QStringLiteral("Type in an email address to place a call"));
    // Logging in writes the last-login setting exactly once.
    QCOMPARE(TOrvantaFake::ProcessCalls("Lastlogin", KR_OP_WRITE_SETTING).size(), 1);

    Call(QStringLiteral("bob@demo.pellory"));
    QCOMPARE(FForm->StatusMode(), 3);
    Establish();
    QCOMPARE(FForm->StatusMode(), 4);
    QCOMPARE(FForm->TrayIconIndex(), 7);
    QCOMPARE(FForm->TrayHint(), QStringLiteral("In conference"));
    QCOMPARE(FForm->StatusBarImage(0), 2);
    // Only in a conference do the two rate panels get 110 pixels, scaled for the screen. After
    // hang-up, panel 1 goes back to 0.
    QCOMPARE(FForm->StatusBarWidth(1), ScaledX(110));
    QCOMPARE(FForm->StatusBarWidth(2), ScaledX(110));
    QVERIFY(FForm->StatTimer->isActive());
    QVERIFY(FForm->CallTimer->isActive());
    QVERIFY(!TOrvantaFake::Calls("KrConnectSender").isEmpty());
    QVERIFY(!TOrvantaFake::ProcessCalls("Receivers\\ConnectReceiver").isEmpty());

    // Disconnect only asks the engine to hang up; the mode changes once the engine reports plain
    // online status.
    FForm->ActionDisconnect->trigger();
    QVERIFY(!TOrvantaFake::Calls("KrHangupProtocolConnect").isEmpty());
    Post(KR_WM_STATUS, Online);
    QCOMPARE(FForm->StatusMode(), 2);
    QCOMPARE(FForm->TrayIconIndex(), 5);
    QCOMPARE(FForm->StatusBarWidth(1), 0);
    QCOMPARE(FForm->QualityIndex(), 5);
    QVERIFY(!FForm->StatTimer->isActive());

    Post(KR_WM_STATUS, Connected);
    QCOMPARE(FForm->TrayIconIndex(), 4);
    QCOMPARE(FForm->StatusBarText(0), QStringLiteral("Not logged in"));
    // Status 0 is offline again: tray icon 6, and the label says it is trying to reach the server.
    Post(KR_WM_STATUS, 0);
    QCOMPARE(FForm->TrayIconIndex(), 6);
    QCOMPARE(FForm->StatusLabel->text(), QStringLiteral("Trying to connect to server..."));
}

// One row per mode, 0 to 4. Login is enabled only when connected or online, and its caption turns
// to &Logout once logged in. Connect works only online, and Disconnect only while calling or in a
// conference. The calling box shows when connected or online, the address book from connected on,
// and hardware outside calls.
void TestMainWindow::controlsFollowTheMode_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("login");
    QTest::addColumn<QString>("loginCaption");
    QTest::addColumn<bool>("connect");
    QTest::addColumn<bool>("disconnect");
    QTest::addColumn<bool>("callingBox");
    QTest::addColumn<bool>("book");
    QTest::addColumn<bool>("hardware");
    QTest::newRow("offline") << 0 << false << "&Login" << false << false << false << false << true;
    QTest::newRow("connected") << 1 << true << "&Login" << false << false << true << true << true;
    QTest::newRow("online") << 2 << true << "&Logout" << true << false << true << true << true;
    QTest::newRow("calling") << 3 << false << "&Logout" << false << true << false << true << false;
    QTest::newRow("conference") << 4 << false << "&Logout" << false << true << false << true
                                << false;
}

void TestMainWindow::controlsFollowTheMode()
{
    QFETCH(int, mode);
    CreateForm();
    // Each step builds on the previous one, so mode n replays every earlier transition in order.
    if (mode >= 1)
        Post(KR_WM_STATUS, Connected);
    if (mode >= 2)
        LogIn();
    if (mode >= 3)
        Call(QStringLiteral("bob@demo.pellory"));
    if (mode >= 4)
        Establish();
    QCOMPARE(FForm->StatusMode(), mode);

    QTEST(FForm->ActionLogin->isEnabled(), "login");
    QTEST(FForm->ActionLogin->text(), "loginCaption");
    QTEST(FForm->ActionConnect->isEnabled(), "connect");
    QTEST(FForm->ActionDisconnect->isEnabled(), "disconnect");
    QTEST(!FForm->CallingID->isHidden(), "callingBox");
    QTEST(FForm->ActionBook->isEnabled(), "book");
    QTEST(FForm->ActionHardware->isEnabled(), "hardware");
    // The status panel and the calling box take turns: exactly one of them is hidden.
    QCOMPARE(FForm->StatusPanel->isHidden(), !FForm->CallingID->isHidden());
}

// A bare name with neither '@' nor '#' is refused with the format message, while "name#number"
// counts as an address. The own address is refused in any letter case, so the comparison with the
// login name ignores case.
void TestMainWindow::callingBoxRules_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<bool>("placed");
    const QStringList self{"You cannot call yourself."};
    QTest::newRow("bare name") << "bob"
                               << QStringList{"Incorrect address format. Please type in an email "
                                              "address of the person you are trying to call."}
                               << false;
    QTest::newRow("name and number") << "bob#12" << QStringList() << true;
    QTest::newRow("address") << "bob@demo.pellory" << QStringList() << true;
    QTest::newRow("own address") << "alice@demo.pellory" << self << false;
    QTest::newRow("own address, other case") << "Alice@Demo.Pellory" << self << false;
}

void TestMainWindow::callingBoxRules()
{
    QFETCH(QString, address);
    QFETCH(bool, placed);
    CreateForm();
    LogIn();
    TKrMessageDlg::ClearShownMessages();
    // Focus goes to the box first, so that Return reaches its line edit and places the call as
    // Connect would.
    FForm->CallingID->setFocus();
    FForm->CallingID->setEditText(address);
    QTest::keyClick(FForm->CallingID->lineEdit(), Qt::Key_Return);

    QTEST(Shown(), "shown");
    const QList<TFakeCall> calls = TOrvantaFake::ProcessCalls("Protocol\\Call", KR_OP_RUN);
    QCOMPARE(calls.isEmpty(), !placed);
    if (placed) {
        QCOMPARE(FForm->StatusMode(), 3);
        QCOMPARE(FForm->CallTarget(), address);
        // A placed call puts its address at the top of the history list.
        QCOMPARE(Box()->itemText(0), address);
    }
}

// The history keeps ten entries, newest first. Nine stored entries plus j@x make 10. Adding k@x
// puts it in front and drops i@x, which had become the eleventh.
void TestMainWindow::callHistoryKeepsTenNewestFirst()
{
    TOrvantaFake::SetHistory({"a@x", "b@x", "c@x", "d@x", "e@x", "f@x", "g@x", "h@x", "i@x"});
    CreateForm();
    QCOMPARE(Box()->count(), 9);
    Box()->setEditText(QStringLiteral("j@x"));
    FForm->AddToCallHistory();
    QCOMPARE(Box()->count(), 10);
    Box()->setEditText(QStringLiteral("k@x"));
    FForm->AddToCallHistory();
    QCOMPARE(Box()->count(), 10);
    QCOMPARE(Box()->itemText(0), QStringLiteral("k@x"));
    QCOMPARE(Box()->itemText(9), QStringLiteral("h@x")); // "i@x" was tenth and went

    // A case-insensitive duplicate: the older "e@x" is removed and the new spelling goes first.
    // The count stays 10, and h@x stays last because one entry left and one came.
    Box()->setEditText(QStringLiteral("E@X"));
    FForm->AddToCallHistory();
    QCOMPARE(Box()->count(), 10);
    QCOMPARE(Box()->itemText(0), QStringLiteral("E@X"));
    QCOMPARE(Box()->findText(QStringLiteral("e@x"), Qt::MatchFixedString | Qt::MatchCaseSensitive),
             -1);
}

void TestMainWindow::pastedLinesJoin()
{
    CreateForm();
    // CR LF pairs from pasted lines are removed, not replaced by blanks, so the parts join into
    // one address.
    Box()->setEditText(QStringLiteral("bob@\r\ndemo.\r\npellory"));
    QCOMPARE(Box()->currentText(), QStringLiteral("bob@demo.pellory"));
}

// Placing a call arms a 25 s wait timer. Firing it by hand hangs up once and tells the user that
// the call was not answered; once the call is established, firing it does nothing.
void TestMainWindow::ringBackTimesOut()
{
    CreateForm();
    LogIn();
    Call(QStringLiteral("bob@demo.pellory"));
    QCOMPARE(FForm->StatusMode(), 3);
    QVERIFY(FForm->WaitTimer->isActive());
    QCOMPARE(FForm->WaitTimer->interval(), 25000);
    QVERIFY(TOrvantaFake::Calls("KrHangupProtocolConnect").isEmpty());

    TKrMessageDlg::ClearShownMessages();
    // Fired directly, instead of waiting 25 s.
    FForm->WaitTimerTimer();
    QVERIFY(!FForm->WaitTimer->isActive());
    QCOMPARE(TOrvantaFake::Calls("KrHangupProtocolConnect").size(), 1);
    QCOMPARE(Shown(), QStringList{"The call was not answered."});

    // Once the call is up, the time-out leaves it alone.
    Post(KR_WM_STATUS, Online);
    Call(QStringLiteral("bob@demo.pellory"));
    Establish();
    // Reset clears the calls recorded so far, so the empty check below covers only this second
    // firing.
    TOrvantaFake::Reset();
    TKrMessageDlg::ClearShownMessages();
    FForm->WaitTimerTimer();
    QVERIFY(TOrvantaFake::Calls("KrHangupProtocolConnect").isEmpty());
    QVERIFY(Shown().isEmpty());
}

void TestMainWindow::ringBackTimeOutEndsWithTheCall_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<int>("mode");
    QTest::newRow("answered") << "answered" << 4;
    QTest::newRow("busy") << "busy" << 2;
    QTest::newRow("hung up") << "hung up" << 2;
}

// Every way a ringing call ends stops the wait timer. Answering leaves mode 4; busy and hang-up
// leave mode 2.
void TestMainWindow::ringBackTimeOutEndsWithTheCall()
{
    QFETCH(QString, ending);
    QFETCH(int, mode);
    CreateForm();
    LogIn();
    Call(QStringLiteral("bob@demo.pellory"));
    QVERIFY(FForm->WaitTimer->isActive());
    if (ending == QLatin1String("answered"))
        Establish();
    else if (ending == QLatin1String("busy"))
        Post(KR_WM_STATUS, Online | 133);
    else
        FForm->ActionDisconnect->trigger();
    QCOMPARE(FForm->StatusMode(), mode);
    QVERIFY(!FForm->WaitTimer->isActive());
}

// A call after a busy one must restart the 25 s count, not continue the old one.
void TestMainWindow::nextCallGetsTheWholeTimeOut()
{
    constexpr int Pause = 300;
    CreateForm();
    LogIn();
    Call(QStringLiteral("busy@demo.pellory"));
    Post(KR_WM_STATUS, Online | 133);
    FForm->ActionDisconnect->trigger(); // ends the busy signal
    QTest::qWait(Pause);
    Call(QStringLiteral("bob@demo.pellory"));
    QCOMPARE(FForm->StatusMode(), 3);
    QVERIFY(FForm->WaitTimer->isActive());
    // More than interval − 150 ms must remain. A timer carried over from the first call would have
    // lost at least the 300 ms pause.
    QVERIFY(FForm->WaitTimer->remainingTime() > FForm->WaitTimer->interval() - Pause / 2);
}

// A busy peer leaves mode 2 but keeps the status panel with "Busy ....". Disconnect stays enabled
// and Connect disabled while the busy timer runs; Disconnect then ends the signal and brings the
// calling box back.
void TestMainWindow::busySignalHoldsTheStatusPanel()
{
    CreateForm();
    LogIn();
    Call(QStringLiteral("busy@demo.pellory"));
    // The engine breaks the call: the peer is busy.
    Post(KR_WM_STATUS, Online | 133);
    QCOMPARE(FForm->StatusMode(), 2);
    QVERIFY(FForm->BusySignal());
    QCOMPARE(FForm->StatusLabel->text(), QStringLiteral("Busy ...."));
    QVERIFY(!FForm->StatusPanel->isHidden());
    QVERIFY(!FForm->ActionConnect->isEnabled());
    QVERIFY(FForm->ActionDisconnect->isEnabled());
    QVERIFY(FForm->BusyTimer->isActive());

    FForm->ActionDisconnect->trigger();
    QVERIFY(!FForm->BusySignal());
    QVERIFY(FForm->ActionConnect->isEnabled());
    QVERIFY(FForm->StatusPanel->isHidden());
}

// The login dialog comes back after each incomplete entry, with a message naming the missing
// field. Only the complete entry reaches the engine, and it reaches it once.
void TestMainWindow::loginLoopAsksAgainForMissingFields()
{
    CreateForm();
    Post(KR_WM_STATUS, Connected);
    // First no password, then no user name, then both.
    QList<std::pair<QString, QString>> entries{{QStringLiteral("ann"), QString()},
                                               {QString(), QStringLiteral("secret")},
                                               {QStringLiteral("ann"), QStringLiteral("secret")}};
    // The function arms itself again before OK while entries remain, because OK on an incomplete
    // entry reopens the dialog.
    std::function<void(QWidget*)> fill = [&](QWidget* Dialog) {
        auto login = qobject_cast<TLoginForm*>(Dialog);
        if (!login || entries.isEmpty())
            return;
        // takeFirst removes the entry, so an empty list afterwards proves that all three dialogs
        // came.
        const auto [user, password] = entries.takeFirst();
        login->Login->setText(user);
        login->Password->setText(password);
        if (!entries.isEmpty())
            WhenModal(fill, Dialog);
        login->OkButton->click();
    };
    WhenModal(fill);
    FForm->ActionLogin->trigger();

    QVERIFY(entries.isEmpty());
    QCOMPARE(Shown(), (QStringList{QStringLiteral("Please enter a valid password"),
                                   QStringLiteral("Please enter a user name to login")}));
    const QList<TFakeCall> logins = TOrvantaFake::Calls("KrLoginToServer");
    // One login only, with the user name as its second argument.
    QCOMPARE(logins.size(), 1);
    QCOMPARE(logins.first().Args.value(1).toByteArray(), QByteArray("ann"));
    QCOMPARE(FForm->LoginName(), QStringLiteral("ann"));
}

void TestMainWindow::refusedLoginReopensTheDialog()
{
    CreateForm();
    Post(KR_WM_STATUS, Connected);
    int dialogs = 0;
    WhenModal([&](QWidget* Dialog) {
        ++dialogs;
        Dialog->close();
    });
    // Wrong user name or password.
    Post(KR_WM_STATUS, Connected | 33);
    // The login dialog comes back after the event returns, so the count is polled rather than read
    // at once.
    QTRY_COMPARE(dialogs, 1);
    QVERIFY(Shown().contains(QStringLiteral("User login: Incorrect user name or password")));
}

// With AskConfirmation unset, logout asks first, and closing the question keeps the user logged
// in. With it set, logout goes through without asking.
void TestMainWindow::logoutAsksFirst()
{
    CreateForm();
    LogIn();
    // Any scripted message box is answered No.
    TKrMessageDlg::InstallScript([](const TShownMessage&) { return int(mrNo); });
    // The confirmation is answered No by closing it.
    WhenModal([](QWidget* Dialog) { Dialog->close(); });
    FForm->ActionLogin->trigger();
    QVERIFY(TOrvantaFake::Calls("KrLogoutServer").isEmpty());

    TOrvantaFake::SetSetting("AskConfirmation", true);
    FForm->ActionLogin->trigger();
    QCOMPARE(TOrvantaFake::Calls("KrLogoutServer").size(), 1);
}

// audio and video are what the server allows to send, in the EnabledDevicesPath answer. The last
// row refuses video, but the user had switched video off before the call.
void TestMainWindow::serverRefusalOfSendingHolds_data()
{
    QTest::addColumn<bool>("audio");
    QTest::addColumn<bool>("video");
    QTest::addColumn<bool>("videoSwitchedOff"); // by the user, before the call
    QTest::newRow("both allowed") << true << true << false;
    QTest::newRow("video refused") << true << false << false;
    QTest::newRow("sound refused") << false << true << false;
    QTest::newRow("both refused") << false << false << false;
    QTest::newRow("video switched off") << true << false << true;
}

void TestMainWindow::serverRefusalOfSendingHolds()
{
    QFETCH(bool, audio);
    QFETCH(bool, video);
    QFETCH(bool, videoSwitchedOff);
    // One camera, microphone and speaker, all chosen, so that only the server's answer limits
    // sending.
    ScriptDevices({"Camera"}, {"Microphone"}, {"Speakers"}, "Camera", "Microphone", "Speakers");
    // The answer lists audio first, then video.
    TOrvantaFake::SetProcess(KR_OP_GET, EnabledDevicesPath, 0, QVariantList{audio, video});
    CreateForm();
    if (videoSwitchedOff)
        FForm->ActionSendVideo->trigger();
    LogIn();
    Call(QStringLiteral("bob@demo.pellory"));
    Establish();
    QCOMPARE(FForm->StatusMode(), 4);
    FForm->UpdateControls(); // as after any later event
    // Video stays enabled if the user switched it off, so that they can turn it on again.
    // Otherwise a refusal by the server disables it.
    QCOMPARE(FForm->ActionSendVideo->isEnabled(), video || videoSwitchedOff);
    QCOMPARE(FForm->ActionSendAudio->isEnabled(), audio);
    QCOMPARE(FForm->KrCore->SendVideo(), video);
    QCOMPARE(FForm->KrCore->SendAudio(), audio);
    if (videoSwitchedOff) { // and the user can switch it on again
        FForm->ActionSendVideo->trigger();
        QVERIFY(FForm->KrCore->SendVideo());
    }
}

void TestMainWindow::selfViewCheckedOnlyWhereItShows_data()
{
    QTest::addColumn<bool>("multicast");
    QTest::newRow("private call") << false;
    QTest::newRow("multicast conference") << true;
}

// With ShowSelf set, self view is enabled and checked in a private call, but disabled and
// unchecked in a multicast conference. The picture-in-picture action keeps its checked state
// either way.
void TestMainWindow::selfViewCheckedOnlyWhereItShows()
{
    QFETCH(bool, multicast);
    ScriptDevices({"Camera", "Second camera"}, {"Microphone"}, {"Speakers"}, "Second camera",
                  "Microphone", "Speakers");
    TOrvantaFake::SetSetting("ShowSelf", true);
    CreateForm();
    LogIn();
    FForm->SetTargetMulticasting(multicast);
    Call(QStringLiteral("bob@demo.pellory"));
    Establish();
    QCOMPARE(FForm->StatusMode(), 4);
    QCOMPARE(FForm->SelfViewItem->isEnabled(), !multicast);
    QCOMPARE(FForm->SelfViewItem->isChecked(), !multicast);
    QVERIFY(FForm->ActionPip->isChecked()); // kept for the next call
}

// The send rate shown is capped at 60.0 kb/s. The call timer shows elapsed time as hours, minutes
// and seconds.
void TestMainWindow::sendRateIsCappedAt60()
{
    CreateForm();
    LogIn();
    Call(QStringLiteral("bob@demo.pellory"));
    Establish();
    // Each count times 8 divided by 1000: 9413 gives 75.3 and 1000 gives 8.0.
    TOrvantaFake::SetTraffic(9413, 1000); // 75.3 and 8.0 kb/s
    FForm->StatTimerTimer();
    QCOMPARE(FForm->StatusBarText(1), QStringLiteral("Snd: 60.0 kb/s"));
    QCOMPARE(FForm->StatusBarText(2), QStringLiteral("Rcv: 8.0 kb/s"));

    // 3723000 ms is 1 h 2 min 3 s, shown as 01:02:03.
    FTick += 3723000;
    FForm->CallTimerTimer();
    QVERIFY(FForm->StatusLabel->text().endsWith(QStringLiteral(". Call in progress 01:02:03")));
}

// After muting with the action, moving the volume bar to any other value unmutes playback.
void TestMainWindow::volumeBarUnmutes()
{
    TOrvantaFake::SetProcess(KR_OP_GET, "Receivers\\AudioPlayback\\AudioRenderList", 0,
                             QVariantList{QByteArray("Speakers")});
    TOrvantaFake::SetProcess(KR_OP_GET, "Receivers\\PlaybackDevice", 0, QByteArray("Speakers"));
    CreateForm();
    FForm->ActionPlayAudio->trigger();
    QVERIFY(!FForm->ActionPlayAudio->isChecked());
    // The new value always differs from the current one, so the bar reports a change.
    FForm->VolumeBar->setValue(FForm->VolumeBar->value() == 40 ? 60 : 40);
    QVERIFY(FForm->ActionPlayAudio->isChecked());
}

// A scripted request for another account while logged in as someone else. The form logs out, logs
// in as the requested account once connected, and places the call once online with the right own
// name. Each step is 10 s apart on the fake clock, inside the one-minute limit.
void TestMainWindow::scriptedRequestLogsOutLogsInAndCalls()
{
    CreateForm();
    LogIn("someone@demo.pellory");
    FForm->CallProcess()->Start(QString(), QString(), QString(), QString(),
                                QStringLiteral("alice@demo.pellory"),
                                QStringLiteral("alice@demo.pellory"), QStringLiteral("alice"),
                                QStringLiteral("bob@demo.pellory"), QString(), 0, false);
    QCOMPARE(TOrvantaFake::Calls("KrLogoutServer").size(), 1);

    FTick += 10000;
    Post(KR_WM_STATUS, Connected);
    const QList<TFakeCall> logins = TOrvantaFake::Calls("KrLoginToServer");
    QCOMPARE(logins.size(), 1);
    QCOMPARE(logins.first().Args.value(1).toByteArray(), QByteArray("alice@demo.pellory"));

    FTick += 10000;
    // The own name now matches the requested account, which lets the pending call go out.
    TOrvantaFake::SetTexts("KrGetMyName", {"alice@demo.pellory", "Alice", ""});
    Post(KR_WM_STATUS, Online);
    const QList<TFakeCall> calls = TOrvantaFake::ProcessCalls("Protocol\\Call", KR_OP_RUN);
    QCOMPARE(calls.size(), 1);
    QCOMPARE(FForm->StatusMode(), 3);
    QCOMPARE(FForm->CallTarget(), QStringLiteral("bob@demo.pellory"));
}

// One minute and one millisecond after the request it is dropped. The connect event then starts no
// login, and the process is idle.
void TestMainWindow::scriptedRequestExpiresAfterAMinute()
{
    CreateForm();
    LogIn("someone@demo.pellory");
    FForm->CallProcess()->Start(QString(), QString(), QString(), QString(),
                                QStringLiteral("alice@demo.pellory"),
                                QStringLiteral("alice@demo.pellory"), QStringLiteral("alice"),
                                QStringLiteral("bob@demo.pellory"), QString(), 0, false);
    // 60001 ms, one past the minute.
    FTick += 60001;
    Post(KR_WM_STATUS, Connected);
    QVERIFY(TOrvantaFake::Calls("KrLoginToServer").isEmpty());
    QVERIFY(FForm->CallProcess()->Idle());
}

// The status and state image decide what a double click calls. A friend with state image 1 is
// called directly, type 0; with state image 4, multicasting, also by address but type 2. A friend
// at status 5 running a conference calls the conference's name, type 12; one in the own
// conference, named by the own login, is called directly, type 0.
void TestMainWindow::doubleClickedContact_data()
{
    QTest::addColumn<QString>("conference");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("stateImage");
    QTest::addColumn<QByteArray>("called");
    QTest::addColumn<int>("type");
    QTest::newRow("online friend") << "" << 1 << 1 << QByteArray("bob@demo.pellory") << 0;
    QTest::newRow("multicasting friend") << "" << 1 << 4 << QByteArray("bob@demo.pellory") << 2;
    QTest::newRow("runs a conference") << "review" << 5 << 5 << QByteArray("review") << 12;
    QTest::newRow("in my conference")
        << "alice@demo.pellory" << 5 << 5 << QByteArray("bob@demo.pellory") << 0;
}

void TestMainWindow::doubleClickedContact()
{
    QFETCH(QString, conference);
    QFETCH(int, status);
    QFETCH(int, stateImage);
    QFETCH(QByteArray, called);
    QFETCH(int, type);
    CreateForm();
    LogIn();
    FForm->UserListDblClick(QStringLiteral("bob@demo.pellory"), conference, status, stateImage);
    const QList<TFakeCall> calls = TOrvantaFake::ProcessCalls("Protocol\\Call", KR_OP_RUN);
    QCOMPARE(calls.size(), 1);
    // The second element of the run value is the address called.
    const QVariantList call = calls.first().Value().toList();
    QCOMPARE(call.value(1).toByteArray(), called);
    QCOMPARE(FForm->KrCore->ConferenceType(), TConferenceType(type));
}

// A conference is shown by its plain name, whether reached through a friend or typed with the
// "@c_" prefix, which is stripped. Events 141 and 139 bring the not-active and ended messages.
void TestMainWindow::conferenceIsNamedHoweverItWasJoined_data()
{
    QTest::addColumn<bool>("throughFriend"); // else typed into the calling box
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("eventCode"); // 0: the conference starts
    QTest::addColumn<QString>("shown");
    QTest::newRow("friend's conference")
        << true << "design-review" << 0 << "design-review. Call in progress";
    QTest::newRow("typed conference")
        << false << "@c_design-review" << 0 << "design-review. Call in progress";
    QTest::newRow("a friend") << false << "erin@demo.pellory" << 0 << "Erin. Call in progress";
    QTest::newRow("friend's conference not active yet")
        << true << "design-review" << 141 << "Conference design-review is not active yet";
    QTest::newRow("typed conference ended")
        << false << "@c_design-review" << 139 << "Conference design-review has ended";
}

void TestMainWindow::conferenceIsNamedHoweverItWasJoined()
{
    QFETCH(bool, throughFriend);
    QFETCH(QString, target);
    QFETCH(int, eventCode);
    QFETCH(QString, shown);
    TChatForm chat;
    ChatForm = &chat;
    // ChatForm is a global pointer; the guard clears it on the way out, so nothing reaches the
    // destroyed chat later.
    const auto forget = qScopeGuard([] { ChatForm = nullptr; });
    // An earlier message, so the "New call" line is added to text that is already there.
    chat.ReceiveMessage(nullptr, false, QStringLiteral("earlier"), QStringLiteral("Bob"));
    CreateForm();
    LogIn();
    // The name lookup answers with the conference's owner. When a friend's address is typed, this
    // is also the called party.
    TOrvantaFake::SetTexts("KrGetOtherName", {"erin@demo.pellory", "Erin", ""}); // the owner
    if (throughFriend)
        FForm->UserListDblClick(QStringLiteral("erin@demo.pellory"), target, 5, 5);
    else
        Call(target);
    QCOMPARE(FForm->StatusMode(), 3);

    if (eventCode != 0) {
        TKrMessageDlg::ClearShownMessages();
        Post(KR_WM_STATUS, Online | quint32(eventCode));
        QCOMPARE(TKrMessageDlg::ShownMessages().value(0).Text, shown);
        return;
    }
    Establish();
    FForm->CallTimerTimer();
    QVERIFY2(FForm->StatusLabel->text().startsWith(shown), qPrintable(FForm->StatusLabel->text()));
    // The party is the text before the first ". ", e.g. the name in front of ". Call in progress".
    const QString party = shown.section(QStringLiteral(". "), 0, 0);
    QVERIFY(chat.HTMLBrowser->toPlainText().contains(QStringLiteral("New call: ") + party));
}

// The engine hands over two char buffers of KR_PROXY_TEXT_SIZE. The dialog starts from the old
// user name, the entered values are written back into the same buffers, and KrProxyDialogEnd is
// then called once with 2 as its first argument.
void TestMainWindow::proxyCredentialsGoBackToTheEngine()
{
    CreateForm();
    char user[KR_PROXY_TEXT_SIZE] = "old";
    char password[KR_PROXY_TEXT_SIZE] = "old";
    WhenModal([](QWidget* Dialog) {
        auto form = qobject_cast<TAuthenticationForm*>(Dialog);
        QVERIFY(form);
        QCOMPARE(form->UserEdit->text(), QStringLiteral("old"));
        form->UserEdit->setText(QStringLiteral("demo"));
        form->PasswordEdit->setText(QStringLiteral("secret"));
        form->TeButton1->click();
    });
    // The message parameters carry pointers to the stack buffers, which are read right after; the
    // handler has finished with them by then.
    Post(KR_WM_PROXY_AUTH, WPARAM(user), LPARAM(password));
    QCOMPARE(QByteArray(user), QByteArray("demo"));
    QCOMPARE(QByteArray(password), QByteArray("secret"));
    const QList<TFakeCall> ends = TOrvantaFake::Calls("KrProxyDialogEnd");
    QCOMPARE(ends.size(), 1);
    QCOMPARE(ends.first().Args.value(0).toInt(), 2);
}

// A hidden start goes to the tray on a normal run. A first run shows the window for its pages.
// Without a tray, the window shows minimized instead.
void TestMainWindow::hiddenStart_data()
{
    QTest::addColumn<bool>("firstRun");
    QTest::addColumn<bool>("tray");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("minimized");
    QTest::newRow("normal run") << false << true << false << false;
    QTest::newRow("first run") << true << true << true << false;
    QTest::newRow("normal run without a tray") << false << false << true << true;
}

void TestMainWindow::hiddenStart()
{
    QFETCH(bool, firstRun);
    QFETCH(bool, tray);
    QFETCH(bool, shown);
    QFETCH(bool, minimized);
    if (firstRun)
        WriteRegistry(AppKey, QStringLiteral("Initialized"), 0);
    // Replaces tray detection with the row's answer.
    TSysTray::SystemTrayAvailable = [tray] { return tray; };
    StartupValues.StartHidden = true;
    CreateForm(); // the first-run pages would follow the first paint
    QCOMPARE(FForm->isVisible(), shown);
    QCOMPARE(FForm->isMinimized(), minimized);
    QCOMPARE(FForm->HiddenToTray(), !shown);
    QCOMPARE(StartupValues.StartHidden, !firstRun); // the delayed login still follows
}

// Closing to the tray during a conference asks whether to end it, unless confirmations are
// skipped; then it hangs up without asking.
void TestMainWindow::closeToTrayAsksAboutTheConference_data()
{
    QTest::addColumn<bool>("askConfirmation"); // true: confirmations are skipped
    QTest::addColumn<bool>("yes");
    QTest::addColumn<bool>("hangsUp");
    QTest::newRow("asked, No keeps the call") << false << false << false;
    QTest::newRow("asked, Yes hangs up") << false << true << true;
    QTest::newRow("not asked again") << true << false << true;
}

void TestMainWindow::closeToTrayAsksAboutTheConference()
{
    QFETCH(bool, askConfirmation);
    QFETCH(bool, yes);
    QFETCH(bool, hangsUp);
    TOrvantaFake::SetSetting("AskConfirmation", askConfirmation);
    ConferenceClosingToTray();
    QStringList asked;
    // TeButton1 answers Yes and TeButton2 No.
    WhenModalOf<TWarningForm>([&](TWarningForm* Dialog) {
        asked << Dialog->TeLabel1->text();
        (yes ? Dialog->TeButton1 : Dialog->TeButton2)->click();
    });

    // In every row close() hides to the tray instead of closing the program.
    FForm->close();
    QCOMPARE(asked, askConfirmation
                        ? QStringList()
                        : QStringList{QStringLiteral("Do you want to end current conference ?")});
    QVERIFY(Shown().isEmpty());
    QVERIFY(FForm->HiddenToTray());
    QVERIFY(!FForm->isVisible());
    QCOMPARE(TOrvantaFake::Calls("KrHangupProtocolConnect").size(), hangsUp ? 1 : 0);

    // Restoring shows the window again and clears the tray state.
    FForm->RestoreFromTray();
    QVERIFY(FForm->isVisible());
    QVERIFY(!FForm->HiddenToTray());
}

// Exit during a conference asks nothing. It hangs up, writes ShowSelf back, releases the engine
// and sets the closing flags.
void TestMainWindow::exitDuringAConferenceHangsUp()
{
    ConferenceClosingToTray();

    FForm->Exit1->trigger();
    QVERIFY(Shown().isEmpty());
    QVERIFY(MainWindowClosing);
    QVERIFY(!MainWindowReady);
    QVERIFY(!TOrvantaFake::Calls("KrHangupProtocolConnect").isEmpty());
    QVERIFY(!TOrvantaFake::ProcessCalls("ShowSelf", KR_OP_WRITE_SETTING).isEmpty());
    QVERIFY(!TOrvantaFake::Calls("KrRelease").isEmpty());
}

// The chat's size entry and colour are read from the flags block when the form is built and
// written back on exit. The size entry is an index into the chat's size list: 15 shows 72, and
// choosing index 3 writes back 3.
void TestMainWindow::chatSizeAndColourComeBack()
{
    TChatForm chat;
    ChatForm = &chat;
    const auto forget = qScopeGuard([] { ChatForm = nullptr; });
    // The flags block keeps five integers from byte 20: the first is the size
    // entry, the fourth the colour with red in its low byte.
    QByteArray flags(KR_FLAGS_BLOCK_SIZE, '\0');
    // Byte 20 is the size entry and bytes 32 to 34 the colour, red first.
    flags[20] = 15;
    flags[32] = char(0x20);
    flags[33] = char(0x40);
    flags[34] = char(0x80);
    TOrvantaFake::SetFlags(flags);
    CreateForm();
    QCOMPARE(chat.FontSizeEdit->currentText(), QStringLiteral("72"));
    QCOMPARE(chat.Color(), QColor(0x20, 0x40, 0x80));
    // The document's style gives the colour as six hex digits without '#', then the size in
    // points.
    QVERIFY(chat.Document().contains("color:204080;font-size:72"));

    chat.FontSizeEdit->setCurrentIndex(3);
    chat.SetColor(QColor(0x10, 0x20, 0x30));
    FForm->Exit1->trigger();
    const QList<TFakeCall> saved = TOrvantaFake::Calls("KrSetFlags");
    QVERIFY(!saved.isEmpty());
    const QByteArray block = saved.last().Args.value(1).toByteArray();
    QCOMPARE(int(block.at(20)), 3);
    // Bytes 10 20 30 00: the new red, green and blue, and a zero top byte.
    QCOMPARE(block.mid(32, 4), QByteArray::fromHex("10203000"));
}

// Nothing stored gives size 14. A stored block whose size entry is 0 means the first and smallest
// size, 8, not a missing value.
void TestMainWindow::chatFontSizeOfAFirstStart_data()
{
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("size");
    QTest::newRow("nothing stored") << false << QStringLiteral("14");
    QTest::newRow("the smallest size chosen") << true << QStringLiteral("8");
}

void TestMainWindow::chatFontSizeOfAFirstStart()
{
    QFETCH(bool, stored);
    QFETCH(QString, size);
    TChatForm chat;
    ChatForm = &chat;
    const auto forget = qScopeGuard([] { ChatForm = nullptr; });
    if (stored) {
        QByteArray flags(KR_FLAGS_BLOCK_SIZE, '\0');
        // Colour byte 32 is non-zero, so that the block counts as stored.
        flags[32] = char(0x20); // a colour, the size entry left at 0
        TOrvantaFake::SetFlags(flags);
    }
    CreateForm();
    QCOMPARE(chat.FontSizeEdit->currentText(), size);
    QVERIFY(chat.Document().contains("font-size:" + size.toUtf8()));
}

// The history block and the skin name must go back unchanged on exit, including the history
// entries beyond the nine the box shows.
void TestMainWindow::engineValuesGoBackAsTheyCame()
{
    // The whole history block, of which the calling box takes the first nine.
    QByteArrayList history;
    for (int i = 0; i < KR_HISTORY_ENTRIES; ++i)
        history << "user" + QByteArray::number(i) + "@x";
    TOrvantaFake::SetHistory(history);
    const QString skin = FRoot->Path() + QStringLiteral("/green.kr1");
    QVERIFY(QFile::copy(TPaths::ProgramDir() + QStringLiteral("/skin/Dark.kr1"), skin));
    TOrvantaFake::SetTexts("KrGetSkinName", {skin.toUtf8()});
    CreateForm();
    QCOMPARE(Box()->count(), 9);
    // Only entries 0 to 8 show; user8@x is the ninth.
    QCOMPARE(Box()->itemText(8), QStringLiteral("user8@x"));

    FForm->Exit1->trigger();
    QCOMPARE(
        qvariant_cast<QByteArrayList>(TOrvantaFake::Calls("KrSetHistory").value(0).Args.value(1)),
        history);
    QCOMPARE(TOrvantaFake::Calls("KrSetSkinName").value(0).Args.value(1).toByteArray(),
             skin.toUtf8());
}

namespace {
// As long as the engine hands out: history entries hold 259 characters.
const QString LongText = QString(250, QLatin1Char('w'));
constexpr int LayoutSettleMs = 50;

// Gives the window's width and the width of its minimum size hint. Comparing both before and after
// catches a window that grew as well as one whose hint grew while its width stayed.
QSize Widths(const QMainWindow& Window)
{
    // A changed size hint reaches the window over several rounds of posted events.
    QTest::qWait(LayoutSettleMs);
    return {Window.width(), Window.minimumSizeHint().width()};
}
} // namespace

void TestMainWindow::longTextsLeaveTheWindowWidth_data()
{
    QTest::addColumn<bool>("inCall");
    QTest::newRow("address typed into the calling box") << false;
    QTest::newRow("peer's name in the call status") << true;
}

// A long address typed into the box, or a long peer name in the call status, must change neither
// the window width nor its minimum hint.
void TestMainWindow::longTextsLeaveTheWindowWidth()
{
    QFETCH(bool, inCall);
    CreateForm();
    FForm->show();
    LogIn();
    if (inCall) {
        TOrvantaFake::SetTexts("KrGetOtherName", {"bob@demo.pellory", "Bob", ""});
        Call(QStringLiteral("bob@demo.pellory"));
        Establish();
        FForm->CallTimerTimer();
    }
    const QSize before = Widths(*FForm);

    if (inCall) {
        TOrvantaFake::SetTexts("KrGetOtherName", {"bob@demo.pellory", LongText.toUtf8(), ""});
        FForm->CallTimerTimer();
        QVERIFY(FForm->StatusLabel->text().startsWith(LongText));
    } else {
        QTest::keyClicks(Box()->lineEdit(),
                         QStringLiteral("bob@") + QString(296, QLatin1Char('w')));
        // 300 characters were typed, and the box keeps 255: "bob@" and 251 w.
        QCOMPARE(Box()->currentText().size(), 255);
        QCOMPARE(Widths(*FForm), before);
        // Calling it puts the address into the box's list.
        FForm->ActionConnect->trigger();
        Post(KR_WM_STATUS, Online);
        // The called address keeps its 255 characters in the list.
        QCOMPARE(Box()->itemText(0).size(), 255);
    }
    QCOMPARE(Widths(*FForm), before);
}

// A form built with a 250-character history entry has the same widths as one with short entries.
// The first form is measured and destroyed before the second is built.
void TestMainWindow::longHistoryEntryLeavesTheWindowWidth()
{
    CreateForm();
    FForm->show();
    LogIn();
    const QSize before = Widths(*FForm);
    FForm.reset();

    TOrvantaFake::SetHistory({"bob@demo.pellory", LongText.toUtf8()});
    CreateForm();
    FForm->show();
    LogIn();
    QCOMPARE(Box()->itemText(1), LongText);
    QCOMPARE(Widths(*FForm), before);
}

// Nothing in the window grows with it, so the desktop offers no resize handle,
// idle or in a call.
void TestMainWindow::windowIsNotResizable()
{
    CreateForm();
    FForm->show();
    LogIn();
    // Minimum and maximum size are equal, so there is no room to resize; the size is exactly that
    // fixed size.
    QCOMPARE(FForm->minimumSize(), FForm->maximumSize());
    QCOMPARE(FForm->size(), FForm->minimumSize());
    Call(QStringLiteral("bob@demo.pellory"));
    Establish();
    // Lets the conference's layout changes run before the second check.
    QCoreApplication::processEvents();
    QCOMPARE(FForm->minimumSize(), FForm->maximumSize());
    QCOMPARE(FForm->size(), FForm->minimumSize());
}

// A long peer name is elided: each shown line fits the label's content width and the text ends in
// '…'. text() and the tool tip keep the whole name.
void TestMainWindow::statusLabelElidesButKeepsTheText()
{
    CreateForm();
    FForm->show();
    LogIn();
    TOrvantaFake::SetTexts("KrGetOtherName", {"bob@demo.pellory", LongText.toUtf8(), ""});
    Call(QStringLiteral("bob@demo.pellory"));
    Establish();
    FForm->CallTimerTimer();
    QCoreApplication::processEvents();

    TElidedLabel* label = FForm->StatusLabel;
    QVERIFY(label->text().startsWith(LongText));
    QVERIFY(label->IsElided());
    const QString shown = label->ShownText();
    QVERIFY(shown.endsWith(QChar(0x2026)));
    for (const QString& line : shown.split(QLatin1Char('\n')))
        QVERIFY(label->fontMetrics().horizontalAdvance(line) <= label->contentsRect().width());

    // A tool tip event at the label's centre, sent straight to the label, must show the full text.
    QHelpEvent help(QEvent::ToolTip, label->rect().center(),
                    label->mapToGlobal(label->rect().center()));
    QCoreApplication::sendEvent(label, &help);
    QCOMPARE(QToolTip::text(), label->text());
    QToolTip::hideText();
}

// In a larger font the two rate panels widen to fit their texts, and with the default style they
// shrink back to the usual width. The window width does not change.
void TestMainWindow::ratePanelsFollowTheirText()
{
    CreateForm();
    FForm->show();
    LogIn();
    Call(QStringLiteral("bob@demo.pellory"));
    Establish();
    TOrvantaFake::SetTraffic(9413, 9413);
    const int windowWidth = FForm->width();
    const int usual = FForm->StatusBarWidth(1);
    const auto widthsFit = [this] {
        // Room left in the bar after panel 0 and two rate panels; it must not be negative.
        const int room =
            FForm->statusBar()->width() - (FForm->StatusBarWidth(0) + 2 * FForm->StatusBarWidth(1));
        // The two rate panels stay equal, everything fits, and panel 0 is never narrower than a
        // rate panel.
        return FForm->StatusBarWidth(2) == FForm->StatusBarWidth(1) && room >= 0 &&
               FForm->StatusBarWidth(0) >= FForm->StatusBarWidth(1);
    };

    // Larger letters (the skin sets the size): the rates get the room their
    // texts need, within the window.
    FForm->statusBar()->setStyleSheet(QStringLiteral("* { font-size: 14pt; }"));
    FForm->StatTimerTimer();
    QVERIFY(FForm->StatusBarWidth(1) > usual);
    QVERIFY(widthsFit());
    QCOMPARE(FForm->width(), windowWidth);

    // And give it back when their texts shrink again.
    FForm->statusBar()->setStyleSheet(QString());
    FForm->StatTimerTimer();
    QCOMPARE(FForm->StatusBarWidth(1), usual);
    QVERIFY(widthsFit());
}

// Chat, history, address book and search are registered before the form is built, so its
// constructor places them: at the main window's right edge, or moved left to end at the screen's
// edge. Each is placed at the main window's top, and as tall as it unless its height is fixed.
// Only one of the book, history and search shows at a time, and a new one takes the place of the
// last.
void TestMainWindow::sideWindowsShareOnePlace()
{
    TChatForm chat;
    THistoryForm history;
    THotListForm book;
    TSearchForm search;
    ChatForm = &chat;
    HistoryForm = &history;
    HotListForm = &book;
    SearchForm = &search;
    const auto forget = qScopeGuard([] {
        ChatForm = nullptr;
        HistoryForm = nullptr;
        HotListForm = nullptr;
        SearchForm = nullptr;
    });
    // Framed as the side windows are, so that they take the place of each other's frames.
    FForm = std::make_unique<TMainForm>();
    // Placed beside the main window, as high as it, or at the screen's edge
    // when there is no room.
    const QRect main = FForm->frameGeometry();
    const int screenWidth = QGuiApplication::primaryScreen()->geometry().width();
    for (QWidget* window : std::initializer_list<QWidget*>{&chat, &history, &book, &search}) {
        // x lies within FrameSlack of min(main's right + 1, screen width − window width).
        QVERIFY(qAbs(window->x() - qMin(main.right() + 1, screenWidth - window->width())) <=
                FrameSlack);
        QVERIFY(qAbs(window->y() - main.top()) <= FrameSlack);
        if (window->minimumHeight() != window->maximumHeight()) // the book keeps its own size
            QCOMPARE(window->height(), FForm->height());
    }
    FForm->show();

    // Not logged in: the book's button asks for the login instead.
    Post(KR_WM_STATUS, Connected);
    // The modal dialog here is the login request opened in place of the book.
    bool asked = false;
    WhenModal([&](QWidget* Dialog) {
        asked = true;
        Dialog->close();
    });
    FForm->ActionBook->trigger();
    QVERIFY(asked);
    QVERIFY(!book.isVisible());

    LogIn(); // opens the address book
    QVERIFY(book.isVisible());
    FForm->ActionBook->trigger();
    QVERIFY(!book.isVisible());
    FForm->ActionBook->trigger();
    QVERIFY(book.isVisible());

    // History takes the book's place; the chat then hides it and the others
    // move to where it was.
    // (Out of their magnets' reach of the main window and the screen's edges.)
    book.move(30, 50);
    // Places out of reach of the magnets, so that no snapping alters the positions checked below.
    history.move(300, 70);
    search.move(500, 90);
    // History replaces the visible book and takes its place, (30, 50).
    FForm->ActionHistory->trigger();
    QVERIFY(history.isVisible() && !book.isVisible());
    QCOMPARE(history.pos(), QPoint(30, 50));
    // History is moved, then the chat hides it, and the hidden book is moved to history's last
    // place, (50, 60).
    history.move(50, 60);
    FForm->ActionChat->trigger();
    QVERIFY(chat.isVisible() && !history.isVisible());
    QCOMPARE(book.pos(), QPoint(50, 60));
    // One not shown yet has its frame there once it shows.
    search.show();
    // The search window takes the same shared place when it is first shown.
    QCOMPARE(search.pos(), QPoint(50, 60));
    search.hide();
    // The chat stays checked while search shows and hides.
    QVERIFY(FForm->ActionChat->isChecked());

    // Coming back from the tray with the history shown hides the other lists.
    FForm->ActionHistory->trigger();
    search.show();
    // After the tray and back, the history shown last stays and the search and book are hidden.
    FForm->TrayButtonClick();
    FForm->RestoreFromTray();
    QVERIFY(history.isVisible() && !search.isVisible() && !book.isVisible());
}

// Place and size are written once, as MainWindowPlace, on exit. A new form built with that setting
// opens within FrameSlack of the same spot, with the same size.
void TestMainWindow::placeIsKeptAcrossARestart()
{
    CreateForm();
    FForm->show();
    const QPoint place = ScreenArea().topLeft() + QPoint(30, 20);
    const QSize size = FForm->size();
    FForm->move(place);
    FForm->ExitProgram();
    const QList<TFakeCall> written =
        TOrvantaFake::ProcessCalls("MainWindowPlace", KR_OP_WRITE_SETTING);
    QCOMPARE(written.size(), 1);
    FForm.reset();

    // Reset clears the engine fake, so it is prepared again before the saved setting is put back.
    TOrvantaFake::Reset();
    MainFormFixture::PrepareEngine();
    TOrvantaFake::SetSetting("MainWindowPlace", written.first().Value());
    CreateForm();
    QVERIFY2(Near(FForm->pos(), place), qPrintable(QDebug::toString(FForm->pos())));
    QCOMPARE(FForm->size(), size);
}

// The setting is "x,y,width,height". A place fully on the screen opens there. One partly off the
// screen is moved to the area's top left. One on no screen, unparsable, of zero size or out of
// range is ignored, and the window is centred in the available area.
void TestMainWindow::keptPlaceOpensOnAScreen_data()
{
    QTest::addColumn<QString>("kept");
    QTest::addColumn<bool>("centred");
    QTest::addColumn<QPoint>("opensAt"); // from the screen's top left, unless centred
    QTest::newRow("on the screen") << "40,30,500,450" << false << QPoint(40, 30);
    QTest::newRow("partly off the screen") << "-200,-100,500,450" << false << QPoint(0, 0);
    QTest::newRow("on a screen that is gone") << "3000,100,500,450" << true << QPoint();
    QTest::newRow("above every screen") << "10,-5000,500,450" << true << QPoint();
    QTest::newRow("not a place") << "40,30,wide,450" << true << QPoint();
    QTest::newRow("no size") << "40,30,0,0" << true << QPoint();
    QTest::newRow("out of range") << "40,30,2147483647,2147483647" << true << QPoint();
}

void TestMainWindow::keptPlaceOpensOnAScreen()
{
    QFETCH(QString, kept);
    QFETCH(bool, centred);
    QFETCH(QPoint, opensAt);
    TOrvantaFake::SetSetting("MainWindowPlace", kept.toUtf8());
    CreateForm();
    const QRect area = ScreenArea();
    // Half the spare room each way; e.g. an area 1024 wide and a window 500 wide give x = 262.
    if (centred)
        opensAt =
            QPoint((area.width() - FForm->width()) / 2, (area.height() - FForm->height()) / 2);
    QVERIFY2(Near(FForm->pos(), area.topLeft() + opensAt),
             qPrintable(QDebug::toString(FForm->pos())));
}

void TestMainWindow::sideWindowOpensBesideTheMovedWindow_data()
{
    QTest::addColumn<bool>("chat");
    QTest::addColumn<bool>("roomOnTheRight");
    QTest::newRow("address book, room on the right") << false << true;
    QTest::newRow("address book, room only on the left") << false << false;
    QTest::newRow("chat, room only on the left") << true << false;
}

// A side window opens beside the moved main window: on the right when there is room, otherwise on
// the left, lined up with its top or bottom and inside the area. Standing there, it follows the
// main window when that moves or grows.
void TestMainWindow::sideWindowOpensBesideTheMovedWindow()
{
    QFETCH(bool, chat);
    QFETCH(bool, roomOnTheRight);
    TChatForm chatForm;
    THotListForm book;
    for (QWidget* window : std::initializer_list<QWidget*>{&chatForm, &book})
        window->setAttribute(Qt::WA_DontShowOnScreen); // framed as the main window is
    ChatForm = &chatForm;
    HotListForm = &book;
    const auto forget = qScopeGuard([] {
        ChatForm = nullptr;
        HotListForm = nullptr;
    });
    CreateForm();
    FForm->show();
    LogIn(); // opens the address book beside the window
    FForm->ActionBook->trigger();
    QVERIFY(!book.isVisible());

    const QRect area = ScreenArea();
    const int mainWidth = FForm->frameGeometry().width();
    // Room on the right: the window goes to the area's top left. Otherwise it goes against the
    // area's right edge, 40 pixels down.
    FForm->move(roomOnTheRight ? area.topLeft()
                               : QPoint(area.right() + 1 - mainWidth, area.top() + 40));
    QWidget* side = chat ? static_cast<QWidget*>(&chatForm) : &book;
    // Both rows need room for the side window on at least one side.
    QVERIFY(mainWidth + side->frameGeometry().width() <= area.width()); // room on one side
    (chat ? FForm->ActionChat : FForm->ActionBook)->trigger();
    QVERIFY(side->isVisible());
    const QRect main = FForm->frameGeometry();
    const QRect placed = side->frameGeometry();
    // On the right, its left edge is just past main's right edge. On the left, its right edge is
    // just before main's left edge.
    QCOMPARE(placed.left(), roomOnTheRight ? main.right() + 1 : main.left() - placed.width());
    // Its magnet lines it up with the nearer of the main window's top and bottom.
    QVERIFY2(placed.top() == main.top() || placed.bottom() == main.bottom(),
             qPrintable(QStringLiteral("%1 beside %2").arg(placed.top()).arg(main.top())));
    QVERIFY(area.contains(placed));

    // Standing beside it, it keeps to the main window when that moves or grows.
    const QPoint step(-5, 10);
    FForm->move(FForm->pos() + step);
    QCOMPARE(side->frameGeometry().topLeft(), placed.topLeft() + step);
    // The window takes the size its controls need: it grows with them.
    const int wider = 12;
    QWidget* controls = FForm->centralWidget();
    // A central widget 12 pixels wider makes the window grow. A side window on the right moves by
    // those 12; one on the left does not.
    controls->setMinimumWidth(controls->width() + wider);
    // The growth is applied later, so the position is polled.
    QTRY_COMPARE(side->frameGeometry().left(),
                 placed.left() + step.x() + (roomOnTheRight ? wider : 0));
}

// The self view opens left of the window, top-aligned within FrameSlack and inside the area. After
// the user moves it, hiding and showing it again puts it back at the same offset from the main
// window, even after the main window has moved.
void TestMainWindow::selfViewOpensBesideTheWindow()
{
    ScriptDevices({"Camera"}, {"Microphone"}, {"Speakers"}, "Camera", "Microphone", "Speakers");
    TOrvantaFake::SetSetting("ShowSelf", true);
    CreateForm();
    const QRect area = ScreenArea();
    // Leaves ClientWidth + 20 pixels on the left, which is room for the self view.
    FForm->move(area.topLeft() + QPoint(TSelfMainForm::ClientWidth + 20, 30));
    FForm->show();
    LogIn();
    Call(QStringLiteral("bob@demo.pellory"));
    Establish();
    TSelfMainForm* self = FForm->SelfView();
    QVERIFY(self && self->isVisible());
    // On its left, where there is room.
    const QRect main = FForm->frameGeometry();
    QVERIFY(area.contains(self->frameGeometry()));
    QVERIFY(qAbs(self->frameGeometry().right() + 1 - main.left()) <= FrameSlack);
    QVERIFY(qAbs(self->frameGeometry().top() - main.top()) <= FrameSlack);

    // Where the user puts it, it comes back, also after the main window moved.
    self->move(self->pos() + QPoint(0, 60));
    // The offset from the main window, which must survive the hide, the move and the show.
    const QPoint fromMain = self->pos() - FForm->pos();
    FForm->ActionPip->trigger();
    QVERIFY(!self->isVisible());
    FForm->move(FForm->pos() + QPoint(10, 20));
    FForm->ActionPip->trigger();
    QVERIFY(self->isVisible());
    QCOMPARE(self->pos() - FForm->pos(), fromMain);
}

// Uses real window-system moves. The book beside the window follows when the main window is
// dragged. Once the book is dragged away on its own, it stays put when the main window is dragged
// back.
void TestMainWindow::addressBookFollowsTheDraggedWindowUntilDraggedAway()
{
    THotListForm book;
    HotListForm = &book;
    const auto forget = qScopeGuard([] { HotListForm = nullptr; });
    // On the screen, where the window system reports the user's moves.
    FForm = std::make_unique<TMainForm>();
    FForm->move(ScreenArea().topLeft() + QPoint(20, 20));
    FForm->show();
    // Waits until the window is exposed, so that the window system reports positions and drags.
    QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
    LogIn(); // opens the address book beside the window
    QVERIFY(QTest::qWaitForWindowExposed(&book));
    const QRect main = FForm->frameGeometry();
    const QRect placed = book.frameGeometry();
    QVERIFY(Adjacent(main, placed));

    const QPoint step(40, 30);
    QVERIFY(UserDrags(*FForm, step));
    QCOMPARE(FForm->frameGeometry(), main.translated(step));
    QCOMPARE(book.frameGeometry(), placed.translated(step));

    // Dragged away, the book stays where the user put it.
    const QPoint away(60, 0);
    QVERIFY(UserDrags(book, away));
    const QRect putAway = placed.translated(step + away);
    QCOMPARE(book.frameGeometry(), putAway);
    QVERIFY(UserDrags(*FForm, -step));
    QCOMPARE(FForm->frameGeometry(), main);
    QCOMPARE(book.frameGeometry(), putAway);
}

// A configured help address opens. With none, a built-in page opens. An address with a refused
// scheme opens nothing and is shown in a message instead.
void TestMainWindow::onlineHelp_data()
{
    QTest::addColumn<QByteArray>("helpUrl");
    QTest::addColumn<QString>("opened");
    QTest::newRow("the service's page")
        << QByteArray("https://help.example/tavrilo") << "https://help.example/tavrilo";
    QTest::newRow("the built-in one") << QByteArray() << "https://www.pellory.example/help.asp";
    QTest::newRow("a page that cannot be opened")
        << QByteArray("ftp://help.example/tavrilo") << QString();
}

void TestMainWindow::onlineHelp()
{
    QFETCH(QByteArray, helpUrl);
    QFETCH(QString, opened);
    QStringList targets;
    TShell::InstallRecorder([&](const QString& Target, bool) { targets << Target; });
    const auto restore = qScopeGuard([] { TShell::RemoveRecorder(); });
    TOrvantaFake::SetProperty("help_url", helpUrl);
    CreateForm();
    TKrMessageDlg::ClearShownMessages();
    // The refused address makes the shell log a warning starting "Refused to open", which is
    // expected here.
    if (opened.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Refused to open")));
    FForm->OnlineItem->trigger();
    if (opened.isEmpty()) {
        QVERIFY(targets.isEmpty());
        // The address is shown so that it can be copied into a browser by hand.
        QCOMPARE(Shown(), QStringList{"The page could not be opened. You can copy its "
                                      "address into a web browser:\n" +
                                      QString::fromLatin1(helpUrl)});
    } else {
        QCOMPARE(targets, QStringList{opened});
        QVERIFY(Shown().isEmpty());
    }
}

// Minimizing hides the window to the tray. The hiding comes later, so it is polled; restoring
// shows it again, no longer minimized.
void TestMainWindow::minimizingHidesToTheTray()
{
    CreateForm();
    FForm->show();
    FForm->showMinimized();
    QTRY_VERIFY(FForm->HiddenToTray());
    QVERIFY(!FForm->isVisible());
    FForm->RestoreFromTray();
    QVERIFY(FForm->isVisible() && !FForm->isMinimized());
}

void TestMainWindow::withoutATrayTheWindowOnlyMinimizes_data()
{
    QTest::addColumn<bool>("tray");
    QTest::addColumn<bool>("closing"); // else minimizing
    QTest::newRow("closing, tray") << true << true;
    QTest::newRow("closing, no tray") << false << true;
    QTest::newRow("minimizing, tray") << true << false;
    QTest::newRow("minimizing, no tray") << false << false;
}

// With a tray, closing and minimizing both hide to the tray. Without one, both leave the window
// visible and minimized. Closing never starts closing the program.
void TestMainWindow::withoutATrayTheWindowOnlyMinimizes()
{
    QFETCH(bool, tray);
    QFETCH(bool, closing);
    TSysTray::SystemTrayAvailable = [tray] { return tray; };
    TOrvantaFake::SetSetting("CloseToTray", true);
    CreateForm();
    FForm->show();
    if (closing)
        FForm->close();
    else
        FForm->showMinimized();
    QCoreApplication::processEvents(); // the hiding after a minimize is queued
    QCOMPARE(FForm->HiddenToTray(), tray);
    QCOMPARE(FForm->isVisible(), !tray);
    QCOMPARE(FForm->isMinimized(), !tray);
    QVERIFY(!MainWindowClosing);

    FForm->RestoreFromTray();
    QVERIFY(FForm->isVisible() && !FForm->isMinimized());
}

void TestMainWindow::directorySearchIsReachable_data()
{
    QTest::addColumn<QString>("place");
    QTest::newRow("tool button") << QStringLiteral("tool button");
    QTest::newRow("View menu") << QStringLiteral("View menu");
    QTest::newRow("video pop-up menu") << QStringLiteral("video pop-up menu");
}

// With a communicator account and the search right, the search action is enabled and reachable
// from the tool panel, the View menu and the video panel's menu. From any of them it shows the
// search window and checks the action.
void TestMainWindow::directorySearchIsReachable()
{
    QFETCH(QString, place);
    TSearchForm search;
    SearchForm = &search;
    const auto forget = qScopeGuard([] { SearchForm = nullptr; });
    CreateForm();
    FForm->show();
    MainFormFixture::LogIn(*FForm, "alice@demo.pellory",
                           MainFormFixture::CommunicatorAccount | MainFormFixture::SearchRight);
    QAction* searchAction = FForm->ActionDSearch;
    QVERIFY(searchAction->isEnabled());
    if (place == QLatin1String("tool button")) {
        QToolButton* button = nullptr;
        // The button is found by its default action, not by its name.
        for (QToolButton* candidate : FForm->ToolPanel->findChildren<QToolButton*>())
            if (candidate->defaultAction() == searchAction)
                button = candidate;
        QVERIFY(button && button->isVisible());
        button->click();
    } else {
        const QWidget* menu = place == QLatin1String("View menu")
                                  ? static_cast<QWidget*>(FForm->CustomItem3)
                                  : FForm->MainVideoPanel;
        QVERIFY(menu->actions().contains(searchAction));
        searchAction->trigger();
    }
    QVERIFY(search.isVisible());
    QVERIFY(searchAction->isChecked());
}

// Real activation: an incoming-call dialog must not take focus from the calling box, and Return in
// the box neither answers nor calls. Even with the dialog active, Return alone does not accept;
// only Yes does.
void TestMainWindow::incomingCallLeavesTheKeyboardAlone()
{
    // Shown for real, so that windows take and lose the keyboard.
    FForm = std::make_unique<TMainForm>();
    FForm->show();
    FForm->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(FForm.get()));
    LogIn();
    QLineEdit* box = FForm->CallingID->lineEdit();
    box->setFocus();
    QTest::keyClicks(box, QStringLiteral("bob@demo.pellory"));

    Post(KR_WM_STATUS, Online | KR_STATUS_INCOMING_CALL);
    TIncommingForm* dialog = FForm->IncomingStarter()->Dialog();
    QVERIFY(dialog && dialog->isVisible());
    // Gives any activation taken by the dialog time to arrive before focus is checked.
    QTest::qWait(50); // let a stolen activation arrive
    QVERIFY(box->hasFocus());

    // Enter meant for the calling box neither answers nor places a call.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(FForm->IncomingDialogOpen());
    QVERIFY(TOrvantaFake::Calls("KrAcceptProtocolConnect").isEmpty());
    QVERIFY(TOrvantaFake::Calls("KrRejectProtocolConnect").isEmpty());
    QVERIFY(TOrvantaFake::ProcessCalls("Protocol\\Call", KR_OP_RUN).isEmpty());
    QVERIFY(box->hasFocus());

    // Even once the user turns to it, Enter alone does not answer.
    dialog->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    QTest::keyClick(dialog, Qt::Key_Return);
    QVERIFY(FForm->IncomingDialogOpen());

    dialog->YesButton->click();
    QVERIFY(!FForm->IncomingDialogOpen());
    QCOMPARE(TOrvantaFake::Calls("KrAcceptProtocolConnect").size(), 1);
}

// Releasing the left button restores a window hidden in the tray; the right and middle buttons
// leave it hidden.
void TestMainWindow::trayReleaseRestores_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<bool>("restored");
    QTest::newRow("left, hidden") << Qt::LeftButton << true << true;
    QTest::newRow("right, hidden") << Qt::RightButton << true << false;
    QTest::newRow("middle, hidden") << Qt::MiddleButton << true << false;
}

void TestMainWindow::trayReleaseRestores()
{
    QFETCH(Qt::MouseButton, button);
    QFETCH(bool, hidden);
    QFETCH(bool, restored);
    CreateForm();
    FForm->show();
    if (hidden)
        FForm->TrayButtonClick();
    FForm->Tray->OnMouseUp(FForm->Tray, button, false);
    QCOMPARE(FForm->isVisible(), restored || !hidden);
    QCOMPARE(FForm->HiddenToTray(), hidden && !restored);
}

void TestMainWindow::hidingPausesTheCameraOutsideConferences_data()
{
    QTest::addColumn<bool>("inConference");
    QTest::newRow("idle") << false;
    QTest::newRow("in a conference") << true;
}

// Hiding to the tray pauses the camera only outside a conference, and restoring always resumes it.
void TestMainWindow::hidingPausesTheCameraOutsideConferences()
{
    QFETCH(bool, inConference);
    // Camera control runs are answered with 0.
    TOrvantaFake::SetProcess(KR_OP_RUN, CameraControlPath, 0);
    CreateForm();
    FForm->show();
    LogIn();
    if (inConference) {
        Call(QStringLiteral("bob@demo.pellory"));
        Establish();
        QCOMPARE(FForm->StatusMode(), 4);
    }
    FForm->TrayButtonClick();
    QCOMPARE(FForm->KrCore->Pause(), !inConference);
    FForm->RestoreFromTray();
    QVERIFY(!FForm->KrCore->Pause());
}

void TestMainWindow::screenSaverIsHeldOffDuringCalls_data()
{
    QTest::addColumn<bool>("disableScreenSaver");
    QTest::newRow("asked for") << true;
    QTest::newRow("not asked for") << false;
}

// When byte 60 of the flags block is set, the screen saver is held off from placing a call through
// the conference, and let go once back online. When it is not set, the screen saver is never held
// off.
void TestMainWindow::screenSaverIsHeldOffDuringCalls()
{
    QFETCH(bool, disableScreenSaver);
    QByteArray flags(KR_FLAGS_BLOCK_SIZE, '\0');
    flags[60] = disableScreenSaver ? 1 : 0;
    TOrvantaFake::SetFlags(flags);
    CreateForm();
    LogIn();
    QVERIFY(!FForm->ScreenSaverInhibited());
    Call(QStringLiteral("bob@demo.pellory"));
    QCOMPARE(FForm->StatusMode(), 3);
    QCOMPARE(FForm->ScreenSaverInhibited(), disableScreenSaver);
    Establish();
    QCOMPARE(FForm->StatusMode(), 4);
    QCOMPARE(FForm->ScreenSaverInhibited(), disableScreenSaver);
    FForm->ActionDisconnect->trigger();
    Post(KR_WM_STATUS, Online);
    QCOMPARE(FForm->StatusMode(), 2);
    QVERIFY(!FForm->ScreenSaverInhibited());
}

void TestMainWindow::screenFontKeepsTheStyle()
{
    QWidget window;
    auto plain = new QLabel(&window);
    auto bold = new QLabel(new QWidget(&window));
    QFont boldFont = bold->font();
    boldFont.setBold(true);
    boldFont.setPointSize(20);
    bold->setFont(boldFont);
    // Applied to a window and its children, nested ones included: family Arial at 11 pixels. Bold
    // is kept where it was set, while the 20-point size is replaced.
    TMainForm::ApplyScreenFont(&window);
    for (QWidget* widget : std::initializer_list<QWidget*>{&window, plain, bold}) {
        QCOMPARE(widget->font().family(), QStringLiteral("Arial"));
        QCOMPARE(widget->font().pixelSize(), 11);
    }
    QVERIFY(bold->font().bold());
    QVERIFY(!plain->font().bold());
}

void TestMainWindow::loginOpensTheAddressBook_data()
{
    QTest::addColumn<bool>("inTray");
    QTest::newRow("window shown") << false;
    QTest::newRow("hidden in the tray") << true;
}

// Logging in opens the address book only when the window is shown, not while it is in the tray.
void TestMainWindow::loginOpensTheAddressBook()
{
    QFETCH(bool, inTray);
    THotListForm book;
    HotListForm = &book;
    const auto forget = qScopeGuard([] { HotListForm = nullptr; });
    CreateForm();
    if (inTray)
        FForm->TrayButtonClick();
    LogIn();
    QCOMPARE(book.isVisible(), !inTray);
}

// Result events 1536 to 1540 carry the request number in their parameter. 1536 means success, and
// it reads "added" or "deleted" according to the request that was sent.
void TestMainWindow::bookResultsShowBesideTheLists_data()
{
    QTest::addColumn<bool>("add");
    QTest::addColumn<int>("eventCode");
    QTest::addColumn<QString>("text");
    QTest::newRow("added") << true << 1536 << "User ann@x was added to your address book.";
    QTest::newRow("deleted") << false << 1536 << "User ann@x was deleted from your address book.";
    QTest::newRow("not found") << true << 1539 << "User ann@x not found.";
    QTest::newRow("not valid") << true << 1537 << "User ann@x not valid.";
    QTest::newRow("already there") << true << 1538 << "User ann@x is already in your address book.";
    QTest::newRow("database") << true << 1540 << "Data base error. Address to developers.";
}

void TestMainWindow::bookResultsShowBesideTheLists()
{
    QFETCH(bool, add);
    QFETCH(int, eventCode);
    QFETCH(QString, text);
    THotListForm book;
    HotListForm = &book;
    const auto forget = qScopeGuard([] { HotListForm = nullptr; });
    CreateForm();
    LogIn();
    // Queues the engine's answer for that request number, sends the request, then posts the result
    // event carrying the same number.
    const auto request = [&](int Number) {
        TOrvantaFake::QueueResults("KrAddressBook", {Number, 0});
        if (add)
            FForm->KrBooks->AddFriendByEmail(QStringLiteral("ann@x"));
        else
            FForm->KrBooks->DeleteFriend(QStringLiteral("ann@x"), QStringLiteral("ann@x"));
        Post(KR_WM_STATUS, Online | quint32(eventCode), Number);
    };
    book.hide(); // the login opened it
    TKrMessageDlg::ClearShownMessages();
    request(7); // no list window open: nothing to say
    QVERIFY(Shown().isEmpty());
    book.show();
    request(8);
    QCOMPARE(Shown(), QStringList{text});
    // Shown as an information message.
    QCOMPARE(TKrMessageDlg::ShownMessages().first().DlgType, mtInformation);
}

void TestMainWindow::hardwareCommandReleasesTheSender_data()
{
    QTest::addColumn<bool>("soundOn");
    QTest::newRow("sound on") << true;
    QTest::newRow("sound off") << false;
}

// The hardware command stops the sender and refreshes the device list before its dialog shows.
// While the dialog is open, Connect and rendering are off; afterwards the sender is started again,
// and both volume bars take the values set in the dialog. The sound test plays at the bar's volume
// even while muted, and the mute is restored afterwards.
void TestMainWindow::hardwareCommandReleasesTheSender()
{
    QFETCH(bool, soundOn);
    TOrvantaFake::SetProcess(KR_OP_GET, "Sender\\CaptureAudio\\AudioCaptureList", 0,
                             QVariantList{QByteArray("Mic")});
    TOrvantaFake::SetTexts("KrGetCurrentAudioCapture", {"Mic"});
    TOrvantaFake::SetProcess(KR_OP_GET, "Receivers\\AudioPlayback\\AudioRenderList", 0,
                             QVariantList{QByteArray("Speakers")});
    TOrvantaFake::SetProcess(KR_OP_GET, "Receivers\\PlaybackDevice", 0, QByteArray("Speakers"));
    TOrvantaFake::SetProcess(KR_OP_RUN, "Receivers\\AudioPlayback\\TestPlayback", 0);
    TOrvantaFake::SetSenderRender(&RenderStub, 0x55);
    CreateForm();
    LogIn();
    FForm->VolumeBar->setValue(70);
    if (!soundOn)
        FForm->ActionPlayAudio->trigger();
    QVERIFY(FForm->MainVideoPanel->Rendering());
    // Every call recorded from here on comes from the command.
    const qsizetype mark = TOrvantaFake::Calls().size();
    const QByteArrayList sender{"KrStartSender", "KrStopSender", "KrUpdateDeviceList"};

    bool open = false;
    bool connect = true;
    bool rendering = true;
    int page = 0;
    QStringList before;
    WhenModal([&](QWidget* Dialog) {
        auto form = qobject_cast<THardwareForm*>(Dialog);
        const auto close = ClosedOnExit(Dialog);
        QVERIFY(form);
        open = FForm->HardwareOpen();
        connect = FForm->ActionConnect->isEnabled();
        rendering = FForm->MainVideoPanel->Rendering();
        page = form->Page;
        before = CalledSince(mark, sender);
        // Both volumes change on the test pages.
        form->ACAdvanced->click();
        form->CaptureVolumeBar->setValue(700);
        form->DoneButton->click();
        form->ARAdvanced->click();
        form->RenderVolumeBar->setValue(40);
        form->DoneButton->click();
        form->OkButton->click();
    });
    FForm->ActionHardware->trigger();

    QVERIFY(open);
    QVERIFY(!connect);
    QVERIFY(!rendering);
    QCOMPARE(page, -1); // the menu opens the compact page
    // Before the dialog showed, the sender had been stopped and the device list refreshed, and it
    // had not been started again.
    QCOMPARE(before, (QStringList{"KrStopSender", "KrUpdateDeviceList"}));
    // Two starts with a stop between them. The last start is the one that stays, and its arguments
    // are checked below.
    QCOMPARE(CalledSince(mark, sender),
             (QStringList{"KrStopSender", "KrUpdateDeviceList", "KrStartSender", "KrStopSender",
                          "KrStartSender"}));
    const TFakeCall start = TOrvantaFake::Calls("KrStartSender").last();
    // The last start renders into the main video panel's window, with the chosen microphone and
    // camera and the form's capture size and rate.
    QCOMPARE(start.Args.value(3).toLongLong(), qint64(FForm->MainVideoPanel->WindowHandle()));
    QCOMPARE(start.Args.value(1).toByteArray(), QByteArray("Mic"));
    QCOMPARE(start.Args.value(2).toByteArray(), QByteArray("Camera"));
    QCOMPARE(QSize(start.Args.value(6).toInt(), start.Args.value(7).toInt()), FForm->CaptureSize());
    QCOMPARE(start.Args.value(8).toInt(), FForm->AudioRate());

    QVERIFY(!FForm->HardwareOpen());
    QVERIFY(FForm->ActionConnect->isEnabled());
    QVERIFY(FForm->MainVideoPanel->Rendering());
    QCOMPARE(FForm->VolumeBar->value(), 40);
    QCOMPARE(FForm->RecBar->value(), 700);
    QCOMPARE(FForm->ActionPlayAudio->isChecked(), soundOn);
    QVERIFY(FForm->ActionPlayAudio->isEnabled());
    // The sound test is heard at the bar's volume even while muted; afterwards
    // the mute holds again.
    QVariantList volumes;
    const QList<TFakeCall> calls = TOrvantaFake::Calls();
    for (qsizetype i = mark; i < calls.size(); ++i)
        if (calls.at(i).Function == "KrProcess" &&
            calls.at(i).Path() == "Receivers\\AudioPlayback\\SystemVolume")
            volumes << calls.at(i).Value();
    // The first SystemVolume write is the bar's 70 converted for the engine. The last is 40
    // converted, or 0 when muted.
    QCOMPARE(volumes.value(0), QVariant::fromValue<qint64>(TKrCore::PlayVolumeToEngine(70)));
    QCOMPARE(volumes.last(),
             QVariant::fromValue<qint64>(soundOn ? TKrCore::PlayVolumeToEngine(40) : 0));
}

void TestMainWindow::firstRunHardwarePage_data()
{
    QTest::addColumn<bool>("cancelled");
    QTest::newRow("next") << false;
    QTest::newRow("cancelled") << true;
}

// Devices exist but no camera is chosen, so the first-run pages open the hardware wizard.
// Cancelling the wizard asks one question and then chooses the first devices, the microphone
// before the camera, restarting the sender. Cancelling the pages themselves skips all of it.
void TestMainWindow::firstRunHardwarePage()
{
    QFETCH(bool, cancelled);
    // Devices exist but none is chosen.
    TOrvantaFake::SetTexts("KrGetCurrentVideoCapture", {""});
    TOrvantaFake::SetProcess(KR_OP_GET, "Sender\\CaptureAudio\\AudioCaptureList", 0,
                             QVariantList{QByteArray("Mic")});
    TOrvantaFake::SetProcess(KR_OP_GET, "Receivers\\AudioPlayback\\AudioRenderList", 0,
                             QVariantList{QByteArray("Speakers")});
    CreateForm();
    QCOMPARE(FForm->KrCore->CurrentVideoCapture(), 0);
    const qsizetype mark = TOrvantaFake::Calls().size();

    bool wizard = false;
    bool asked = false;
    std::function<void(QWidget*)> answer = [&](QWidget* Dialog) {
        if (auto info = qobject_cast<TInfoFormForm*>(Dialog)) {
            // The page of the shipped translations comes first; English stays.
            const bool languagePage = info->PageIndex == TInfoFormForm::LanguagePage;
            // Cancel on the first page after the language page ends the sequence before any
            // hardware step.
            if (cancelled && !languagePage) {
                info->CancelButton->click();
                return;
            }
            WhenModal(answer);
            info->NextButton->click();
        } else if (auto hardware = qobject_cast<THardwareForm*>(Dialog)) {
            // The hardware form must be in wizard mode while the form reports hardware as open.
            wizard = hardware->WizardMode && FForm->HardwareOpen();
            const qsizetype shown = TKrMessageDlg::ShownMessages().size();
            hardware->CancelButton->click();
            // Cancelling the wizard shows exactly one message.
            asked = TKrMessageDlg::ShownMessages().size() == shown + 1;
        }
    };
    WhenModal(answer);
    FForm->RunFirstRunPages();

    QCOMPARE(wizard, !cancelled);
    QCOMPARE(asked, !cancelled);
    const QList<TFakeCall> all = TOrvantaFake::Calls().mid(mark);
    QByteArrayList chosen;
    for (const TFakeCall& call : all)
        if (call.Function == "KrSetVideoCapture" || call.Function == "KrSetAudioCapture")
            chosen << call.Args.value(1).toByteArray();
    QCOMPARE(chosen, (cancelled ? QByteArrayList{} : QByteArrayList{"Mic", "Camera"}));
    QCOMPARE(CalledSince(mark, {"KrStartSender", "KrStopSender"}),
             (cancelled ? QStringList{} : QStringList{"KrStopSender", "KrStartSender"}));
}

// While the network dialog is open, NetworkOpen reports true and Connect is disabled; both revert
// once it closes.
void TestMainWindow::networkCommandHoldsOffCalls()
{
    CreateForm();
    // Built on the form's core before the command runs; the command must show this very instance.
    TNetworkForm network(*FForm->KrCore);
    LogIn();
    QVERIFY(FForm->ActionConnect->isEnabled());
    bool open = false;
    bool connectEnabled = true;
    WhenModal([&](QWidget* Dialog) {
        QCOMPARE(Dialog, &network);
        open = FForm->NetworkOpen();
        connectEnabled = FForm->ActionConnect->isEnabled();
        Dialog->close();
    });
    FForm->ActionNetwork->trigger();
    QVERIFY(open);
    QVERIFY(!connectEnabled);
    QVERIFY(!FForm->NetworkOpen());
    QVERIFY(FForm->ActionConnect->isEnabled());
}

// Cancel on the network page starts no network wizard. No other dialog shows, NetWizForm stays
// null, and KrBwtWizardOn is still called twice.
void TestMainWindow::cancelledNetworkPageRunsNoWizard()
{
    TRegistry registry(HKEY_CURRENT_USER);
    QVERIFY(registry.OpenKey(AppKey, true));
    registry.DeleteValue(QStringLiteral("Initialized"));
    bool wizardShown = false;
    std::function<void(QWidget*)> answer = [&](QWidget* Dialog) {
        if (auto info = qobject_cast<TInfoFormForm*>(Dialog)) {
            const bool network = info->PageIndex == TInfoFormForm::NetworkPage;
            if (!network)
                WhenModal(answer);
            (network ? info->CancelButton : info->NextButton)->click();
        } else if (qobject_cast<THardwareForm*>(Dialog)) {
            // The hardware wizard comes between the pages, so the function arms itself again
            // before closing it.
            WhenModal(answer); // the hardware wizard comes between the pages
            Dialog->close();
        } else {
            wizardShown = true;
            Dialog->close();
        }
    };
    WhenModal(answer);
    CreateForm();
    FForm->show();
    QTRY_COMPARE(TOrvantaFake::Calls("KrBwtWizardOn").size(), 2);
    QVERIFY(!wizardShown);
    QVERIFY(!NetWizForm);
}

void TestMainWindow::shutdownWaitsForTheNetworkTest_data()
{
    QTest::addColumn<bool>("ends");
    QTest::newRow("the test ends in time") << true;
    QTest::newRow("the test hangs") << false;
}

// Exit stops a running bandwidth test and waits up to NetTestShutdownWaitMs for the engine to
// report it done. A test that never ends is given up on; the wait is cut to 200 ms for that row.
// Either way, settings are written and KrBwtStop comes before KrRelease.
void TestMainWindow::shutdownWaitsForTheNetworkTest()
{
    QFETCH(bool, ends);
    TNetTestForm netTest;
    NetTestForm = &netTest;
    // Only a test that never ends is waited for less long.
    const int waitMs = TMainForm::NetTestShutdownWaitMs;
    // The old wait is kept in waitMs, and the guard restores it.
    if (!ends)
        TMainForm::NetTestShutdownWaitMs = 200;
    const auto forget = qScopeGuard([waitMs] {
        NetTestForm = nullptr;
        TMainForm::NetTestShutdownWaitMs = waitMs;
    });
    CreateForm();
    netTest.StartStopButtonClick();
    // After this message is delivered, the test counts as running.
    PostMessage(netTest.WindowHandle(), KR_WM_BANDWIDTH_TEST, 0, 1);
    QCoreApplication::sendPostedEvents();
    QVERIFY(netTest.Running);

    // The engine ends the stopped test a moment later, or never.
    if (ends)
        QTimer::singleShot(100, &netTest, [&netTest] {
            // Done arrives 100 ms into the wait.
            PostMessage(netTest.WindowHandle(), KR_WM_BANDWIDTH_TEST, 0, KR_BWT_DONE);
        });
    FForm->ExitProgram();
    QCOMPARE(netTest.Running, !ends);
    // Either way what the user set is kept and the engine released.
    QVERIFY(!TOrvantaFake::ProcessCalls("ShowSelf", KR_OP_WRITE_SETTING).isEmpty());
    QStringList order;
    for (const TFakeCall& call : TOrvantaFake::Calls())
        if (call.Function == "KrBwtStop" || call.Function == "KrRelease")
            order << QString::fromLatin1(call.Function);
    QCOMPARE(order, (QStringList{QStringLiteral("KrBwtStop"), QStringLiteral("KrRelease")}));
}

void TestMainWindow::callerGivingUpAndAnotherCallingInOneBatch()
{
    // A handler that waited for the dialog below it on the stack would never return.
    QObject watchdog;
    // After 10 s the run stops with a fatal error, so a hang cannot block it for good.
    QTimer::singleShot(10000, &watchdog,
                       [] { qFatal("An incoming call left the program hanging"); });
    CreateForm();
    LogIn();
    TOrvantaFake::SetTexts("KrGetOtherName", {"erin@demo.pellory", "Erin", ""});
    Post(KR_WM_STATUS, Online | KR_STATUS_INCOMING_CALL | 144); // an invitation
    QVERIFY(FForm->IncomingDialogOpen());
    QPointer<TIncommingForm> first = FForm->IncomingStarter()->Dialog();
    QVERIFY(first && first->isVisible());

    TOrvantaFake::SetTexts("KrGetOtherName", {"bob@demo.pellory", "Bob", ""});
    const HWND window = FForm->KrCore->MessageObject()->Handle();
    // Both posted messages are handled in one batch. The first caller's return to online dismisses
    // its dialog and rejects it once; the second opens a new dialog.
    PostMessage(window, KR_WM_STATUS, Online, 0);
    PostMessage(window, KR_WM_STATUS, Online | KR_STATUS_INCOMING_CALL, 0);
    QCoreApplication::sendPostedEvents();
    // Runs deferred deletions, so the dismissed dialog is gone and its QPointer is null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    QVERIFY(!first);
    const QList<TIncommingForm*> dialogs = FForm->findChildren<TIncommingForm*>();
    QCOMPARE(dialogs.size(), 1);
    TIncommingForm* second = dialogs.first();
    QCOMPARE(FForm->IncomingStarter()->Dialog(), second);
    QVERIFY(second->isVisible());
    QCOMPARE(second->ConfirmLabel_->text(), QStringLiteral("Accept incoming call from "));
    QVERIFY(second->ConfirmLabel->text().startsWith(QStringLiteral("Bob")));
    QCOMPARE(TOrvantaFake::Calls("KrRejectProtocolConnect").size(), 1); // the first, dismissed
    // The ring sound plays for the second call and stops once it is answered.
    QVERIFY(FForm->RingWave->Active());

    second->YesButton->click();
    QVERIFY(!FForm->IncomingDialogOpen());
    QCOMPARE(TOrvantaFake::Calls("KrRejectProtocolConnect").size(), 1);
    QCOMPARE(TOrvantaFake::Calls("KrAcceptProtocolConnect").size(), 1);
    QVERIFY(!FForm->RingWave->Active());
}

// Exit while a call rings hides the dialog, rejects nothing and releases the engine once. The
// dialog is deleted along with the form once deferred deletions run.
void TestMainWindow::exitWhileACallRings()
{
    CreateForm();
    LogIn();
    Post(KR_WM_STATUS, Online | KR_STATUS_INCOMING_CALL);
    QPointer<TIncommingForm> dialog = FForm->IncomingStarter()->Dialog();
    QVERIFY(dialog);

    FForm->Exit1->trigger();
    QVERIFY(!dialog || !dialog->isVisible());
    // Nothing is answered while closing.
    QVERIFY(TOrvantaFake::Calls("KrRejectProtocolConnect").isEmpty());
    QCOMPARE(TOrvantaFake::Calls("KrRelease").size(), 1);
    FForm.reset();
    // Deferred deletions must run before the QPointer can turn null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!dialog);
}

// Exit from inside a modal page must unwind the nested loops. exec returns 0, RunFirstRunPages
// returns, and no confirmation shows.
void TestMainWindow::exitWithADialogOpenEndsTheEventLoop()
{
    // Closing a page asks whether to cancel; on the way out nobody would answer.
    TKrMessageDlg::InstallScript([](const TShownMessage&) { return int(mrNo); });
    CreateForm();
    FForm->show();
    bool dialogReturned = false;
    // The first dialog to appear triggers Exit from inside its own loop.
    WhenModal([&](QWidget*) { FForm->Exit1->trigger(); });
    // A zero timer starts the pages only once exec is running.
    QTimer::singleShot(0, FForm.get(), [&] {
        FForm->RunFirstRunPages(); // pages in their own event loops
        dialogReturned = true;
    });
    QObject watchdog;
    // A hang ends with exit code 1, which fails the comparison below instead of blocking.
    QTimer::singleShot(10000, &watchdog, [] { QCoreApplication::exit(1); });
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(dialogReturned);
    QVERIFY(Shown().isEmpty());
    QCOMPARE(TOrvantaFake::Calls("KrRelease").size(), 1);
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
