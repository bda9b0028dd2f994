/*
 * Runs the firewall and proxy dialog over the engine component's FPOptions. Four radio buttons
 * choose the connection mode by TProxyMode id, and the two group boxes for a manual proxy are
 * enabled only while the manual mode is chosen. Every non-spontaneous show, and Restore, reloads
 * in a fixed order: connection state, then proxy settings, then the credential controls, which
 * read the results of both. Edits by the user set Changed and enable Apply. OK and Apply write the
 * proxy settings when an address is given, and the connection type when Changed is set. Cancel,
 * Escape and the frame reload the controls first, and every close refreshes NetworkForm when it
 * exists.
 */
#include "FPSettings.h"

#include "NetworkSettings.h"
#include "ProxyFields.h"
#include "engine/KrClient.h"
#include "ui/MessageDlg.h"
#include "ui/Placed.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSignalBlocker>

namespace {

// The buddy lets the label's mnemonic move focus to its edit.
QLabel* Label(QWidget* Parent, const QRect& Geometry, QWidget* Buddy)
{
    auto label = Placed<QLabel>(Parent, Geometry);
    label->setBuddy(Buddy);
    return label;
}

} // namespace

TFPSettingsForm::TFPSettingsForm(QWidget* Owner, TKrCore& KrCore)
    : QDialog(Owner), DirectConnectionButton(new QRadioButton(this)),
      HTTPButton(new QRadioButton(this)), WindowINetOptionsButton(new QRadioButton(this)),
      ManualConfigButton(new QRadioButton(this)), ConnectionGroup(new QButtonGroup(this)),
      TeGroupBox2(new QGroupBox(this)), TypeBox(new QListWidget(TeGroupBox2)),
      TeGroupBox1(new QGroupBox(this)),
      AddressEdit(NewProxyTextEdit(TeGroupBox1, {8, 40, 171, 23})),
      PortEdit(new TPortEdit(TeGroupBox1)), AuBox(new QCheckBox(TeGroupBox1)),
      UserEdit(NewProxyTextEdit(TeGroupBox1, {8, 158, 171, 23})),
      PasswordEdit(NewProxyTextEdit(TeGroupBox1, {8, 204, 171, 23})),
      OkButton(new QPushButton(this)), RestoreButton(new QPushButton(this)),
      ApplyButton(new QPushButton(this)), CancelButton(new QPushButton(this)), FKrCore(KrCore)
{
    setFixedSize(Scaled(QSize(ClientWidth, ClientHeight)));
    // The radio buttons stand 22 design units apart from the top: 8, 30, 52, 74.
    int top = 8;
    for (QRadioButton* button :
         {DirectConnectionButton, HTTPButton, WindowINetOptionsButton, ManualConfigButton}) {
        button->setGeometry(Scaled(QRect(12, top, 307, 20)));
        top += 22;
    }
    // The ids are TProxyMode values, so checkedId and button(type) translate directly between
    // buttons and modes.
    ConnectionGroup->addButton(DirectConnectionButton, pmDirect);
    ConnectionGroup->addButton(HTTPButton, pmHttpTunnel);
    ConnectionGroup->addButton(WindowINetOptionsButton, pmSystemOptions);
    ConnectionGroup->addButton(ManualConfigButton, pmManual);

    TeGroupBox2->setGeometry(Scaled(QRect(8, 104, 120, 236)));
    TypeBox->setGeometry(Scaled(QRect(8, 22, 104, 64)));
    // Three empty rows, one for each proxy kind; Localize gives them their texts.
    TypeBox->addItems({QString(), QString(), QString()});
    TeGroupBox1->setGeometry(Scaled(QRect(136, 104, 187, 236)));
    TeLabel2 = Label(TeGroupBox1, {8, 22, 171, 16}, AddressEdit);
    TeLabel3 = Label(TeGroupBox1, {8, 68, 171, 16}, PortEdit);
    PortEdit->setGeometry(Scaled(QRect(8, 86, 60, 23)));
    AuBox->setGeometry(Scaled(QRect(8, 116, 171, 19)));
    AuBox->setChecked(true);
    TeLabel4 = Label(TeGroupBox1, {8, 140, 171, 16}, UserEdit);
    TeLabel5 = Label(TeGroupBox1, {8, 186, 171, 16}, PasswordEdit);
    PasswordEdit->setEchoMode(QLineEdit::Password);

    // The bottom buttons stand 80 design units apart in one row.
    int left = 8;
    for (QPushButton* button : {OkButton, RestoreButton, ApplyButton, CancelButton}) {
        button->setGeometry(Scaled(QRect(left, 346, 75, 25)));
        left += 80;
    }
    OkButton->setDefault(true);
    // Apply stays disabled until something is changed.
    ApplyButton->setEnabled(false);

    connect(ConnectionGroup, &QButtonGroup::idClicked, this, &TFPSettingsForm::ConnectionTypeClick);
    connect(TypeBox, &QListWidget::currentRowChanged, this, &TFPSettingsForm::TypeBoxChoose);
    connect(AuBox, &QCheckBox::toggled, this, &TFPSettingsForm::AuBoxClick);
    // textEdited fires only for the user's typing, so loading the edits with setText does not
    // count as a change.
    for (QLineEdit* edit : {AddressEdit, static_cast<QLineEdit*>(PortEdit), UserEdit, PasswordEdit})
        connect(edit, &QLineEdit::textEdited, this, [this] { SetChanged(true); });
    connect(OkButton, &QPushButton::clicked, this, &TFPSettingsForm::OkButtonClick);
    connect(RestoreButton, &QPushButton::clicked, this, &TFPSettingsForm::RestoreButtonClick);
    connect(ApplyButton, &QPushButton::clicked, this, &TFPSettingsForm::ApplyButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &TFPSettingsForm::CancelButtonClick);
    Localize();
}

void TFPSettingsForm::Localize()
{
    setWindowTitle(LoadLocalizedString(55230));
    DirectConnectionButton->setText(LoadLocalizedString(55231));
    HTTPButton->setText(LoadLocalizedString(55232));
    WindowINetOptionsButton->setText(LoadLocalizedString(55233));
    ManualConfigButton->setText(LoadLocalizedString(55234));
    TeGroupBox2->setTitle(LoadLocalizedString(55235));
    TeGroupBox1->setTitle(LoadLocalizedString(55236));
    // Row indices and TProxyKind values are used interchangeably here and in loading and saving:
    // each row's text number is the base plus its row.
    for (int row = pkHttp; row <= pkSocks5; ++row)
        TypeBox->item(row)->setText(LoadLocalizedString(55242 + row));
    TeLabel2->setText(LoadLocalizedString(55237));
    TeLabel3->setText(LoadLocalizedString(55238));
    AuBox->setText(LoadLocalizedString(55239));
    TeLabel4->setText(LoadLocalizedString(55240));
    TeLabel5->setText(LoadLocalizedString(55241));
    OkButton->setText(LoadLocalizedString(55213));
    RestoreButton->setText(LoadLocalizedString(55245));
    ApplyButton->setText(LoadLocalizedString(55246));
    CancelButton->setText(LoadLocalizedString(55214));
}

// Changed and the Apply button's enabled state are set together here; the other places that clear
// Changed leave Apply alone.
void TFPSettingsForm::SetChanged(bool Value)
{
    Changed = Value;
    ApplyButton->setEnabled(Value);
}

bool TFPSettingsForm::ManualChosen() const
{
    return ManualConfigButton->isChecked();
}

void TFPSettingsForm::SetProxyGroupsEnabled(bool Enabled)
{
    TeGroupBox1->setEnabled(Enabled);
    TeGroupBox2->setEnabled(Enabled);
}

void TFPSettingsForm::SetCredentialsEnabled(bool Enabled)
{
    for (QWidget* control :
         std::initializer_list<QWidget*>{TeLabel4, TeLabel5, UserEdit, PasswordEdit})
        control->setEnabled(Enabled);
}

// Also loads the credentials, so RunProxySettings can fill the dialog before it is first shown.
void TFPSettingsForm::LoadConnectionState()
{
    SetChanged(false);
    TFPSettings& options = FKrCore.FPOptions;
    UserEdit->setText(options.UserName);
    PasswordEdit->setText(options.Password);
    const int type = FKrCore.ReadConnectionType();
    {
        // Without the blocker, setting the row would run TypeBoxChoose, marking a change and
        // possibly filling in a default port.
        const QSignalBlocker blocker(TypeBox);
        // A stored kind outside the list's rows falls back to the first row, pkHttp.
        TypeBox->setCurrentRow(options.ProxyType >= pkHttp && options.ProxyType <= pkSocks5
                                   ? options.ProxyType
                                   : pkHttp);
    }
    // button returns null for a type that no radio button has as its id.
    if (QAbstractButton* button = ConnectionGroup->button(type)) {
        button->setChecked(true);
    } else if (QAbstractButton* checked = ConnectionGroup->checkedButton()) {
        // An answer the dialog has no button for leaves none chosen.
        ConnectionGroup->setExclusive(false);
        checked->setChecked(false);
        ConnectionGroup->setExclusive(true);
    }
    // Follows the engine's type, not the checked button, so an unknown type disables both groups.
    SetProxyGroupsEnabled(type == pmManual);
}

void TFPSettingsForm::LoadProxySettings()
{
    // The edits always show the engine's current settings, not values left over from earlier
    // edits.
    FKrCore.ReadProxySettings();
    TFPSettings& options = FKrCore.FPOptions;
    AddressEdit->setText(options.Address);
    PortEdit->setText(QString::number(options.Port));
    UserEdit->setText(options.UserName);
    PasswordEdit->setText(options.Password);
    // When the engine marks the credentials as storable, they are written back at once. AuBox is
    // checked first so SaveProxySettings keeps them, and then the flag is cleared.
    if (options.bCanSavePassword) {
        AuBox->setChecked(true);
        ApplyButtonClick();
        options.bCanSavePassword = false;
    }
    // Focus is not moved while the dialog is hidden or the list is disabled.
    if (TypeBox->isEnabled() && isVisible())
        TypeBox->setFocus();
}

void TFPSettingsForm::SaveProxySettings()
{
    TFPSettings& options = FKrCore.FPOptions;
    // The current row is stored as the proxy kind.
    options.ProxyType = TypeBox->currentRow();
    options.Address = AddressEdit->text();
    // A port outside 1-65535 is never cut down to another port.
    if (const int port = PortEdit->Port())
        options.Port = port;
    // The edits are emptied as well, so the dialog shows the credentials as they were saved.
    if (!AuBox->isEnabled() || !AuBox->isChecked()) {
        UserEdit->clear();
        PasswordEdit->clear();
    }
    options.UserName = UserEdit->text();
    options.Password = PasswordEdit->text();
    FKrCore.WriteProxySettings();
}

void TFPSettingsForm::SaveConnectionType()
{
    // Changed is set by any edit, not only by the mode buttons, so the type is written again after
    // any change.
    if (!Changed)
        return;
    Changed = false;
    const int type = ConnectionGroup->checkedId();
    // LoadConnectionState can leave no button checked; nothing is written then.
    if (type == -1) // none chosen
        return;
    FKrCore.FPOptions.ConnectionType = type;
    FKrCore.WriteConnectionType();
}

void TFPSettingsForm::UpdateCredentialControls()
{
    // SOCKS4 and the non-manual modes use no credentials: both edits and the check box are
    // disabled.
    if (TypeBox->currentRow() == pkSocks4 || !ManualChosen()) {
        SetCredentialsEnabled(false);
        AuBox->setEnabled(false);
        return;
    }
    // The check box reflects whether any credential is present, so an empty pair starts unchecked
    // and disabled.
    const bool given = !UserEdit->text().isEmpty() || !PasswordEdit->text().isEmpty();
    AuBox->setEnabled(true);
    AuBox->setChecked(given);
    SetCredentialsEnabled(given);
}

void TFPSettingsForm::showEvent(QShowEvent* Event)
{
    QDialog::showEvent(Event);
    // A spontaneous show, such as a restore after minimising, keeps the user's unsaved edits.
    if (Event->spontaneous())
        return;
    LoadConnectionState();
    LoadProxySettings();
    UpdateCredentialControls();
    // Toggling AuBox while loading runs AuBoxClick, which enables Apply, so Apply is disabled
    // again here at the end.
    ApplyButton->setEnabled(false);
}

void TFPSettingsForm::ConnectionTypeClick(int Type)
{
    SetChanged(true);
    // Any mode other than manual disables both groups and leaves the credential controls as they
    // were.
    SetProxyGroupsEnabled(Type == pmManual);
    if (Type != pmManual)
        return;
    if (isVisible())
        TypeBox->setFocus();
    UpdateCredentialControls();
}

void TFPSettingsForm::TypeBoxChoose()
{
    SetChanged(true);
    // A port the user typed is kept; only an empty port or "0" is replaced with the new kind's
    // default.
    if (PortEdit->text().isEmpty() || PortEdit->text() == QLatin1String("0"))
        PortEdit->setText(QString::number(DefaultProxyPort(TypeBox->currentRow())));
    UpdateCredentialControls();
}

void TFPSettingsForm::AuBoxClick()
{
    SetChanged(true);
    SetCredentialsEnabled(AuBox->isChecked());
}

void TFPSettingsForm::OkButtonClick()
{
    // With an address, both parts are saved. With no address and the manual mode, a warning
    // appears and the dialog stays open. With no address and any other mode, only the connection
    // type is saved.
    if (!AddressEdit->text().isEmpty()) {
        SaveProxySettings();
        SaveConnectionType();
        SetChanged(false);
        accept();
    } else if (ManualChosen()) {
        TKrMessageDlg(this).MessageDlg(LoadLocalizedString(55248), mtWarning, mbOK);
    } else {
        SaveConnectionType();
        accept();
    }
}

void TFPSettingsForm::ApplyButtonClick()
{
    // A manual configuration without a host is refused whole, as on OK.
    if (AddressEdit->text().isEmpty() && ManualChosen()) {
        TKrMessageDlg(this).MessageDlg(LoadLocalizedString(55248), mtWarning, mbOK);
        return;
    }
    // Apply is disabled before saving, so it stays disabled even when SaveConnectionType finds
    // nothing to write.
    ApplyButton->setEnabled(false);
    if (!AddressEdit->text().isEmpty())
        SaveProxySettings();
    SaveConnectionType();
    Changed = false;
}

void TFPSettingsForm::RestoreButtonClick()
{
    // Uses the same order as showEvent; anything not applied is discarded.
    LoadConnectionState();
    LoadProxySettings();
    UpdateCredentialControls();
}

void TFPSettingsForm::CancelButtonClick()
{
    // The controls are reverted before closing, so a dialog that is shown again starts from the
    // engine's settings.
    RestoreButtonClick();
    QDialog::reject();
}

void TFPSettingsForm::reject()
{
    // CancelButtonClick calls QDialog::reject by name, so this override does not call itself
    // again.
    CancelButtonClick();
}

void TFPSettingsForm::done(int Result)
{
    // Runs after every close, whether by accept, reject or Cancel, so the network settings window
    // always catches up.
    QDialog::done(Result);
    if (NetworkForm)
        NetworkForm->RefreshConnectionState(this);
}

void RunProxySettings(QWidget* Owner, TKrCore& KrCore)
{
    TFPSettingsForm form(Owner, KrCore);
    // Loaded once here so the state is ready before exec; showEvent then reloads it together with
    // the proxy settings.
    form.LoadConnectionState();
    form.exec();
}
