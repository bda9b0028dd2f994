// The Help and Setup commands, Take Picture and the user profile window.
#include "MainScreen.h"

#include "About.h"
#include "contacts/History.h"
#include "contacts/HotList.h"
#include "contacts/untUserAdvInfo.h"
#include "platform/Paths.h"
#include "platform/Shell.h"
#include "platform/Sound.h"
#include "setup/Hardware.h"
#include "setup/NetworkSettings.h"
#include "setup/NetworkWizard.h"
#include "setup/Preferences.h"
#include "ui/SaveDialog.h"
#include "video/SelfViewUnit.h"
#include "video/VideoPanel.h"

#include <QFile>
#include <QImageWriter>
#include <QLabel>
#include <QSaveFile>
#include <QSlider>

std::function<QDateTime()> TMainForm::CurrentTime = [] { return QDateTime::currentDateTime(); };

namespace {

constexpr int PictureWidth = 320;
constexpr int PictureHeight = 240;
constexpr int PictureQuality = 70;

// The peer's display name comes from the other side: it must not lead the
// suggested name into another folder.
QString FileNamePart(const QString& Name)
{
    QString part = Name;
    for (QChar& c : part)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    return part;
}

} // namespace

void TMainForm::PreferencesItemClick()
{
    RunPreferences(this, *KrCore, FPreferencesOpen);
    ServerChanged();
    SaturationBar->setValue(KrCore->Saturation());
}

void TMainForm::AboutButtonClick()
{
    TAboutForm about(this, *KrCore);
    about.exec();
}

void TMainForm::ActionPhotoExecute()
{
    // The shutter sound is only a nicety: without it the picture is still taken.
    QFile shutter(TPaths::ProgramDir() + QStringLiteral("/CAMERA.WAV"));
    if (shutter.open(QIODevice::ReadOnly))
        TSoundService::PlayWave(shutter.readAll(), false, true);

    const QDateTime taken = CurrentTime();
    const bool conference = KrCore->StatusMode() == 4;
    QLabel snapshot;
    snapshot.resize(PictureWidth, PictureHeight);
    KrCore->TakeSnapshot(&snapshot, !conference);
    // Without a picture from the engine there is nothing worth saving.
    if (snapshot.pixmap().isNull())
        return;
    const QString name =
        conference ? FileNamePart(KrCore->GetPeerDisplayName()) : QStringLiteral("Myself");

    TKrSaveDialog dialog(this);
    dialog.DefaultExt = QStringLiteral("jpg");
    dialog.Filter = LoadLocalizedString(55350);
    const QDate day = taken.date();
    const QTime time = taken.time();
    dialog.FileName = FormatText(QStringLiteral("%s_%d.%d.%d_%d.%d.jpg"),
                                 {name, QString::number(day.year()), QString::number(day.month()),
                                  QString::number(day.day()), QString::number(time.hour()),
                                  QString::number(time.minute())});
    if (!dialog.Execute())
        return;

    // Written aside and moved into place, so a failed save leaves an older file whole.
    QSaveFile file(dialog.FileName);
    QImageWriter writer(&file, "jpeg");
    writer.setQuality(PictureQuality);
    const bool saved = file.open(QIODevice::WriteOnly) &&
                       writer.write(snapshot.pixmap().toImage()) && file.commit();
    if (!saved)
        IncCallMessage.MessageDlg(FormatText(LoadLocalizedString(55351), {dialog.FileName}),
                                  mtError, mbOK);
}

void TMainForm::OnlineItemClick()
{
    QString help = KrCore->GetServerProperty(QStringLiteral("help_url"));
    if (help.isEmpty())
        help = ReadResourceText(QStringLiteral("DEFHELP"));
    OpenWebPageOrShowAddress(help, this);
}

void TMainForm::SysInfoItemClick()
{
    TShell::Open(TPaths::ProgramDir() + QStringLiteral("/hardwaretest.bat"), true);
}

void TMainForm::ActionHardwareExecute(bool AsWizard)
{
    FHardwareOpen = true;
    UpdateControls();
    // The wizard's tests need the capture devices to themselves.
    MainVideoPanel->StopRender();
    if (FSelfView)
        FSelfView->SelfVideoPanel->StopRender();
    KrCore->StopSender(MainVideoPanel);
    KrCore->SetPlayVolume(VolumeBar->value());
    KrCore->RefreshDevices();

    RunHardwareWizard(AsWizard);

    KrCore->StartSender(MainVideoPanel, FVideoWidth, FVideoHeight, FAudioRate);
    // Re-reading the bars must not toggle the sound on through the volume bar.
    ActionPlayAudio->setEnabled(false);
    VolumeBar->setValue(KrCore->PlayVolume());
    RecBar->setValue(KrCore->RecVolume());
    KrCore->SetPlayVolume(ActionPlayAudio->isChecked() ? VolumeBar->value() : 0);
    if (CameraSelected() && !KrCore->Closing())
        MainVideoPanel->StartRender();
    FHardwareOpen = false;
    UpdateControls();
}

void TMainForm::ActionNetworkExecute()
{
    FNetworkOpen = true;
    UpdateControls();
    if (NetworkForm)
        NetworkForm->exec();
    ServerChanged();
    FNetworkOpen = false;
    UpdateControls();
}

void TMainForm::RunNetworkWizard()
{
    KrCore->SetBandwidthWizard(true);
    TNetWizForm wizard(this, *KrCore, false);
    wizard.exec();
    KrCore->SetBandwidthWizard(false);
}

// ---- The user profile window ------------------------------------------------------------

void TMainForm::ActionShowSelfProfileExecute()
{
    ShowUserProfile(this, KrCore->MyName(), true);
}

void TMainForm::ActionShowUserProfileExecute()
{
    if (HotListForm && HotListForm->isVisible())
        HotListForm->OpenSelectedProfile();
    else if (HistoryForm && HistoryForm->isVisible())
        HistoryForm->OpenSelectedProfile();
}

// Double clicks go through the action, which is enabled only while logged in.
void TMainForm::MainVideoPanelDblClick()
{
    ActionShowSelfProfile->trigger();
}

void TMainForm::StatusBarDblClick()
{
    ActionShowSelfProfile->trigger();
}

TfrmUserAdvInfo* TMainForm::ProfileForm() const
{
    return FProfileForm;
}

void TMainForm::ShowUserProfile(QObject*, const QString& Address, bool Create)
{
    // A closed window is already on its way out and counts as none.
    if (FProfileForm && FProfileForm->isVisible()) {
        FProfileForm->ShowUser(Address);
        // Raised without taking the activation: the address book clears its
        // selection when it loses it.
        FProfileForm->raise();
        return;
    }
    if (!Create)
        return;
    auto form = new TfrmUserAdvInfo(KrCore, this);
    form->ShowUser(Address);
    form->show();
    FProfileForm = form;
    UpdateControls();
}

void TMainForm::RefreshUserProfile(const QString& Address)
{
    if (FProfileForm)
        FProfileForm->ShowUser(Address);
}

bool TMainForm::FollowInUserProfile(QObject* Sender, const QString& UID)
{
    if (!FProfileForm || !FProfileForm->isVisible() || FProfileForm->UserCallID() == UID)
        return false;
    ShowUserProfile(Sender, UID, false);
    return true;
}

void TMainForm::UserProfileClosed()
{
    FProfileForm = nullptr;
}
