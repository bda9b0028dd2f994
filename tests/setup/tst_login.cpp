/*
 * Tests RunLoginDialog against a core fixture on the fake engine. Each test scripts settings and
 * properties, queues an action with WhenLoginOpen that runs once the modal form is up, and then
 * calls Run, which blocks until the dialog ends and returns its result. init routes every mode
 * change to RefreshLoginDialog, so connection changes reach an open dialog. A three-second
 * fallback timer ends any dialog left open with -1. FLoginName passes in the last name sent, and
 * the tests expect it to change only after a successful OK.
 */
#include "ModalSupport.h"
#include "engine/KrCoreFixture.h"
#include "platform/Shell.h"
#include "setup/Login.h"
#include "ui/MessageDlg.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// Acts on the login dialog once it is open.
void WhenLoginOpen(std::function<void(TLoginForm* Form)> Action)
{
    // Other modal windows are passed over, so the action runs only on the login form.
    WhenModal([Action](QWidget* Dialog) {
        if (auto form = qobject_cast<TLoginForm*>(Dialog))
            Action(form);
    });
}

QStringList EnabledControls(const TLoginForm* Form)
{
    QStringList names;
    // A fixed order, so the result can be compared to literal lists. isEnabled also reflects
    // disabled parents.
    const std::pair<const char*, const QWidget*> controls[] = {
        {"Label3", Form->Label3},
        {"Login", Form->Login},
        {"Label4", Form->Label4},
        {"Password", Form->Password},
        {"AutoLoginBox", Form->AutoLoginBox},
        {"OkButton", Form->OkButton},
        {"SeSkinButton2", Form->SeSkinButton2},
        {"regButton", Form->regButton}};
    for (const auto& [name, control] : controls)
        if (control->isEnabled())
            names << QString::fromLatin1(name);
    return names;
}

} // namespace

class TestLogin : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void followsTheConnectionWhileOpen();
    void closesAtOnceWhenAlreadyLoggedIn();
    void cancelsByButtonEscapeAndFrame_data();
    void cancelsByButtonEscapeAndFrame();
    void incompleteInputSendsNothing_data();
    void incompleteInputSendsNothing();
    void okLogsInWithTheTypedName();
    void prefillsTheLastLoginAndFocuses_data();
    void prefillsTheLastLoginAndFocuses();
    void registrationButtonFollowsTheServerAddress_data();
    void registrationButtonFollowsTheServerAddress();
    void opensOnlyOneDialog();

private:
    // The status is posted, not delivered. Inside a dialog action, tests call sendPostedEvents
    // before reading the form.
    void Connect() { F->PostStatus(KR_STATUS_CONNECTED); }
    // FLoginName goes in as the name last sent and is changed only by a successful OK.
    int Run() { return RunLoginDialog(nullptr, *F->Core, FLoginName); }

    std::unique_ptr<TKrCoreFixture> F;
    // A dialog that stays open against expectation (the fault under test) is
    // closed with -1, so the test fails instead of hanging.
    QTimer FFallback;
    QString FLoginName;
    // Targets the shell recorder received, instead of opening them.
    QStringList FOpened;
};

void TestLogin::init()
{
    F = std::make_unique<TKrCoreFixture>();
    F->Start();
    // As the main window does at every connection change.
    F->Core->OnModeChange = [](TKrCore*, int) { RefreshLoginDialog(); };
    FLoginName = QStringLiteral("before");
    FOpened.clear();
    // Every shell open is recorded here, so the registration test can read the target.
    TShell::InstallRecorder([this](const QString& Target, bool) { FOpened << Target; });
    FFallback.setSingleShot(true);
    // Any login form still open is ended with -1, so Run returns and its comparison fails.
    FFallback.callOnTimeout([] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto form = qobject_cast<TLoginForm*>(window)) {
                form->show();
                form->done(-1);
            }
    });
    FFallback.start(3000);
}

void TestLogin::cleanup()
{
    FFallback.stop();
    TShell::RemoveRecorder();
    F.reset();
    // After each test no login dialog window may remain registered.
    QCOMPARE(LoginDialogWindow, HWND(0));
}

void TestLogin::followsTheConnectionWhileOpen()
{
    TOrvantaFake::SetSetting("Lastlogin", QStringLiteral("ann"));
    TOrvantaFake::SetProperty("registration_url", "https://www.pellory.example/register");
    QStringList offline, connected;
    bool passwordFocused = false;
    WhenLoginOpen([&](TLoginForm* Form) {
        // Opened offline, only the cancel button SeSkinButton2 is enabled.
        offline = EnabledControls(Form);
        Connect();
        QCoreApplication::sendPostedEvents();
        connected = EnabledControls(Form);
        // Once connected, the stored Lastlogin is prefilled, so the focus goes to Password.
        passwordFocused = Form->focusWidget() == Form->Password;
        // The automatic login succeeds while the dialog is open.
        F->LogIn();
        QCoreApplication::sendPostedEvents();
    });
    // A login from elsewhere while the dialog is open closes it as cancelled, sends no
    // KrLoginToServer and leaves FLoginName alone.
    QCOMPARE(Run(), int(mrCancel));
    QCOMPARE(offline, QStringList{QStringLiteral("SeSkinButton2")});
    QCOMPARE(connected, QStringList({"Label3", "Login", "Label4", "Password", "AutoLoginBox",
                                     "OkButton", "SeSkinButton2", "regButton"}));
    QVERIFY(passwordFocused);
    QVERIFY(TOrvantaFake::Calls("KrLoginToServer").isEmpty());
    QCOMPARE(FLoginName, QStringLiteral("before"));
}

void TestLogin::closesAtOnceWhenAlreadyLoggedIn()
{
    F->LogIn();
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(Run(), int(mrCancel));
    // An already logged-in core returns at once. The 2000 ms bound stays below the 3000 ms
    // fallback, so a stuck dialog fails here.
    QVERIFY(clock.elapsed() < 2000);
}

void TestLogin::cancelsByButtonEscapeAndFrame_data()
{
    QTest::addColumn<int>("way");
    QTest::newRow("Cancel button") << 0;
    QTest::newRow("Escape") << 1;
    QTest::newRow("window frame") << 2;
}

void TestLogin::cancelsByButtonEscapeAndFrame()
{
    QFETCH(int, way);
    Connect();
    WhenLoginOpen([&](TLoginForm* Form) {
        // A password is typed first, so a cancel has something it could have sent.
        Form->Password->setText(QStringLiteral("secret"));
        if (way == 0)
            QTest::mouseClick(Form->SeSkinButton2, Qt::LeftButton);
        else if (way == 1)
            QTest::keyClick(Form->Password, Qt::Key_Escape);
        else
            Form->close();
    });
    QCOMPARE(Run(), int(mrCancel));
    QVERIFY(TOrvantaFake::Calls("KrLoginToServer").isEmpty());
}

void TestLogin::incompleteInputSendsNothing_data()
{
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("result");
    // A missing user name gives mrIgnore even without a password. A name without a password gives
    // mrAbort.
    QTest::newRow("no user name") << QString() << QStringLiteral("secret") << int(mrIgnore);
    QTest::newRow("neither") << QString() << QString() << int(mrIgnore);
    QTest::newRow("no password") << QStringLiteral("bob") << QString() << int(mrAbort);
}

void TestLogin::incompleteInputSendsNothing()
{
    QFETCH(QString, userName);
    QFETCH(QString, password);
    QFETCH(int, result);
    TOrvantaFake::SetSetting("Lastlogin", QStringLiteral("ann"));
    Connect();
    WhenLoginOpen([&](TLoginForm* Form) {
        Form->Login->setText(userName);
        Form->Password->setText(password);
        QTest::mouseClick(Form->OkButton, Qt::LeftButton);
    });
    QCOMPARE(Run(), result);
    QVERIFY(TOrvantaFake::Calls("KrLoginToServer").isEmpty());
    QCOMPARE(FLoginName, QStringLiteral("before"));

    // The caller opens it again: the name last sent comes back, not the one typed.
    QString reopenedName, reopenedPassword = QStringLiteral("unread");
    WhenLoginOpen([&](TLoginForm* Form) {
        reopenedName = Form->Login->text();
        reopenedPassword = Form->Password->text();
        Form->reject();
    });
    QCOMPARE(Run(), int(mrCancel));
    QCOMPARE(reopenedName, QStringLiteral("before"));
    QCOMPARE(reopenedPassword, QString());
}

void TestLogin::okLogsInWithTheTypedName()
{
    TOrvantaFake::SetSetting("Lastlogin", QStringLiteral("ann"));
    Connect();
    WhenLoginOpen([&](TLoginForm* Form) {
        Form->Login->setText(QStringLiteral("zoë@demo"));
        Form->Password->setText(QStringLiteral("pässword"));
        // Return in the password field acts as OK. The non-ASCII name and password check that both
        // reach the engine as UTF-8.
        QTest::keyClick(Form->Password, Qt::Key_Return);
    });
    QCOMPARE(Run(), int(mrOk));
    QCOMPARE(FLoginName, QStringLiteral("zoë@demo"));
    const QList<TFakeCall> logins = TOrvantaFake::Calls("KrLoginToServer");
    QCOMPARE(logins.size(), 1);
    // The arguments after the first are the name, the password and 1.
    QCOMPARE(logins[0].Args.mid(1), QVariantList({QStringLiteral("zoë@demo").toUtf8(),
                                                  QStringLiteral("pässword").toUtf8(), 1}));
}

void TestLogin::prefillsTheLastLoginAndFocuses_data()
{
    QTest::addColumn<QString>("lastLogin");
    // A name refused by a wrong password comes back as FLoginName and is shown ahead of any stored
    // Lastlogin.
    QTest::addColumn<QString>("triedName"); // refused by a wrong password
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("focused");
    // With a name shown, the focus goes to Password. With none, it goes to Login.
    QTest::newRow("stored name") << QStringLiteral("ann@demo") << QString()
                                 << QStringLiteral("ann@demo") << QStringLiteral("Password");
    QTest::newRow("none stored") << QString() << QString() << QString() << QStringLiteral("Login");
    QTest::newRow("wrong password, first login")
        << QString() << QStringLiteral("bob@demo") << QStringLiteral("bob@demo")
        << QStringLiteral("Password");
    QTest::newRow("wrong password, another name stored")
        << QStringLiteral("ann@demo") << QStringLiteral("bob@demo") << QStringLiteral("bob@demo")
        << QStringLiteral("Password");
}

void TestLogin::prefillsTheLastLoginAndFocuses()
{
    QFETCH(QString, lastLogin);
    QFETCH(QString, triedName);
    QFETCH(QString, shown);
    QFETCH(QString, focused);
    FLoginName = triedName;
    if (!lastLogin.isEmpty())
        TOrvantaFake::SetSetting("Lastlogin", lastLogin);
    Connect();
    QString shownName, focus;
    WhenLoginOpen([&](TLoginForm* Form) {
        shownName = Form->Login->text();
        focus = Form->focusWidget() == Form->Password ? QStringLiteral("Password")
                : Form->focusWidget() == Form->Login  ? QStringLiteral("Login")
                                                      : QStringLiteral("other");
        Form->reject();
    });
    QCOMPARE(Run(), int(mrCancel));
    QCOMPARE(shownName, shown);
    QCOMPARE(focus, focused);
}

void TestLogin::registrationButtonFollowsTheServerAddress_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::newRow("no address") << QByteArray();
    QTest::newRow("address") << QByteArray("https://www.pellory.example/register");
}

void TestLogin::registrationButtonFollowsTheServerAddress()
{
    QFETCH(QByteArray, address);
    TOrvantaFake::SetProperty("registration_url", address);
    Connect();
    bool enabled = false;
    WhenLoginOpen([&](TLoginForm* Form) {
        enabled = Form->regButton->isEnabled();
        // Clicking an enabled button hands the address to the shell exactly once and ends the
        // dialog as mrCancel.
        if (enabled)
            QTest::mouseClick(Form->regButton, Qt::LeftButton);
        else
            Form->reject();
    });
    QCOMPARE(Run(), int(mrCancel));
    QCOMPARE(enabled, !address.isEmpty());
    QCOMPARE(FOpened, address.isEmpty() ? QStringList() : QStringList{QString::fromUtf8(address)});
}

void TestLogin::opensOnlyOneDialog()
{
    Connect();
    HWND open = 0;
    int second = -1;
    WhenLoginOpen([&](TLoginForm* Form) {
        open = LoginDialogWindow;
        // A second Run while the dialog is open returns mrCancel at once and leaves
        // LoginDialogWindow unchanged, instead of opening another dialog.
        second = Run();
        QCOMPARE(LoginDialogWindow, open);
        Form->reject();
    });
    QCOMPARE(Run(), int(mrCancel));
    QVERIFY(open != 0);
    QCOMPARE(second, int(mrCancel));
}

QTEST_MAIN(TestLogin)
#include "tst_login.moc"
