// The preferences and about commands, and Take Picture.
#include "MainScreen.h"

#include "About.h"
#include "platform/Paths.h"
#include "platform/Sound.h"
#include "setup/Preferences.h"
#include "ui/SaveDialog.h"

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
