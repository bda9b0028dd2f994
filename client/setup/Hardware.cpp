/*
 * Runs the device setup dialog over the engine core: a compact page with one list each for camera,
 * microphone and speakers, plus six wizard pages that choose and test a device. Each compact list
 * drives its wizard twin through a signal. ShowPage alone decides which panel and which of the
 * overlapping buttons are visible. The Next, Back, Done and Advanced handlers start or stop the
 * test that belongs to the page they enter or leave. Tests switch the engine's current devices
 * only while a sender or playback starts; FinishButtonClick writes the final choice, and done runs
 * FormClose once per showing to stop the running test and, without Finish, restore the video mode
 * and channel.
 */
#include "Hardware.h"

#include "engine/KrClient.h"
#include "mainwindow/MainScreen.h"
#include "platform/Messages.h"
#include "ui/MessageDlg.h"
#include "ui/Placed.h"
#include "video/VideoPanel.h"

#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>

namespace {

// The instruction of each wizard page: as a wizard step, and as a single test.
struct TPageTextIds
{
    // Id shown while the page is a wizard step; Localize picks it whenever WizardMode is set.
    int Wizard;
    // Id shown when the page is opened alone from an Advanced button of the compact page.
    int Single;
};
// Indexed by page number from 0 to LastPage, so the entries must stay in page order, one per page;
// pages 0, 2 and 4 use the same text for both faces.
constexpr TPageTextIds PageTextIds[THardwareForm::LastPage + 1] = {
    {54980, 54980}, {54981, 54982}, {54983, 54983}, {54984, 54985}, {54986, 54986}, {54987, 54988},
};

// Texts of the window in the string table.
enum : int
{
    // The ids run consecutively from here through sConfirmCancel, so inserting an entry shifts
    // every id after it; only sOk and sCancel are pinned to their own values.
    sVideoCapture = 54989,
    sAudioCapture,
    sAudioPlayback,
    sAdvanced,
    sWizard,
    sVideoStandard,
    sVideoInput,
    sSettings,
    sBack,
    sNext,
    sFinish,
    sDone,
    sWizardCaption,
    sSetupCaption,
    sConfirmCancel,
    sOk = 55213,
    sCancel = 55214
};

// These numbers index FPages, FPageTexts and PageTextIds, and NextButtonClick and BackButtonClick
// step through the pages in this order.
constexpr int CameraPage = 0;
constexpr int VideoPage = 1;
constexpr int MicrophonePage = 2;
constexpr int AudioPage = 3;
constexpr int SpeakerPage = 4;
constexpr int PlaybackPage = 5;

// Index 0 of every device list is "None".
bool DeviceChosen(const QComboBox* List)
{
    // A negative index, as on an empty list, also counts as nothing chosen.
    return List->currentIndex() > 0;
}

// The texts break their lines (with a line feed and a carriage return) for one
// particular font; here they flow to the width of the page instead.
QString PageTextFor(int Id)
{
    // For example "one\n\rtwo  three" becomes "one two three": each pair becomes a space, then
    // simplified collapses runs of whitespace and trims both ends.
    return LoadLocalizedString(Id).replace(QLatin1String("\n\r"), QLatin1String(" ")).simplified();
}

QFrame* PagePanel(QWidget* Parent)
{
    // Every page, the compact one included, covers the same rectangle; ShowPage keeps only one of
    // them visible.
    auto panel =
        Placed<QFrame>(Parent, {0, 0, THardwareForm::PageWidth, THardwareForm::PageHeight});
    return panel;
}

QSlider* VolumeBar(QWidget* Parent, int Maximum, const QRect& Geometry)
{
    auto bar = new QSlider(Qt::Horizontal, Parent);
    bar->setGeometry(Scaled(Geometry));
    bar->setRange(0, Maximum);
    // Always ten tick steps: a maximum of 1000 gives a tick every 100, and 100 gives one every 10.
    bar->setTickInterval(Maximum / 10);
    bar->setTickPosition(QSlider::TicksBelow);
    return bar;
}

QPushButton* Button(QWidget* Parent, const QRect& Geometry)
{
    auto button = Placed<QPushButton>(Parent, Geometry);
    // Without auto-default, a focused button does not become the dialog's default, so Enter does
    // not click whichever test or navigation button has focus.
    button->setAutoDefault(false);
    return button;
}

void Fill(QComboBox* List, const QStringList& Items, int Current)
{
    // Blocked so that clearing and refilling emit no currentIndexChanged, which would otherwise
    // copy indexes into the wizard lists or push a video mode or input to the engine.
    const QSignalBlocker quiet(List);
    List->clear();
    List->addItems(Items);
    // An out-of-range index falls back to 0: with two items, a current index of 3 or of -1 both
    // select index 0.
    List->setCurrentIndex(Current >= 0 && Current < Items.size() ? Current : 0);
}

} // namespace

// Builds every panel once. FWindow handles no messages; it exists only to give the engine a window
// handle in SettingsButtonClick.
THardwareForm::THardwareForm(QWidget* Owner, TKrCore& KrCore, IVideoPanel* VideoPanel,
                             QSize CaptureSize, int AudioRate)
    : QDialog(Owner), FKrCore(KrCore), FVideoPanel(VideoPanel), FCaptureSize(CaptureSize),
      FAudioRate(AudioRate), FWindow(new TMessageTarget([](TMessage&) {}, this))
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(Scaled(QSize(ClientWidth, ClientHeight)));

    // The compact page.
    NormalPanel = PagePanel(this);
    const QRect rowList(8, 0, 230, 24);
    const QRect rowButton(246, 0, 78, 25);
    const auto caption = [this](QWidget* Parent, int Id, const QRect& Geometry) {
        FCaptions.push_back({Placed<QLabel>(Parent, Geometry), Id});
    };
    // Lays out one device row: the caption at Top, with the list and its Advanced button 20 units
    // below. For example, row(72, ...) puts the caption at 72 and the list at 92.
    const auto row = [&](int Top, int Caption, QComboBox*& Box, QPushButton*& Advanced) {
        caption(NormalPanel, Caption, QRect(8, Top, 230, 18));
        Box = Placed<QComboBox>(NormalPanel, rowList.translated(0, Top + 20));
        Advanced = Button(NormalPanel, rowButton.translated(0, Top + 20));
    };
    row(12, sVideoCapture, VideoSourceList, VCAdvanced);
    row(72, sAudioCapture, AudioSourceList, ACAdvanced);
    row(132, sAudioPlayback, AudioPlaybackList, ARAdvanced);
    Wizard = Button(NormalPanel, QRect(8, 208, 100, 25));

    // The wizard pages, each with its instruction at the top.
    QFrame** panels[] = {&Panel1, &Panel2, &Panel3, &Panel4, &Panel5, &Panel6};
    // Heights of the instruction labels in page order; each page's controls are placed below its
    // text.
    const int textHeights[] = {84, 100, 84, 168, 84, 120};
    for (int page = 0; page <= LastPage; ++page) {
        *panels[page] = FPages[page] = PagePanel(this);
        FPageTexts[page] = PlacedTextLabel(FPages[page], QRect(8, 8, 316, textHeights[page]));
    }
    VideoCaptureList = Placed<QComboBox>(Panel1, QRect(8, 104, 316, 24));
    caption(Panel2, sVideoStandard, QRect(8, 112, 200, 18));
    VideoModeBox = Placed<QComboBox>(Panel2, QRect(8, 130, 200, 24));
    caption(Panel2, sVideoInput, QRect(8, 162, 200, 18));
    InputBox = Placed<QComboBox>(Panel2, QRect(8, 180, 200, 24));
    SettingsButton = Button(Panel2, QRect(224, 180, 100, 25));
    AudioCaptureList = Placed<QComboBox>(Panel3, QRect(8, 104, 316, 24));
    CaptureVolumeBar = VolumeBar(Panel4, 1000, QRect(8, 180, 316, 30));
    AudioLevelBar = Placed<QProgressBar>(Panel4, {8, 218, 316, 14});
    AudioLevelBar->setRange(0, 100);
    AudioLevelBar->setTextVisible(false);
    AudioRenderList = Placed<QComboBox>(Panel5, QRect(8, 104, 316, 24));
    RenderVolumeBar = VolumeBar(Panel6, 100, QRect(8, 140, 316, 30));

    // The buttons below the pages; the ones of a page share their places.
    const int top = PageHeight + 16;
    // Next, Finish and OK share one place, and Cancel and Done share another; ShowPage shows at
    // most one button of each group.
    BackButton = Button(this, QRect(88, top, 75, 25));
    NextButton = Button(this, QRect(166, top, 75, 25));
    FinishButton = Button(this, QRect(166, top, 75, 25));
    OkButton = Button(this, QRect(166, top, 75, 25));
    CancelButton = Button(this, QRect(249, top, 75, 25));
    DoneButton = Button(this, QRect(249, top, 75, 25));

    AudioLevelTimer = new QTimer(this);
    // Polls the microphone level every 100 ms; StartAudioTest starts the timer only after the
    // sender has started.
    AudioLevelTimer->setInterval(100);

    // Centers the dialog on the primary screen's available area, when the platform reports a
    // screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    connect(NextButton, &QPushButton::clicked, this, &THardwareForm::NextButtonClick);
    connect(BackButton, &QPushButton::clicked, this, &THardwareForm::BackButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &THardwareForm::CancelButtonClick);
    connect(FinishButton, &QPushButton::clicked, this, &THardwareForm::FinishButtonClick);
    // OK and Finish share one handler; on the compact page WizardMode is false, so the compact
    // lists are taken as they stand.
    connect(OkButton, &QPushButton::clicked, this, &THardwareForm::FinishButtonClick);
    connect(DoneButton, &QPushButton::clicked, this, &THardwareForm::DoneButtonClick);
    connect(Wizard, &QPushButton::clicked, this, &THardwareForm::WizardClick);
    connect(VCAdvanced, &QPushButton::clicked, this, &THardwareForm::VCAdvancedClick);
    connect(ACAdvanced, &QPushButton::clicked, this, &THardwareForm::ACAdvancedClick);
    connect(ARAdvanced, &QPushButton::clicked, this, &THardwareForm::ARAdvancedClick);
    connect(SettingsButton, &QPushButton::clicked, this, &THardwareForm::SettingsButtonClick);
    connect(AudioLevelTimer, &QTimer::timeout, this, &THardwareForm::AudioLevelTimerTimer);
    // A choice on the compact page carries over to the wizard.
    for (const auto& [compact, wizard] : DeviceLists())
        connect(compact, &QComboBox::currentIndexChanged, wizard, &QComboBox::setCurrentIndex);
    // Whether the speaker page goes on to the sound test depends on the choice.
    connect(AudioRenderList, &QComboBox::currentIndexChanged, this, [this] {
        // Re-showing the speaker page swaps Next for Finish, or back again, when a speaker is
        // chosen or cleared.
        if (Page == SpeakerPage)
            ShowPage(SpeakerPage);
    });
    // Slider moves go straight to the engine, which is why FormClose leaves the volumes as they
    // were set.
    connect(CaptureVolumeBar, &QSlider::valueChanged, this,
            [this](int Value) { FKrCore.SetRecVolume(Value); });
    connect(RenderVolumeBar, &QSlider::valueChanged, this,
            [this](int Value) { FKrCore.SetPlayVolume(Value); });
    // The mode and input apply at once, so the test picture follows them; FormClose restores both
    // unless the dialog was finished.
    connect(VideoModeBox, &QComboBox::currentIndexChanged, this,
            [this](int Index) { FKrCore.SetCurrentVideoMode(Index); });
    connect(InputBox, &QComboBox::currentIndexChanged, this,
            [this](int Index) { FKrCore.SetCurrentVideoChannel(Index); });

    // Texts are set before the first ShowPage; FormShow repeats both steps when the dialog is
    // shown, once WizardMode is known.
    Localize();
    ShowPage(CompactPage);
}

std::array<std::pair<QComboBox*, QComboBox*>, 3> THardwareForm::DeviceLists() const
{
    // Pairs come in the order camera, microphone, speakers; every loop over them relies on each
    // compact list being paired with its own wizard list.
    return {{{VideoSourceList, VideoCaptureList},
             {AudioSourceList, AudioCaptureList},
             {AudioPlaybackList, AudioRenderList}}};
}

QLabel* THardwareForm::PageText(int Page) const
{
    // Returns null for CompactPage and for any number outside 0 to LastPage.
    return Page >= 0 && Page <= LastPage ? FPageTexts[Page] : nullptr;
}

void THardwareForm::Localize()
{
    // The caption follows WizardMode, so Localize must run again whenever WizardMode changes, as
    // it does in FormShow and WizardClick.
    setWindowTitle(LoadLocalizedString(WizardMode ? sWizardCaption : sSetupCaption));
    for (const auto& [label, id] : FCaptions)
        label->setText(LoadLocalizedString(id));
    for (QPushButton* advanced : {VCAdvanced, ACAdvanced, ARAdvanced})
        advanced->setText(LoadLocalizedString(sAdvanced));
    const std::pair<QPushButton*, int> buttons[] = {
        {Wizard, sWizard},   {SettingsButton, sSettings}, {BackButton, sBack},
        {NextButton, sNext}, {CancelButton, sCancel},     {FinishButton, sFinish},
        {OkButton, sOk},     {DoneButton, sDone}};
    for (const auto& [button, id] : buttons)
        button->setText(LoadLocalizedString(id));
    for (int page = 0; page <= LastPage; ++page)
        FPageTexts[page]->setText(
            PageTextFor(WizardMode ? PageTextIds[page].Wizard : PageTextIds[page].Single));
}

// ---- Opening and closing ---------------------------------------------------------

void THardwareForm::showEvent(QShowEvent* Event)
{
    QDialog::showEvent(Event);
    // Only shows caused by the application run FormShow; a spontaneous show from the window
    // system, such as a restore, keeps the current page and test.
    if (!Event->spontaneous())
        FormShow();
}

void THardwareForm::FormShow()
{
    // Only a dialog opened as the wizard asks before cancelling; switching to the wizard later
    // through WizardClick leaves ConfirmCancel false.
    WizardMode = ConfirmCancel = AsWizard;
    int first = CompactPage;
    if (AsWizard)
        first = FKrCore.VideoCaptureDevices().size() < 2 ? MicrophonePage : CameraPage;
    // Reset on every showing, so that a failure from an earlier run does not clear a device at
    // Finish.
    VideoOK = AudioOK = PlaybackOK = true;
    Finished = false;
    // Allows done to run FormClose again for this showing.
    FClosed = false;
    // Captured before any test, so that FormClose can undo mode and input changes when the dialog
    // is cancelled.
    SavedVideoMode = FKrCore.CurrentVideoMode();
    SavedVideoChannel = FKrCore.CurrentVideoChannel();
    FillDeviceLists();
    Localize();
    ShowPage(first);
}

void THardwareForm::FillDeviceLists()
{
    // The compact lists carry their index over to the wizard lists.
    Fill(VideoCaptureList, FKrCore.VideoCaptureDevices(), FKrCore.CurrentVideoCapture());
    Fill(AudioCaptureList, FKrCore.AudioCaptureDevices(), FKrCore.CurrentAudioCapture());
    Fill(AudioRenderList, FKrCore.AudioRenderDevices(), FKrCore.CurrentAudioRender());
    // Fill blocks the change signal, so each compact list gets the engine's current index directly
    // rather than through its wizard twin.
    Fill(VideoSourceList, FKrCore.VideoCaptureDevices(), FKrCore.CurrentVideoCapture());
    Fill(AudioSourceList, FKrCore.AudioCaptureDevices(), FKrCore.CurrentAudioCapture());
    Fill(AudioPlaybackList, FKrCore.AudioRenderDevices(), FKrCore.CurrentAudioRender());
}

void THardwareForm::done(int Result)
{
    // FClosed limits FormClose to one run per showing, even when done is reached more than once.
    if (!FClosed) {
        FClosed = true;
        // FormClose runs before QDialog::done hides the dialog, while Page still names the page
        // whose test may be running.
        FormClose();
    }
    QDialog::done(Result);
}

void THardwareForm::FormClose()
{
    // Relies on Page being the page left open; the navigation handlers have already stopped the
    // test of any page left earlier.
    StopPageTest();
    // Volumes set on the test pages stay; the standard and input go back.
    if (!Finished) {
        // Only the mode and the channel are restored; device choices reach the engine only through
        // FinishButtonClick.
        FKrCore.SetCurrentVideoMode(SavedVideoMode);
        FKrCore.SetCurrentVideoChannel(SavedVideoChannel);
    }
}

// ---- Pages -------------------------------------------------------------------------

void THardwareForm::ShowPage(int NewPage)
{
    Page = NewPage;
    NormalPanel->setVisible(Page == CompactPage);
    for (int page = 0; page <= LastPage; ++page)
        FPages[page]->setVisible(page == Page);
    // Every button is hidden first, and the branches below then show only the ones that fit this
    // page and mode.
    for (QPushButton* button :
         {BackButton, NextButton, CancelButton, FinishButton, OkButton, DoneButton})
        button->hide();

    if (Page == AudioPage) {
        // Loaded with signals blocked, so that showing the page does not write the same volume
        // back to the engine.
        const QSignalBlocker quiet(CaptureVolumeBar);
        CaptureVolumeBar->setValue(FKrCore.RecVolume());
    } else if (Page == PlaybackPage) {
        const QSignalBlocker quiet(RenderVolumeBar);
        RenderVolumeBar->setValue(FKrCore.PlayVolume());
    }

    if (Page == CompactPage) {
        OkButton->show();
        CancelButton->show();
        return;
    }
    // A single test opened from the compact page offers only Done, which leads back there.
    if (!WizardMode) {
        DoneButton->show();
        return;
    }
    // Back is hidden on page 0; a wizard that started at the microphone page still shows Back,
    // which leads to page 0.
    BackButton->setVisible(Page > 0);
    CancelButton->show();
    // Example: on the speaker page with AudioRenderList at index 0, Finish replaces Next because
    // no playback test can follow. On the last page Finish is always shown.
    if (Page == PlaybackPage || (Page == SpeakerPage && !DeviceChosen(AudioRenderList)))
        FinishButton->show();
    else
        NextButton->show();
}

void THardwareForm::NextButtonClick()
{
    // Next starts the test of the page it moves to and stops the test of the page it leaves; a
    // choice page whose list is at index 0 skips its test page.
    switch (Page) {
    case CameraPage:
        if (DeviceChosen(VideoCaptureList)) {
            StartVideoTest();
            ShowPage(VideoPage);
        } else {
            ShowPage(MicrophonePage);
        }
        break;
    case VideoPage:
        StopVideoTest();
        ShowPage(MicrophonePage);
        break;
    case MicrophonePage:
        if (DeviceChosen(AudioCaptureList)) {
            StartAudioTest();
            ShowPage(AudioPage);
        } else {
            ShowPage(SpeakerPage);
        }
        break;
    case AudioPage:
        StopAudioTest();
        ShowPage(SpeakerPage);
        break;
    case SpeakerPage:
        StartPlaybackTest();
        ShowPage(PlaybackPage);
        break;
    // The playback page shows Finish instead of Next, so it needs no case here.
    default:
        break;
    }
}

void THardwareForm::BackButtonClick()
{
    // Back mirrors Next: it stops the current page's test and returns to the choice page before
    // it, skipping test pages. The microphone page always returns to page 0.
    switch (Page) {
    case VideoPage:
        StopVideoTest();
        ShowPage(CameraPage);
        break;
    case MicrophonePage:
        ShowPage(CameraPage);
        break;
    case AudioPage:
        StopAudioTest();
        ShowPage(MicrophonePage);
        break;
    case SpeakerPage:
        ShowPage(MicrophonePage);
        break;
    case PlaybackPage:
        StopPlaybackTest();
        ShowPage(SpeakerPage);
        break;
    default:
        break;
    }
}

void THardwareForm::DoneButtonClick()
{
    // Stops the single test before returning to the compact page, which runs no test of its own.
    StopPageTest();
    ShowPage(CompactPage);
}

void THardwareForm::WizardClick()
{
    WizardMode = true;
    // Needed because both the title and the page texts switch to their wizard face.
    Localize();
    // Where a compact list is at index 0 but holds a device, the wizard starts on the first
    // device. For example, a list of "None" and one camera preselects index 1.
    for (const auto& [compact, wizard] : DeviceLists())
        if (compact->currentIndex() == 0 && compact->count() > 1)
            wizard->setCurrentIndex(1);
    ShowPage(CameraPage);
}

void THardwareForm::VCAdvancedClick()
{
    // The check uses the compact list, while the test reads the wizard list, which holds the same
    // index through the constructor's connection.
    StartSingleTest(VideoSourceList, &THardwareForm::StartVideoTest, VideoPage);
}

void THardwareForm::ACAdvancedClick()
{
    StartSingleTest(AudioSourceList, &THardwareForm::StartAudioTest, AudioPage);
}

void THardwareForm::ARAdvancedClick()
{
    StartSingleTest(AudioPlaybackList, &THardwareForm::StartPlaybackTest, PlaybackPage);
}

void THardwareForm::StartSingleTest(const QComboBox* List, void (THardwareForm::*StartTest)(),
                                    int TestPage)
{
    // With index 0 selected nothing happens, and the compact page stays in view.
    if (!DeviceChosen(List))
        return;
    (this->*StartTest)();
    ShowPage(TestPage);
}

void THardwareForm::FinishButtonClick()
{
    // Marks the dialog as finished, so FormClose keeps the video mode and input.
    Finished = true;
    if (Page == SpeakerPage)
        PlaybackOK = false; // no speaker was chosen
    if (WizardMode)
        for (const auto& [compact, wizard] : DeviceLists())
            compact->setCurrentIndex(wizard->currentIndex());
    // A device whose last test failed is not taken over.
    if (!VideoOK)
        VideoSourceList->setCurrentIndex(0);
    if (!AudioOK)
        AudioSourceList->setCurrentIndex(0);
    if (!PlaybackOK)
        AudioPlaybackList->setCurrentIndex(0);
    // Only here do the choices reach the engine. For example, a failed video test with camera 2
    // selected sets video capture to 0.
    FKrCore.SetCurrentVideoCapture(VideoSourceList->currentIndex());
    FKrCore.SetCurrentAudioCapture(AudioSourceList->currentIndex());
    FKrCore.SetCurrentAudioRender(AudioPlaybackList->currentIndex());
    done(mrOk);
}

void THardwareForm::reject()
{
    // Escape and the frame's close button go through the same confirmation as Cancel.
    CancelButtonClick();
}

void THardwareForm::CancelButtonClick()
{
    // Any answer other than Yes keeps the dialog open.
    if (ConfirmCancel && TKrMessageDlg(this).MessageDlg(LoadLocalizedString(sConfirmCancel),
                                                        mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    done(mrCancel);
}

void THardwareForm::SettingsButtonClick()
{
    // Passes FWindow's native handle as an integer, as the owner of the engine's property page.
    FKrCore.ShowCameraPropertyPage(quintptr(FWindow->Handle()));
}

void THardwareForm::AudioLevelTimerTimer()
{
    AudioLevelBar->setValue(FKrCore.MicLevel());
}

// ---- The tests ------------------------------------------------------------------------

int THardwareForm::StartSenderWith(int Camera, int Microphone)
{
    // Only the device under test runs; the chosen devices stay as they were.
    const int camera = FKrCore.CurrentVideoCapture();
    // The current devices are saved so they are the same before and after the call, whatever the
    // result; the test devices are set only while StartSender runs.
    const int microphone = FKrCore.CurrentAudioCapture();
    FKrCore.SetCurrentAudioCapture(Microphone);
    FKrCore.SetCurrentVideoCapture(Camera);
    const int result =
        FKrCore.StartSender(FVideoPanel, FCaptureSize.width(), FCaptureSize.height(), FAudioRate);
    FKrCore.SetCurrentVideoCapture(camera);
    FKrCore.SetCurrentAudioCapture(microphone);
    return result;
}

void THardwareForm::StartVideoTest()
{
    // Cleared and disabled before starting, so a failed start leaves no entries from an earlier
    // camera; the blockers keep the clear from setting a mode or input in the engine.
    for (QComboBox* box : {VideoModeBox, InputBox}) {
        const QSignalBlocker quiet(box);
        box->clear();
        box->setEnabled(false);
    }
    SettingsButton->setEnabled(false);

    // Microphone 0 keeps audio out of the video test.
    if (StartSenderWith(VideoCaptureList->currentIndex(), 0) & 0x1) {
        // On failure the sender is stopped, and the page is still shown with its boxes disabled.
        FKrCore.StopSender(FVideoPanel);
        VideoOK = false;
        return;
    }
    VideoOK = true;
    // The page asks the user to look at the picture in the main window.
    if (FVideoPanel)
        FVideoPanel->StartRender();
    SettingsButton->setEnabled(FKrCore.VideoProperty());
    // Each box is enabled only when the engine lists at least one entry for it.
    if (!FKrCore.VideoChannel().isEmpty()) {
        Fill(InputBox, FKrCore.VideoChannel(), FKrCore.CurrentVideoChannel());
        InputBox->setEnabled(true);
    }
    if (!FKrCore.VideoMode().isEmpty()) {
        Fill(VideoModeBox, FKrCore.VideoMode(), FKrCore.CurrentVideoMode());
        VideoModeBox->setEnabled(true);
    }
}

void THardwareForm::StopVideoTest()
{
    FKrCore.StopSender(FVideoPanel);
}

void THardwareForm::StartAudioTest()
{
    // Camera 0 keeps video out of the audio test.
    if (StartSenderWith(0, AudioCaptureList->currentIndex()) & 0x2) {
        FKrCore.StopSender(FVideoPanel);
        AudioOK = false;
        return;
    }
    // The level timer runs only after a successful start; StopAudioTest stops it again.
    AudioLevelTimer->start();
    AudioOK = true;
}

void THardwareForm::StopAudioTest()
{
    AudioLevelTimer->stop();
    FKrCore.StopSender(FVideoPanel);
}

void THardwareForm::StartPlaybackTest()
{
    const int speaker = FKrCore.CurrentAudioRender();
    FKrCore.SetCurrentAudioRender(AudioRenderList->currentIndex());
    // A nonzero result from StartTestPlayback counts as failure; the engine's render device is
    // restored right afterwards, whether playback started or not.
    PlaybackOK = !FKrCore.StartTestPlayback();
    FKrCore.SetCurrentAudioRender(speaker);
}

void THardwareForm::StopPlaybackTest()
{
    FKrCore.StopTestPlayback();
}

void THardwareForm::StopPageTest()
{
    // Only the video, audio and playback pages own a test; the other pages need nothing stopped.
    switch (Page) {
    case VideoPage:
        StopVideoTest();
        break;
    case AudioPage:
        StopAudioTest();
        break;
    case PlaybackPage:
        StopPlaybackTest();
        break;
    default:
        break;
    }
}

// ---- The main window's entry ---------------------------------------------------------------

void RunHardwareWizard(bool AsWizard)
{
    // Does nothing when there is no main window.
    if (!MainForm)
        return;
    // The form lives on the stack for the length of exec and is destroyed when it returns.
    THardwareForm form(MainForm, *MainForm->KrCore, MainForm->MainVideoPanel,
                       MainForm->CaptureSize(), MainForm->AudioRate());
    // Set before exec, so that FormShow, run by the first show, opens the right face.
    form.AsWizard = AsWizard;
    form.exec();
}
