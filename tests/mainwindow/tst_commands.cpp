// The main window's preferences and about commands, the no-credits notice
// and Take Picture, on the fake engine.
#include "FakeDevices.h"
#include "MainFormFixture.h"
#include "ModalSupport.h"
#include "OrvantaFake.h"
#include "TestSupport.h"
#include "mainwindow/About.h"
#include "mainwindow/MainScreen.h"
#include "mainwindow/credits.h"
#include "platform/Paths.h"
#include "platform/Resources.h"
#include "platform/Shell.h"
#include "platform/Sound.h"
#include "setup/Preferences.h"
#include "ui/MessageDlg.h"
#include "ui/SaveDialog.h"

#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

using MainFormFixture::Online;

// Engine path the peer's picture is fetched from. pictureFileName expects Take Picture to ask this
// path exactly once in a conference and OwnImagePath once otherwise, so the call count tells which
// source was used.
const QByteArray PeerPicturePath =
    QByteArrayLiteral("Receivers\\bob@demo.pellory>\\Render\\GetImage");
// Every pixel SolidPicture writes has this colour. pictureSave reads it back from the saved JPEG
// through Near, because compression moves each channel a little.
const QRgb PictureColour = qRgb(0xC0, 0x80, 0x20);

// Answers a picture request as the engine does, in one colour: blue, green,
// red and a spare byte a pixel.
TFakeProcessHandler SolidPicture()
{
    // The request value must be a two-element array whose first element is an integer carrying the
    // pixel buffer's address. Anything else, null included, gets -1 and nothing is written.
    return [](KrVariant* Value) -> int32_t {
        if (!Value || Value->Type != KrVtArray || Value->Count != 2 ||
            Value->Value.Array[0].Type != KrVtInteger)
            return -1;
        // The integer is turned back into a pointer. The buffer must hold 320 × 240 pixels of 4
        // bytes, 307200 bytes, since the loop writes that far unchecked.
        auto* pixel = reinterpret_cast<uchar*>(intptr_t(Value->Value.Array[0].Value.Integer));
        // Each step moves four bytes. Bytes 0 to 2 get blue, green and red, and the spare fourth
        // byte of each pixel is left as it was.
        for (int i = 0; i < 320 * 240; ++i, pixel += 4) {
            pixel[0] = uchar(qBlue(PictureColour));
            pixel[1] = uchar(qGreen(PictureColour));
            pixel[2] = uchar(qRed(PictureColour));
        }
        // 0 tells the engine side that the picture was filled.
        return 0;
    };
}

// Channel by channel, a difference below 12 either way passes, so a JPEG round trip that moves red
// by 11 still matches and one that moves it by 12 fails. Alpha is not compared.
bool Near(QRgb Actual, QRgb Expected)
{
    return qAbs(qRed(Actual) - qRed(Expected)) < 12 &&
           qAbs(qGreen(Actual) - qGreen(Expected)) < 12 &&
           qAbs(qBlue(Actual) - qBlue(Expected)) < 12;
}

} // namespace

// Each slot with a *_data twin runs once per row of that twin, fetching the row's columns with
// QFETCH. init and cleanup run around every row, so each row gets a fresh form and engine fake.
class TestCommands : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void preferencesRefuseCallsMeanwhile();
    void creditsNotice_data();
    void creditsNotice();
    void accountNameEscaping_data();
    void accountNameEscaping();
    void aboutBox_data();
    void aboutBox();
    void pictureFileName_data();
    void pictureFileName();
    void pictureSave_data();
    void pictureSave();

private:
    void LogIn(const QByteArray& Name = "alice@demo.pellory");
    void EnterConference();

    std::unique_ptr<TTestPlatformRoot> FRoot;
    std::unique_ptr<TMainForm> FForm;
    // Targets handed to the shell since init, in order. Compared with what a command should have
    // opened; it stays empty when nothing may open.
    QStringList FOpened;
    QStringList FAskedNames; // file names the save dialog suggested
    QString FAskedTypes;     // its default extension and file types
    QString FSaveAnswer;     // the file the user picks; empty: Cancel
};

// The platform root and engine fake come first and the form last, because the form talks to the
// engine while it is built. The shell recorder and the save-dialog script are installed before the
// form, so no command reaches a real browser or file dialog.
void TestCommands::init()
{
    FRoot = std::make_unique<TTestPlatformRoot>();
    TOrvantaFake::Reset();
    MainFormFixture::PrepareEngine();
    FOpened.clear();
    // Records each target instead of opening it; the second argument is not used.
    TShell::InstallRecorder([this](const QString& Target, bool) { FOpened << Target; });
    FAskedNames.clear();
    FSaveAnswer.clear();
    // The scripted save dialog records the suggested file name and the type description, then
    // returns FSaveAnswer as the user's choice.
    TKrSaveDialog::InstallScript([this](const TKrSaveDialog& Dialog) {
        FAskedNames << Dialog.FileName;
        // Joined as "extension: filter", so that one comparison in pictureFileName checks both.
        FAskedTypes = Dialog.DefaultExt + QStringLiteral(": ") + Dialog.Filter;
        return FSaveAnswer;
    });
    // A fixed clock makes the picture's file name known in advance; cleanup puts the real clock
    // back.
    TMainForm::CurrentTime = [] { return QDateTime(QDate(2006, 3, 5), QTime(9, 7, 41)); };
    FForm = std::make_unique<TMainForm>();
    // Shown as far as Qt is concerned, but never put on the screen.
    FForm->setAttribute(Qt::WA_DontShowOnScreen);
}

// Undoes init in reverse. The form goes first, while the clock, scripts and engine fake it may
// still reach are in place, and the platform root goes last.
void TestCommands::cleanup()
{
    FForm.reset();
    TMainForm::CurrentTime = [] { return QDateTime::currentDateTime(); };
    TKrSaveDialog::RemoveScript();
    TShell::RemoveRecorder();
    TKrMessageDlg::RemoveScript();
    TOrvantaFake::Reset();
    FRoot.reset();
}

void TestCommands::LogIn(const QByteArray& Name)
{
    MainFormFixture::LogIn(*FForm, Name);
}

// Brings the logged-in form into a conference. The peer's name is set before the call so that the
// form can read it. The link-up and established messages then move the mode from calling (3) to
// conference (4).
void TestCommands::EnterConference()
{
    TOrvantaFake::SetTexts("KrGetOtherName", {"bob@demo.pellory", "Bob", ""});
    FForm->CallingID->setEditText(QStringLiteral("bob@demo.pellory"));
    FForm->ActionConnect->trigger();
    MainFormFixture::Post(*FForm, KR_WM_STATUS, Online | KR_STATUS_LINK_UP);
    MainFormFixture::Post(*FForm, KR_WM_CALL, KR_CALL_ESTABLISHED);
    QCOMPARE(FForm->StatusMode(), 4);
}

// While the preferences dialog is modal, an incoming call arrives. The form must reject it through
// the engine exactly once and open no incoming-call dialog. A saturation change made meanwhile
// must reach the bar once the dialog is gone.
void TestCommands::preferencesRefuseCallsMeanwhile()
{
    LogIn();
    bool shown = false;
    WhenModal([&](QWidget* Dialog) {
        // qobject_cast gives null for any other dialog, so shown becomes true only if the
        // preferences form itself came up.
        shown = qobject_cast<TPreferencesForm*>(Dialog);
        MainFormFixture::Post(*FForm, KR_WM_STATUS, Online | KR_STATUS_INCOMING_CALL);
        FForm->KrCore->SetSaturation(150);
        Dialog->close();
    });
    FForm->PreferencesItem->trigger();
    QVERIFY(shown);
    QCOMPARE(TOrvantaFake::Calls("KrRejectProtocolConnect").size(), 1);
    QVERIFY(!FForm->IncomingDialogOpen());
    // The saturation bar follows the engine again afterwards.
    QCOMPARE(FForm->SaturationBar->value(), 150);
}

// In the first row the account page gets the login name appended, escaped: the blank becomes %20
// and the hash %23, while '@' and the domain stay. The second row has no account page, so the
// add-credits button is disabled and nothing opens.
void TestCommands::creditsNotice_data()
{
    QTest::addColumn<QByteArray>("accountUrl");
    QTest::addColumn<QStringList>("opened");
    QTest::newRow("with an account page")
        << QByteArray("https://www.pellory.example/account?user=")
        << QStringList{"https://www.pellory.example/account?user=alice%20smith%231@demo.pellory"};
    QTest::newRow("without") << QByteArray() << QStringList();
}

void TestCommands::creditsNotice()
{
    QFETCH(QByteArray, accountUrl);
    QFETCH(QStringList, opened);
    TOrvantaFake::SetProperty("account_url", accountUrl);
    // A login name with a blank and a hash, so that escaping shows in the opened address.
    LogIn("alice smith#1@demo.pellory");
    FForm->CallingID->setEditText(QStringLiteral("bob@demo.pellory"));
    FForm->ActionConnect->trigger();
    // Messages from logging in and calling are dropped, so the check below sees only what the
    // credits event brings.
    TKrMessageDlg::ClearShownMessages();
    QString text;
    bool addEnabled = true;
    // Answers every modal dialog. For the credits notice it records the label and the button
    // state, then clicks the button. Any dialog still visible after that is closed, so an
    // unexpected dialog cannot hold the run.
    WhenModal([&](QWidget* Dialog) {
        auto notice = qobject_cast<TCreditsForm*>(Dialog);
        if (notice) {
            text = notice->Label1->text();
            addEnabled = notice->TeButton2->isEnabled();
            // A disabled button does nothing; the notice is closed all the same.
            notice->TeButton2->click();
        }
        if (Dialog->isVisible())
            Dialog->close();
    });
    MainFormFixture::Post(*FForm, KR_WM_STATUS, Online | 132); // no credits left
    QCOMPARE(text, QStringLiteral("You have no credits left !"));
    // The add-credits button is enabled exactly when an account page is configured.
    QCOMPARE(addEnabled, !accountUrl.isEmpty());
    QCOMPARE(FOpened, opened);
    // The notice stands in for a message box, so none may appear.
    QVERIFY(TKrMessageDlg::ShownMessages().isEmpty());
    // After the notice the call is dropped back to online (mode 2), with no busy signal left
    // behind.
    QCOMPARE(FForm->StatusMode(), 2);
    QVERIFY(!FForm->BusySignal());
}

// The rows trace EscapeURLText. Letters, '.', '-', '_', '@', '/', '?', '=' and '&' pass unchanged.
// Blank, '#', '*', '%', '<' and '>' become %XX in upper-case hex, e.g. '#' gives %23. A character
// beyond ASCII is written as its UTF-8 bytes, each as %XX, so é gives %C3%A9 and € gives
// %E2%82%AC.
void TestCommands::accountNameEscaping_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("escaped");
    QTest::newRow("plain address") << "a.b-c_d@demo.pellory/?=&"
                                   << "a.b-c_d@demo.pellory/?=&";
    QTest::newRow("blank") << "ann lee"
                           << "ann%20lee";
    QTest::newRow("hash") << "ann#2"
                          << "ann%232";
    QTest::newRow("star, percent, angles") << "*%<>"
                                           << "%2A%25%3C%3E";
    QTest::newRow("bytes of 128 and more")
        << QString::fromUtf8("Jos\u00e9\u20ac") << "Jos%C3%A9%E2%82%AC";
}

void TestCommands::accountNameEscaping()
{
    QFETCH(QString, name);
    QFETCH(QString, escaped);
    QCOMPARE(EscapeURLText(name), escaped);
}

// With a site address the About box shows a clickable, centred label; without one the label is
// hidden.
void TestCommands::aboutBox_data()
{
    QTest::addColumn<QByteArray>("siteUrl");
    QTest::newRow("with a site") << QByteArray("https://www.pellory.example/");
    QTest::newRow("without") << QByteArray();
}

void TestCommands::aboutBox()
{
    QFETCH(QByteArray, siteUrl);
    TOrvantaFake::SetProperty("site_url", siteUrl);
    bool shown = false;
    // The checks run inside the modal callback, while the About box is up and its labels are
    // filled.
    WhenModal([&](QWidget* Dialog) {
        auto about = qobject_cast<TAboutForm*>(Dialog);
        if (about) {
            shown = true;
            QCOMPARE(about->windowTitle(), QStringLiteral("About"));
            // The four-part file version, not the product version of the resources.
            QCOMPARE(about->Label1->text(), ProgramFileVersion().ToString());
            // The version in the resources must differ from the file version, so the check above
            // proves which one the label shows.
            QVERIFY(about->Label1->text() != QString::fromUtf8(TResources::Read("VERSTRING")));
            QCOMPARE(about->VersionLabel->text(), FForm->KrCore->FullName);
            QCOMPARE(about->URLLabel->isVisibleTo(about), !siteUrl.isEmpty());
            QCOMPARE(about->URLLabel->text(), QString::fromLatin1(siteUrl));
            // The URL label is centred in its group box: x = (box width − label width) / 2,
            // rounded. For example, a 200-pixel box and a 151-pixel label give 24.5, rounded to
            // 25.
            QCOMPARE(about->URLLabel->x(),
                     qRound((about->GroupBox1->width() - about->URLLabel->width()) / 2.0));
            // The click is made only when a site exists. The FOpened check after the dialog then
            // proves that the click opened exactly that address and nothing else.
            if (!siteUrl.isEmpty())
                QTest::mouseClick(about->URLLabel, Qt::LeftButton);
        }
        Dialog->close();
    });
    FForm->AboutItem->trigger();
    QVERIFY(shown);
    QCOMPARE(FOpened,
             siteUrl.isEmpty() ? QStringList() : QStringList{QString::fromLatin1(siteUrl)});
}

// File names are "<name>_<year>.<month>.<day>_<hour>.<minute>.jpg" from the fixed clock, without
// leading zeros or seconds. The own picture is named "Myself". In a conference the peer's display
// name is used, with each '/' and '\' turned into '_', so "../x/y\z" becomes ".._x_y_z" and the
// name keeps no folder separator.
void TestCommands::pictureFileName_data()
{
    QTest::addColumn<bool>("conference");
    QTest::addColumn<QByteArray>("peerName");
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("own picture") << false << QByteArray() << OwnImagePath
                                 << "Myself_2006.3.5_9.7.jpg";
    QTest::newRow("in a conference")
        << true << QByteArray("Bob Stone") << PeerPicturePath << "Bob Stone_2006.3.5_9.7.jpg";
    QTest::newRow("peer's name with folders")
        << true << QByteArray("../x/y\\z") << PeerPicturePath << ".._x_y_z_2006.3.5_9.7.jpg";
}

void TestCommands::pictureFileName()
{
    QFETCH(bool, conference);
    QFETCH(QByteArray, peerName);
    QFETCH(QByteArray, source);
    QFETCH(QString, fileName);
    // Both picture sources answer with a solid picture, so only the call count at the end tells
    // which one was fetched.
    TOrvantaFake::SetProcessHandler(KR_OP_GET, OwnImagePath, SolidPicture());
    TOrvantaFake::SetProcessHandler(KR_OP_GET, PeerPicturePath, SolidPicture());
    LogIn();
    if (conference) {
        EnterConference();
        // Set after EnterConference, which used a different name, so the file name proves that the
        // peer's name is read when the picture is taken.
        TOrvantaFake::SetTexts("KrGetOtherName", {"bob@demo.pellory", peerName, ""});
    }
    FForm->ActionPhoto->trigger();
    QCOMPARE(FAskedNames, QStringList{fileName});
    // The default extension, then the filter entries separated by ";;".
    QCOMPARE(FAskedTypes, QStringLiteral("jpg: JPEG Image File (*.jpg);;JPEG Image File (*.jpeg);;"
                                         "All files (*.*)"));
    QCOMPARE(TOrvantaFake::ProcessCalls(source, KR_OP_GET).size(), 1);
}

// asked: the save dialog was shown; saved: the file exists afterwards. "folder missing" names a
// file in a subfolder that is never created, so writing fails. Without a picture from the engine
// no save dialog is shown at all.
void TestCommands::pictureSave_data()
{
    QTest::addColumn<bool>("pictured"); // the engine gives a picture
    QTest::addColumn<QString>("file");  // the user's choice, in the test folder
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("saved");
    QTest::newRow("confirmed") << true << "mine.jpg" << true << true << true;
    QTest::newRow("cancelled") << true << "mine.jpg" << false << true << false;
    QTest::newRow("folder missing") << true << "gone/mine.jpg" << true << true << false;
    QTest::newRow("no picture from the engine") << false << "mine.jpg" << true << false << false;
}

void TestCommands::pictureSave()
{
    QFETCH(bool, pictured);
    QFETCH(QString, file);
    QFETCH(bool, confirmed);
    QFETCH(bool, asked);
    QFETCH(bool, saved);
    QTemporaryDir folder;
    const QString target = folder.filePath(file);
    // An empty answer makes the scripted dialog act as Cancel.
    FSaveAnswer = confirmed ? target : QString();
    // Only rows with a picture get the handler on the own image path; the last row has none, and
    // the engine gives no picture.
    if (pictured)
        TOrvantaFake::SetProcessHandler(KR_OP_GET, OwnImagePath, SolidPicture());
    TKrMessageDlg::ClearShownMessages();
    // Counted from here, so sounds played while the form was built do not count.
    const int sounds = TSoundService::PlayCount();

    FForm->ActionPhoto->trigger();

    // The shutter sounds whatever comes of the picture.
    QFile shutter(TPaths::ProgramDir() + QStringLiteral("/CAMERA.WAV"));
    // The expected shutter sound is the program folder's CAMERA.WAV; the last data played must
    // equal its bytes exactly.
    QVERIFY(shutter.open(QIODevice::ReadOnly));
    QCOMPARE(TSoundService::PlayCount(), sounds + 1);
    QCOMPARE(TSoundService::LastPlayed(), shutter.readAll());
    QCOMPARE(FAskedNames.size(), asked ? 1 : 0);
    QCOMPARE(QFile::exists(target), saved);
    // A save that fails says so; a cancelled one says nothing.
    const bool failed = asked && confirmed && !saved;
    // A failure is a confirmed save that left no file. It shows one message naming the target
    // path, while a cancel or a missing picture shows none.
    QCOMPARE(TKrMessageDlg::ShownMessages().size(), failed ? 1 : 0);
    if (failed)
        QVERIFY(TKrMessageDlg::ShownMessages().first().Text.contains(target));
    // Only a saved file is read back.
    if (!saved)
        return;
    QImageReader reader(target);
    QCOMPARE(reader.format(), QByteArray("jpeg"));
    const QImage picture = reader.read();
    // The saved picture keeps the engine's 320 × 240 size, and its centre pixel is compared with
    // the painted colour within Near's tolerance.
    QCOMPARE(picture.size(), QSize(320, 240));
    QVERIFY(Near(picture.pixel(160, 120), PictureColour));
}

QTEST_MAIN(TestCommands)
#include "tst_commands.moc"
