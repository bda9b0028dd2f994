// What the main window tells the user about the engine's warnings, the
// other party's commands and calls that fail.
#include "MainFormFixture.h"
#include "ModalSupport.h"
#include "OrvantaFake.h"
#include "TestSupport.h"
#include "mainwindow/MainScreen.h"
#include "platform/Shell.h"
#include "startup/StartupValues.h"
#include "ui/MessageDlg.h"
#include "ui/WavePlay.h"
#include "video/FrameOffline.h"
#include "video/SelfPanel.h"

#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <memory>

namespace {

using MainFormFixture::Connected;
using MainFormFixture::Online;

// Where the engine keeps its pins; a folder name that looks like markup.
const QString KnownServersFile =
    QStringLiteral("/home/<b>ann</b>/.config/engine/known_servers.json");

} // namespace

// Each data-driven case runs against a fresh main form built over the fake engine, and init and
// cleanup bracket every row, so no state carries from one case to the next.
class TestWarnings : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void warnings_data();
    void warnings();
    void fatalWarningsEndTheProgram_data();
    void fatalWarningsEndTheProgram();
    void incompatibleEngineAtStart();
    void offlineNoticeWhileNotConnected();
    void offlineNoticeSaysWhy_data();
    void offlineNoticeSaysWhy();
    void versionCheck_data();
    void versionCheck();
    void callBreaks_data();
    void callBreaks();
    void busySignalEndsByItself();
    void recordingPermission_data();
    void recordingPermission();

private:
    // Delivers a KR_WM_STATUS message with the given status word and parameter to the form, and
    // every status change in these cases goes through it.
    void Post(quint32 StatusWord, LPARAM Param = 0);
    void LogIn();
    // Enters a callee in the calling box and starts a call, then checks for mode 3, which each
    // call-based case needs before it posts the call's outcome.
    void Call();

    std::unique_ptr<TTestPlatformRoot> FRoot;
    std::unique_ptr<TMainForm> FForm;
    // The button that every scripted message box returns. A case can set it at any point before
    // the box appears, because the script reads it each time a box is shown.
    int FAnswer = mrOk;
    // Every target the form asked the shell to open, in order.
    QStringList FOpened;
};

void TestWarnings::init()
{
    // The platform root is made first and dropped last, so it brackets everything else a case sets
    // up.
    FRoot = std::make_unique<TTestPlatformRoot>();
    TOrvantaFake::Reset();
    MainFormFixture::PrepareEngine();
    FAnswer = mrOk;
    // Message boxes never wait for a click and return FAnswer instead. The lambda reads the field
    // at show time, so a case can change the answer after init.
    TKrMessageDlg::InstallScript([this](const TShownMessage&) { return FAnswer; });
    FOpened.clear();
    TShell::InstallRecorder([this](const QString& Target, bool) { FOpened << Target; });
    // The form is built last, so its constructor finds the fake engine already reset and prepared.
    FForm = std::make_unique<TMainForm>();
    FForm->setAttribute(Qt::WA_DontShowOnScreen);
}

void TestWarnings::cleanup()
{
    // The form goes first, while the message script, shell recorder and fake engine are still in
    // place for its teardown. The rest is then removed in the reverse order of init.
    FForm.reset();
    TShell::RemoveRecorder();
    TKrMessageDlg::RemoveScript();
    TOrvantaFake::Reset();
    FRoot.reset();
}

void TestWarnings::Post(quint32 StatusWord, LPARAM Param)
{
    MainFormFixture::Post(*FForm, KR_WM_STATUS, StatusWord, Param);
}

void TestWarnings::LogIn()
{
    MainFormFixture::LogIn(*FForm);
}

void TestWarnings::Call()
{
    FForm->CallingID->setEditText(QStringLiteral("bob@demo.pellory"));
    FForm->ActionConnect->trigger();
    QCOMPARE(FForm->StatusMode(), 3);
}

// Event codes of the status word and the box each gives.
void TestWarnings::warnings_data()
{
    QTest::addColumn<int>("eventCode");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("asksLogin"); // the login dialog opens again
    // Codes 33 and 65 share one text, and they are the only rows that reopen the login dialog.
    QTest::newRow("wrong password") << 33 << "User login: Incorrect user name or password" << true;
    QTest::newRow("registration failed")
        << 34 << "User registration has failed: Invalid data" << false;
    QTest::newRow("unknown user") << 65 << "User login: Incorrect user name or password" << true;
    QTest::newRow("logged in elsewhere")
        << 69 << "You were logged out because your user name was used on another computer" << false;
    QTest::newRow("server busy") << 71 << "Server is busy" << false;
    // An empty text means that no box at all is expected for this code.
    QTest::newRow("minor notice") << 1 << "" << false;
}

void TestWarnings::warnings()
{
    QFETCH(int, eventCode);
    QFETCH(QString, text);
    QFETCH(bool, asksLogin);
    // The form is connected first, and the event code is then posted on top of the same Connected
    // bits.
    Post(Connected);
    // This drops the boxes from connecting, so only boxes brought by the event code are counted.
    TKrMessageDlg::ClearShownMessages();
    bool asked = false;
    // The login dialog is modal, so a handler is installed before the post. It notes that the
    // dialog opened and closes it, so the case can go on.
    if (asksLogin)
        WhenModal([&](QWidget* Dialog) {
            asked = true;
            Dialog->close();
        });
    Post(Connected | quint32(eventCode));
    QCOMPARE(asked, asksLogin);
    const QList<TShownMessage> shown = TKrMessageDlg::ShownMessages();
    if (text.isEmpty()) {
        QVERIFY(shown.isEmpty());
        return;
    }
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().Text, text);
    QCOMPARE(shown.first().DlgType, mtWarning);
    QCOMPARE(shown.first().Buttons, TMsgDlgButtons(mbOK));
    // A non-fatal warning leaves the main window open.
    QVERIFY(!MainWindowClosing);
}

void TestWarnings::fatalWarningsEndTheProgram_data()
{
    QTest::addColumn<int>("eventCode");
    QTest::addColumn<QString>("text");
    QTest::newRow("fatal error") << 17 << "Fatal error !";
    QTest::newRow("version no longer supported")
        << 28
        << "Your Tavrilo version is no longer supported. Please visit https://www.pellory.example/ "
           "for the information on current versions.";
}

void TestWarnings::fatalWarningsEndTheProgram()
{
    QFETCH(int, eventCode);
    QFETCH(QString, text);
    Post(Connected | quint32(eventCode));
    // value(0) gives an empty message when no box was shown, so a missing box fails on the text
    // comparison instead of on an out-of-range access.
    QCOMPARE(TKrMessageDlg::ShownMessages().value(0).Text, text);
    // The program ends: the main window is closing and the engine was released exactly once.
    QVERIFY(MainWindowClosing);
    QCOMPARE(TOrvantaFake::Calls("KrRelease").size(), 1);
}

void TestWarnings::incompatibleEngineAtStart()
{
    // The form from init is destroyed and the fake reset before the version is scripted, so calls
    // made by that first form don't count in the checks below.
    FForm.reset();
    TOrvantaFake::Reset();
    TKrMessageDlg::ClearShownMessages();
    // The fake engine reports an interface version one above the one the client expects.
    TOrvantaFake::SetResult("KrInterfaceGetVersion", KR_INTERFACE_VERSION + 1);
    FForm = std::make_unique<TMainForm>();
    const QList<TShownMessage> shown = TKrMessageDlg::ShownMessages();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().Text, QStringLiteral("Incompatible library version !"));
    QCOMPARE(shown.first().DlgType, mtError);
    // After the mismatch the form stops without initialising the engine.
    QVERIFY(TOrvantaFake::Calls("KrInitialize").isEmpty());
}

void TestWarnings::offlineNoticeWhileNotConnected()
{
    // No Connected bits are set, so the client counts as not connected.
    Post(31); // cannot reach the server
    // A single offline notice appears, and posting the same status again must not add a second
    // one.
    auto frames = FForm->findChildren<TOfflineFrame*>();
    QCOMPARE(frames.size(), 1);
    Post(31);
    QCOMPARE(FForm->findChildren<TOfflineFrame*>().size(), 1);
    Post(Connected);
    // The notice is removed through deferred deletion, so queued deletes are run before the
    // children are counted again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(FForm->findChildren<TOfflineFrame*>().isEmpty());
    Post(Connected | 31); // connected: no notice
    QVERIFY(FForm->findChildren<TOfflineFrame*>().isEmpty());
}

void TestWarnings::offlineNoticeSaysWhy_data()
{
    // Reasons are kept as qint64 and passed to Post as the LPARAM.
    QTest::addColumn<qint64>("reason");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << qint64(KR_OFFLINE_NO_REASON)
                          << QStringLiteral(
                                 "Unable to connect to the server. Please check your\n\r "
                                 "Internet connection or Firewall/Proxy settings.");
    // Two rows end with the known-servers path taken from the fake engine, which the notice
    // appends to its text.
    QTest::newRow("certificate changed")
        << qint64(KR_OFFLINE_CERTIFICATE_CHANGED)
        << QStringLiteral("The server's identity has changed since your last connection, so the "
                          "connection was refused. If its administrator set it up anew, remove it "
                          "from the list of known servers: ") +
               KnownServersFile;
    QTest::newRow("certificate not the server file's")
        << qint64(KR_OFFLINE_CERTIFICATE_NOT_NAMED)
        << QStringLiteral("The server's identity is not the one its server file names, so the "
                          "connection was refused. Ask the server's administrator for a new "
                          "server file.");
    QTest::newRow("pin not kept")
        << qint64(KR_OFFLINE_PIN_NOT_KEPT)
        << QStringLiteral("The server's identity cannot be remembered, so the connection was "
                          "refused: the list of known servers cannot be written: ") +
               KnownServersFile;
    QTest::newRow("proxy refused credentials")
        << qint64(KR_OFFLINE_PROXY_CREDENTIALS)
        << QStringLiteral("The proxy refused the user name and password. Change them under "
                          "Setup > Network.");
}

void TestWarnings::offlineNoticeSaysWhy()
{
    QFETCH(qint64, reason);
    QFETCH(QString, text);
    // The fake engine answers a read of the known-servers setting with KnownServersFile, whose
    // bold tags the label must show as text.
    TOrvantaFake::SetProcess(KR_OP_GET, "Protocol\\KnownServers", 0, KnownServersFile);
    Post(31, KR_OFFLINE_PROXY_CREDENTIALS); // shown for an earlier attempt: the text follows
    Post(31, LPARAM(reason));
    const auto frames = FForm->findChildren<TOfflineFrame*>();
    // There is still only one notice, so the second post replaced its text instead of adding a
    // frame.
    QCOMPARE(frames.size(), 1);
    const QLabel* label = frames.first()->TeLabel3;
    QCOMPARE(label->text(), text);
    // The plain-text format and a tooltip without "<b>" together show that the path's tags are
    // never rendered as markup.
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QVERIFY(!label->toolTip().contains(QStringLiteral("<b>"))); // never markup
    // All of it shows: the notice grows for a longer text.
    QVERIFY(label->height() >= label->heightForWidth(label->width()));
    // The label also lies wholly inside the notice.
    QVERIFY(frames.first()->rect().contains(label->geometry()));
}

// Versions compare as plain text.
void TestWarnings::versionCheck_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QByteArray>("minimum");
    QTest::addColumn<QByteArray>("current");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("notice"); // the start of it; empty: none
    QTest::addColumn<bool>("quits");
    QTest::newRow("up to date") << "4.4.0.9" << QByteArray("4.4.0.1") << QByteArray("4.4.0.9")
                                << int(mrOk) << "" << false;
    // An empty minimum and an empty current version give no notice.
    QTest::newRow("no server values")
        << "4.4.0.9" << QByteArray() << QByteArray() << int(mrOk) << "" << false;
    QTest::newRow("10 sorts before 9")
        << "4.4.0.10" << QByteArray("4.4.0.9") << QByteArray() << int(mrOk)
        << "Your Tavrilo  version is no longer supported." << true;
    QTest::newRow("newer one, taken")
        << "4.4.0.1" << QByteArray() << QByteArray("4.4.0.2") << int(mrOk)
        << "New Tavrilo version 4.5 is available." << true;
    QTest::newRow("newer one, declined")
        << "4.4.0.1" << QByteArray() << QByteArray("4.4.0.2") << int(mrCancel)
        << "New Tavrilo version 4.5 is available." << false;
}

void TestWarnings::versionCheck()
{
    QFETCH(QString, version);
    QFETCH(QByteArray, minimum);
    QFETCH(QByteArray, current);
    QFETCH(int, answer);
    QFETCH(QString, notice);
    QFETCH(bool, quits);
    // The client's own version is set on the core before the server's properties are posted.
    FForm->KrCore->Version = version;
    TOrvantaFake::SetProperty("min_version", minimum);
    TOrvantaFake::SetProperty("current_version", current);
    // last_version supplies the number that the new-version notice names, and setup_url is the
    // target the shell is asked to open when the program quits for an update.
    TOrvantaFake::SetProperty("last_version", "4.5");
    TOrvantaFake::SetProperty("setup_url", "https://www.pellory.example/setup");
    FAnswer = answer;
    Post(Connected);
    Post(Connected | 1280); // the server's properties arrived
    const QList<TShownMessage> shown = TKrMessageDlg::ShownMessages();
    if (notice.isEmpty()) {
        QVERIFY(shown.isEmpty());
    } else {
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown.first().Text.startsWith(notice), qPrintable(shown.first().Text));
        QCOMPARE(shown.first().DlgType, mtInformation);
    }
    QCOMPARE(MainWindowClosing, quits);
    // Quitting and opening the setup address go together: in each row either both happen or
    // neither does.
    QCOMPARE(FOpened, quits ? QStringList{QStringLiteral("https://www.pellory.example/setup")}
                            : QStringList());
}

void TestWarnings::callBreaks_data()
{
    QTest::addColumn<int>("eventCode");
    QTest::addColumn<QString>("message"); // a warning box
    QTest::addColumn<QString>("busy");    // the busy signal's text
    // Each row gives exactly one of three results: a warning box, a busy signal with its status
    // text, or neither, as for 140.
    QTest::newRow("no resources") << 129 << "Not enough resources for conference on server"
                                  << "";
    QTest::newRow("access denied") << 131 << ""
                                   << "Access denied";
    QTest::newRow("busy") << 133 << ""
                          << "Busy ....";
    QTest::newRow("not found") << 134 << "Friend not found"
                               << "";
    QTest::newRow("not available") << 135 << ""
                                   << "Friend is not available....";
    QTest::newRow("busy elsewhere") << 136 << ""
                                    << "Busy ....";
    QTest::newRow("conference full") << 137 << "Maximum number of conference participants reached"
                                     << "";
    QTest::newRow("server busy") << 138 << ""
                                 << "Server is busy ....";
    QTest::newRow("conference ended") << 139 << "Conference  has ended"
                                      << "";
    QTest::newRow("quietly") << 140 << ""
                             << "";
    QTest::newRow("not active yet") << 141 << "Conference  is not active yet"
                                    << "";
    QTest::newRow("name taken") << 143 << "Conference with this name already exists"
                                << "";
    QTest::newRow("wrong password") << 145 << "Incorrect conference name or password !"
                                    << "";
    QTest::newRow("server busy too") << 146 << ""
                                     << "Server is busy ....";
}

void TestWarnings::callBreaks()
{
    QFETCH(int, eventCode);
    QFETCH(QString, message);
    QFETCH(QString, busy);
    // A call must be under way: the user is logged in and the form is in mode 3 before the outcome
    // is posted.
    LogIn();
    Call();
    TKrMessageDlg::ClearShownMessages();
    Post(Online | quint32(eventCode));
    // Every outcome takes the form back to mode 2.
    QCOMPARE(FForm->StatusMode(), 2);
    const QList<TShownMessage> shown = TKrMessageDlg::ShownMessages();
    QCOMPARE(shown.size(), message.isEmpty() ? 0 : 1);
    if (!message.isEmpty()) {
        QCOMPARE(shown.first().Text, message);
        QCOMPARE(shown.first().DlgType, mtWarning);
    }
    // The busy flag and the busy sound follow the busy text, so both are on exactly when the row
    // gives one.
    QCOMPARE(FForm->BusySignal(), !busy.isEmpty());
    QCOMPARE(FForm->BusyWave->Active(), !busy.isEmpty());
    if (!busy.isEmpty()) {
        QCOMPARE(FForm->StatusLabel->text(), busy);
        QVERIFY(FForm->BusyTimer->isActive());
        // The busy signal lasts five seconds.
        QCOMPARE(FForm->BusyTimer->interval(), 5000);
    }
    // The waiting sound is stopped in every row.
    QVERIFY(!FForm->WaitWave->Active());
}

void TestWarnings::busySignalEndsByItself()
{
    LogIn();
    Call();
    Post(Online | 133);
    QVERIFY(FForm->BusySignal());
    FForm->BusyTimer->start(1); // its five seconds, made short
    // QTRY_VERIFY runs the event loop until the shortened timeout has ended the signal.
    QTRY_VERIFY(!FForm->BusySignal());
    QVERIFY(!FForm->BusyTimer->isActive());
    QVERIFY(!FForm->BusyWave->Active());
    // Once the signal ends, a new call can be started.
    QVERIFY(FForm->ActionConnect->isEnabled());
}

void TestWarnings::recordingPermission_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("marked");
    // Yes accepts and turns the recording indicator on, while No rejects and leaves it hidden.
    QTest::newRow("allowed") << int(mrYes) << QByteArray("plugin:Record:Accept") << true;
    QTest::newRow("refused") << int(mrNo) << QByteArray("plugin:Record:Reject") << false;
}

void TestWarnings::recordingPermission()
{
    QFETCH(int, answer);
    QFETCH(QByteArray, reply);
    QFETCH(bool, marked);
    LogIn();
    Call();
    Post(Online | KR_STATUS_LINK_UP);
    // The established call arrives as a posted KR_WM_CALL to the core's message object, and
    // sendPostedEvents runs it so that mode 4 can be checked at once.
    PostMessage(FForm->KrCore->MessageObject()->Handle(), KR_WM_CALL, KR_CALL_ESTABLISHED, 0);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(FForm->StatusMode(), 4);
    FAnswer = answer;
    // The sender's id comes first and the prompt is built from the second text. The command text
    // then names the recording query.
    TOrvantaFake::SetTexts("KrGetOtherName", {"bob@demo.pellory", "Bob", ""});
    TOrvantaFake::SetTexts("KrGetCommandMessage", {"bob@demo.pellory", "plugin:Record:OnQuery"});
    Post(Online | KR_STATUS_LINK_UP | KR_STATUS_COMMAND_WAITING);
    // The question box returns FAnswer, which decides the reply checked below.
    QCOMPARE(TKrMessageDlg::ShownMessages().value(0).Text,
             QStringLiteral("Bob has requested your permission to record the conference. Allow "
                            "recording?"));
    const QList<TFakeCall> sent = TOrvantaFake::Calls("KrSendCommand");
    QCOMPARE(sent.size(), 1);
    // The reply goes back to the sender: argument 1 is the reply command and argument 2 is the
    // sender's id.
    QCOMPARE(sent.first().Args.value(1).toByteArray(), reply);
    QCOMPARE(sent.first().Args.value(2).toByteArray(), QByteArray("bob@demo.pellory"));
    // The form is never shown, so the indicator's visibility is checked relative to the form
    // rather than on screen.
    QCOMPARE(FForm->RecordIndicator->isVisibleTo(FForm.get()), marked);

    // An OffNotify command hides the indicator again, whatever answer was given.
    TOrvantaFake::SetTexts("KrGetCommandMessage", {"bob@demo.pellory", "plugin:Record:OffNotify"});
    Post(Online | KR_STATUS_LINK_UP | KR_STATUS_COMMAND_WAITING);
    QVERIFY(!FForm->RecordIndicator->isVisibleTo(FForm.get()));
}

QTEST_MAIN(TestWarnings)
#include "tst_warnings.moc"
