// Placing and ending calls from the main window, logging in and out, the
// media controls, the self view and scripted call requests.
#include "MainScreen.h"

#include "contacts/History.h"
#include "contacts/HotList.h"
#include "setup/Login.h"
#include "setup/WizardsInfo.h"
#include "ui/WavePlay.h"
#include "video/SelfViewUnit.h"
#include "video/VideoPanel.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

// ---- Calling box --------------------------------------------------------------------

bool TMainForm::eventFilter(QObject* Watched, QEvent* Event)
{
    // Key presses can reach the filter from the combo box or from its inner line edit, so both are
    // checked, and each press goes to CallingIDKeyDown first.
    if ((Watched == CallingID || Watched == CallingID->lineEdit()) &&
        Event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(Event)->key();
        CallingIDKeyDown(key);
        // Return and Enter are consumed here so the combo box does not act on them as well; the
        // list of recent addresses is kept only by AddToCallHistory.
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            return true;
    }
    // Only left-button double clicks count, and every event, handled or not, still passes on to
    // the base filter.
    if (Event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) {
        if (Watched == MainVideoPanel)
            MainVideoPanelDblClick();
        else if (Watched == statusBar())
            StatusBarDblClick();
    }
    return QMainWindow::eventFilter(Watched, Event);
}

// Removes every CR LF pair, so a pasted "a@b\r\n" becomes "a@b". The text is written back only
// when something changed: writing it back fires this handler again, and that second pass finds
// nothing to remove, which ends the loop.
void TMainForm::CallingIDChange()
{
    const QString text = CallingID->currentText();
    QString joined = text;
    joined.remove(QStringLiteral("\r\n"));
    if (joined != text)
        CallingID->setEditText(joined);
}

// Any key clears the hint first. Return or Enter resets the multicast flag before ActionConnect
// runs, so a call started from the keyboard is private.
void TMainForm::CallingIDKeyDown(int Key)
{
    ClearCallingHint();
    if (Key == Qt::Key_Return || Key == Qt::Key_Enter) {
        FTargetMulticasting = false;
        ActionConnect->trigger();
    }
}

// The hint is cleared at most once, since the flag stays false afterwards. The box is emptied only
// if it still holds the hint text, so an address already typed or set there is kept.
void TMainForm::ClearCallingHint()
{
    if (!FShowsHint)
        return;
    FShowsHint = false;
    if (CallingID->currentText() == LoadLocalizedString(54877))
        CallingID->setEditText(QString());
}

// Moves the current text to the top of a list of at most ten entries, matching without regard to
// case. With "Bob@x" at index 5, the text "bob@X" removes index 5 and is inserted at 0. With ten
// entries and a new address, index 9 is removed first, so the count stays at ten.
void TMainForm::AddToCallHistory()
{
    const QString text = CallingID->currentText();
    // Deselecting keeps the removals and the insertion below from changing the typed text, and the
    // text is set again afterwards for the same reason. Empty text is never stored.
    CallingID->setCurrentIndex(-1);
    CallingID->setEditText(text);
    if (text.isEmpty())
        return;
    int found = -1;
    for (int i = 0; i < CallingID->count(); ++i)
        if (CallingID->itemText(i).compare(text, Qt::CaseInsensitive) == 0) {
            found = i;
            break;
        }
    if (found >= 0)
        CallingID->removeItem(found);
    else if (CallingID->count() >= 10)
        CallingID->removeItem(9);
    CallingID->insertItem(0, text);
    CallingID->setCurrentIndex(-1);
    CallingID->setEditText(text);
}

// ---- Calls ------------------------------------------------------------------------------

void TMainForm::ActionConnectExecute()
{
    // An address is accepted only if it contains '@' or '#' and differs, ignoring case, from the
    // user's own name. Each refusal shows a warning and leaves the multicast flag as it is.
    if (IncomingDialogOpen())
        return;
    ClearCallingHint();
    const QString address = CallingID->currentText();
    if (!address.contains(QLatin1Char('@')) && !address.contains(QLatin1Char('#'))) {
        IncCallMessage.MessageDlg(LoadLocalizedString(54916), mtWarning, mbOK);
        return;
    }
    if (address.compare(KrCore->MyName(), Qt::CaseInsensitive) == 0) {
        IncCallMessage.MessageDlg(LoadLocalizedString(55353), mtWarning, mbOK);
        return;
    }
    AddToCallHistory();
    // The multicast flag, set by CallFromList or UserListDblClick, makes this a ctPublic call. It
    // is reset so that the next call from the box is private again.
    PlaceCallTo(address, QString(), FTargetMulticasting ? ctPublic : ctPrivate);
    FTargetMulticasting = false;
}

// FCallTarget and FConferenceName are set before the engine is asked, so they already describe
// this call when its outcome arrives. For ctMulti, ctHotCreate and ctHotQuery the whole target is
// the conference name; otherwise "@c_room" gives "room" and any other target gives an empty name.
void TMainForm::PlaceCallTo(const QString& Target, const QString& Password, TConferenceType Type)
{
    static const QString ConferencePrefix = QStringLiteral("@c_");
    FCallTarget = Target;
    if (Type == ctMulti || Type == ctHotCreate || Type == ctHotQuery)
        FConferenceName = Target;
    else if (Target.startsWith(ConferencePrefix))
        FConferenceName = Target.mid(ConferencePrefix.size());
    else
        FConferenceName.clear();
    KrCore->PlaceCall(Target, Password, Type);
}

QString TMainForm::CallPartyName()
{
    return FConferenceName.isEmpty() ? KrCore->GetPeerDisplayName() : FConferenceName;
}

bool TMainForm::InCall() const
{
    const int mode = KrCore->StatusMode();
    return mode == 3 || mode == 4;
}

void TMainForm::ActionDisconnectExecute()
{
    // Hanging up happens only in modes 3 and 4, but a running busy signal is stopped in every
    // mode.
    if (InCall()) {
        KrCore->HangUp();
        StopAllSounds();
    }
    if (FBusySignal)
        StopBusySignal();
}

// The timer is stopped first, so it fires once per start. If the call is still in mode 3 at that
// point, it is dropped and the user is told.
void TMainForm::WaitTimerTimer()
{
    WaitTimer->stop();
    if (KrCore->StatusMode() == 3) {
        ActionDisconnect->trigger();
        IncCallMessage.MessageDlg(LoadLocalizedString(55352), mtInformation, mbOK);
    }
}

// Acts only in mode 2 and when no incoming call dialog is open. The address goes through the
// calling box and ActionConnect, so the same checks and history apply; image index 3 makes it a
// ctPublic call.
void TMainForm::CallFromList(int ImageIndex, const QString& Address, const QString&)
{
    if (KrCore->StatusMode() != 2 || IncomingDialogOpen())
        return;
    FShowsHint = false;
    CallingID->setEditText(Address);
    FTargetMulticasting = ImageIndex == 3;
    ActionConnect->trigger();
}

void TMainForm::UserListDblClick(const QString& Address, const QString& Conference, int Status,
                                 int StateImage)
{
    if (Address.isEmpty() || IncomingDialogOpen() || KrCore->StatusMode() != 2)
        return;
    if (FBusySignal)
        StopBusySignal();
    // A status of 5 with a conference other than the user's own joins that conference directly as
    // ctHotQuery. This skips the calling box, its address checks and its history.
    if (Status == 5 && Conference != KrCore->MyName()) {
        PlaceCallTo(Conference, QString(), ctHotQuery);
        return;
    }
    FShowsHint = false;
    CallingID->setEditText(Address);
    // StateImage 4 makes the call ctPublic, as image index 3 does in CallFromList.
    FTargetMulticasting = StateImage == 4;
    ActionConnect->trigger();
}

void TMainForm::UserListClick(QWidget* Sender, const QStringList& SelectedAddresses)
{
    // Only the hot list and the history windows may fill the box, and only in mode 2. The last
    // selected address is shown without placing a call.
    if (KrCore->StatusMode() != 2 || !Sender || (Sender != HotListForm && Sender != HistoryForm) ||
        SelectedAddresses.isEmpty())
        return;
    FShowsHint = false;
    CallingID->setEditText(SelectedAddresses.last());
}

void TMainForm::StopAllSounds()
{
    // There is one sound at a time: stopping any player silences it.
    WaitWave->Stop();
}

void TMainForm::StopBusySignal()
{
    BusyTimer->stop();
    FBusySignal = false;
    StopAllSounds();
    UpdateControls();
}

// ---- Login and logout -------------------------------------------------------------------

void TMainForm::ActionLoginExecute()
{
    // Activation may complete only later; the login goes on either way.
    if (isVisible())
        activateWindow();
    // In modes 0 and 1 the login dialog opens; in any higher mode the command asks whether to log
    // out instead.
    const int mode = KrCore->StatusMode();
    if (mode <= 1) {
        FLoginBusy = true;
        UpdateControls();
        for (;;) {
            // mrAbort and mrIgnore each show their own warning and reopen the dialog; any other
            // result ends the loop.
            const int result = RunLoginDialog(this, *KrCore, FLoginName);
            if (result == mrAbort)
                IncCallMessage.MessageDlg(LoadLocalizedString(54887), mtWarning, mbOK);
            else if (result == mrIgnore)
                IncCallMessage.MessageDlg(LoadLocalizedString(54886), mtWarning, mbOK);
            else
                break;
        }
        FLoginBusy = false;
        UpdateControls();
        return;
    }
    FLoginBusy = true;
    UpdateControls();
    const int answer = ConfirmAction(LoadLocalizedString(54917), QStringLiteral("AskConfirmation"));
    FLoginBusy = false;
    UpdateControls();
    // Any answer other than mrYes leaves the session as it is. After a yes, a running call is
    // ended before the logout.
    if (answer != mrYes)
        return;
    if (InCall()) {
        KrCore->HangUp();
        StopAllSounds();
    }
    KrCore->Logout();
}

// ---- Media controls -----------------------------------------------------------------------

void TMainForm::ActionSendVideoExecute()
{
    ActionSendVideo->setIcon(FButtonImages.value(ActionSendVideo->isChecked() ? 2 : 3));
    KrCore->SetSendVideo(ActionSendVideo->isChecked());
}

void TMainForm::ActionSendAudioExecute()
{
    ActionSendAudio->setIcon(FButtonImages.value(ActionSendAudio->isChecked() ? 4 : 5));
    KrCore->SetSendAudio(ActionSendAudio->isChecked());
}

void TMainForm::ActionPlayAudioExecute()
{
    // Turning playback on restores the volume from the bar. Turning it off sets the engine volume
    // to 0, while the bar keeps its value for later.
    if (ActionPlayAudio->isChecked()) {
        ActionPlayAudio->setIcon(FButtonImages.value(0));
        VolumeBarChange();
    } else {
        ActionPlayAudio->setIcon(FButtonImages.value(1));
        KrCore->SetPlayVolume(0);
    }
}

// Moving the bar also turns playback on. The trigger checks ActionPlayAudio and runs
// ActionPlayAudioExecute, which calls back here. The action is checked by then, so that second
// pass only sets the volume.
void TMainForm::VolumeBarChange()
{
    KrCore->SetPlayVolume(VolumeBar->value());
    if (!ActionPlayAudio->isChecked())
        ActionPlayAudio->trigger();
}

void TMainForm::RecBarChange()
{
    KrCore->SetRecVolume(RecBar->value());
}

void TMainForm::SaturationBarChange()
{
    KrCore->SetSaturation(SaturationBar->value());
}

// ---- Self view ---------------------------------------------------------------------------

void TMainForm::ActionPipExecute()
{
    UpdateControls();
}

void TMainForm::UpdateSelfViewState()
{
    // The self view is allowed only while ActionPip is enabled, the engine is in mode 4, and the
    // camera index is above 0 and inside the device list. With three devices, index 2 passes and
    // index 3 does not.
    const int camera = KrCore->CurrentVideoCapture();
    const bool allowed = ActionPip->isEnabled() && KrCore->StatusMode() == 4 && camera > 0 &&
                         camera < KrCore->VideoCaptureDevices().size();
    SelfViewItem->setEnabled(allowed);
    // The check mark says whether the self view shows; the choice itself stays
    // in ActionPip for the next call that allows it.
    SelfViewItem->setChecked(allowed && ActionPip->isChecked());
    if (FSelfView)
        FSelfView->setVisible(allowed && ActionPip->isChecked());
}

void TMainForm::ShowSelfView(bool On)
{
    if (On) {
        // The window is made on first use and then kept; later calls only show or hide it.
        if (!FSelfView) {
            FSelfView = new TSelfMainForm(this);
            // Closing the window by hand unchecks ActionPip, so the next call that allows a self
            // view does not bring it back.
            FSelfView->OnClosed = [this] {
                ActionPip->setChecked(false);
                UpdateSelfViewState();
            };
        }
        FSelfView->show();
    } else if (FSelfView) {
        FSelfView->SelfVideoPanel->StopRender();
        FSelfView->hide();
    }
    UpdateSelfViewState();
}

// ---- Scripted requests ----------------------------------------------------------------------

void TCallProcess::Start(const QString& Server, const QString& Host, const QString& Port,
                         const QString& ServerFile, const QString& UserID, const QString& Login,
                         const QString& Password, const QString& CallTo,
                         const QString& CallPassword, int ConfType, bool Activate)
{
    // While another window is modal, that window is brought forward and the request is discarded,
    // not queued.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != FOwner) {
        modal->raise();
        modal->activateWindow();
        return;
    }
    // A new request replaces any earlier one.
    Drop();
    FStartTick = TMainForm::TickCount();
    FServer = Server;
    FHost = Host;
    FPort = Port;
    FServerFile = ServerFile;
    FUserID = UserID;
    FLogin = Login;
    FPassword = Password;
    FCallTo = CallTo;
    FCallPassword = CallPassword;
    // Types outside 0 to 255 are clamped, so 300 becomes 255 and -1 becomes 0.
    FConfType = quint8(qBound(0, ConfType, 255));
    if (Activate)
        FOwner->RestoreFromTray();
    Step();
}

void TCallProcess::Drop()
{
    // A start tick of -1 means no request is pending, and Step then does nothing.
    FStartTick = -1;
    FServer.clear();
    FHost.clear();
    FPort.clear();
    FServerFile.clear();
    FUserID.clear();
    FLogin.clear();
    FPassword.clear();
    FCallTo.clear();
    FCallPassword.clear();
    FConfType = 0;
}

// Each call moves the request on by at most one stage and returns. It runs again when the engine's
// state changes, for example from KrStatusCallBreak. The stages go server, then login, then call,
// and each field is cleared once its stage is done.
void TCallProcess::Step()
{
    if (FStartTick == -1)
        return;
    // The subtraction is unsigned, so it still works when the tick counter wraps. A start of
    // 4294967040 and a tick of 256 give 512 ms.
    if (quint32(TMainForm::TickCount() - quint32(FStartTick)) > LifetimeMs) {
        Drop();
        return;
    }
    FOwner->CloseMissedNotice();
    TKrCore& core = *FOwner->KrCore;
    const int mode = core.StatusMode();

    if (!FServer.isEmpty()) {
        const QString server = FServer;
        FServer.clear();
        // Servers are matched on their first four characters. If that key differs from the current
        // server's, the list is reloaded and the first entry with the same key is selected. If no
        // entry matches, the whole request is dropped.
        const QString key = server.left(4);
        const QStringList servers = core.ServerList();
        const QString current = servers.value(core.CurrentServer()).left(4);
        if (key != current) {
            core.LoadServers(server, FHost, FPort, FServerFile);
            int index = -1;
            const QStringList loaded = core.ServerList();
            for (int i = 0; i < loaded.size(); ++i)
                if (loaded.at(i).left(4) == key) {
                    index = i;
                    break;
                }
            if (index < 0) {
                Drop();
                return;
            }
            core.SetCurrentServer(index);
            FOwner->ServerChanged();
            return;
        }
        // On the same server in mode 0 the list is reloaded with the given details. FServer is
        // already empty, so the next step goes on to the login stage.
        if (mode == 0) {
            core.LoadServers(server, FHost, FPort, FServerFile);
            return;
        }
    }

    if (!FLogin.isEmpty()) {
        // Mode 0 waits. In mode 1 the login runs only once, because FLogin is cleared first; if
        // login is disabled, the call target is dropped as well.
        if (mode == 0)
            return;
        if (mode == 1) {
            const QString login = FLogin;
            FLogin.clear();
            if (FOwner->ActionLogin->isEnabled()) {
                core.Logout();
                core.Login(login, FPassword, false);
            } else {
                FCallTo.clear();
            }
            return;
        }
        // If the engine is logged in under an account other than FUserID, it logs out and keeps
        // FLogin, so the next step in mode 1 logs in as requested.
        if (!FUserID.isEmpty() && FUserID != core.MyName()) {
            core.Logout();
            return;
        }
        FLogin.clear();
    }

    if (!FCallTo.isEmpty()) {
        // Modes 0 and 1 wait. In modes 3 and 4 the running call is ended and the target kept for
        // the next step.
        if (mode == 0 || mode == 1)
            return;
        if (mode == 3 || mode == 4) {
            core.HangUp();
            return;
        }
        const QString target = FCallTo;
        FCallTo.clear();
        // The target is already cleared, so a disabled Connect ends the request without a call.
        if (!FOwner->ActionConnect->isEnabled())
            return;
        if (FOwner->FBusySignal)
            FOwner->StopBusySignal();
        FOwner->FCallTarget = target;
        switch (FConfType) {
        case 0:
        case 7:
        case 8:
        case 9:
        case 10:
            FOwner->ActionConfPrivate->trigger();
            break;
        case 3:
        case 11:
        case 12:
            FOwner->ActionConfMulti->trigger();
            break;
        case 1:
        case 2:
        case 4:
        case 5:
        case 6:
            FOwner->ActionConfCast->trigger();
            break;
        default: // no such conference type: nothing to place
            break;
        }
        // The action for the type is triggered first, and an unknown type triggers none. Only
        // types up to ctHotQuery are placed, with the stored password.
        if (FConfType <= ctHotQuery)
            FOwner->PlaceCallTo(target, FCallPassword, TConferenceType(FConfType));
    }
}
