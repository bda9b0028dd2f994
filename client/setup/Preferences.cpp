/*
 * Edits three user options in a modal dialog. When the program shows the dialog, FormShow loads
 * the boxes from the engine and its settings and disables Apply. A click on a box marks Changed
 * and enables Apply. Apply and OK both write through ApplyOptions; OK also sets both bandwidths
 * and closes, while Cancel closes without writing and leaves anything applied earlier in place.
 * RunPreferences keeps the caller's flag set for as long as the dialog exists.
 */
#include "Preferences.h"

#include "engine/KrClient.h"
#include "ui/Placed.h"

#include <QCheckBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QShowEvent>

namespace {

// FormShow reads and ApplyOptions writes each value under the same name, so a box shows what was
// last applied.
const QString CloseToTraySetting = QStringLiteral("CloseToTray");
const QString AutoResponseSetting = QStringLiteral("AutoResponce");

// A missing setting reads as 0, so the box shows unchecked.
bool ReadFlag(TKrCore& KrCore, const QString& Name)
{
    TKrValue value;
    KrCore.ReadSetting(Name, false, value);
    return value.AsBoolean();
}

} // namespace

TPreferencesForm::TPreferencesForm(QWidget* Owner, TKrCore& KrCore)
    : QDialog(Owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint),
      Panel1(new QWidget(this)), AutoRespondCheck(new QCheckBox(Panel1)),
      RunAtStartUpBox(new QCheckBox(Panel1)), CloseToTrayBox(new QCheckBox(Panel1)),
      OkButton(new QPushButton(this)), ApplyButton(new QPushButton(this)),
      CancelButton(new QPushButton(this)), FKrCore(KrCore)
{
    setFixedSize(Scaled(QSize(ClientWidth, ClientHeight)));
    Panel1->setGeometry(Scaled(QRect(0, 0, ClientWidth, 145)));
    AutoRespondCheck->setGeometry(Scaled(QRect(24, 24, 344, 19)));
    RunAtStartUpBox->setGeometry(Scaled(QRect(24, 62, 344, 19)));
    CloseToTrayBox->setGeometry(Scaled(QRect(24, 100, 344, 19)));
    OkButton->setGeometry(Scaled(QRect(148, 154, 75, 25)));
    ApplyButton->setGeometry(Scaled(QRect(230, 154, 75, 25)));
    CancelButton->setGeometry(Scaled(QRect(312, 154, 75, 25)));
    // Enter in the dialog presses OK, which applies and closes.
    OkButton->setDefault(true);

    // Only the user's clicks count as changes, not the boxes being filled in.
    for (QCheckBox* box : {AutoRespondCheck, RunAtStartUpBox, CloseToTrayBox})
        connect(box, &QCheckBox::clicked, this, &TPreferencesForm::CheckBoxClick);
    connect(OkButton, &QPushButton::clicked, this, &TPreferencesForm::OkButtonClick);
    connect(ApplyButton, &QPushButton::clicked, this, &TPreferencesForm::ApplyButtonClick);
    // Cancel goes straight to reject, so clicks not yet applied are dropped.
    connect(CancelButton, &QPushButton::clicked, this, &TPreferencesForm::reject);
    Localize();
}

void TPreferencesForm::Localize()
{
    setWindowTitle(LoadLocalizedString(55024));
    AutoRespondCheck->setText(LoadLocalizedString(55018));
    RunAtStartUpBox->setText(LoadLocalizedString(55022));
    CloseToTrayBox->setText(LoadLocalizedString(55023));
    OkButton->setText(LoadLocalizedString(55213));
    ApplyButton->setText(LoadLocalizedString(55025));
    CancelButton->setText(LoadLocalizedString(55214));
}

void TPreferencesForm::showEvent(QShowEvent* Event)
{
    QDialog::showEvent(Event);
    // Spontaneous shows come from the window system, such as a restore. Only the program's own
    // show reloads the boxes, so a restore keeps clicks not yet applied.
    if (!Event->spontaneous())
        FormShow();
}

void TPreferencesForm::FormShow()
{
    RunAtStartUpBox->setChecked(FKrCore.RunAtStartup());
    CloseToTrayBox->setChecked(ReadFlag(FKrCore, CloseToTraySetting));
    AutoRespondCheck->setChecked(ReadFlag(FKrCore, AutoResponseSetting));
    ApplyButton->setEnabled(false);
    Changed = false;
}

void TPreferencesForm::CheckBoxClick()
{
    Changed = true;
    ApplyButton->setEnabled(true);
}

void TPreferencesForm::ApplyOptions()
{
    // Written on every apply, whatever the user chose.
    FKrCore.SetQualityScale(true);
    FKrCore.SetAutoLogin(amEnabled);
    FKrCore.DisableScreenSaver = true;

    FKrCore.SetRunAtStartup(RunAtStartUpBox->isChecked());
    FKrCore.WriteSetting(CloseToTraySetting, TKrValue::Boolean(CloseToTrayBox->isChecked()));
    FKrCore.WriteSetting(AutoResponseSetting, TKrValue::Boolean(AutoRespondCheck->isChecked()));
    Changed = false;
    // The main window's confirmation questions are asked again from now on.
    FKrCore.WriteSetting(QStringLiteral("AskConfirmation"), TKrValue::Boolean(false));
}

void TPreferencesForm::ApplyButtonClick()
{
    ApplyOptions();
    // The next box click enables it again; OK needs no such step because the dialog closes.
    ApplyButton->setEnabled(false);
}

void TPreferencesForm::OkButtonClick()
{
    ApplyOptions();
    // Only OK writes the bandwidths, so Apply followed by Cancel leaves them as they were.
    FKrCore.SetOutBandwidth(60);
    FKrCore.SetInBandwidth(60);
    accept();
}

void RunPreferences(QWidget* Owner, TKrCore& KrCore, bool& PreferencesOpen)
{
    PreferencesOpen = true;
    const auto closed = qScopeGuard([&PreferencesOpen] { PreferencesOpen = false; });
    // The form is declared after the guard, so it is destroyed first and the flag is cleared only
    // once the dialog is gone, also when exec throws.
    TPreferencesForm form(Owner, KrCore);
    form.exec();
}
