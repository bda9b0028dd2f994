// The hardware wizard on the fake engine: its pages, the device tests and
// what it hands back to the engine component.
#include "FakeDevices.h"
#include "OrvantaFake.h"
#include "TestSupport.h"
#include "engine/KrClient.h"
#include "setup/Hardware.h"
#include "ui/MessageDlg.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <memory>

namespace {

// The fixed handle the fake panel reports; compactTestsStartAndStopTheSender expects it as
// argument 3 of every KrStartSender call.
constexpr HWND PanelHandle = 0x7001;

// The main window's video panel, as far as the wizard sees it.
class TFakePanel : public IVideoPanel
{
public:
    // Returns the constant so sender arguments can be compared against PanelHandle.
    HWND WindowHandle() const override { return PanelHandle; }
    // Only records the procedure and instance, so RenderProc and RenderInstance return exactly
    // what the code under test installed.
    void SetRenderProc(KrRenderProc Proc, intptr_t Instance) override
    {
        FProc = Proc;
        FInstance = Instance;
    }
    // The start and stop calls only flip Rendering, which the tests read to see whether the video
    // test is drawing on the panel.
    void StartRender() override { Rendering = true; }
    void StopRender() override { Rendering = false; }
    KrRenderProc RenderProc() const override { return FProc; }
    intptr_t RenderInstance() const override { return FInstance; }

    bool Rendering = false;

private:
    KrRenderProc FProc = nullptr;
    intptr_t FInstance = 0;
};

// Names of the shown buttons below the pages, in a fixed order.
QStringList ShownButtons(const THardwareForm& Form)
{
    // The buttons are listed in one fixed order, so the result can be compared to the literal
    // lists in the data rows whatever the form's layout. isHidden reads each button's own hidden
    // state, not whether its window is on screen.
    const std::pair<const char*, const QWidget*> buttons[] = {
        {"Back", Form.BackButton}, {"Next", Form.NextButton},     {"Finish", Form.FinishButton},
        {"OK", Form.OkButton},     {"Cancel", Form.CancelButton}, {"Done", Form.DoneButton}};
    QStringList names;
    for (const auto& [name, button] : buttons)
        if (!button->isHidden())
            names << QString::fromLatin1(name);
    return names;
}

// The KrStartSender calls as "audio/video" device names ("-" for none).
QStringList SenderStarts()
{
    QStringList starts;
    // Argument 1 of each call is the audio device and argument 2 the video device. A camera-only
    // test therefore gives "-/Cam B".
    for (const TFakeCall& call : TOrvantaFake::Calls("KrStartSender")) {
        // A null byte array, whether the argument is absent or no device was passed, becomes "-".
        // An empty but non-null one would give an empty name.
        const auto name = [](const QVariant& Value) {
            const QByteArray text = Value.toByteArray();
            return text.isNull() ? QStringLiteral("-") : QString::fromUtf8(text);
        };
        starts << name(call.Args.value(1)) + QLatin1Char('/') + name(call.Args.value(2));
    }
    return starts;
}

} // namespace

// Qt Test runs init before and cleanup after each private slot, once for every row of its _data
// function, so each test gets a new root, fake, core and panel.
class TestHardware : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void buttonsOfEachPage_data();
    void buttonsOfEachPage();
    void wizardPageFlow_data();
    void wizardPageFlow();
    void compactTestsStartAndStopTheSender_data();
    void compactTestsStartAndStopTheSender();
    void advancedWithNoneDoesNothing();
    void videoTestOffersInputsAndStandards();
    void audioTestShowsTheLevel();
    void wizardButtonPreselectsTheFirstDevice();
    void compactChoiceCarriesOverToTheWizard();
    void failedTestResetsThatDeviceOnFinish_data();
    void failedTestResetsThatDeviceOnFinish();
    void finishOnTheSpeakerPageChoosesNoSpeaker();
    void okTakesTheCompactChoice();
    void cancelAsksOnlyInTheWizard_data();
    void cancelAsksOnlyInTheWizard();
    void closingWithoutFinishRestoresStandardAndInput_data();
    void closingWithoutFinishRestoresStandardAndInput();
    void closingStopsTheRunningTest_data();
    void closingStopsTheRunningTest();

private:
    // The devices the engine reports; an empty list is reported as missing.
    void Devices(const QByteArrayList& Cameras, const QByteArrayList& Microphones,
                 const QByteArrayList& Renderers);
    // Opens the window on the engine component, as the wizard or the compact page.
    void Open(bool AsWizard);
    // The letters are listed above the definition. A letter matching no visible button fails the
    // test.
    void Press(const QString& Actions);

    // Created first in init and destroyed last in cleanup, so the core and the form live within
    // it.
    std::unique_ptr<TTestPlatformRoot> FRoot;
    std::unique_ptr<TKrCore> FCore;
    // A plain member, reassigned in init so Rendering and the stored render procedure start empty
    // in each test.
    TFakePanel FPanel;
    // Created only by Open, so tests that never open the window leave it null. cleanup destroys it
    // before the core it was built on.
    std::unique_ptr<THardwareForm> FForm;
};

void TestHardware::init()
{
    FRoot = std::make_unique<TTestPlatformRoot>();
    // The fake is reset before the core is created, so only calls made from this test on are
    // recorded.
    TOrvantaFake::Reset();
    TKrMessageDlg::ClearShownMessages();
    // The default script answers every message with Yes, so a wizard cancel is confirmed and the
    // window closes. cancelAsksOnlyInTheWizard installs its own answer.
    TKrMessageDlg::InstallScript([](const TShownMessage&) { return int(mrYes); });
    FPanel = TFakePanel();
    FCore = std::make_unique<TKrCore>();
    // RegString is set before Initialize.
    FCore->RegString = QStringLiteral("Orvanta\\Tavrilo");
    FCore->Initialize(QString(), QString(), QString(), QString());
    // The default devices are two cameras, one microphone and one speaker. The tests treat list
    // index 0 as "None" and index 1 as the first device, so Cam B is at index 2.
    Devices({"Cam A", "Cam B"}, {"Mic"}, {"Speaker"});
    // By default the sound test's playback run returns 0. The "no sound" row of
    // failedTestResetsThatDeviceOnFinish makes it -1.
    TOrvantaFake::SetProcess(KR_OP_RUN, TestPlaybackPath, 0);
}

void TestHardware::cleanup()
{
    // Teardown runs in the reverse order of init: the form first, then the core, the message
    // script and the fake, and the root last.
    FForm.reset();
    FCore.reset();
    TKrMessageDlg::RemoveScript();
    TOrvantaFake::Reset();
    FRoot.reset();
}

void TestHardware::Devices(const QByteArrayList& Cameras, const QByteArrayList& Microphones,
                           const QByteArrayList& Renderers)
{
    // value(0) of an empty list is a null QByteArray, so a list with no devices also has no
    // default device.
    ScriptDevices(Cameras, Microphones, Renderers, Cameras.value(0), Microphones.value(0),
                  Renderers.value(0));
    // The core rereads the lists here. Devices must therefore be called before Open for the form
    // to show them, as wizardPageFlow does.
    FCore->UpdateDeviceLists();
}

void TestHardware::Open(bool AsWizard)
{
    // The form gets its own frame size 352x288 and rate 11025. compactTestsStartAndStopTheSender
    // checks that KrStartSender arguments 6 to 8 carry these values.
    FForm = std::make_unique<THardwareForm>(nullptr, *FCore, &FPanel, QSize(352, 288), 11025);
    // WA_DontShowOnScreen lets show() run the form's visibility logic without a window appearing.
    FForm->setAttribute(Qt::WA_DontShowOnScreen);
    // AsWizard is already set when show() runs, and every test reads the page and title only after
    // that.
    FForm->AsWizard = AsWizard;
    FForm->show();
}

// N Next, B Back, F Finish, O OK, C Cancel, D Done, W Wizard, V/A/R the Advanced buttons.
void TestHardware::Press(const QString& Actions)
{
    for (const QChar action : Actions) {
        QPushButton* button = nullptr;
        // A letter with no case leaves button null, which the check below reports as "no" plus
        // that letter.
        switch (action.toLatin1()) {
        case 'N':
            button = FForm->NextButton;
            break;
        case 'B':
            button = FForm->BackButton;
            break;
        case 'F':
            button = FForm->FinishButton;
            break;
        case 'O':
            button = FForm->OkButton;
            break;
        case 'C':
            button = FForm->CancelButton;
            break;
        case 'D':
            button = FForm->DoneButton;
            break;
        case 'W':
            button = FForm->Wizard;
            break;
        case 'V':
            button = FForm->VCAdvanced;
            break;
        case 'A':
            button = FForm->ACAdvanced;
            break;
        case 'R':
            button = FForm->ARAdvanced;
            break;
        }
        // QVERIFY2 returns only from Press. The calling test carries on but is already marked
        // failed, and the remaining letters are skipped.
        QVERIFY2(button && !button->isHidden(), qPrintable(QStringLiteral("no %1").arg(action)));
        // click() emits clicked synchronously, so Page is already updated when the caller or the
        // next letter reads it.
        button->click();
    }
}

// Page -1 is the compact page. Pages 0 to 5 are camera, video test, microphone, audio test,
// speaker and sound test. speaker is the AudioRenderList index, where 0 is None.
void TestHardware::buttonsOfEachPage_data()
{
    QTest::addColumn<bool>("wizard");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("speaker");
    QTest::addColumn<QStringList>("buttons");
    // The "single" rows are test pages opened outside the wizard, as the compact page's Advanced
    // buttons do, so only Done is shown.
    QTest::addColumn<int>("text"); // string id of the page's instruction, 0 for none
    const QStringList middle{"Back", "Next", "Cancel"};
    QTest::newRow("compact") << false << -1 << 1 << QStringList{"OK", "Cancel"} << 0;
    QTest::newRow("camera") << true << 0 << 1 << QStringList{"Next", "Cancel"} << 54980;
    QTest::newRow("video test") << true << 1 << 1 << middle << 54981;
    QTest::newRow("microphone") << true << 2 << 1 << middle << 54983;
    QTest::newRow("audio test") << true << 3 << 1 << middle << 54984;
    QTest::newRow("speaker") << true << 4 << 1 << middle << 54986;
    QTest::newRow("no speaker") << true << 4 << 0 << QStringList{"Back", "Finish", "Cancel"}
                                << 54986;
    QTest::newRow("sound test") << true << 5 << 1 << QStringList{"Back", "Finish", "Cancel"}
                                << 54987;
    QTest::newRow("single video test") << false << 1 << 1 << QStringList{"Done"} << 54982;
    QTest::newRow("single audio test") << false << 3 << 1 << QStringList{"Done"} << 54985;
    QTest::newRow("single sound test") << false << 5 << 1 << QStringList{"Done"} << 54988;
}

void TestHardware::buttonsOfEachPage()
{
    QFETCH(bool, wizard);
    QFETCH(int, page);
    QFETCH(int, speaker);
    QFETCH(QStringList, buttons);
    QFETCH(int, text);
    Open(wizard);
    // The speaker index is set before ShowPage, so the speaker page's buttons follow it: None
    // turns Next into Finish.
    FForm->AudioRenderList->setCurrentIndex(speaker);
    FForm->ShowPage(page);
    QCOMPARE(ShownButtons(*FForm), buttons);
    // NormalPanel, the compact page, is hidden exactly when a numbered page is shown.
    QCOMPARE(FForm->NormalPanel->isHidden(), page != -1);
    // Only the current page's text container is visible. For page -1 every one of them is hidden.
    for (int other = 0; other <= THardwareForm::LastPage; ++other)
        QCOMPARE(FForm->PageText(other)->parentWidget()->isHidden(), other != page);
    // The label must hold the localized string with each "\n\r" replaced by a space and the
    // whitespace simplified, so "a\n\r  b" compares as "a b".
    if (text != 0)
        QCOMPARE(FForm->PageText(page)->text(),
                 LoadLocalizedString(text)
                     .replace(QStringLiteral("\n\r"), QStringLiteral(" "))
                     .simplified());
    QCOMPARE(FForm->windowTitle(),
             wizard ? QStringLiteral("Hardware wizard") : QStringLiteral("Hardware setup"));
}

// camera and microphone are list indices, with 0 meaning None.
void TestHardware::wizardPageFlow_data()
{
    QTest::addColumn<QByteArrayList>("cameras");
    QTest::addColumn<int>("camera");
    QTest::addColumn<int>("microphone");
    QTest::addColumn<QString>("actions");
    QTest::addColumn<QList<int>>("pages"); // the first page, then the page after each action
    // Back from a choice page goes to the previous choice page and skips the test in between, so
    // after page 5 the pages run 4, 2, 0.
    QTest::newRow("all the way") << QByteArrayList{"Cam A"} << 1 << 1 << "NNNNN"
                                 << QList<int>{0, 1, 2, 3, 4, 5};
    QTest::newRow("and back") << QByteArrayList{"Cam A"} << 1 << 1 << "NNNNNBBB"
                              << QList<int>{0, 1, 2, 3, 4, 5, 4, 2, 0};
    // Back from a test page returns to the choice page it came from: 1 goes to 0 and 3 goes to 2.
    QTest::newRow("back from the tests")
        << QByteArrayList{"Cam A"} << 1 << 1 << "NBNNNB" << QList<int>{0, 1, 0, 1, 2, 3, 2};
    // Without cameras the wizard starts on the microphone page 2.
    QTest::newRow("no camera") << QByteArrayList{} << 0 << 1 << "NBN" << QList<int>{2, 3, 2, 3};
    // Choosing None as the camera makes Next skip the video test, going from 0 to 2.
    QTest::newRow("camera None") << QByteArrayList{"Cam A"} << 0 << 1 << "NB"
                                 << QList<int>{0, 2, 0};
    // The microphone at None skips the audio test in the same way, going from 2 to 4.
    QTest::newRow("microphone None")
        << QByteArrayList{"Cam A"} << 1 << 0 << "NNNB" << QList<int>{0, 1, 2, 4, 2};
}

void TestHardware::wizardPageFlow()
{
    QFETCH(QByteArrayList, cameras);
    QFETCH(int, camera);
    QFETCH(int, microphone);
    QFETCH(QString, actions);
    QFETCH(QList<int>, pages);
    Devices(cameras, {"Mic"}, {"Speaker"});
    Open(true);
    FForm->VideoCaptureList->setCurrentIndex(camera);
    FForm->AudioCaptureList->setCurrentIndex(microphone);
    // The first entry is the page shown right after Open.
    QList<int> seen{FForm->Page};
    for (const QChar action : actions) {
        Press(action);
        seen << FForm->Page;
    }
    QCOMPARE(seen, pages);
    // None of these walks closes the window.
    QVERIFY(FForm->isVisible());
}

void TestHardware::compactTestsStartAndStopTheSender_data()
{
    QTest::addColumn<QString>("advanced");
    QTest::addColumn<int>("page");
    QTest::addColumn<QStringList>("starts");
    QTest::addColumn<bool>("rendering");
    QTest::addColumn<bool>("sound");
    // The camera test uses Cam B because the test selects index 2. It starts a sender with no
    // audio and draws on the panel.
    QTest::newRow("camera") << "V" << 1 << QStringList{"-/Cam B"} << true << false;
    QTest::newRow("microphone") << "A" << 3 << QStringList{"Mic/-"} << false << false;
    // The speaker test starts no sender at all and only runs the playback process.
    QTest::newRow("speakers") << "R" << 5 << QStringList{} << false << true;
}

void TestHardware::compactTestsStartAndStopTheSender()
{
    QFETCH(QString, advanced);
    QFETCH(int, page);
    QFETCH(QStringList, starts);
    QFETCH(bool, rendering);
    QFETCH(bool, sound);
    Open(false);
    // Cam B is chosen on the compact list before the fake is reset.
    FForm->VideoSourceList->setCurrentIndex(2);
    // Resetting after Open counts only what the Advanced button causes. Reset also clears the
    // playback process, so it is installed again.
    TOrvantaFake::Reset();
    TOrvantaFake::SetProcess(KR_OP_RUN, TestPlaybackPath, 0);

    Press(advanced);
    QCOMPARE(FForm->Page, page);
    QCOMPARE(SenderStarts(), starts);
    for (const TFakeCall& start : TOrvantaFake::Calls("KrStartSender")) {
        // Each start gets the panel handle and the size and rate passed to the form at Open.
        QCOMPARE(start.Args.value(3).toLongLong(), qint64(PanelHandle));
        QCOMPARE(start.Args.value(6).toInt(), 352);
        QCOMPARE(start.Args.value(7).toInt(), 288);
        QCOMPARE(start.Args.value(8).toInt(), 11025);
    }
    QCOMPARE(FPanel.Rendering, rendering);
    // The level timer runs only on the audio test, page 3.
    QCOMPARE(FForm->AudioLevelTimer->isActive(), page == 3);
    const QList<TFakeCall> playback = TOrvantaFake::ProcessCalls(TestPlaybackPath, KR_OP_RUN);
    // The speaker test runs playback once, on the device "Speaker".
    QCOMPARE(playback.size(), sound ? 1 : 0);
    if (sound)
        QCOMPARE(playback.first().Value().toByteArray(), QByteArray("Speaker"));
    // The engine component's choice is untouched by the test.
    QCOMPARE(FCore->CurrentVideoCapture(), 1);
    QCOMPARE(FCore->CurrentAudioCapture(), 1);
    QCOMPARE(FCore->CurrentAudioRender(), 1);
    // No sender is stopped while the test is still showing.
    QCOMPARE(TOrvantaFake::Calls("KrStopSender").size(), 0);

    // Done goes back to the compact page and ends the test: one KrStopSender for each start, and
    // for sound a second playback run with false.
    Press(QStringLiteral("D"));
    QCOMPARE(FForm->Page, -1);
    QCOMPARE(TOrvantaFake::Calls("KrStopSender").size(), starts.size());
    QVERIFY(!FPanel.Rendering);
    QVERIFY(!FForm->AudioLevelTimer->isActive());
    const QList<TFakeCall> stops = TOrvantaFake::ProcessCalls(TestPlaybackPath, KR_OP_RUN);
    QCOMPARE(stops.size(), sound ? 2 : 0);
    if (sound)
        QCOMPARE(stops.last().Value(), QVariant(false));
}

void TestHardware::advancedWithNoneDoesNothing()
{
    Open(false);
    for (QComboBox* list :
         {FForm->VideoSourceList, FForm->AudioSourceList, FForm->AudioPlaybackList})
        list->setCurrentIndex(0);
    TOrvantaFake::Reset();
    // The three Advanced buttons stay visible with None, since Press fails on a hidden button.
    // With nothing chosen no page opens and the fake records no call at all.
    Press(QStringLiteral("VAR"));
    QCOMPARE(FForm->Page, -1);
    QVERIFY(TOrvantaFake::Calls().isEmpty());
}

void TestHardware::videoTestOffersInputsAndStandards()
{
    // The camera's inputs, mode and property page are scripted before the window opens.
    TOrvantaFake::SetProcess(KR_OP_GET, CameraPinsPath, 0 | (1 << 16),
                             Texts({"Composite", "S-Video"}));
    TOrvantaFake::SetProcess(KR_OP_GET, CameraModePath, 0, QVariant::fromValue<qint64>(0x11));
    TOrvantaFake::SetProcess(KR_OP_GET, PropertyPagePath, 0, true);
    Open(true);
    // Next from the camera page, with Cam A selected by default, opens the video test.
    Press(QStringLiteral("N"));
    QVERIFY(FForm->VideoOK);
    QVERIFY(FForm->SettingsButton->isEnabled());
    QVERIFY(FForm->InputBox->isEnabled());
    QCOMPARE(FForm->InputBox->count(), 2);
    QCOMPARE(FForm->InputBox->currentIndex(), 1); // the input the camera uses
    QVERIFY(FForm->VideoModeBox->isEnabled());
    QCOMPARE(FForm->VideoModeBox->itemText(1), QStringLiteral("PAL B"));

    // Each control acts at once.
    FForm->InputBox->setCurrentIndex(0);
    QCOMPARE(FCore->CurrentVideoChannel(), 0);
    FForm->VideoModeBox->setCurrentIndex(1);
    QCOMPARE(FCore->CurrentVideoMode(), 1);
    // The property page's run process is installed so that the Settings click is recorded as
    // exactly one call.
    TOrvantaFake::SetProcess(KR_OP_RUN, PropertyPagePath, 0);
    FForm->SettingsButton->click();
    QCOMPARE(TOrvantaFake::ProcessCalls(PropertyPagePath, KR_OP_RUN).size(), 1);

    // Back and forward again: a failing camera leaves nothing to set.
    Press(QStringLiteral("B"));
    // Result 0x1 makes the next KrStartSender fail, the case the "camera fails" row also uses. The
    // stop count is taken here, so the check below sees only what the failed start adds.
    TOrvantaFake::SetResult("KrStartSender", 0x1);
    const int stops = TOrvantaFake::Calls("KrStopSender").size();
    Press(QStringLiteral("N"));
    QCOMPARE(FForm->Page, 1);
    QVERIFY(!FForm->VideoOK);
    // Even a failed start is followed by exactly one KrStopSender. Rendering is off, and every
    // control is disabled and emptied.
    QCOMPARE(TOrvantaFake::Calls("KrStopSender").size(), stops + 1);
    QVERIFY(!FPanel.Rendering);
    for (QWidget* control : std::initializer_list<QWidget*>{FForm->InputBox, FForm->VideoModeBox,
                                                            FForm->SettingsButton})
        QVERIFY(!control->isEnabled());
    QCOMPARE(FForm->InputBox->count(), 0);
    QCOMPARE(FForm->VideoModeBox->count(), 0);
}

void TestHardware::audioTestShowsTheLevel()
{
    // The volume is set before Open, so the capture bar starts at 300.
    FCore->SetRecVolume(300);
    Open(false);
    Press(QStringLiteral("A"));
    QCOMPARE(FForm->CaptureVolumeBar->value(), 300);
    // The slot is called directly rather than waiting for the timer. A microphone level of 32767
    // shows as 99 on the bar.
    TOrvantaFake::SetProcess(KR_OP_GET, MicrophoneLevelPath, 0, QVariant::fromValue<qint64>(32767));
    FForm->AudioLevelTimerTimer();
    QCOMPARE(FForm->AudioLevelBar->value(), 99);

    // Moving the bar sets the core's volume and also sends the engine the RecVolumeToEngine
    // conversion of the same value.
    FForm->CaptureVolumeBar->setValue(800);
    QCOMPARE(FCore->RecVolume(), 800);
    QCOMPARE(TOrvantaFake::ProcessCalls(MicrophoneVolumePath, KR_OP_SET).last().Value(),
             QVariant::fromValue<qint64>(TKrCore::RecVolumeToEngine(800)));

    // A microphone that does not start.
    Press(QStringLiteral("D"));
    // Done goes back to the compact page first, since Press needs the A button visible. Result 0x2
    // makes the microphone start fail.
    TOrvantaFake::SetResult("KrStartSender", 0x2);
    Press(QStringLiteral("A"));
    QVERIFY(!FForm->AudioOK);
    QVERIFY(!FForm->AudioLevelTimer->isActive());
}

void TestHardware::wizardButtonPreselectsTheFirstDevice()
{
    // An empty renderer list leaves only None in the playback list.
    Devices({"Cam A", "Cam B"}, {"Mic"}, {});
    Open(false);
    FForm->VideoSourceList->setCurrentIndex(0);
    FForm->AudioSourceList->setCurrentIndex(0);
    QCOMPARE(FForm->AudioPlaybackList->count(), 1); // only "None"
    // The wizard button preselects the first device, index 1, where a device exists. The render
    // list stays at 0 because there is none.
    Press(QStringLiteral("W"));
    QCOMPARE(FForm->Page, 0);
    QVERIFY(FForm->WizardMode);
    QVERIFY(!FForm->ConfirmCancel);
    QCOMPARE(FForm->windowTitle(), QStringLiteral("Hardware wizard"));
    QCOMPARE(FForm->VideoCaptureList->currentIndex(), 1);
    QCOMPARE(FForm->AudioCaptureList->currentIndex(), 1);
    QCOMPARE(FForm->AudioRenderList->currentIndex(), 0);
    // "press the Next button." is 22 characters long, so right(22) compares the whole ending of
    // the video test's instruction.
    QCOMPARE(FForm->PageText(1)->text().right(22), QStringLiteral("press the Next button."));
}

void TestHardware::compactChoiceCarriesOverToTheWizard()
{
    Open(false);
    // The compact list starts on the core's current device, index 1.
    QCOMPARE(FForm->VideoSourceList->currentIndex(), 1);
    QCOMPARE(FForm->VideoSourceList->itemText(2), QStringLiteral("Cam B"));
    FForm->VideoSourceList->setCurrentIndex(2);
    FForm->AudioPlaybackList->setCurrentIndex(0);
    // Changes on the compact lists show up in the wizard lists at once. The untouched microphone
    // list stays at 1.
    QCOMPARE(FForm->VideoCaptureList->currentIndex(), 2);
    QCOMPARE(FForm->AudioRenderList->currentIndex(), 0);
    QCOMPARE(FForm->AudioCaptureList->currentIndex(), 1);
}

void TestHardware::failedTestResetsThatDeviceOnFinish_data()
{
    // senderResult makes every KrStartSender return it, and playbackResult is the playback run's
    // result. chosen is what the core holds after Finish.
    QTest::addColumn<int>("senderResult");
    QTest::addColumn<int>("playbackResult");
    QTest::addColumn<QList<int>>("chosen"); // camera, microphone, speakers
    QTest::newRow("all work") << 0 << 0 << QList<int>{2, 1, 1};
    // A failed camera start resets only the camera, to 0. The microphone and speaker keep 1.
    QTest::newRow("camera fails") << 0x1 << 0 << QList<int>{0, 1, 1};
    QTest::newRow("microphone fails") << 0x2 << 0 << QList<int>{2, 0, 1};
    QTest::newRow("no sound") << 0 << -1 << QList<int>{2, 1, 0};
}

void TestHardware::failedTestResetsThatDeviceOnFinish()
{
    QFETCH(int, senderResult);
    QFETCH(int, playbackResult);
    QFETCH(QList<int>, chosen);
    TOrvantaFake::SetResult("KrStartSender", senderResult);
    TOrvantaFake::SetProcess(KR_OP_RUN, TestPlaybackPath, playbackResult);
    Open(true);
    // Cam B is chosen so that a working camera ends as 2, not the default 1.
    FForm->VideoCaptureList->setCurrentIndex(2);
    // Five Next presses go through every test page to the sound test, page 5.
    Press(QStringLiteral("NNNNN"));
    QCOMPARE(FForm->Page, 5); // a failed test keeps the wizard going
    Press(QStringLiteral("F"));
    // Finish closes the window with mrOk and sets Finished.
    QVERIFY(!FForm->isVisible());
    QCOMPARE(FForm->result(), int(mrOk));
    QVERIFY(FForm->Finished);
    QCOMPARE((QList<int>{FCore->CurrentVideoCapture(), FCore->CurrentAudioCapture(),
                         FCore->CurrentAudioRender()}),
             chosen);
    // The speaker choice reaches the engine at once.
    QCOMPARE(TOrvantaFake::ProcessCalls(PlaybackDevicePath, KR_OP_SET).last().Value().toByteArray(),
             chosen.at(2) ? QByteArray("Speaker") : QByteArray("None"));
}

void TestHardware::finishOnTheSpeakerPageChoosesNoSpeaker()
{
    Open(true);
    Press(QStringLiteral("NNNN"));
    QCOMPARE(FForm->Page, 4);
    // On the speaker page, None swaps Next for Finish, and choosing a speaker swaps it back.
    FForm->AudioRenderList->setCurrentIndex(0);
    QCOMPARE(ShownButtons(*FForm), (QStringList{"Back", "Finish", "Cancel"}));
    FForm->AudioRenderList->setCurrentIndex(1);
    QCOMPARE(ShownButtons(*FForm), (QStringList{"Back", "Next", "Cancel"}));
    FForm->AudioRenderList->setCurrentIndex(0);
    // Finish with None skips the sound test, so no playback run is made. The camera and microphone
    // keep the wizard's defaults.
    Press(QStringLiteral("F"));
    QVERIFY(!FForm->PlaybackOK);
    QCOMPARE(FCore->CurrentAudioRender(), 0);
    QCOMPARE(FCore->CurrentVideoCapture(), 1);
    QCOMPARE(FCore->CurrentAudioCapture(), 1);
    QVERIFY(TOrvantaFake::ProcessCalls(TestPlaybackPath, KR_OP_RUN).isEmpty());
}

void TestHardware::okTakesTheCompactChoice()
{
    Open(false);
    FForm->VideoSourceList->setCurrentIndex(2);
    FForm->AudioSourceList->setCurrentIndex(0);
    // OK applies the compact lists: Cam B, no microphone, and the speaker untouched at 1.
    Press(QStringLiteral("O"));
    QCOMPARE(FForm->result(), int(mrOk));
    QCOMPARE(FCore->CurrentVideoCapture(), 2);
    QCOMPARE(FCore->CurrentAudioCapture(), 0);
    QCOMPARE(FCore->CurrentAudioRender(), 1);
}

void TestHardware::cancelAsksOnlyInTheWizard_data()
{
    // answer is what the scripted dialog returns. asked says whether a confirmation is expected,
    // and closed whether the window ends.
    QTest::addColumn<bool>("wizard");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("closed");
    QTest::newRow("wizard, No") << true << int(mrNo) << true << false;
    QTest::newRow("wizard, Yes") << true << int(mrYes) << true << true;
    QTest::newRow("compact") << false << int(mrNo) << false << true;
}

void TestHardware::cancelAsksOnlyInTheWizard()
{
    QFETCH(bool, wizard);
    QFETCH(int, answer);
    QFETCH(bool, asked);
    QFETCH(bool, closed);
    // This replaces init's default Yes with the row's answer.
    TKrMessageDlg::InstallScript([answer](const TShownMessage&) { return answer; });
    Open(wizard);
    // A compact change is made first, so the final check shows a cancel takes nothing over.
    FForm->VideoSourceList->setCurrentIndex(2);
    QTest::keyClick(FForm.get(), Qt::Key_Escape);
    const QList<TShownMessage> shown = TKrMessageDlg::ShownMessages();
    QCOMPARE(shown.size(), asked ? 1 : 0);
    if (asked) {
        QCOMPARE(shown.first().Text,
                 QStringLiteral("Do you really want to cancel Hardware wizard ?"));
        // The confirmation offers only Yes and No. A No keeps the window open.
        QCOMPARE(shown.first().Buttons, TMsgDlgButtons(mbYes | mbNo));
    }
    QCOMPARE(FForm->isVisible(), !closed);
    if (closed)
        QCOMPARE(FForm->result(), int(mrCancel));
    QCOMPARE(FCore->CurrentVideoCapture(), 1); // nothing is taken over
}

void TestHardware::closingWithoutFinishRestoresStandardAndInput_data()
{
    QTest::addColumn<QString>("close");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("input");
    // Cancel restores the standard and input saved at Open, both 1. OK keeps the 0 and 0 chosen in
    // the test.
    QTest::newRow("cancel") << "DC" << 1 << 1;
    QTest::newRow("ok") << "DO" << 0 << 0;
}

void TestHardware::closingWithoutFinishRestoresStandardAndInput()
{
    QFETCH(QString, close);
    QFETCH(int, mode);
    QFETCH(int, input);
    // The camera runs with the second standard and input before the window opens.
    TOrvantaFake::SetProcess(KR_OP_GET, CameraPinsPath, 0, Texts({"Composite", "S-Video"}));
    TOrvantaFake::SetProcess(KR_OP_GET, CameraModePath, 0, QVariant::fromValue<qint64>(0x11));
    // The sender runs only so the mode and channel can be set, then it is stopped. The form takes
    // these as SavedVideoMode and SavedVideoChannel when it opens.
    FCore->StartSender(&FPanel, 320, 240, 8000);
    FCore->SetCurrentVideoMode(1);
    FCore->SetCurrentVideoChannel(1);
    FCore->StopSender(&FPanel);
    FCore->SetPlayVolume(50);
    FCore->SetRecVolume(500);

    Open(false);
    QCOMPARE(FForm->SavedVideoMode, 1);
    QCOMPARE(FForm->SavedVideoChannel, 1);
    // The audio test sets the capture volume, Done plus R moves to the speaker test for the play
    // volume, and Done plus V moves to the video test for standard and input.
    Press(QStringLiteral("A"));
    FForm->CaptureVolumeBar->setValue(900);
    Press(QStringLiteral("DR"));
    FForm->RenderVolumeBar->setValue(20);
    Press(QStringLiteral("DV"));
    FForm->VideoModeBox->setCurrentIndex(0);
    FForm->InputBox->setCurrentIndex(0);
    Press(close);
    QVERIFY(!FForm->isVisible());
    QCOMPARE(FCore->CurrentVideoMode(), mode);
    QCOMPARE(FCore->CurrentVideoChannel(), input);
    // Volumes set during the tests remain after both Cancel and OK.
    QCOMPARE(FCore->RecVolume(), 900);
    QCOMPARE(FCore->PlayVolume(), 20);
}

void TestHardware::closingStopsTheRunningTest_data()
{
    QTest::addColumn<QString>("walk");
    QTest::addColumn<int>("stops");
    QTest::addColumn<int>("soundStops");
    // Closing during the video test stops its one sender.
    QTest::newRow("video test") << "N" << 1 << 0;
    // Leaving the video test stopped one sender, and closing stops the audio test's sender: two in
    // all.
    QTest::newRow("audio test") << "NNN" << 2 << 0;
    QTest::newRow("sound test") << "NNNNN" << 2 << 1;
    // The microphone page runs nothing, so the only stop is the one from leaving the video test.
    QTest::newRow("microphone page") << "NN" << 1 << 0;
}

void TestHardware::closingStopsTheRunningTest()
{
    QFETCH(QString, walk);
    QFETCH(int, stops);
    QFETCH(int, soundStops);
    Open(true);
    Press(walk);
    FForm->close(); // the window frame: Cancel, confirmed by the script
    QVERIFY(!FForm->isVisible());
    // Exactly one confirmation is shown, and the default script's Yes lets the close go through.
    QCOMPARE(TKrMessageDlg::ShownMessages().size(), 1);
    QCOMPARE(TOrvantaFake::Calls("KrStopSender").size(), stops);
    QVERIFY(!FForm->AudioLevelTimer->isActive());
    int stopped = 0;
    // Only playback runs with the value false count as sound stops.
    for (const TFakeCall& call : TOrvantaFake::ProcessCalls(TestPlaybackPath, KR_OP_RUN))
        stopped += call.Value() == QVariant(false);
    QCOMPARE(stopped, soundStops);
}

QTEST_MAIN(TestHardware)
#include "tst_hardware.moc"
