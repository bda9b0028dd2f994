#pragma once

#include "startup/KrStrings.h"

#include <QDialog>
#include <QSize>
#include <array>
#include <utility>
#include <vector>

class IVideoPanel;
class QComboBox;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QTimer;
class TKrCore;
class TMessageTarget;

// Chooses the camera, the microphone and the speakers, either on one compact
// page with a test for each device or as a wizard that tests them in turn.
// The engine component's current devices change only on Finish or OK; the
// tests start and stop the sender on the video panel they are given.
class THardwareForm : public QDialog, public TLocalizable
{
    Q_OBJECT
public:
    THardwareForm(QWidget* Owner, TKrCore& KrCore, IVideoPanel* VideoPanel, QSize CaptureSize,
                  int AudioRate);

    static constexpr int ClientWidth = 332;
    static constexpr int ClientHeight = 306;
    static constexpr int PageWidth = 332;
    static constexpr int PageHeight = 250;
    static constexpr int CompactPage = -1;
    static constexpr int LastPage = 5;

    // Set before the window is shown: open as the wizard instead of the compact page.
    bool AsWizard = false;

    // Page -1: the compact page.
    QFrame* NormalPanel;
    QComboBox* VideoSourceList;
    QComboBox* AudioSourceList;
    QComboBox* AudioPlaybackList;
    QPushButton* VCAdvanced;
    QPushButton* ACAdvanced;
    QPushButton* ARAdvanced;
    QPushButton* Wizard;
    // Pages 0 to 5.
    QFrame* Panel1;
    QComboBox* VideoCaptureList;
    QFrame* Panel2;
    QComboBox* VideoModeBox;
    QComboBox* InputBox;
    QPushButton* SettingsButton;
    QFrame* Panel3;
    QComboBox* AudioCaptureList;
    QFrame* Panel4;
    QSlider* CaptureVolumeBar;
    QProgressBar* AudioLevelBar;
    QFrame* Panel5;
    QComboBox* AudioRenderList;
    QFrame* Panel6;
    QSlider* RenderVolumeBar;
    QPushButton* BackButton;
    QPushButton* NextButton;
    QPushButton* CancelButton;
    QPushButton* FinishButton;
    QPushButton* OkButton;
    QPushButton* DoneButton;
    QTimer* AudioLevelTimer;

    // State of the window.
    int Page = CompactPage;
    bool WizardMode = false;
    bool ConfirmCancel = false;
    bool VideoOK = true; // the last test of that device succeeded
    bool AudioOK = true;
    bool PlaybackOK = true;
    bool Finished = false;
    int SavedVideoMode = 0;
    int SavedVideoChannel = 0;

    // The instruction shown on a wizard page (0 to 5).
    QLabel* PageText(int Page) const;
    void ShowPage(int NewPage);
    void Localize() override;

    void NextButtonClick();
    void BackButtonClick();
    void CancelButtonClick();
    // Finish and OK.
    void FinishButtonClick();
    void DoneButtonClick();
    void WizardClick();
    void VCAdvancedClick();
    void ACAdvancedClick();
    void ARAdvancedClick();
    void SettingsButtonClick();
    void AudioLevelTimerTimer();

    // Escape and the window frame act as Cancel.
    void reject() override;
    // Every way of closing ends the running test first.
    void done(int Result) override;

protected:
    void showEvent(QShowEvent* Event) override;

private:
    void FormShow();
    void FormClose();
    void FillDeviceLists();
    // Camera, microphone and speakers: the compact page's list and the wizard's.
    std::array<std::pair<QComboBox*, QComboBox*>, 3> DeviceLists() const;
    void StartVideoTest();
    void StopVideoTest();
    void StartAudioTest();
    void StopAudioTest();
    void StartPlaybackTest();
    void StopPlaybackTest();
    // A test of the compact page, for the device chosen in List.
    void StartSingleTest(const QComboBox* List, void (THardwareForm::*StartTest)(), int TestPage);
    // Stops the test that belongs to the current page, if any.
    void StopPageTest();
    // Starts the sender with only one of camera and microphone; returns its failure bits.
    int StartSenderWith(int Camera, int Microphone);

    TKrCore& FKrCore;
    IVideoPanel* FVideoPanel;
    QSize FCaptureSize;
    int FAudioRate;
    TMessageTarget* FWindow; // the window's handle for the engine
    QFrame* FPages[LastPage + 1];
    QLabel* FPageTexts[LastPage + 1];
    std::vector<std::pair<QLabel*, int>> FCaptions; // labels and their string ids
    bool FClosed = false;
};

// The hardware wizard of the main window, run modally on its engine component,
// video panel and capture format; AsWizard opens the wizard face instead of
// the compact page.
void RunHardwareWizard(bool AsWizard);
