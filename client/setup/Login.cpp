/*
 * Shows the login dialog and keeps it in step with the engine's connection state. RunLoginDialog
 * allows one dialog at a time, publishes its message handle in LoginDialogWindow, prefills the
 * name, runs the dialog modally and then frees it. RefreshLoginDialog posts WM_LOGIN_STATE to that
 * handle, and the message target answers by calling UpdateLoginState. UpdateLoginState enables
 * input only in status mode 1 and closes the dialog once the mode reaches 2 or more. OkButtonClick
 * reports an empty name or password through distinct result codes and otherwise hands the
 * credentials to the engine.
 */
#include "Login.h"

#include "engine/KrClient.h"
#include "ui/MessageDlg.h"
#include "ui/Placed.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <initializer_list>

// Zero while no login dialog runs; RunLoginDialog sets and clears it around exec, and
// RefreshLoginDialog posts only while it is set.
HWND LoginDialogWindow = 0;

namespace {

constexpr int MaxInputLength = 255;

} // namespace

TLoginForm::TLoginForm(QWidget* Owner, TKrCore& KrCore, QString& LoginName)
    : QDialog(Owner), Label3(new QLabel(this)), Login(new QLineEdit(this)),
      Label4(new QLabel(this)), Password(new QLineEdit(this)), AutoLoginBox(new QCheckBox(this)),
      OkButton(new QPushButton(this)), SeSkinButton2(new QPushButton(this)),
      regButton(new QPushButton(this)), FKrCore(KrCore), FLoginName(LoginName),
      FMessageTarget(new TMessageTarget(
          [this](TMessage& Message) {
              // Only the state message is acted on; every other message is ignored.
              if (Message.Msg == WM_LOGIN_STATE)
                  UpdateLoginState();
          },
          this))
{
    setFixedSize(Scaled(QSize(ClientWidth, ClientHeight)));
    Label3->setGeometry(Scaled(QRect(12, 14, 80, 21)));
    Login->setGeometry(Scaled(QRect(96, 12, 174, 23)));
    Label4->setGeometry(Scaled(QRect(12, 46, 80, 21)));
    Password->setGeometry(Scaled(QRect(96, 44, 174, 23)));
    AutoLoginBox->setGeometry(Scaled(QRect(12, 84, 80, 19)));
    OkButton->setGeometry(Scaled(QRect(96, 80, 84, 27)));
    SeSkinButton2->setGeometry(Scaled(QRect(186, 80, 84, 27)));
    regButton->setGeometry(Scaled(QRect(12, 116, 258, 27)));

    Label3->setBuddy(Login);
    Label4->setBuddy(Password);
    Login->setMaxLength(MaxInputLength);
    Password->setMaxLength(MaxInputLength);
    Password->setEchoMode(QLineEdit::Password);
    // Checked and hidden, so OkButtonClick passes true for auto-login unless other code changes
    // the box.
    AutoLoginBox->setChecked(true);
    AutoLoginBox->hide();
    OkButton->setDefault(true);

    connect(OkButton, &QPushButton::clicked, this, &TLoginForm::OkButtonClick);
    // The second button closes the dialog as cancelled.
    connect(SeSkinButton2, &QPushButton::clicked, this, &TLoginForm::reject);
    connect(regButton, &QPushButton::clicked, this, &TLoginForm::regButtonClick);
    Localize();
}

TLoginForm::~TLoginForm() = default;

HWND TLoginForm::WindowHandle() const
{
    return FMessageTarget->Handle();
}

void TLoginForm::Localize()
{
    // The title string is formatted with the SERVICENAME resource text as its argument.
    setWindowTitle(
        FormatText(LoadLocalizedString(55043), {ReadResourceText(QStringLiteral("SERVICENAME"))}));
    Label3->setText(LoadLocalizedString(55044));
    Label4->setText(LoadLocalizedString(55045));
    AutoLoginBox->setText(LoadLocalizedString(55046));
    OkButton->setText(LoadLocalizedString(55213));
    SeSkinButton2->setText(LoadLocalizedString(55214));
    regButton->setText(LoadLocalizedString(55042));
}

void TLoginForm::showEvent(QShowEvent* Event)
{
    QDialog::showEvent(Event);
    if (!Event->spontaneous())
        FormShow();
}

void TLoginForm::reject()
{
    done(mrCancel);
}

void TLoginForm::FormShow()
{
    // Each showing starts with an empty password, while the name set by RunLoginDialog stays.
    Password->clear();
    FocusFirstEmpty();
    UpdateLoginState();
}

void TLoginForm::FocusFirstEmpty()
{
    if (Login->text().isEmpty())
        Login->setFocus();
    else
        Password->setFocus();
}

void TLoginForm::SetInputsEnabled(bool Enabled)
{
    // regButton is left out because UpdateLoginState enables it separately, depending also on the
    // registration address.
    for (QWidget* control :
         std::initializer_list<QWidget*>{Label3, Login, Label4, Password, AutoLoginBox, OkButton})
        control->setEnabled(Enabled);
}

void TLoginForm::UpdateLoginState()
{
    const int mode = FKrCore.StatusMode();
    // A mode of 2 or above closes the dialog as cancelled, even on the first show if the engine is
    // already in that mode.
    if (mode >= 2) {
        CloseWith(mrCancel);
        return;
    }
    // Read before enabling, so focus moves only when the inputs change from locked to open.
    const bool wasLocked = !Login->isEnabled();
    SetInputsEnabled(mode == 1);
    // The address arrives with the server's properties, which may come after
    // the dialog opened; the button follows it rather than the state at opening.
    RegistrationURL = FKrCore.GetServerProperty(QStringLiteral("registration_url"));
    regButton->setEnabled(mode == 1 && !RegistrationURL.isEmpty());
    if (mode == 1 && wasLocked)
        FocusFirstEmpty();
}

void TLoginForm::CloseWith(int Result)
{
    // Queued, so done runs from the event loop after the current handler has returned, whether
    // that handler is the show event or a state message.
    QMetaObject::invokeMethod(
        this, [this, Result] { done(Result); }, Qt::QueuedConnection);
}

void TLoginForm::OkButtonClick()
{
    const QString userName = Login->text();
    const QString password = Password->text();
    // An empty name returns mrIgnore and an empty password returns mrAbort, without contacting the
    // engine; the caller tells the two cases apart by the result.
    if (userName.isEmpty()) {
        done(mrIgnore);
        return;
    }
    if (password.isEmpty()) {
        done(mrAbort);
        return;
    }
    // Written to the caller's string before the login, so the caller can offer the name again if
    // it is refused.
    FLoginName = userName;
    FKrCore.Login(userName, password, AutoLoginBox->isChecked());
    done(mrOk);
}

void TLoginForm::regButtonClick()
{
    OpenWebPageOrShowAddress(RegistrationURL, this);
    done(mrCancel);
}

int RunLoginDialog(QWidget* Owner, TKrCore& KrCore, QString& LoginName)
{
    // A second dialog would take over the handle and leave the first deaf to
    // the connection.
    if (LoginDialogWindow != 0)
        return mrCancel;
    // QPointer turns null if the owner destroys the dialog during exec, and deleting null then
    // does nothing.
    QPointer<TLoginForm> form = new TLoginForm(Owner, KrCore, LoginName);
    LoginDialogWindow = form->WindowHandle();
    // A name just refused (a wrong password) is offered again rather than the
    // last one that logged in.
    if (LoginName.isEmpty()) {
        TKrValue lastLogin;
        KrCore.ReadSetting(QStringLiteral("Lastlogin"), true, lastLogin);
        form->Login->setText(lastLogin.AsText());
    } else {
        form->Login->setText(LoginName);
    }
    const int result = form->exec();
    // Cleared before the delete, so a later refresh posts nothing.
    LoginDialogWindow = 0;
    delete form;
    return result;
}

void RefreshLoginDialog()
{
    if (LoginDialogWindow != 0)
        PostMessage(LoginDialogWindow, WM_LOGIN_STATE, 0, 0);
}
