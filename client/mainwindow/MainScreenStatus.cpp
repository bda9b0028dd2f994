// How the main window follows the session: mode changes, the controls that
// go with each mode, the conference's set-up and tear-down and its timers.
#include "MainScreen.h"
#include "MainScreenParts.h"

#include "Missed.h"
#include "chat/chat.h"
#include "contacts/AddressBook.h"
#include "contacts/DirectorySearch.h"
#include "contacts/History.h"
#include "contacts/HotList.h"
#include "contacts/untUserAdvInfo.h"
#include "platform/ScreenSaver.h"
#include "setup/Login.h"
#include "setup/NetworkWizard.h"
#include "setup/WizardsInfo.h"
#include "startup/StartupValues.h"
#include "ui/WavePlay.h"
#include "video/FrameOffline.h"
#include "video/SelfPanel.h"
#include "video/SelfViewUnit.h"
#include "video/VideoPanel.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

void TMainForm::KrStatusModeChange(TKrCore*, TKrTransition CMC)
{
    // Both hooks see every transition before the window reacts to it.
    if (OnServerStatusHook)
        OnServerStatusHook(CMC);
    if (OnClientStatusHook)
        OnClientStatusHook(CMC);
    // The ring-back time-out belongs to the call being placed.
    if (KrCore->StatusMode() != 3)
        WaitTimer->stop();

    switch (CMC) {
    // Transition 0 is reported with the mode the core is in now.
    case 0:
        IncCallMessage.MessageDlg(QStringLiteral("ModeError"), mtError, mbOK,
                                  QString::number(KrCore->StatusMode()));
        break;
    case 1: // connected
        RefreshLoginDialog();
        delete FOfflineFrame;
        SetTray(4, LoadLocalizedString(54934));
        SetStatusPanel0(LoadLocalizedString(54934), 0);
        // A hidden start that is not automated logs in once, after a delay; the flag is cleared so
        // later reconnects do not repeat it.
        if (StartupValues.StartHidden && !StartupValues.AutomationStart) {
            StartupValues.StartHidden = false;
            StartDelayedLogin();
        }
        break;
    case 2: // connection lost
        RefreshLoginDialog();
        SetTray(6, LoadLocalizedString(54933));
        SetStatusPanel0(LoadLocalizedString(54933), 0);
        HideSideLists();
        // Both get-more submenus are greyed while there is no connection.
        GetMoreItem->menuAction()->setEnabled(false);
        GetMoreLItem->menuAction()->setEnabled(false);
        break;
    case 3: // logged in
        // Missed calls are counted from the moment of login.
        FMissedSince = QDateTime::currentDateTime();
        if (FInfoForm && FInfoForm->isVisible() && FInfoForm->PageIndex == 2)
            FInfoForm->reject();
        RefreshLoginDialog();
        KrCore->WriteSetting(QStringLiteral("Lastlogin"), TKrValue::Text(FLoginName));
        // The books are emptied and then filled again, with the online friends shown first.
        KrBooks->ClearAll();
        FShowsHint = true;
        CallingID->setEditText(LoadLocalizedString(54877));
        SetStatusPanel0(FormatText(LoadLocalizedString(54870), {KrCore->MyDisplayName()}), 1);
        SetTray(5, LoadLocalizedString(54931));
        if (HotListForm) {
            HotListForm->SeSkinButton3->setEnabled(KrCore->Rights().count(arModifyAB) != 0);
            HotListForm->ClearSelection();
            HotListForm->SeSkinButton5Click(nullptr); // the online friends
        }
        // The address book opens only when the window is visible, not hidden in the tray, with no
        // hot list on screen, and when activating it left it active or left no window active.
        if (!FHiddenToTray && !(HotListForm && HotListForm->isVisible())) {
            if (isVisible()) {
                activateWindow();
                if (QApplication::activeWindow() == this || QApplication::activeWindow() == nullptr)
                    ActionBook->trigger();
            }
        }
        break;
    case 4: // logged out
        FLoginBusy = false;
        RefreshLoginDialog();
        if (FBusySignal)
            StopBusySignal();
        // A visible notice is closed through the form; a hidden one is deleted at once.
        if (FMissedForm) {
            if (FMissedForm->isVisible())
                FMissedForm->CloseNotice();
            else
                delete FMissedForm;
        }
        // Logging out forgets the missed count and the conference name.
        FMissedCount = 0;
        FConferenceName.clear();
        if (HotListForm) {
            HotListForm->SeSkinButton3->setEnabled(false);
            HotListForm->UserList->clear();
        }
        KrBooks->ClearAll();
        if (HistoryForm)
            HistoryForm->ShowHistory(3); // the (now empty) missed calls
        if (SearchForm)
            SearchForm->ClearResults();
        SetStatusPanel0(LoadLocalizedString(54934), 0);
        SetTray(4, LoadLocalizedString(54934));
        break;
    case 5: // calling
        RingWave->SetActive(false);
        BusyWave->SetActive(false);
        WaitWave->SetActive(true);
        // Restarting the wait timer gives each placed call a full ring-back time-out.
        WaitTimer->start(); // from the beginning, whatever an earlier call left
        break;
    case 7:
        ConferenceStarted();
        break;
    case 8:
        ConferenceStopped();
        break;
    case 9: // back to idle
        // Misses counted during a call are announced once the session is idle again.
        if (FMissedCount != 0)
            PostMessage(FWindow->Handle(), WM_MISSED_CALLS, 0, 0);
        break;
    default:
        break;
    }
    // Every transition, including unknown ones, refreshes the controls and steps any call process.
    UpdateControls();
    if (FCallProcess)
        FCallProcess->Step();
}

void TMainForm::StartDelayedLogin()
{
    // Only one delayed login at a time; a second request while one waits is dropped.
    if (FLoginTimer)
        return;
    FLoginTimer = new QTimer(this);
    FLoginTimer->setSingleShot(true);
    connect(FLoginTimer, &QTimer::timeout, this, [this] {
        FLoginTimer->deleteLater();
        // After the 5-second wait, login starts only if the mode is still 1.
        if (KrCore->StatusMode() == 1)
            ActionLogin->trigger();
    });
    FLoginTimer->start(5000);
}

void TMainForm::HandleCallMessage(TMessage& Message)
{
    if (KrCore->Closing())
        return;
    // Call notices, and peer-left messages with a nonzero LParam, stay out of the core's handler;
    // the rest go to it.
    const bool forMultiParty =
        Message.WParam == KR_CALL_NOTICE || (Message.WParam == KR_CALL_PEER_LEFT && Message.LParam);
    if (!forMultiParty)
        KrCore->HandleCallMessage(Message);
    FShowsHint = false;
    CallingID->setEditText(KrCore->GetPeerName());
    CloseMissedNotice();
}

void TMainForm::ConferenceStarted()
{
    StopAllSounds();
    ShowSelfView(true);
    const TConferenceType type = KrCore->ConferenceType();
    // Status image 4 marks a broadcast, 5 a conference this user owns, and 2 any other.
    SetStatusPanel0(StatusBarText(0), type == ctBroadcast ? 4 : KrCore->IsOwner() ? 5 : 2);
    if (KrCore->Pause())
        KrCore->SetPause(false);
    SetTray(7, LoadLocalizedString(54932));
    // CallTimerTimer measures the call's length from this tick.
    FCallStartTick = TickCount();
    CallTimer->start();
    if (ChatForm)
        ChatForm->StartCall(CallPartyName());
    // Public conferences keep both set to true, because the sender is not connected for them.
    FSendAudioAllowed = FSendVideoAllowed = true; // until the server says otherwise
    UpdateControls();

    if (type != ctPublic) {
        // The engine answers with what it sends: a medium the user had switched
        // off is no refusal, one that was on and comes back off is.
        const bool wantedAudio = KrCore->SendAudio();
        const bool wantedVideo = KrCore->SendVideo();
        bool audioOn = false;
        bool videoOn = false;
        KrCore->ConnectSender(audioOn, videoOn);
        // Example: audio was on but comes back off, so it is refused and stays greyed; audio that
        // was off comes back off, and sending stays allowed.
        FSendAudioAllowed = audioOn || !wantedAudio;
        FSendVideoAllowed = videoOn || !wantedVideo;
        UpdateControls();
    }
    if (FSelfView) {
        // The two video panels are passed in the opposite order when the conference stops.
        KrCore->ResetVideoWindow(FSelfView->SelfVideoPanel, MainVideoPanel, true);
        if (CameraSelected())
            FSelfView->SelfVideoPanel->StartRender();
    }
    // Rendering starts here only when ConnectReceiver returns false.
    if (!KrCore->ConnectReceiver(MainVideoPanel))
        MainVideoPanel->StartRender();

    UpdateSelfViewState();
    SetConferencePanelWidths(true);
    StatTimer->start();
    QualityTimer->start();
    RefreshUserProfile(KrCore->GetPeerName());
}

void TMainForm::ConferenceStopped()
{
    // Undoes ConferenceStarted: timers stop, the sender and receiver disconnect, and the panels go
    // back.
    StatTimer->stop();
    SetConferencePanelWidths(false);
    QualityTimer->stop();
    SetTray(5, LoadLocalizedString(54931));
    StatusBarPanels[0]->SetImage(1, FStatusImages);
    RecLevelBar->setValue(0);
    CallTimer->stop();
    if (ChatForm)
        ChatForm->SetInputEnabled(false);

    KrCore->DisconnectSender();
    RecordIndicator->hide();
    KrCore->DisconnectReceiver();
    if (FSelfView)
        KrCore->ResetVideoWindow(MainVideoPanel, FSelfView->SelfVideoPanel, true);
    if (CameraSelected())
        MainVideoPanel->StartRender();
    else
        MainVideoPanel->update();
    // Quality image 5 is the one shown outside a conference.
    ShowQualityImage(5);
    ShowSelfView(false);
}

void TMainForm::UpdateControls()
{
    // Nothing is touched while the main window is closing.
    if (MainWindowClosing)
        return;
    const int m = KrCore->StatusMode();
    const TConferenceType t = KrCore->ConferenceType();
    const bool camera = CameraSelected();
    // Index 0 and any index past the list give false; with 3 devices, index 2 gives true.
    const auto selected = [](int Index, const QStringList& Devices) {
        return Index > 0 && Index < Devices.size();
    };

    // In mode 3, the label shows the target's nick if one is stored, otherwise the raw target.
    if (m == 3) {
        QString name = FCallTarget;
        TUserInfoRecord info;
        if (KrCore->ReadUserInfo(FCallTarget, info) && !info.Nick.isEmpty())
            name = info.Nick;
        StatusLabel->setText(KrCore->HandShakeSuccess()
                                 ? FormatText(LoadLocalizedString(54938), {name})
                                 : LoadLocalizedString(54939) + name);
    } else if (m == 0 && !NetWizForm) {
        StatusLabel->setText(LoadLocalizedString(54940));
    }

    const bool viewerType =
        t == ctPublic || t == ctFreeJoin || t == ctVIPJoin || t == ctHalfPrivateJoin;
    // In a conference, what the server refused stays off.
    const bool videoAllowed = m != 4 || (!viewerType && FSendVideoAllowed);
    const bool audioAllowed = m != 4 || (!viewerType && FSendAudioAllowed);
    ActionPip->setEnabled(camera && !(m == 4 && t != ctPrivate));
    UpdateSelfViewState();
    ActionSendVideo->setEnabled(camera && videoAllowed);
    ActionPhoto->setEnabled(camera || m == 4);
    // Sending follows the action's checked and enabled state, so greying an action also stops the
    // core sending that medium.
    KrCore->SetSendVideo(ActionSendVideo->isChecked() && ActionSendVideo->isEnabled());
    ActionSendAudio->setEnabled(
        selected(KrCore->CurrentAudioCapture(), KrCore->AudioCaptureDevices()) && audioAllowed);
    KrCore->SetSendAudio(ActionSendAudio->isChecked() && ActionSendAudio->isEnabled());
    ActionPlayAudio->setEnabled(
        selected(KrCore->CurrentAudioRender(), KrCore->AudioRenderDevices()));
    // Login is offered only in modes 1 and 2, with no login pending in the core and none started
    // here.
    ActionLogin->setEnabled((m == 1 || m == 2) && !KrCore->LoginPending() && !FLoginBusy);
    if (ActionLogin->isEnabled() && HotListForm)
        HotListForm->ClearSelection();
    ActionLogin->setText(LoadLocalizedString(m > 1 ? 54871 : 55306));
    // The status panel takes the place of the calling-ID field and its label; the two are never
    // shown together.
    const bool statusPanel = m == 3 || m == 4 || FBusySignal || (m == 0 && !NetWizForm);
    ActionStatusPanel->setVisible(statusPanel);
    StatusPanel->setVisible(statusPanel);
    CallingID->setVisible(!statusPanel);
    SeSkinLabel1->setVisible(!statusPanel);
    ActionHardware->setEnabled(m < 3);
    ActionShowSelfProfile->setEnabled(m >= 2 && m <= 4);
    ActionShowUserProfile->setEnabled(m >= 2 && m <= 4);
    ActionConnect->setEnabled(m == 2 && !FBusySignal && !FHardwareOpen && !FNetworkOpen);
    ActionDisconnect->setEnabled(m == 3 || m == 4 || (m == 2 && FBusySignal));
    ActionNetwork->setEnabled(m != 3 && m != 4);
    CallingID->setEnabled(m == 2);
    ActionDSearch->setEnabled(m != 0 && (m == 1 || KrCore->Rights().count(arSearchHistory) != 0));
    ActionHistory->setEnabled(m != 0);
    ActionBook->setEnabled(m != 0);
    ActionChat->setEnabled(m != 0);
    if (FProfileForm && FProfileForm->isVisible())
        FProfileForm->btnCall->setEnabled(ActionConnect->isEnabled());
    // No screen saver while a call is being placed or a conference runs, when asked for.
    FScreenSaver->SetInhibited(KrCore->DisableScreenSaver && (m == 3 || m == 4));
}

void TMainForm::KrCoreUserDetail(TKrCore*, const QString& UID)
{
    if (HotListForm && HotListForm->isVisible())
        HotListForm->ShowUserDetails(UID);
    // Both detail and picture news can refresh an open profile.
    UserNewsArrived(UID);
}

void TMainForm::KrCoreUserPicture(TKrCore*, const QString& UID)
{
    if (HotListForm)
        HotListForm->ShowUserPicture(UID);
    UserNewsArrived(UID);
}

void TMainForm::UserNewsArrived(const QString& UID)
{
    // News about another user leaves the profile window with the one it shows.
    if (FProfileForm && FProfileForm->UserCallID() == UID)
        RefreshUserProfile(UID);
}

void TMainForm::KrBooksUserList(unsigned BookID)
{
    // Book 1 feeds the hot list, book 6 the search results, and books 3 to 5 the history; other
    // IDs are ignored.
    if (BookID == 1 && HotListForm)
        HotListForm->RefreshFromBook();
    else if (BookID == 6 && SearchForm)
        SearchForm->ShowResults();
    else if (BookID >= 3 && BookID <= 5 && HistoryForm)
        HistoryForm->ShowHistory(int(BookID));
}

void TMainForm::KrBooksBookNotify(const QString& sName, int eAction, int BookMessage)
{
    const bool listShown = (HotListForm && HotListForm->isVisible()) ||
                           (SearchForm && SearchForm->isVisible()) ||
                           (HistoryForm && HistoryForm->isVisible());
    // Book results are announced only while one of the list windows is visible.
    if (!listShown)
        return;
    int id = 0;
    switch (BookMessage) {
    case bmDone:
        id = eAction == aeAdd ? 54890 : 54891;
        break;
    case bmNotFound:
        id = 54892;
        break;
    case bmNotValid:
        id = 54893;
        break;
    case bmAlreadyListed:
        id = 54894;
        break;
    case bmDatabaseError:
        id = 54864;
        break;
    default:
        // Unknown book messages show nothing.
        return;
    }
    IncCallMessage.MessageDlg(FormatText(LoadLocalizedString(id), {sName}), mtInformation, mbOK);
}

void TMainForm::StatTimerTimer()
{
    int sent = 0;
    int received = 0;
    KrCore->GetTraffic(sent, received);
    const auto rate = [](int Amount) {
        // Multiplies the amount by 8, divides by 1000, caps at 60 and keeps one decimal: 5000
        // gives 40.0, and 9000 gives 60.0.
        return QString::number(qMin(Amount * 8 / 1000.0, 60.0), 'f', 1);
    };
    StatusBarPanels[1]->SetText(LoadLocalizedString(54868) + rate(sent) +
                                LoadLocalizedString(55123));
    StatusBarPanels[2]->SetText(LoadLocalizedString(54869) + rate(received) +
                                LoadLocalizedString(55123));
    // The widths are recomputed because the new texts may be longer.
    SetConferencePanelWidths(FConferenceLayout);
}

void TMainForm::QualityTimerTimer()
{
    ShowQualityImage(KrCore->NetQuality());
}

void TMainForm::CallTimerTimer()
{
    RecLevelBar->setValue(KrCore->MicLevel());
    // Example: 3723000 ms elapsed gives 01:02:03; hours are not wrapped, so 25 hours show as 25.
    const quint32 elapsed = TickCount() - FCallStartTick;
    const QString time = QStringLiteral("%1:%2:%3")
                             .arg(elapsed / 3600000, 2, 10, QLatin1Char('0'))
                             .arg(elapsed / 60000 % 60, 2, 10, QLatin1Char('0'))
                             .arg(elapsed / 1000 % 60, 2, 10, QLatin1Char('0'));
    StatusLabel->setText(FormatText(LoadLocalizedString(54912), {CallPartyName(), time}));
}
